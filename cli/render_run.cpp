// The render run: the module rendered into a sound file, or as raw PCM to standard output,
// instead of being played. The samples are the stream the audio device would be handed;
// the run only decides where it ends, where it goes and what the user is told.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/runs.h"
#include "files/module_file.h"
#include "module/module_loader.h"
#include "mix/render.h"
#include "files/sound_file.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"

namespace zirpel {

namespace {

// A song whose first pass takes longer than this never comes round: its render is cut here,
// unless --seconds asks for a length itself.
constexpr int64_t kSafetyCapSeconds = 30 * 60;
constexpr int32_t kChunkSamples = 16384;

volatile std::sig_atomic_t gInterrupted = 0;

void noteInterrupt(int) { gInterrupted = 1; }

// Ctrl-C or a termination request during the render: the loop notices it between chunks
// and removes the unfinished file. A closed pipe and an exceeded file size limit become
// failed writes, reported like any other, instead of ending the program on the spot.
#if defined(_WIN32)
// Windows has neither sigaction nor those two signals; its C library delivers Ctrl-C as SIGINT.
class SignalGuard {
public:
    SignalGuard() {
        gInterrupted = 0;
        savedInt_ = std::signal(SIGINT, noteInterrupt);
        savedTerm_ = std::signal(SIGTERM, noteInterrupt);
    }
    ~SignalGuard() {
        std::signal(SIGINT, savedInt_);
        std::signal(SIGTERM, savedTerm_);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    void (*savedInt_)(int) = SIG_DFL;
    void (*savedTerm_)(int) = SIG_DFL;
};
#else
class SignalGuard {
public:
    SignalGuard() {
        gInterrupted = 0;
        struct sigaction interrupt {};
        interrupt.sa_handler = noteInterrupt;
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGINT, &interrupt, &savedInt_);
        sigaction(SIGTERM, &interrupt, &savedTerm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        sigaction(SIGXFSZ, &ignore, &savedFileSize_);
    }
    ~SignalGuard() {
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
    struct sigaction savedPipe_ {};
    struct sigaction savedFileSize_ {};
};
#endif

// True when both paths name one file: a render onto the module it plays would replace the
// song with its own render.
bool isSameFile(const std::string& first, const std::string& second) {
#if defined(_WIN32)
    (void)first;
    (void)second;
    return false;  // no inode numbers to compare
#else
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// m:ss.mmm, truncated to the millisecond.
std::string songTime(int64_t samples, int32_t sampleRate) {
    const int64_t milliseconds = samples * 1000 / sampleRate;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

// m:ss of a limit, with the milliseconds only when it is not a whole second.
std::string limitTime(int64_t samples, int32_t sampleRate) {
    const std::string text = songTime(samples, sampleRate);
    return samples % sampleRate == 0 ? text.substr(0, text.size() - 4) : text;
}

// The live line on a terminal: percent done, song time rendered, the target's name.
class ProgressLine {
public:
    ProgressLine(FILE* stream, std::string name, int64_t expectedSamples, int32_t sampleRate)
        : stream_(stream), name_(std::move(name)), expected_(expectedSamples), sampleRate_(sampleRate),
          active_(isatty(fileno(stream)) == 1) {}

    void update(int64_t samples) {
        if (!active_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
        shown_ = true;
        lastShown_ = now;
        const int64_t percent = expected_ > 0 ? std::min<int64_t>(samples * 100 / expected_, 100) : 100;
        std::fprintf(stream_, "\r%3lld%%  %s  %s\033[K", static_cast<long long>(percent),
                     songTime(samples, sampleRate_).c_str(), name_.c_str());
        std::fflush(stream_);
    }

    void clear() {
        if (!active_ || !shown_) return;
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        shown_ = false;
    }

private:
    FILE* stream_;
    std::string name_;
    int64_t expected_;       // samples the render will have at its end (for the percent)
    int32_t sampleRate_;
    bool active_;            // the stream is a terminal
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace

void reportMissingSubsong(FILE* messages, int32_t subsong, int32_t subsongCount) {
    const int number = static_cast<int>(subsong);
    if (subsongCount <= 0)
        std::fprintf(messages, "the song has no subsong %d: it has only its main song (0)\n", number);
    else if (subsongCount == 1)
        std::fprintf(messages, "the song has no subsong %d: it has subsong 1 besides its main song (0)\n", number);
    else
        std::fprintf(messages, "the song has no subsong %d: it has subsongs 1 to %d besides its main song (0)\n",
                     number, static_cast<int>(subsongCount));
}

int runRender(const PlaybackSettings& settings, const RunOptions& options) {
    FILE* messages = messageStream();
    const std::string& target = options.outputPath;
    const bool toStandardOutput = target == "-";
    const char* shownName = toStandardOutput ? "standard output" : target.c_str();

    SoundFileType type;
    if (!soundFileTypeFor(target, &type)) {
        std::fprintf(messages, "can't write \"%s\": unknown file type (use .wav, .flac, .aiff, or - for raw PCM)\n",
                     target.c_str());
        return -1;
    }
    if (!toStandardOutput && isSameFile(target, settings.path)) {
        std::fprintf(messages, "can't write \"%s\": it is the module being rendered\n", target.c_str());
        return -1;
    }

    const int32_t channels = options.stereoSeparation >= 0 ? 2 : 1;
    // The file formats count bytes; a stereo frame takes two samples' worth.
    int64_t sampleLimit = soundFileSampleLimit(type, settings.bitsPerSample);
    if (sampleLimit >= 0) sampleLimit /= channels;
    if (options.seconds >= 0.0 && sampleLimit >= 0 && std::llround(options.seconds * settings.sampleRate) > sampleLimit) {
        std::fprintf(messages, "can't write \"%s\": too long for this file type (at most %s); use .flac\n",
                     target.c_str(), songTime(sampleLimit, settings.sampleRate).c_str());
        return -1;
    }

    SignalGuard signals;
    Replayer replayer;
    if (initReplayer(replayer) != 1) {
        std::fprintf(messages, "not enough memory to render\n");
        return -1;
    }
    if (loadModuleFile(replayer.module, settings.path.c_str()) != 1) {
        std::fprintf(messages, "can't handle sound file!\n");
        return -1;
    }
    if (options.subsong > replayer.module.subsongCount) {
        reportMissingSubsong(messages, options.subsong, replayer.module.subsongCount);
        return -1;
    }

    const int32_t rate = settings.sampleRate;
    RenderSettings render;
    render.sampleRate = rate;
    render.bitsPerSample = settings.bitsPerSample;
    render.channels = channels;
    if (options.stereoSeparation >= 0) render.stereoSeparation = options.stereoSeparation;
    render.interpolate = options.interpolate;
    render.outputVolume = options.outputVolume;
    render.subsong = options.subsong;
    render.loops = std::max(options.loops, 1);
    if (options.seconds >= 0.0) render.exactSamples = std::llround(options.seconds * rate);

    // Following the song, the render ends after its passes. The safety cap is for a song that
    // never comes round: one whose first pass does not end within it. The passes of a song
    // that does come round are rendered in full, however many (a pass beyond the cap still
    // counts as never ending). The length also gives the percent on a terminal.
    const int32_t multiplier = replayer.module.speedMultiplier;
    const bool empty = songIsEmpty(replayer.module);
    int64_t expectedSamples = render.exactSamples;
    int64_t endTicks = 0;  // ticks of the passes asked for, or of the cap
    if (render.exactSamples < 0 && !empty) {
        const int64_t passCapTicks = kSafetyCapSeconds * ticksPerSecondOf(replayer.module);
        const SongLength firstPass = measureSongLength(replayer, 1, passCapTicks, render.subsong);
        const int64_t capTicks = firstPass.reachedLimit ? passCapTicks : passCapTicks * render.loops;
        const SongLength length =
            render.loops == 1 || firstPass.reachedLimit
                ? firstPass
                : measureSongLength(replayer, render.loops, capTicks, render.subsong);
        render.sampleCap = streamSamplesBeforeTick(capTicks, rate, multiplier);
        endTicks = length.ticks;
        expectedSamples = streamSamplesBeforeTick(endTicks, rate, multiplier);
    }
    // A start at or past the end would leave nothing to render.
    if (options.startSeconds > 0.0 && render.exactSamples < 0 &&
        tickAtOrAfter(options.startSeconds, rate, multiplier) >= endTicks) {
        const std::string start = songTime(std::llround(options.startSeconds * rate), rate);
        const std::string length = songTime(expectedSamples < 0 ? 0 : expectedSamples, rate);
        if (render.loops == 1)
            std::fprintf(messages, "can't start at %s: the song lasts %s\n", start.c_str(), length.c_str());
        else
            std::fprintf(messages, "can't start at %s: %d passes of the song last %s\n", start.c_str(),
                         static_cast<int>(render.loops), length.c_str());
        return 2;
    }

    SongRenderer renderer;
    if (renderer.start(replayer, render) != 1) {
        std::fprintf(messages, "not enough memory to render\n");
        return -1;
    }
    // A later start is the same stream's tail: the render goes on to the same end.
    if (options.startSeconds > 0.0) {
        const int64_t startFrame = renderer.seekToSeconds(options.startSeconds);
        if (render.exactSamples < 0) expectedSamples = std::max<int64_t>(expectedSamples - startFrame, 0);
    }

    std::unique_ptr<PcmWriter> writer;
    if (toStandardOutput) {
#if defined(_WIN32)
        // In text mode every byte 10 of the PCM would gain a 13 before it.
        _setmode(STDOUT_FILENO, _O_BINARY);
#endif
        writer = openRawPcmStream(STDOUT_FILENO, renderer.bytesPerFrame());
    } else {
        std::string cause;
        writer = openSoundFile(target, type, rate, settings.bitsPerSample, &cause, channels);
        if (!writer) {
            std::fprintf(messages, "can't write \"%s\": %s\n", target.c_str(), cause.c_str());
            return -1;
        }
    }
    if (empty) std::fprintf(messages, "the song is empty: nothing to render\n");

    ProgressLine progress(messages, toStandardOutput ? std::string("-") : target, expectedSamples, rate);
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkSamples) * renderer.bytesPerFrame());
    for (;;) {
        const int32_t count = renderer.read(chunk.data(), kChunkSamples);
        if (count == 0) break;
        if (!writer->write(chunk.data(), count)) {
            progress.clear();
            // Whoever read standard output has stopped listening: that ends the render.
            if (writer->readerGone()) return 0;
            std::fprintf(messages, "can't write \"%s\": %s\n", shownName, writer->error().c_str());
            return -1;
        }
        if (gInterrupted) {
            writer->abandon();
            progress.clear();
            if (toStandardOutput) std::fprintf(messages, "interrupted\n");
            else std::fprintf(messages, "interrupted: \"%s\" not written\n", target.c_str());
            return -1;
        }
        progress.update(renderer.samplesRendered());
    }
    progress.clear();
    if (!writer->finish()) {
        std::fprintf(messages, "can't write \"%s\": %s\n", shownName, writer->error().c_str());
        return -1;
    }
    const bool capped = renderer.endReason() == RenderEnd::Cap;
    if (capped)
        std::fprintf(messages, "stopped at the %s limit after %d of %d passes\n",
                     limitTime(render.sampleCap, rate).c_str(), static_cast<int>(renderer.passesCompleted()),
                     static_cast<int>(render.loops));
    std::fprintf(messages, "rendered %s: %s, %d Hz, %d bits%s\n", shownName,
                 songTime(renderer.samplesRendered(), rate).c_str(), static_cast<int>(rate),
                 static_cast<int>(settings.bitsPerSample), channels == 2 ? ", stereo" : "");
    // The file is kept (it holds everything up to the limit), but it is not what was asked for.
    return capped ? -1 : 0;
}

}  // namespace zirpel
