// The render run: songs rendered into sound files, or onto standard output, instead of being
// played. The samples are the stream the audio device would be handed; the run only decides
// where each ends, where it goes and what the user is told. Into a folder, several songs
// render at once, each on a thread of its own with a Replayer of its own, and each file is
// the same bytes a render of that song alone would give.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/runs.h"
#include "cli/song_inputs.h"
#include "module/text.h"
#include "module/module_loader.h"
#include "files/module_file.h"
#include "files/sound_file.h"
#include "files/wav_writer.h"
#include "mix/render.h"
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

void noteInterrupt(int signal) { gInterrupted = signal; }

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

bool isPipe(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
#endif
}

// A pipe or a device (/dev/null): a stream without a name that tells a type.
bool isStreamPath(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
#endif
}

bool isFolderPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
        if (!due()) return;
        const int64_t percent = expected_ > 0 ? std::min<int64_t>(samples * 100 / expected_, 100) : 100;
        std::fprintf(stream_, "\r%3lld%%  %s  %s\033[K", static_cast<long long>(percent),
                     songTime(samples, sampleRate_).c_str(), name_.c_str());
        std::fflush(stream_);
    }

    // The batch's one line: songs done of all, and the share of the work.
    void updateBatch(size_t done, size_t total, bool force) {
        if (!(force ? active_ : due())) return;
        shown_ = true;
        const size_t percent = total > 0 ? done * 100 / total : 100;
        std::fprintf(stream_, "\r%3zu%%  %zu of %zu songs rendered\033[K", percent, done, total);
        std::fflush(stream_);
    }

    void clear() {
        if (!active_ || !shown_) return;
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        shown_ = false;
    }

private:
    // On a terminal, and not shown within the last tenth of a second.
    bool due() {
        if (!active_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return false;
        shown_ = true;
        lastShown_ = now;
        return true;
    }

    FILE* stream_;
    std::string name_;
    int64_t expected_;       // samples the render will have at its end (for the percent)
    int32_t sampleRate_;
    bool active_;            // the stream is a terminal
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
};


// One song to render: which module and subsong, and where to.
struct RenderRequest {
    std::string input;        // module path, or "-" for standard input
    int32_t subsong = 0;      // 0 the main song
    std::string target;       // file path, or "-" for standard output
    SoundFileType type = SoundFileType::Raw;
};

struct RenderOutcome {
    bool ok = false;
    bool interrupted = false;
    bool startRefused = false;  // the start lies at or past the end: a usage problem
    bool capped = false;        // written, but cut at the safety cap: not what was asked for
    std::string subject;      // the file the failure is about
    std::string reason;       // why it failed
    std::string summary;      // for people: what was written (and notes), one line each
};

const char* extensionOf(SoundFileType type) {
    switch (type) {
        case SoundFileType::Wav: return "wav";
        case SoundFileType::Flac: return "flac";
        case SoundFileType::Aiff: return "aiff";
        case SoundFileType::Raw: return "raw";
    }
    return "raw";
}

bool typeNamed(const std::string& format, SoundFileType& type) {
    if (format == "wav") type = SoundFileType::Wav;
    else if (format == "flac") type = SoundFileType::Flac;
    else if (format == "aiff") type = SoundFileType::Aiff;
    else if (format == "raw") type = SoundFileType::Raw;
    else return false;
    return true;
}

// The software that wrote a file, as the tags name it.
constexpr char kSoftwareTag[] = "Zirpel " ZIRPEL_PROGRAM_VERSION;

// Title, instrument names (composers leave messages there) and software, for the tags.
SoundTags tagsOf(const Module& module) {
    SoundTags tags;
    tags.title = latin1ToUtf8(module.title);
    for (int32_t i = 1; i <= module.instrumentCount(); ++i) {
        const std::string name = latin1ToUtf8(module.instruments[i].name);
        if (name.empty()) continue;
        if (!tags.comment.empty()) tags.comment += '\n';
        tags.comment += name;
    }
    tags.software = kSoftwareTag;
    return tags;
}

RenderSettings renderSettingsOf(const PlaybackSettings& settings, const RunOptions& options, int32_t subsong) {
    RenderSettings render;
    render.sampleRate = settings.sampleRate;
    render.bitsPerSample = settings.bitsPerSample;
    render.channels = options.stereoSeparation >= 0 ? 2 : 1;
    if (options.stereoSeparation >= 0) render.stereoSeparation = options.stereoSeparation;
    render.interpolate = options.interpolate;
    render.outputVolume = options.outputVolume;
    render.subsong = subsong;
    render.loops = std::max(options.loops, 1);
    if (options.seconds >= 0.0) render.exactSamples = std::llround(options.seconds * settings.sampleRate);
    return render;
}

// Renders the song loaded into `replayer` as `request` asks. `progress` is told the frames
// rendered and expected now and then (null: nobody listens).
RenderOutcome renderLoaded(Replayer& replayer, const RenderRequest& request, const PlaybackSettings& settings,
                           const RunOptions& options, ProgressLine* progress) {
    RenderOutcome outcome;
    const bool toStandardOutput = request.target == "-";
    outcome.subject = toStandardOutput ? "standard output" : request.target;
    auto failed = [&](const std::string& subject, const std::string& reason) {
        outcome.subject = subject;
        outcome.reason = reason;
        return outcome;
    };
    if (request.subsong > replayer.module.subsongCount())
        return failed(shownName(request.input), missingSubsong(request.subsong, replayer.module.subsongCount()));

    restartNoise(replayer);  // each song of a batch as it would render alone
    const int32_t rate = settings.sampleRate;
    // The file formats count bytes; a stereo frame takes two samples' worth.
    const int32_t channels = options.stereoSeparation >= 0 ? 2 : 1;
    int64_t sampleLimit = soundFileSampleLimit(request.type, settings.bitsPerSample);
    if (sampleLimit >= 0) sampleLimit /= channels;
    const int64_t exactSamples = options.seconds >= 0.0 ? std::llround(options.seconds * rate) : -1;
    if (exactSamples >= 0 && sampleLimit >= 0 && exactSamples > sampleLimit)
        return failed(outcome.subject, "too long for this file type (at most " + songTime(sampleLimit, rate) + "); use .flac");

    // Following the song, the render ends after its passes. The safety cap is for a song that
    // never comes round: one whose first pass does not end within it. The passes of a song
    // that does come round are rendered in full, however many (a pass beyond the cap still
    // counts as never ending). The length also gives the percent on a terminal and the sizes
    // of a WAV stream's header.
    RenderSettings render = renderSettingsOf(settings, options, request.subsong);
    const int32_t multiplier = replayer.module.speedMultiplier;
    const bool empty = songIsEmpty(replayer.module);
    int64_t expectedSamples = render.exactSamples;
    bool lengthKnown = true;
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
        lengthKnown = !length.reachedLimit;
    }
    if (empty && render.exactSamples < 0) expectedSamples = 0;
    // A start at or past the end would leave nothing to render.
    if (options.startSeconds > 0.0 && render.exactSamples < 0 &&
        tickAtOrAfter(options.startSeconds, rate, multiplier) >= endTicks) {
        const std::string start = songTime(std::llround(options.startSeconds * rate), rate);
        const std::string length = songTime(expectedSamples < 0 ? 0 : expectedSamples, rate);
        outcome.startRefused = true;
        if (render.loops == 1) return failed(shownName(request.input), "can't start at " + start + ": the song lasts " + length);
        return failed(shownName(request.input), "can't start at " + start + ": " + std::to_string(render.loops) +
                                                     " passes of the song last " + length);
    }

    SongRenderer renderer;
    if (renderer.start(replayer, render) != 1) return failed(outcome.subject, "not enough memory to render");
    // A later start is the same stream's tail: the render goes on to the same end.
    if (options.startSeconds > 0.0) {
        const int64_t startFrame = renderer.seekToSeconds(options.startSeconds);
        if (render.exactSamples < 0) expectedSamples = std::max<int64_t>(expectedSamples - startFrame, 0);
    }

    const SoundTags tags = tagsOf(replayer.module);
    std::unique_ptr<PcmWriter> writer;
    std::string cause;
    if (toStandardOutput) {
#if defined(_WIN32)
        // In text mode every byte 10 of the PCM would gain a 13 before it.
        _setmode(STDOUT_FILENO, _O_BINARY);
#endif
        if (request.type == SoundFileType::Wav)
            writer = openWavStream(STDOUT_FILENO, rate, settings.bitsPerSample, render.channels,
                                   lengthKnown ? expectedSamples : -1);
        else
            writer = openRawPcmStream(STDOUT_FILENO, renderer.bytesPerFrame());
    } else if (isPipe(request.target) && request.type == SoundFileType::Wav) {
        // A pipe cannot take a header patched at the end: the sizes go first, as on standard output.
        writer = openWavStreamFile(request.target, rate, settings.bitsPerSample, render.channels,
                                   lengthKnown ? expectedSamples : -1, &cause);
        if (!writer) return failed(request.target, cause);
    } else {
        writer = openSoundFile(request.target, request.type, rate, settings.bitsPerSample, &cause, render.channels, &tags);
        if (!writer) return failed(request.target, cause);
    }

    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkSamples) * renderer.bytesPerFrame());
    for (;;) {
        const int32_t count = renderer.read(chunk.data(), kChunkSamples);
        if (count == 0) break;
        if (!writer->write(chunk.data(), count)) {
            // Whoever read standard output has stopped listening: that ends the render.
            if (writer->readerGone()) {
                outcome.ok = true;
                return outcome;
            }
            return failed(outcome.subject, writer->error());
        }
        if (gInterrupted) {
            writer->abandon();
            outcome.interrupted = true;
            return failed(outcome.subject, toStandardOutput ? "interrupted" : "interrupted, not written");
        }
        if (progress != nullptr) progress->update(renderer.samplesRendered());
    }
    if (!writer->finish()) {
        if (writer->readerGone()) {
            outcome.ok = true;
            return outcome;
        }
        return failed(outcome.subject, writer->error());
    }
    if (empty && render.exactSamples < 0) outcome.summary += "the song is empty: nothing to render\n";
    // The file is kept (it holds everything up to the limit), but it is not what was asked for.
    if (renderer.endReason() == RenderEnd::Cap) {
        outcome.capped = true;
        outcome.reason = "stopped at the " + limitTime(render.sampleCap, rate) + " limit after " +
                         std::to_string(renderer.passesCompleted()) + " of " + std::to_string(render.loops) + " passes";
    }
    char line[512];
    std::snprintf(line, sizeof line, "rendered %s: %s, %d Hz, %d bits%s\n", outcome.subject.c_str(),
                  songTime(renderer.samplesRendered(), rate).c_str(), static_cast<int>(rate),
                  static_cast<int>(settings.bitsPerSample), render.channels == 2 ? ", stereo" : "");
    outcome.summary += line;
    outcome.ok = true;
    return outcome;
}

// The type of the output at `target`: --format, else the name's extension ("-": raw).
bool outputType(const std::string& target, const std::string& format, bool folder, SoundFileType& type,
                std::string& reason) {
    SoundFileType named = SoundFileType::Raw;
    const bool hasFormat = typeNamed(format, named);
    if (folder) {
        type = hasFormat ? named : SoundFileType::Flac;
        return true;
    }
    if (target == "-") {
        type = hasFormat ? named : SoundFileType::Raw;
        if (type == SoundFileType::Raw || type == SoundFileType::Wav) return true;
        reason = "standard output takes --format=raw or --format=wav";
        return false;
    }
    SoundFileType fromName = SoundFileType::Raw;
    if (soundFileTypeFor(target, &fromName)) {
        if (hasFormat && named != fromName) {
            reason = std::string("--format=") + format + " but the name says ." + extensionOf(fromName);
            return false;
        }
        type = fromName;
        return true;
    }
    if (hasFormat || isStreamPath(target)) {
        type = hasFormat ? named : SoundFileType::Raw;
        return true;
    }
    reason = "unknown file type (use .wav, .flac, .aiff, --format, or - for raw PCM)";
    return false;
}

int renderSingle(const PlaybackSettings& settings, const RunOptions& options) {
    FILE* messages = messageStream();
    const std::string& target = options.outputPath;
    const std::string& input = options.inputs.front();
    RenderRequest request;
    request.input = input;
    request.subsong = options.subsong;
    request.target = target;
    std::string reason;
    if (!outputType(target, options.format, false, request.type, reason)) {
        reportError(target, reason);
        return kExitFailure;
    }
    if (target != "-" && input != "-" && isSameFile(target, input)) {
        reportError(target, "it is the module being rendered");
        return kExitFailure;
    }
    SignalGuard signals;
    auto song = std::make_unique<LoadedSong>();
    if (!loadSong(*song, input, reason)) {
        reportError(shownName(input), reason);
        return kExitFailure;
    }
    ProgressLine progress(messages, target, 0, settings.sampleRate);
    const RenderOutcome outcome = renderLoaded(song->replayer, request, settings, options, &progress);
    progress.clear();
    if (!outcome.ok) {
        reportError(outcome.subject, outcome.reason);
        if (outcome.interrupted) return 128 + static_cast<int>(gInterrupted);
        return outcome.startRefused ? kExitUsage : kExitFailure;
    }
    std::fputs(outcome.summary.c_str(), messages);
    std::fflush(messages);
    if (!outcome.capped) return 0;
    reportError(outcome.subject, outcome.reason);
    return kExitFailure;
}

// ---- into a folder ----------------------------------------------------------------------

// What the workers share: the next input to take, and what the main thread reports.
struct BatchState {
    std::vector<std::string> songs;          // module files, in order
    std::atomic<size_t> next{0};             // index of the next song to take
    std::atomic<size_t> finished{0};         // songs whose renders are over
    std::mutex lock;                         // guards what follows
    std::vector<std::string> lines;          // for people, in the order the renders ended
    std::vector<InputFailure> failures;      // renders that failed
    std::vector<std::string> targetsTaken;   // names given out, so that two songs never share one
    bool interrupted = false;
};

// DIR/<name>.<ext>, or DIR/<name>-<subsong>.<ext>; a name two songs would share gets "-2",
// "-3", ... on the later ones.
std::string targetFor(BatchState& state, const std::string& folder, const std::string& input, int32_t subsong,
                      bool allSubsongs, SoundFileType type) {
    std::string base = folder + (folder.back() == '/' ? "" : "/") + songBaseName(input);
    if (allSubsongs) base += "-" + std::to_string(subsong);
    std::lock_guard<std::mutex> guard(state.lock);
    std::string target = base + "." + extensionOf(type);
    for (int n = 2; std::find(state.targetsTaken.begin(), state.targetsTaken.end(), target) != state.targetsTaken.end(); ++n)
        target = base + "-" + std::to_string(n) + "." + extensionOf(type);
    state.targetsTaken.push_back(target);
    return target;
}

void renderWorker(BatchState& state, const PlaybackSettings& settings, const RunOptions& options, SoundFileType type) {
    auto song = std::make_unique<LoadedSong>();
    for (;;) {
        const size_t index = state.next.fetch_add(1);
        if (index >= state.songs.size() || gInterrupted) return;
        const std::string& input = state.songs[index];
        std::string reason;
        std::vector<RenderOutcome> outcomes;
        if (loadSong(*song, input, reason)) {
            const int32_t last = options.allSubsongs ? song->module.subsongCount() : options.subsong;
            for (int32_t subsong = options.allSubsongs ? 0 : options.subsong; subsong <= last && !gInterrupted; ++subsong) {
                RenderRequest request;
                request.input = input;
                request.subsong = subsong;
                request.type = type;
                request.target = targetFor(state, options.outputPath, input, subsong, options.allSubsongs, type);
                if (input != "-" && isSameFile(request.target, input)) {
                    RenderOutcome refused;
                    refused.subject = request.target;
                    refused.reason = "it is the module being rendered";
                    outcomes.push_back(refused);
                    continue;
                }
                outcomes.push_back(renderLoaded(song->replayer, request, settings, options, nullptr));
            }
        }
        std::lock_guard<std::mutex> guard(state.lock);
        if (!reason.empty()) state.failures.push_back({shownName(input), reason});
        for (const RenderOutcome& outcome : outcomes) {
            if (outcome.interrupted) state.interrupted = true;
            else if (!outcome.ok) state.failures.push_back({outcome.subject, outcome.reason});
            else state.lines.push_back(outcome.summary);
            if (outcome.ok && outcome.capped) state.failures.push_back({outcome.subject, outcome.reason});
        }
        state.finished.fetch_add(1);
    }
}

// Makes the folder and those above it as needed; false with the system's reason.
bool makeFolder(const std::string& path, std::string& reason) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        partial = path.substr(0, i);
        if (partial.empty()) continue;
        struct stat info {};
        if (stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                reason = std::strerror(ENOTDIR);
                return false;
            }
            continue;
        }
#if defined(_WIN32)
        const int made = mkdir(partial.c_str());
#else
        const int made = mkdir(partial.c_str(), 0777);
#endif
        if (made != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            return false;
        }
    }
    return true;
}

int renderIntoFolder(const PlaybackSettings& settings, const RunOptions& options) {
    FILE* messages = messageStream();
    SoundFileType type = SoundFileType::Flac;
    std::string reason;
    outputType(options.outputPath, options.format, true, type, reason);
    if (!makeFolder(options.outputPath, reason)) {
        reportError(options.outputPath, reason);
        return kExitFailure;
    }
    SignalGuard signals;
    BatchState state;
    std::vector<InputFailure> failures;
    state.songs = expandInputs(options.inputs, failures);
    for (const InputFailure& failure : failures) reportError(failure.path, failure.reason);

    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t jobs = std::min<size_t>(options.jobs > 0 ? static_cast<size_t>(options.jobs) : processors,
                                         std::max<size_t>(state.songs.size(), 1));
    std::vector<std::thread> workers;
    for (size_t i = 0; i < jobs; ++i)
        workers.emplace_back(renderWorker, std::ref(state), std::cref(settings), std::cref(options), type);

    // The main thread keeps the one progress line and says what the workers finished.
    ProgressLine progress(messages, options.outputPath, 0, settings.sampleRate);
    size_t reportedLines = 0;
    size_t reportedFailures = 0;
    auto report = [&] {
        std::lock_guard<std::mutex> guard(state.lock);
        if (reportedLines == state.lines.size() && reportedFailures == state.failures.size()) return;
        progress.clear();
        for (; reportedLines < state.lines.size(); ++reportedLines) std::fputs(state.lines[reportedLines].c_str(), messages);
        std::fflush(messages);
        for (; reportedFailures < state.failures.size(); ++reportedFailures)
            reportError(state.failures[reportedFailures].path, state.failures[reportedFailures].reason);
        progress.updateBatch(state.finished.load(), state.songs.size(), true);
    };
    while (state.finished.load() < state.songs.size() && !(gInterrupted && state.next.load() >= state.songs.size())) {
        report();
        progress.updateBatch(state.finished.load(), state.songs.size(), false);
        if (gInterrupted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& worker : workers) worker.join();
    report();
    progress.clear();
    if (gInterrupted || state.interrupted) {
        reportError("", "interrupted: the unfinished files were not written");
        return 128 + static_cast<int>(gInterrupted);
    }
    const size_t failed = failures.size() + state.failures.size();
    if (failed > 0) {
        reportError("", std::to_string(failed) + (failed == 1 ? " song" : " songs") + " of " +
                            std::to_string(state.songs.size() + failures.size()) + " failed");
        return kExitFailure;
    }
    return 0;
}

}  // namespace

std::string missingSubsong(int32_t subsong, int32_t subsongCount) {
    const std::string number = std::to_string(subsong);
    if (subsongCount <= 0) return "the song has no subsong " + number + ": it has only its main song (0)";
    if (subsongCount == 1) return "the song has no subsong " + number + ": it has subsong 1 besides its main song (0)";
    return "the song has no subsong " + number + ": it has subsongs 1 to " + std::to_string(subsongCount) +
           " besides its main song (0)";
}

int runRender(const PlaybackSettings& settings, const RunOptions& options) {
    const std::string& target = options.outputPath;
    const bool folder = !target.empty() && target != "-" && (target.back() == '/' || isFolderPath(target));
    return folder ? renderIntoFolder(settings, options) : renderSingle(settings, options);
}

}  // namespace zirpel
