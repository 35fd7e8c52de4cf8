// The playback run: opens the audio device, builds the player, then plays the songs of the
// command line one after another through that one device, and tears everything down in a
// fixed order.
//
// The order is what makes the two threads safe without a lock: the Replayer is complete
// before the feeder is started on it, the feeder has ended before the Replayer changes (a
// new song, a seek) or goes, and the device, whose slots the feeder wrote, goes last.
//
// A song with an end (in a playlist, or with --loops or --seconds) hands the device exactly
// the frames of its own render: the device queues them and stops rendering, the buffers
// already queued play on, and meanwhile the next song is loaded and its first buffers
// follow without a gap. Each song starts as it would alone: its own noise generator state
// and read positions at 0.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/wave_out_device.h"
#include "cli/interactive_playback.h"
#include "cli/runs.h"
#include "cli/song_inputs.h"
#include "cli/terminal_session.h"
#include "files/module_file.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"

namespace zirpel {

namespace {

constexpr int32_t kPlaybackBuffers = 16;
constexpr float kPlaybackAmplification = 1.0f;
// How often the wait for ENTER looks whether the device was lost: well inside the second in
// which a lost device must be reported.
constexpr int32_t kLostDeviceCheckMilliseconds = 500;
// As for a render: a song whose first pass takes longer than this never comes round.
constexpr int64_t kSafetyCapSeconds = 30 * 60;
// How often a run without a terminal looks whether its song is over.
constexpr int32_t kEndPollMilliseconds = 20;
// Once the last buffer is handed over, the system (ALSA's ring, a sound server) still
// holds the end of the song: the run waits until it has been heard, as long as the system
// counts it down, and never longer than this.
constexpr auto kSystemBufferDrainLimit = std::chrono::seconds(3);
constexpr auto kSystemBufferDrainPoll = std::chrono::milliseconds(10);

// The frames of the song's render: --seconds exactly, or its passes (-1: no end). As for a
// render, only a song whose first pass never ends within the safety cap is cut there.
int64_t songFrames(Replayer& replayer, const RunOptions& options, int32_t sampleRate, int32_t subsong,
                   int64_t startTick) {
    if (options.seconds >= 0.0) return std::llround(options.seconds * sampleRate);
    if (options.loops == 0) return -1;
    if (songIsEmpty(replayer.module)) return 0;
    const int32_t multiplier = replayer.module.speedMultiplier;
    const int64_t passCapTicks = kSafetyCapSeconds * ticksPerSecondOf(replayer.module);
    const SongLength firstPass = measureSongLength(replayer, 1, passCapTicks, subsong);
    const int64_t capTicks = firstPass.reachedLimit ? passCapTicks : passCapTicks * options.loops;
    const SongLength length = options.loops == 1 || firstPass.reachedLimit
                                  ? firstPass
                                  : measureSongLength(replayer, options.loops, capTicks, subsong);
    const int64_t frames = streamSamplesBeforeTick(length.ticks, sampleRate, multiplier);
    return std::max<int64_t>(frames - streamSamplesBeforeTick(startTick, sampleRate, multiplier), 0);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The songs of the run: every input's modules, each subsong an entry of its own with
// --all-subsongs. Inputs that cannot be used are reported and left out.
std::vector<SongEntry> playlistOf(const RunOptions& options, bool& anyFailed) {
    std::vector<InputFailure> failures;
    const std::vector<std::string> songs = expandInputs(options.inputs, failures);
    for (const InputFailure& failure : failures) reportError(failure.path, failure.reason);
    anyFailed = !failures.empty();
    std::vector<SongEntry> entries;
    for (const std::string& song : songs) {
        int32_t subsongs = 0;
        if (options.allSubsongs) {
            Module module;
            if (song != "-" && loadModuleFile(module, song.c_str()) == 1) subsongs = module.subsongCount();
        }
        if (!options.allSubsongs) entries.push_back({song, options.subsong});
        for (int32_t subsong = 0; options.allSubsongs && subsong <= subsongs; ++subsong) entries.push_back({song, subsong});
    }
    if (entries.empty() && failures.empty())
        for (const std::string& input : options.inputs) reportError(input, "no module files found");
    if (options.shuffle) std::shuffle(entries.begin(), entries.end(), std::mt19937(std::random_device{}()));
    return entries;
}

// What ends the wait for a song on a pipe or without a terminal: its end, or a line on the
// input (not its end: a script's closed input must not cut a playlist short).
SongOutcome waitWithoutTerminal(const std::function<bool()>& finished, bool* inputEnded) {
    SongOutcome outcome;
    while (!finished()) {
        if (waitForInputLine(kEndPollMilliseconds, inputEnded)) {
            outcome.kind = SongOutcome::Quit;
            return outcome;
        }
    }
    return outcome;
}

// The line after "can't initialize sound device!" (or instead of it): the system's reason,
// and what to try instead.
void reportOpenFailure(const WaveOutDevice& device, const std::string& deviceName) {
    const std::string reason = device.openFailure().empty() ? "cannot be opened" : device.openFailure();
    reportError("sound device \"" + (deviceName.empty() ? std::string("default") : deviceName) + "\"",
                reason + " (choose another with --device=NAME, listed by --list-devices, or render to a file "
                         "with --output=FILE)");
}

// At the end of a run in the modern mode: how often the sound ran dry and was restarted.
void reportUnderruns(uint32_t underruns) {
    if (underruns == 0) return;
    reportError("", "the sound device ran dry " + std::to_string(underruns) + (underruns == 1 ? " time" : " times") +
                        " (underrun) and played on");
}

}  // namespace

int runListDevices() {
    const std::vector<WaveDeviceInfo> devices = systemPlatform().waveOutDevices();
    for (const WaveDeviceInfo& device : devices) {
        std::printf("%s\n", device.name.c_str());
        // Descriptions may span lines: each indented under the name.
        std::string::size_type start = 0;
        while (start < device.description.size()) {
            std::string::size_type end = device.description.find('\n', start);
            if (end == std::string::npos) end = device.description.size();
            std::printf("    %s\n", device.description.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    if (devices.empty()) reportError("", "the system lists no sound devices");
    return 0;
}

int runPlayback(const PlaybackSettings& settings, const RunOptions& options) {
    FILE* messages = messageStream();
    // The classic program: one file, played until ENTER, its own two messages.
    const bool classic = !options.modern && options.inputs.size() == 1 && !isFolder(options.inputs[0]);
    bool anyFailed = false;
    std::vector<SongEntry> entries;
    if (classic) entries.push_back({settings.path, 0});
    else entries = playlistOf(options, anyFailed);
    if (entries.empty()) return kExitFailure;
    // A single file plays until ENTER unless asked for a length; a list ends by itself.
    const bool endsBySelf = !classic && (options.endsBySelf() || entries.size() > 1 || isFolder(options.inputs[0]));

#if !defined(_WIN32)
    // A background job's lines must not stop it (a terminal with "tostop" would).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction savedTtou {};
    sigaction(SIGTTOU, &ignore, &savedTtou);
#endif

    // On a terminal the run shows a live status and takes keys; declared before the device,
    // whose feeder reports to the monitor until the device is gone.
    const bool interactive = terminalIsInteractive();
    PlaybackMonitor monitor;
    auto device = std::make_unique<WaveOutDevice>(systemPlatform(), options.device);
    auto loaded = std::make_unique<LoadedSong>();
    Replayer* const replayer = &loaded->replayer;

    const int32_t channels = options.stereoSeparation >= 0 ? 2 : 1;
    auto fail = [&](const std::string& subject, const std::string& reason, const char* classicMessage) {
        if (classic) std::fprintf(messages, "%s", classicMessage);
        else reportError(subject, reason);
        device->stopFeeder();
        loaded.reset();
        device.reset();
        return classic ? -1 : kExitFailure;
    };
    if (device->openDevice(settings.bitsPerSample, settings.sampleRate, kPlaybackBuffers, kPlaybackAmplification,
                           channels) != 1) {
        if (classic) {
            std::fprintf(messages, "can't initialize sound device!\n");
            std::fflush(messages);
        }
        reportOpenFailure(*device, options.device);
        loaded.reset();
        device.reset();
        return classic ? -1 : kExitFailure;
    }
    if (channels == 2) device->mixer.setIntParam(kStereoSeparationParam, options.stereoSeparation);
    if (options.interpolate) device->mixer.setIntParam(kInterpolationParam, 1);
    device->setOutputVolume(options.outputVolume);
    if (interactive) device->observer = &monitor;

    std::optional<TerminalPlayer> terminal;
    if (interactive) {
        terminal.emplace(*device, monitor, options);
        if (!terminal->begin()) terminal.reset();
    }

    bool playing = false;        // the device has been told to play
    bool inputEnded = false;     // standard input has reached its end (no terminal)
    int status = 0;
    size_t index = 0;
    size_t playedInThisRound = 0;  // songs that could be loaded since the list began again
    bool jump = false;           // the next song replaces what is queued (n, p) rather than follows it
    int32_t noiseSeedAtStart = 0;
    SongFacts facts;
    for (;;) {
        if (index >= entries.size()) {
            // Again from the top, unless no song of the list could be played at all.
            if (!options.repeat || playedInThisRound == 0) break;
            index = 0;
            playedInThisRound = 0;
        }
        const SongEntry& entry = entries[index];
        if (jump) device->halt();
        device->stopFeeder();

        std::string reason;
        if (!loadSong(*loaded, entry.path, reason)) {
            if (classic) return fail("", "", "can't handle sound file!\n");
            reportError(shownName(entry.path), reason);
            anyFailed = true;
            ++index;
            continue;
        }
        if (entry.subsong > loaded->module.subsongCount()) {
            const std::string missing = missingSubsong(entry.subsong, loaded->module.subsongCount());
            if (entries.size() == 1) return fail(shownName(entry.path), missing, "can't handle sound file!\n");
            reportError(shownName(entry.path), missing);
            anyFailed = true;
            ++index;
            continue;
        }
        ++playedInThisRound;
        const int32_t rate = settings.sampleRate;
        const int64_t startTick =
            options.startSeconds > 0.0 ? tickAtOrAfter(options.startSeconds, rate, replayer->module.speedMultiplier) : 0;
        // Both run the song's sequencer: before it is placed.
        const int64_t frames = endsBySelf ? songFrames(*replayer, options, rate, entry.subsong, startTick) : -1;
        if (terminal) {
            facts = collectSongFacts(*replayer, entry.subsong);
            facts.songNumber = static_cast<int32_t>(index + 1);
            facts.songCount = static_cast<int32_t>(entries.size());
        }
        noiseSeedAtStart = replayer->noiseSeed;
        // The stream a render of the same choices gives, from its first tick at or after the
        // start: the skipped ticks run without sound, and the first buffer plays only its
        // part from that tick on; read positions start at 0.
        const int64_t placed = std::max<int64_t>(placeStream(device->mixer, *replayer, entry.subsong, noiseSeedAtStart, startTick), 0);
        device->framesLeft.store(frames);
        if (terminal) monitor.start(*replayer, placed);
        device->startFeeder();
        if (!playing || jump) {
            // A paused player stays paused where it lands: the device holds what it is given.
            if (terminal && terminal->paused()) device->pause();
            device->play(replayer);
            playing = true;
        }
        jump = false;

        // The line that says what plays: the classic one for a song played until ENTER.
        if (!endsBySelf) {
            std::fprintf(messages, "playing: %s at %dHz with %d bits per sample...(ENTER to stop)",
                         shownName(entry.path).c_str(), settings.sampleRate, settings.bitsPerSample);
        } else if (!terminal || index == 0) {
            std::fprintf(messages, "playing: %s at %dHz with %d bits per sample", shownName(entry.path).c_str(),
                         settings.sampleRate, settings.bitsPerSample);
            if (entry.subsong != 0) std::fprintf(messages, ", subsong %d", static_cast<int>(entry.subsong));
            if (entries.size() > 1)
                std::fprintf(messages, " (song %zu of %zu)", index + 1, entries.size());
            std::fprintf(messages, terminal ? "" : "\n");
        }
        std::fflush(messages);

        // A song followed by another is over once its end is queued; the last one once it
        // has been handed to the system.
        const bool last = index + 1 == entries.size() && !options.repeat;
        // A lost device ends the wait too; the run then says why and stops.
        const std::function<bool()> finished = [&, last] {
            if (device->deviceLost()) return true;
            if (frames < 0) return false;
            return last ? device->streamFinished() : device->framesLeft.load() == 0;
        };
        SongOutcome outcome;
        if (terminal) {
            // Seeking and switching subsongs stop the feeder, place the song anew exactly where
            // an uninterrupted stream would stand, and play on.
            const StreamPlacer place = [&](int32_t subsong, int64_t tick, bool paused, SongFacts& shownFacts) {
                device->halt();
                device->stopFeeder();
                if (subsong != shownFacts.subsong) {
                    const int32_t number = shownFacts.songNumber;
                    const int32_t count = shownFacts.songCount;
                    shownFacts = collectSongFacts(*replayer, subsong);
                    shownFacts.songNumber = number;
                    shownFacts.songCount = count;
                }
                int64_t left = -1;
                if (frames >= 0) {
                    const int64_t total = songFrames(*replayer, options, rate, subsong, 0);
                    const int64_t done = streamSamplesBeforeTick(tick, rate, replayer->module.speedMultiplier);
                    left = options.seconds >= 0.0 ? total : std::max<int64_t>(total - done, 0);
                }
                const int64_t at = std::max<int64_t>(placeStream(device->mixer, *replayer, subsong, noiseSeedAtStart, tick), 0);
                device->framesLeft.store(left);
                monitor.start(*replayer, at);
                device->startFeeder();
                if (paused) device->pause();
                device->play(replayer);
            };
            outcome = terminal->playSong(facts, loaded->module.subsongCount(), place, finished);
        } else if (endsBySelf) {
            outcome = waitWithoutTerminal(finished, &inputEnded);
        } else {
            // Any character, or the end of the input, ends playback; what was read does not matter.
            while (!waitForCharacter(kLostDeviceCheckMilliseconds) && !device->deviceLost()) {
            }
            outcome.kind = SongOutcome::Quit;
        }

        if (device->deviceLost()) {
            // A "playing:" line still waits for the ENTER that never came: end it first.
            if (!terminal) std::fputc('\n', messages);
            std::fflush(messages);
            reportError("", "lost the sound device: " + device->lostReason());
            status = -1;
            break;
        }
        if (outcome.kind == SongOutcome::Quit) {
            status = outcome.status;
            break;
        }
        if (outcome.kind == SongOutcome::Previous) {
            index = index > 0 ? index - 1 : 0;
            jump = true;
            continue;
        }
        jump = outcome.kind == SongOutcome::Next;
        ++index;
        if (index >= entries.size() && !options.repeat && outcome.kind == SongOutcome::Ended) {
            // The system still holds the end of the last song.
            const auto giveUp = std::chrono::steady_clock::now() + kSystemBufferDrainLimit;
            while (device->pendingFrames() > 0 && !device->deviceLost() &&
                   std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(kSystemBufferDrainPoll);
        }
    }

    if (terminal) terminal->end();
    device->halt();
    device->stopFeeder();
    if (options.modern) reportUnderruns(device->underruns());
    loaded.reset();
    device.reset();
#if !defined(_WIN32)
    sigaction(SIGTTOU, &savedTtou, nullptr);
#endif
    if (classic || status != 0) return status;
    return anyFailed ? kExitFailure : 0;
}

}  // namespace zirpel
