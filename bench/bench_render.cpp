// Render throughput as a multiple of real time (counter "realtime": seconds of audio per
// second of work), and the speed of the song-length measure.
//
// The busy song is composed here with the module writer, so the figures do not depend on
// any file: four voices that sound on every tick, with pulse-width and filter modulation,
// vibrato and noise, so the engine and all four mixer voices do their full work.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/module_file.h"
#include "module/module_loader.h"
#include "module/module_writer.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"

namespace {

using namespace zirpel;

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

bool loadBusySong(Module& module) {
    const std::vector<uint8_t> bytes = writeModule(busySong());
    return parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size())) == ModuleError::None;
}

// Renders `seconds` of the loaded song per iteration; the counter reads as a multiple of
// real time.
void renderSeconds(benchmark::State& state, Replayer& replayer, bool interpolate, double seconds) {
    RenderSettings settings;
    settings.interpolate = interpolate;
    settings.exactSamples = static_cast<int64_t>(seconds * settings.sampleRate);
    SongRenderer renderer;
    std::vector<uint8_t> chunk(16384 * 2);
    for (auto _ : state) {
        if (renderer.start(replayer, settings) != 1) {
            state.SkipWithError("renderer did not start");
            return;
        }
        while (renderer.read(chunk.data(), 16384) > 0) benchmark::DoNotOptimize(chunk.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderBusySong(benchmark::State& state) {
    Module module;
    if (!loadBusySong(module)) {
        state.SkipWithError("busy song refused");
        return;
    }
    Replayer replayer(module);
    initReplayer(replayer);
    renderSeconds(state, replayer, state.range(0) != 0, 60.0);
}
BENCHMARK(BM_RenderBusySong)->ArgName("interpolate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each example song, one pass as the render run makes it.
void BM_RenderExamples(benchmark::State& state) {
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
    if (files.empty()) {
        state.SkipWithError("no example songs");
        return;
    }
    std::vector<uint8_t> chunk(16384 * 2);
    double audioSeconds = 0.0;
    for (auto _ : state) {
        for (const std::string& file : files) {
            state.PauseTiming();
            Module module;
            const bool loaded = loadModuleFile(module, file.c_str()) == 1;
            Replayer replayer(module);
            initReplayer(replayer);
            state.ResumeTiming();
            if (!loaded) continue;
            RenderSettings settings;
            settings.interpolate = state.range(0) != 0;
            settings.sampleCap = 30 * 60 * settings.sampleRate;
            SongRenderer renderer;
            renderer.start(replayer, settings);
            while (renderer.read(chunk.data(), 16384) > 0) benchmark::DoNotOptimize(chunk.data());
            audioSeconds += static_cast<double>(renderer.samplesRendered()) / settings.sampleRate;
        }
    }
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderExamples)->ArgName("interpolate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The song-length measure: ticks of song per second of work, and the song's length.
void BM_SongLength(benchmark::State& state) {
    Module module;
    if (!loadBusySong(module)) {
        state.SkipWithError("busy song refused");
        return;
    }
    Replayer replayer(module);
    initReplayer(replayer);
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

}  // namespace
