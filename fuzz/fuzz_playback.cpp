// Fuzz target: whatever the loader accepts is played. The whole input is the module; its
// last three bytes also choose how it is played: sample rate, sample width, interpolation,
// output volume, amplification, passes, subsong and the size of the pieces the renderer is
// read in. (The loader never reads past the last name's terminating zero, so the seeds
// carry a trailer after the module: see tools/make_fuzz_corpus.cpp.)
// For each accepted input:
//   1. the offline renderer plays it from the start (pass tracking, the tick gate, the
//      mixer, the PCM conversion) up to a budget of samples;
//   2. a chosen subsong runs for a few thousand ticks, each followed by a short mix, with
//      the engine's hand-over to the mixer checked on every tick;
//   3. the song-length measure runs under a small tick limit and must leave the song as it
//      found it.
// One Replayer with one wave bank serves every input (building the bank per input would
// make the fuzzer a hundred times slower); its module is released and reloaded per input
// and the noise generator starts at 0, so that an input always plays the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "module/module_loader.h"
#include "mix/mixer.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "synth/wave_bank.h"

namespace {

using namespace zirpel;

constexpr int32_t kRates[8] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 8001};
constexpr float kAmplifications[4] = {1.0f, 0.5f, 3.0f, 1000.0f};
constexpr int32_t kReadSizes[4] = {1, 333, 4096, 65536};
// Samples the renderer hands out per input, and ticks of the engine run per input: enough
// to get through jumps, delays and a few positions, small enough for thousands of inputs
// a second.
constexpr int64_t kRenderBudgetSamples = 40000;
constexpr int32_t kEngineTicks = 2000;
constexpr int32_t kMixSamplesPerTick = 24;
constexpr int64_t kMeasureTickLimit = 1000;

struct PlaySettings {
    int32_t sampleRate;
    int32_t bitsPerSample;
    bool interpolate;
    int32_t outputVolume;
    float amplification;
    int32_t loops;
    bool exactLength;
    int32_t readSize;
    int32_t subsongChoice;
};

PlaySettings settingsFrom(const uint8_t* data, size_t size) {
    const uint8_t a = data[size - 1];
    const uint8_t b = data[size - 2];
    const uint8_t c = data[size - 3];
    PlaySettings s;
    // Half the time one of the usual rates (and 8001, whose ticks do not fill a buffer), half
    // the time any rate of the command line's range.
    s.sampleRate = (c & 0x80) != 0 ? kRates[a & 7] : 8000 + static_cast<int32_t>(int64_t{(a << 8) | b} * 184000 / 65535);
    s.bitsPerSample = (c & 0x01) != 0 ? 8 : 16;
    s.interpolate = (c & 0x02) != 0;
    s.outputVolume = (c & 0x04) != 0 ? b : 255;
    s.amplification = kAmplifications[(c >> 3) & 3];
    s.loops = 1 + ((c >> 5) & 1);
    s.exactLength = (c & 0x40) != 0;
    s.readSize = kReadSizes[(b >> 4) & 3];
    s.subsongChoice = a;
    return s;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_playback: %s\n", what);
    std::abort();
}

// What the mixer relies on after every tick: volumes it has rows for, periods it can divide
// by, a guard byte that repeats the loop's start, a wave source inside the bank.
void checkHandOver(const Replayer& r) {
    for (const VoiceState& voice : r.voices) {
        if (voice.mixVolume < 0 || voice.mixVolume > 64) fail("mixVolume outside 0..64");
        if (voice.mixPeriod != 0 && (voice.mixPeriod < 113 || voice.mixPeriod > 3424)) fail("mixPeriod outside 113..3424");
        if (voice.waveBufferGuard != voice.waveBuffer[0]) fail("guard byte differs from the loop's start");
        if (voice.waveSource != nullptr && voice.waveSource != voice.squareBuffer) {
            const ptrdiff_t offset = voice.waveSource - r.waveBank;
            const ptrdiff_t bytes = voice.waveform == 3 ? kWaveBufferBytes : kSquareBytes;
            if (offset < 0 || offset + bytes > kWaveBankBytes) fail("wave source outside the bank");
        }
    }
    if (r.module.positionCount > 0 && (r.position < 0 || r.position >= r.module.positionCount))
        fail("position outside the song");
}

Replayer& sharedReplayer() {
    static Replayer* replayer = [] {
        auto* r = new Replayer;
        if (initReplayer(*r) != 1) fail("no memory for the wave bank");
        return r;
    }();
    return *replayer;
}

// Returns the samples rendered when the render ended with the song (its last pass
// complete), or -1.
int64_t renderFromTheStart(Replayer& replayer, const PlaySettings& s) {
    RenderSettings settings;
    settings.sampleRate = s.sampleRate;
    settings.bitsPerSample = s.bitsPerSample;
    settings.interpolate = s.interpolate;
    settings.outputVolume = s.outputVolume;
    settings.amplification = s.amplification;
    settings.loops = s.loops;
    if (s.exactLength) settings.exactSamples = kRenderBudgetSamples / 2;
    else settings.sampleCap = kRenderBudgetSamples;
    SongRenderer renderer;
    if (renderer.start(replayer, settings) != 1) fail("the renderer refused valid settings");
    static std::vector<uint8_t> out;
    out.resize(static_cast<size_t>(s.readSize) * 2);
    int64_t total = 0;
    for (;;) {
        const int32_t count = renderer.read(out.data(), s.readSize);
        if (count < 0 || count > s.readSize) fail("read returned more than asked for");
        if (count == 0) break;
        total += count;
        if (total > kRenderBudgetSamples) fail("the render ran past its limit");
    }
    if (!renderer.ended()) fail("read returned 0 before the render ended");
    if (renderer.samplesRendered() != total) fail("samplesRendered differs from the samples read");
    return renderer.endReason() == RenderEnd::SongEnd ? total : -1;
}

void runTicks(Replayer& replayer, const PlaySettings& s) {
    const int32_t subsongs = replayer.module.subsongCount;
    const int32_t subsong = s.subsongChoice % (subsongs + 1);
    if (startSubsong(replayer, subsong) != 1) fail("a listed subsong was refused");
    if (startSubsong(replayer, subsongs + 1) != 0) fail("a subsong beyond the list was accepted");

    Mixer mixer;
    if (mixer.configure(s.sampleRate, s.bitsPerSample, kTicksPerBuffer, s.amplification, kTicksPerSecond) != 1)
        fail("the mixer refused valid settings");
    mixer.setIntParam(kInterpolationParam, s.interpolate ? 1 : 0);
    mixer.replayer = &replayer;
    int32_t scratch[kMixSamplesPerTick];
    for (int32_t tick = 0; tick < kEngineTicks; ++tick) {
        playTick(replayer);
        checkHandOver(replayer);
        int32_t* cursor = scratch;
        std::memset(scratch, 0, sizeof scratch);
        mixer.mixVoices(kMixSamplesPerTick, &cursor);
        if (cursor != scratch + kMixSamplesPerTick) fail("mixVoices moved the cursor wrongly");
    }
}

// The measure stops at its limit, leaves the song as it found it, and where the render
// found the song's end it finds the same tick.
void measure(Replayer& replayer, const PlaySettings& s, int64_t songEndSamples) {
    replayer.noiseSeed = 12345;
    const SongLength length = measureSongLength(replayer, s.loops, kMeasureTickLimit);
    if (length.ticks < 0 || length.ticks > kMeasureTickLimit) fail("the measure ran past its tick limit");
    if (!songIsEmpty(replayer.module) && length.reachedLimit != (length.passes < s.loops))
        fail("the measure misreports its limit");
    if (replayer.noiseSeed != 12345) fail("the measure did not restore the noise generator");
    if (replayer.position != 0 || replayer.row != 0 || replayer.tempo != 6) fail("the measure left the song moved");
    if (songEndSamples >= 0) {
        // The render ended within its budget, so the same number of passes ends within the
        // ticks that budget holds.
        const SongLength full = measureSongLength(replayer, s.loops, kRenderBudgetSamples);
        if (full.reachedLimit) fail("the measure did not find the end the render found");
        if (streamSamplesBeforeTick(full.ticks, s.sampleRate, replayer.module.speedMultiplier) != songEndSamples)
            fail("the render and the measure disagree on where the song ends");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(kModuleHeaderBytes) || size >= static_cast<size_t>(kModuleReadBufferBytes))
        return 0;
    Replayer& replayer = sharedReplayer();
    releaseModule(replayer.module);
    // A block of exactly the input's size, so that a read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    if (parseModule(replayer.module, bytes.data(), static_cast<int32_t>(bytes.size())) != 1) {
        releaseModule(replayer.module);
        return 0;
    }
    const PlaySettings settings = settingsFrom(data, size);

    replayer.noiseSeed = 0;
    const int64_t songEndSamples = renderFromTheStart(replayer, settings);
    replayer.noiseSeed = 0;
    runTicks(replayer, settings);
    measure(replayer, settings, songEndSamples);
    releaseModule(replayer.module);
    return 0;
}
