// The playback run: opens the audio device, builds the player, loads the module, plays
// until ENTER (or the end of the input) and tears everything down in a fixed order.
//
// The order is what makes the two threads safe without a lock: the Replayer is complete
// before play hands it to the feeder, the feeder has ended before the Replayer goes, and
// the device, whose slots the feeder wrote, goes last.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/interactive_playback.h"
#include "cli/runs.h"
#include "cli/terminal_session.h"
#include "files/module_file.h"
#include "module/module_loader.h"
#include "mix/render.h"
#include "audio/wave_out_device.h"
#include "replay/engine.h"
#include "replay/replayer.h"

namespace zirpel {

namespace {

constexpr int32_t kPlaybackBuffers = 16;
constexpr float kPlaybackAmplification = 1.0f;

}  // namespace

int runPlayback(const PlaybackSettings& settings, const RunOptions& options) {
    FILE* messages = messageStream();
    // On a terminal the run shows a live status and takes keys; declared before the device,
    // whose feeder reports to the monitor until the device is gone.
    const bool interactive = terminalIsInteractive();
    PlaybackMonitor monitor;
    auto device = std::make_unique<WaveOutDevice>(systemPlatform(), options.device);
    auto replayer = std::make_unique<Replayer>();

    const int32_t channels = options.stereoSeparation >= 0 ? 2 : 1;
    if (device->openDevice(settings.bitsPerSample, settings.sampleRate, kPlaybackBuffers,
                           kPlaybackAmplification, channels) != 1) {
        std::fprintf(messages, "can't initialize sound device!\n");
        replayer.reset();
        device.reset();
        return -1;
    }
    device->startFeeder();
    // Without a wave bank the Replayer cannot play whatever the file holds.
    const bool loaded = initReplayer(*replayer) == 1 &&
                        loadModuleFile(replayer->module, settings.path.c_str()) == 1;
    if (!loaded) {
        std::fprintf(messages, "can't handle sound file!\n");
        device->stopFeeder();
        replayer.reset();
        device.reset();
        return -1;
    }
    if (options.subsong > replayer->module.subsongCount) {
        reportMissingSubsong(messages, options.subsong, replayer->module.subsongCount);
        device->stopFeeder();
        replayer.reset();
        device.reset();
        return -1;
    }
    // The noise generator's state when the song's stream begins: placing the song later
    // (a seek, another subsong) starts it from there again.
    const int32_t noiseSeedAtLoad = replayer->noiseSeed;
    SongFacts facts;
    if (interactive) {
        facts = collectSongFacts(*replayer, options.subsong);  // runs the song's sequencer: before play
        device->observer = &monitor;
    }
    int64_t placedTicks = 0;
    if (options.subsong != 0 || options.startSeconds > 0.0) {
        // The stream a render of the same choices gives, from its first tick at or after the
        // start: the skipped ticks run without sound, and the first buffer plays only its part
        // from that tick on.
        const int64_t tick = tickAtOrAfter(options.startSeconds, settings.sampleRate, replayer->module.speedMultiplier);
        placedTicks = std::max<int64_t>(placeStream(device->mixer, *replayer, options.subsong, replayer->noiseSeed, tick), 0);
    } else {
        initSubsong(*replayer);
    }
    if (channels == 2) device->mixer.setIntParam(kStereoSeparationParam, options.stereoSeparation);
    if (options.interpolate) device->mixer.setIntParam(kInterpolationParam, 1);
    device->setOutputVolume(options.outputVolume);
    if (interactive) monitor.start(*replayer, placedTicks);
    device->play(replayer.get());

    std::fprintf(messages, "playing: %s at %dHz with %d bits per sample...(ENTER to stop)",
                 settings.path.c_str(), settings.sampleRate, settings.bitsPerSample);
    std::fflush(messages);
    std::optional<int> status;
    if (interactive) {
        // Seeking and switching subsongs stop the feeder, place the song anew exactly where an
        // uninterrupted stream would stand, and play on.
        const StreamPlacer place = [&](int32_t subsong, int64_t tick, bool paused, SongFacts& shownFacts) {
            device->halt();
            device->stopFeeder();
            if (subsong != shownFacts.subsong) shownFacts = collectSongFacts(*replayer, subsong);
            const int64_t placed =
                std::max<int64_t>(placeStream(device->mixer, *replayer, subsong, noiseSeedAtLoad, tick), 0);
            monitor.start(*replayer, placed);
            device->startFeeder();
            // A paused player stays paused where it lands: the device holds what it is given.
            if (paused) device->pause();
            device->play(replayer.get());
        };
        status = playOnTerminal(*device, monitor, facts, options, replayer->module.subsongCount, place);
    }
    if (!status) {
        // Any character, or the end of the input, ends playback; what was read does not matter.
        char key = 0;
        if (std::scanf("%c", &key) != 1) key = 0;
        status = 0;
    }

    device->halt();
    device->stopFeeder();
    replayer.reset();
    device.reset();
    return *status;
}

}  // namespace zirpel
