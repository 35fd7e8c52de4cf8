// Speed of the whole road from song to PCM, as multiples of real time (counter "realtime":
// seconds of audio per second of work), at 44,100 Hz, 16-bit:
//
//   BM_MixConvert     mixing and PCM conversion alone, over voice states recorded from the
//                     busy song (ticks that change nothing): the mixer's and converter's speed
//   BM_RenderBusy     the busy song rendered through SongRenderer (engine + mixer + PCM)
//   BM_RenderExamples one pass of each example song, as the render run makes it
//   BM_SongLength     the song-length measure (the engine alone)
//   BM_StalledPassEnd the pass tracker on a stalled song, one position against 4,095
//   BM_SeekEnd        a seek to the last second of a 24-hour stream, once the song's length
//                     is known (through the library, as an embedding program seeks)
//   BM_WholeProcess   `zirpel --output=- --loops=10` over both example songs as processes,
//                     start-up included (the processes' processor time)
//
// Each render figure comes nearest and interpolated (interpolate 0/1), mono and stereo
// (channels 1/2). scripts/bench-compare builds this file against two trees and runs both
// side by side, so it uses only interfaces that older trees have as well.
//
// The busy song is composed here with the module writer, so the figures do not depend on
// any file: four voices that sound on every tick, with pulse-width and filter modulation,
// vibrato and noise, so the engine and all four mixer voices do their full work.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The tree's layout changed over time; both layouts are accepted so that
// scripts/bench-compare can build this file against older trees too.
#if __has_include("files/module_file.h")
#include "files/module_file.h"
#endif
#include "module/module_loader.h"
#include "module/module_writer.h"
#if __has_include("mix/mixer.h")
#include "mix/mixer.h"
#include "mix/pcm.h"
#include "mix/render.h"
#else
#include "output/mixer.h"
#include "output/pcm.h"
#include "output/render.h"
#endif
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "zirpel/zirpel.h"

extern char** environ;

namespace {

using namespace zirpel;

constexpr int32_t kRate = 44100;
constexpr int32_t kBufferTicks = 2;   // ticks per buffer at speed multiplier 1, as the device
constexpr int32_t kTicksPerSecond = 50;

Song busySong() {
    Song song;
    song.trackLength = 32;
    song.restartPosition = 0;
    auto step = [](int32_t waveform, int32_t note, int32_t fixed, int32_t command, int32_t parameter) {
        return SequenceStep{note, fixed, waveform, {command, 0}, {parameter, 0}};
    };
    SongInstrument square;
    square.waveLength = 5;
    square.envelope = {2, 64, 10, 48, 200, 20, 30};
    square.squareLower = 8;
    square.squareUpper = 120;
    square.squareSpeed = 1;
    square.vibratoDelay = 4;
    square.vibratoDepth = 3;
    square.vibratoSpeed = 9;
    square.steps = {step(3, 0, 0, 4, 0x01)};
    SongInstrument saw;
    saw.waveLength = 3;
    saw.envelope = {1, 64, 20, 56, 200, 10, 40};
    saw.filterLower = 8;
    saw.filterUpper = 56;
    saw.filterSpeed = 4;
    saw.steps = {step(2, 0, 0, 4, 0x10)};
    SongInstrument noise;
    noise.waveLength = 4;
    noise.envelope = {1, 64, 30, 40, 200, 10, 20};
    noise.steps = {step(4, 36, 1, 0, 0), step(1, 0, 0, 0, 0)};
    SongInstrument triangle;
    triangle.waveLength = 1;
    triangle.envelope = {1, 64, 4, 60, 200, 10, 50};
    triangle.sequenceSpeed = 2;
    triangle.steps = {step(1, 0, 0, 0, 0), step(0, 12, 0, 0, 0), step(0, 7, 0, 5, 0)};
    song.instruments = {square, saw, noise, triangle};
    for (int32_t t = 0; t < 8; ++t) {
        std::vector<TrackRow> track(32, TrackRow{0, 0, 0, 0});
        for (int32_t r = 0; r < 32; r += 2) track[r] = {8 + (r * 7 + t * 5) % 40, t % 4 + 1, 0, 0};
        song.tracks.push_back(track);
    }
    for (int32_t p = 0; p < 16; ++p)
        song.positions.push_back({{p % 8, (p + 3) % 8, (p + 5) % 8, (p + 6) % 8}, {p % 5, -(p % 3), 0, 12}});
    return song;
}

// A song ready to play. Newer trees keep the song's records apart from the play state,
// which borrows them; older ones keep both in the Replayer.
#if __has_include("replay/commands.h")
struct LoadedSong {
    Module module;
    Replayer replayer{module};

    bool fromBytes(const std::vector<uint8_t>& bytes) {
        if (parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size())) != ModuleError::None) return false;
        initReplayer(replayer);
        return true;
    }
    bool fromFile(const std::string& path) {
        if (loadModuleFile(module, path.c_str()) != 1) return false;
        initReplayer(replayer);
        return true;
    }
};
#else
struct LoadedSong {
    Replayer replayer;

    bool fromBytes(const std::vector<uint8_t>& bytes) {
        return initReplayer(replayer) == 1 &&
               parseModule(replayer.module, bytes.data(), static_cast<int32_t>(bytes.size())) == 1;
    }
    bool fromFile(const std::string& path) {
        return initReplayer(replayer) == 1 && loadModuleFile(replayer.module, path.c_str()) == 1;
    }
};
#endif

bool loadBusySong(LoadedSong& song) { return song.fromBytes(writeModule(busySong())); }

std::vector<std::string> exampleSongs() {
    const std::string folder = std::string(ZIRPEL_SOURCE_DIR) + "/examples";
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ahx") == 0) files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool interpolateArg(const benchmark::State& state) { return state.range(0) != 0; }
int32_t channelsArg(const benchmark::State& state) { return static_cast<int32_t>(state.range(1)); }

void renderArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"interpolate", "channels"});
    for (int interpolate : {0, 1})
        for (int channels : {1, 2}) bench->Args({interpolate, channels});
}

// ---- Mixing and conversion alone -------------------------------------------------------

// The Mixer: a class of its own in newer trees, the renderer's subclass in older ones.
#if __has_include("output/render.h")
using BenchMixer = RenderMixer;
#else
using BenchMixer = Mixer;
#endif

// What the mixer reads of a voice on one tick.
struct HandOver {
    int32_t mixVolume;
    int32_t mixPeriod;
    int8_t wave[kWaveBufferBytes + 1];
};

constexpr int32_t kRecordedBuffers = 100;  // 2 s of the busy song

// Mixes and converts buffers from voice states recorded from the busy song. The Mixer plays
// a Replayer without a song, whose ticks change nothing, so renderBuffer only mixes; the
// recorded states are put into its voices before each buffer.
void BM_MixConvert(benchmark::State& state) {
    LoadedSong loaded;
    if (!loadBusySong(loaded)) {
        state.SkipWithError("busy song refused");
        return;
    }
    Replayer& song = loaded.replayer;
    initSubsong(song);
    for (int32_t t = 0; t < 200; ++t) playTick(song);  // past the first notes' attacks
    const int32_t ticks = kBufferTicks * std::max(song.module.speedMultiplier, 1);
    std::vector<HandOver> recorded(static_cast<size_t>(kRecordedBuffers) * kVoiceCount);
    for (int32_t buffer = 0; buffer < kRecordedBuffers; ++buffer) {
        for (int32_t tick = 0; tick < ticks; ++tick) playTick(song);
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            HandOver& h = recorded[static_cast<size_t>(buffer) * kVoiceCount + v];
            h.mixVolume = song.voices[v].mixVolume;
            h.mixPeriod = song.voices[v].mixPeriod;
            std::memcpy(h.wave, song.voices[v].waveBuffer, sizeof h.wave);
        }
    }

    Replayer silent;  // no song: its ticks leave the voices as they are
    BenchMixer mixer;
    mixer.channelCount = channelsArg(state);
    if (mixer.configure(kRate, 16, kBufferTicks, 1.0f, kTicksPerSecond) != 1) {
        state.SkipWithError("mixer not configured");
        return;
    }
    mixer.setIntParam(kInterpolationParam, interpolateArg(state) ? 1 : 0);
    mixer.replayer = &silent;
    const int32_t frames = mixer.mixBufferLength();
    const int32_t channels = mixer.mixChannels();
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * channels * 2);
    for (auto _ : state) {
        for (int32_t buffer = 0; buffer < kRecordedBuffers; ++buffer) {
            const HandOver* h = &recorded[static_cast<size_t>(buffer) * kVoiceCount];
            for (int32_t v = 0; v < kVoiceCount; ++v) {
                VoiceState& voice = silent.voices[v];
                voice.mixVolume = h[v].mixVolume;
                voice.mixPeriod = h[v].mixPeriod;
                std::memcpy(voice.waveBuffer, h[v].wave, sizeof h[v].wave);
            }
            mixer.renderBuffer();
            convertToPcm(mixer.mixBuffer, frames * channels, 16, 255, pcm.data());
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    const double seconds = static_cast<double>(kRecordedBuffers) * frames / kRate;
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixConvert)->Apply(renderArgs)->Unit(benchmark::kMicrosecond);

// ---- Whole renders -----------------------------------------------------------------------

RenderSettings renderSettings(const benchmark::State& state) {
    RenderSettings settings;
    settings.sampleRate = kRate;
    settings.bitsPerSample = 16;
    settings.interpolate = interpolateArg(state);
    settings.channels = channelsArg(state);
    return settings;
}

// Renders the song in `replayer` with `settings` to its end; returns the seconds rendered.
double renderToEnd(Replayer& replayer, const RenderSettings& settings, std::vector<uint8_t>& chunk) {
    SongRenderer renderer;
    if (renderer.start(replayer, settings) != 1) return 0.0;
    const int32_t frames = static_cast<int32_t>(chunk.size()) / renderer.bytesPerFrame();
    while (renderer.read(chunk.data(), frames) > 0) benchmark::DoNotOptimize(chunk.data());
    return static_cast<double>(renderer.samplesRendered()) / settings.sampleRate;
}

void BM_RenderBusy(benchmark::State& state) {
    LoadedSong loaded;
    if (!loadBusySong(loaded)) {
        state.SkipWithError("busy song refused");
        return;
    }
    Replayer& replayer = loaded.replayer;
    RenderSettings settings = renderSettings(state);
    settings.exactSamples = 60 * int64_t{kRate};
    std::vector<uint8_t> chunk(16384 * 4);
    double audioSeconds = 0.0;
    for (auto _ : state) audioSeconds += renderToEnd(replayer, settings, chunk);
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBusy)->Apply(renderArgs)->Unit(benchmark::kMillisecond);

void BM_RenderExamples(benchmark::State& state) {
    const std::vector<std::string> files = exampleSongs();
    if (files.empty()) {
        state.SkipWithError("no example songs");
        return;
    }
    std::vector<std::unique_ptr<LoadedSong>> songs;
    for (const std::string& file : files) {
        songs.push_back(std::make_unique<LoadedSong>());
        if (!songs.back()->fromFile(file)) {
            state.SkipWithError("example song refused");
            return;
        }
    }
    RenderSettings settings = renderSettings(state);
    settings.sampleCap = 30 * 60 * int64_t{kRate};
    std::vector<uint8_t> chunk(16384 * 4);
    double audioSeconds = 0.0;
    for (auto _ : state)
        for (auto& song : songs) audioSeconds += renderToEnd(song->replayer, settings, chunk);
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderExamples)->Apply(renderArgs)->Unit(benchmark::kMillisecond);

// ---- Song length and seeking ---------------------------------------------------------------

// The song-length measure: ticks of song per second of work, and the song's length.
void BM_SongLength(benchmark::State& state) {
    LoadedSong loaded;
    if (!loadBusySong(loaded)) {
        state.SkipWithError("busy song refused");
        return;
    }
    Replayer& replayer = loaded.replayer;
    SongLength length;
    for (auto _ : state) {
        length = measureSongLength(replayer, 1, 30 * 60 * 50);
        benchmark::DoNotOptimize(length.ticks);
    }
    state.counters["ticks"] = static_cast<double>(length.ticks);
    state.counters["realtime"] =
        benchmark::Counter(length.seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SongLength)->Unit(benchmark::kMicrosecond);

// A song stalled by F00 ends a pass on every tick, so the pass tracker forgets its record of
// played rows on every tick. What that costs per tick must not grow with the position list:
// compare the figure for 4,095 positions with the one for a single position.
void BM_StalledPassEnd(benchmark::State& state) {
    const auto positions = static_cast<int32_t>(state.range(0));
    Module module;
    module.positions.resize(static_cast<size_t>(positions));  // all the tracker looks at
    Replayer replayer(module);
    replayer.position = positions - 1;
    replayer.row = 255;
    replayer.rowTicksLeft = 0;
    SongPassTracker tracker(replayer.module);
    for (auto _ : state) benchmark::DoNotOptimize(tracker.passEndsBeforeTick(replayer));
    state.counters["ticks"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StalledPassEnd)->ArgName("positions")->Arg(1)->Arg(4095);

constexpr double kDaySeconds = 86400.0;

// The library's functions took their units into their names with its version header.
#if __has_include("zirpel/zirpel_version.h") || defined(ZIRPEL_VERSION)
double durationOf(zirpel_song* song, int subsong) { return zirpel_get_duration_seconds(song, subsong); }
double seekTo(zirpel_song* song, double seconds) { return zirpel_seek_seconds(song, seconds); }
#else
double durationOf(zirpel_song* song, int subsong) { return zirpel_get_duration(song, subsong); }
double seekTo(zirpel_song* song, double seconds) { return zirpel_seek(song, seconds); }
#endif

// A seek to the last second of a stream that repeats the song for a day. The song's length
// is asked for first (untimed), as a player that shows it would.
void BM_SeekEnd(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    if (state.range(0) == 0) {
        bytes = writeModule(busySong());
    } else {
        const std::vector<std::string> files = exampleSongs();
        if (files.empty()) {
            state.SkipWithError("no example songs");
            return;
        }
        FILE* file = std::fopen(files.front().c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("example song unreadable");
            return;
        }
        uint8_t piece[4096];
        size_t got = 0;
        while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(file);
    }
    zirpel_song* song = zirpel_create(bytes.data(), bytes.size(), nullptr);
    if (song == nullptr) {
        state.SkipWithError("song refused");
        return;
    }
    zirpel_set_repeat_count(song, -1);
    benchmark::DoNotOptimize(durationOf(song, 0));
    int16_t frames[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(seekTo(song, kDaySeconds - 1.0));
        benchmark::DoNotOptimize(zirpel_read_int16(song, frames, 64));
    }
    zirpel_destroy(song);
}
BENCHMARK(BM_SeekEnd)->ArgName("example")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- The program as a whole ----------------------------------------------------------------

#ifdef ZIRPEL_PROGRAM
// Runs the program once per example song with standard output to /dev/null and adds the
// processor time the runs took (user and system) to `seconds`; false when a run fails.
bool runProgramOverExamples(const std::vector<std::string>& files, double& seconds) {
    for (const std::string& file : files) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program = ZIRPEL_PROGRAM;
        std::string output = "--output=-";
        std::string loops = "--loops=10";
        std::string path = file;
        char* argv[] = {program.data(), output.data(), loops.data(), path.data(), nullptr};
        pid_t pid = 0;
        const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) return false;
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return true;
}

void BM_WholeProcess(benchmark::State& state) {
    const std::vector<std::string> files = exampleSongs();
    if (files.empty()) {
        state.SkipWithError("no example songs");
        return;
    }
    for (auto _ : state) {
        double seconds = 0.0;
        if (!runProgramOverExamples(files, seconds)) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
// Timed by the processor time of the child processes, so that other load on the machine
// does not count.
BENCHMARK(BM_WholeProcess)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
