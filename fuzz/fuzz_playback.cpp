// Fuzz target: whatever the loader accepts is played, and the ways of playing it must agree.
// The whole input is the module; its last four bytes also choose how it is played: sample
// rate, sample width, interpolation, output volume, amplification, passes, subsong, the size
// of the pieces the renderer is read in, the tick a seek goes to, and whether a render with
// a limit (an exact length or a cap) is compared, in stereo or mono. (The loader never reads
// past the last name's terminating zero, so the seeds carry a trailer after the module: see
// tools/make_fuzz_corpus.cpp.)
//
// For each accepted input, with work bounded by what the song can reach:
//   1. the chosen subsong runs tick by tick until its passes are complete (it has looped, or
//      stalled) or a tick limit comes, with the engine's hand-over to the mixer checked after
//      every tick and a few samples mixed wherever a voice's volume or period changed, on
//      the processor's best mixing path (and on the first such ticks on the plain one
//      too, which must agree);
//   2. the song-length measure, under a lower limit of its own, must find the same number
//      of ticks or its limit, and leave the song as it found it;
//   3. the renderer, following the song, plays the first buffer and a tick of the stream;
//      a seek to a tick among them must hand out exactly the rest of that stream;
//   4. where the song ends within the limit, the same renderer, sought to a little before
//      that end, must end exactly at the frame where the measured ticks end;
//   5. when asked, a render with an exact length, or with a cap, must give the same head of
//      the stream, and in stereo at separation 0, that head on both sides.
// Every input gets a Module and a Replayer of its own over the process's one wave bank
// (built on the first input), and the noise generator starts at 0, so that an input always
// plays the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/module_mutator.h"
#include "module/module_loader.h"
#include "mix/mix_kernels.h"
#include "mix/mixer.h"
#include "mix/pcm.h"
#include "mix/render.h"
#include "mix/stream_layout.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "synth/wave_bank.h"

namespace {

using namespace zirpel;

constexpr int32_t kRates[8] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 8001};
constexpr float kAmplifications[4] = {1.0f, 0.5f, 3.0f, 1000.0f};
constexpr int32_t kReadSizes[4] = {7, 333, 4096, 65536};
// Ticks a subsong runs at most: enough for the jumps, delays and stalls of a short song and
// a few positions of a long one.
constexpr int64_t kEngineTickLimit = 300;
// Ticks the song-length measure runs at most.
constexpr int64_t kMeasureTickLimit = 64;
// Samples mixed after a tick on which some voice's volume or period changed: two of the
// widest vector loop's steps and a tail.
constexpr int32_t kMixSamplesPerChange = 21;
// Changed ticks per input on which the plain path mixes too (scaling a wave on the plain
// path is the dearest step of a fuzzing build; later ticks rarely hold what earlier ones
// of other inputs did not).
constexpr int32_t kPathComparisons = 24;
// The renderer's head: a whole buffer and one tick more, so that a seek into it may skip a
// whole buffer and may land inside one.
constexpr int32_t kHeadBuffers = 1;
// Ticks before the song's end from which the end check renders.
constexpr int64_t kTailTicks = 1;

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
    int32_t seekChoice;
    bool renderLimited;
    bool compareStereo;
};

PlaySettings settingsFrom(const uint8_t* data, size_t size) {
    const uint8_t a = data[size - 1];
    const uint8_t b = data[size - 2];
    const uint8_t c = data[size - 3];
    const uint8_t d = data[size - 4];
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
    s.seekChoice = d & 0x3F;
    s.renderLimited = (d & 0x80) != 0;
    s.compareStereo = (d & 0x40) != 0;
    return s;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_playback: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// What the mixer relies on after every tick: volumes it has rows for, periods it can divide
// by, a guard byte that repeats the loop's start, a wave source inside the bank.
void checkHandOver(const Replayer& r) {
    for (const VoiceState& voice : r.voices) {
        check(voice.mixVolume >= 0 && voice.mixVolume <= 64, "mixVolume outside 0..64");
        check(voice.mixPeriod == 0 || (voice.mixPeriod >= 113 && voice.mixPeriod <= 3424), "mixPeriod outside 113..3424");
        check(voice.waveBufferGuard == voice.waveBuffer[0], "guard byte differs from the loop's start");
        if (voice.waveSource != nullptr && voice.waveSource != voice.squareBuffer) {
            const ptrdiff_t offset = voice.waveSource - r.waveBank;
            const ptrdiff_t bytes = voice.waveform == 3 ? kWaveBufferBytes : kSquareBytes;
            check(offset >= 0 && offset + bytes <= kWaveBankBytes, "wave source outside the bank");
        }
    }
    if (r.module.positionCount() > 0)
        check(r.position >= 0 && r.position < r.module.positionCount(), "position outside the song");
}

// One renderer for every render of every input, started anew each time, as the library
// restarts its own (and a new start keeps the volume table of an equal amplification).
SongRenderer& sharedRenderer() {
    static SongRenderer* renderer = new SongRenderer;
    return *renderer;
}

struct Run {
    int64_t ticks = 0;   // ticks played
    bool ended = false;  // the passes were complete before the limit
};

// Step 1: the subsong tick by tick, as the song-length measure runs it.
Run runSubsong(Replayer& replayer, const PlaySettings& s, int32_t subsong) {
    check(startSubsong(replayer, replayer.module.subsongCount() + 1) == 0, "a subsong beyond the list was accepted");
    check(startSubsong(replayer, subsong) == 1, "a listed subsong was refused");
    // One mixer for every input: configured again, it keeps the volume table of an equal
    // amplification, the dearest part of a configuration.
    // A second one mixes the same samples on the plain path: each keeps its own cache of
    // scaled waves, so the vector path's scaling is compared too.
    static Mixer mixer;
    static Mixer plainMixer;
    for (Mixer* m : {&mixer, &plainMixer}) {
        check(m->configure(s.sampleRate, s.bitsPerSample, kTicksPerBuffer, s.amplification, kTicksPerSecond) == 1,
              "the mixer refused valid settings");
        m->setIntParam(kInterpolationParam, s.interpolate ? 1 : 0);
        m->replayer = &replayer;
        std::fill(m->samplePositions, m->samplePositions + kVoiceCount, 0);
    }
    static const MixPath bestPath = bestMixPath();
    SongPassTracker tracker(replayer.module);
    int32_t heard[kVoiceCount][2] = {};
    int32_t scratch[kMixSamplesPerChange];
    int32_t plainScratch[kMixSamplesPerChange];
    int32_t comparedChanges = 0;
    Run run;
    for (;; ++run.ticks) {
        if (tracker.passEndsBeforeTick(replayer) && tracker.passesCompleted() >= s.loops) {
            run.ended = true;
            break;
        }
        if (run.ticks >= kEngineTickLimit) break;
        playTick(replayer);
        checkHandOver(replayer);
        bool changed = false;
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            const VoiceState& voice = replayer.voices[v];
            changed |= voice.mixVolume != heard[v][0] || voice.mixPeriod != heard[v][1];
            heard[v][0] = voice.mixVolume;
            heard[v][1] = voice.mixPeriod;
        }
        if (!changed) continue;
        // The processor's best path and the plain one mix the same samples: the same
        // accumulators, the same read positions, the same PCM.
        int32_t* cursor = scratch;
        std::memset(scratch, 0, sizeof scratch);
        mixer.mixVoices(kMixSamplesPerChange, &cursor);
        check(cursor == scratch + kMixSamplesPerChange, "mixVoices moved the cursor wrongly");
        if (bestPath == MixPath::Plain || ++comparedChanges > kPathComparisons) continue;
        forceMixPath(MixPath::Plain);
        int32_t* plainCursor = plainScratch;
        std::memset(plainScratch, 0, sizeof plainScratch);
        plainMixer.mixVoices(kMixSamplesPerChange, &plainCursor);
        uint8_t pcm[2 * kMixSamplesPerChange];
        uint8_t plainPcm[2 * kMixSamplesPerChange];
        convertToPcm(plainScratch, kMixSamplesPerChange, s.bitsPerSample, s.outputVolume, plainPcm);
        forceMixPath(bestPath);
        convertToPcm(scratch, kMixSamplesPerChange, s.bitsPerSample, s.outputVolume, pcm);
        check(std::memcmp(scratch, plainScratch, sizeof scratch) == 0 &&
                  std::equal(mixer.samplePositions, mixer.samplePositions + kVoiceCount, plainMixer.samplePositions),
              "the vector and plain mixing paths differ");
        check(std::memcmp(pcm, plainPcm, static_cast<size_t>(kMixSamplesPerChange) * s.bitsPerSample / 8) == 0,
              "the vector and plain PCM conversions differ");
    }
    return run;
}

// Step 2: the measure finds what the run found, within a limit of its own (the render's end
// checks the rest of a longer song), and leaves the song as it found it (it runs on a copy).
void measure(Replayer& replayer, const PlaySettings& s, int32_t subsong, const Run& run) {
    const Replayer before(replayer);
    const SongLength length = measureSongLength(replayer, s.loops, kMeasureTickLimit, subsong);
    check(replayer.noiseSeed == before.noiseSeed, "the measure moved the noise generator");
    check(replayer.position == before.position && replayer.row == before.row && replayer.tempo == before.tempo &&
              replayer.rowTicksLeft == before.rowTicksLeft,
          "the measure left the song moved");
    if (songIsEmpty(replayer.module)) {
        check(length.ticks == 0 && !length.reachedLimit, "an empty song has a length");
        return;
    }
    if (run.ended && run.ticks <= kMeasureTickLimit) {
        check(length.ticks == run.ticks && !length.reachedLimit, "the measure and the tick run disagree on the song's length");
    } else {
        check(length.ticks == kMeasureTickLimit && length.reachedLimit, "the measure misreports its limit");
    }
}

RenderSettings renderSettings(const PlaySettings& s, int32_t subsong) {
    RenderSettings settings;
    settings.sampleRate = s.sampleRate;
    settings.bitsPerSample = s.bitsPerSample;
    settings.interpolate = s.interpolate;
    settings.outputVolume = s.outputVolume;
    settings.amplification = s.amplification;
    settings.loops = s.loops;
    settings.subsong = subsong;
    return settings;
}

// Reads the renderer in pieces of readSize until it ends or `frames` frames have come
// (frames < 0: until it ends), appending them to `out`.
int64_t readStream(SongRenderer& renderer, int32_t readSize, int64_t frames, std::vector<uint8_t>& out) {
    static std::vector<uint8_t> piece;
    const size_t frameBytes = static_cast<size_t>(renderer.bytesPerFrame());
    int64_t total = 0;
    for (;;) {
        const int32_t ask = frames < 0 ? readSize : static_cast<int32_t>(std::min<int64_t>(readSize, frames - total));
        if (ask == 0) break;
        // Exactly the frames asked for, so that a write past them is caught.
        piece.resize(static_cast<size_t>(ask) * frameBytes);
        const int32_t count = renderer.read(piece.data(), ask);
        check(count >= 0 && count <= ask, "read returned more than asked for");
        if (count == 0) break;
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(count) * frameBytes);
        total += count;
    }
    if (frames < 0 || total < frames) check(renderer.ended(), "read returned 0 before the render ended");
    return total;
}

// Steps 3 and 4, on one renderer following the song (one start: one volume table to build).
// Leaves the head of the stream in `stream`.
void renderStream(Replayer& replayer, const PlaySettings& s, int32_t subsong, const Run& run,
                  std::vector<uint8_t>& stream) {
    const int32_t multiplier = std::max(replayer.module.speedMultiplier, 1);
    const int64_t headTicks = int64_t{kHeadBuffers} * ticksPerBufferFor(multiplier) + 1;
    const int64_t head = streamSamplesBeforeTick(headTicks, s.sampleRate, multiplier);
    const bool empty = songIsEmpty(replayer.module);
    // Where the stream of the passes asked for ends, when the run found it.
    const int64_t songEnd = run.ended && !empty ? streamSamplesBeforeTick(run.ticks, s.sampleRate, multiplier) : -1;

    SongRenderer& renderer = sharedRenderer();
    replayer.noiseSeed = 0;
    check(renderer.start(replayer, renderSettings(s, subsong)) == 1, "the renderer refused valid settings");
    stream.clear();
    const int64_t total = readStream(renderer, s.readSize, head, stream);
    check(renderer.samplesRendered() == total, "samplesRendered differs from the frames read");
    if (empty) {
        check(total == 0 && renderer.endReason() == RenderEnd::EmptySong, "an empty song rendered frames");
        return;
    }
    check(total == (songEnd >= 0 ? std::min(songEnd, head) : head),
          "the render and the measure disagree on where the song ends");
    if (total < head) check(renderer.endReason() == RenderEnd::SongEnd, "the render ended before the song");

    // A seek hands out the uninterrupted stream's own tail, byte for byte.
    const int64_t tick = s.seekChoice % headTicks;
    const int64_t landed = renderer.seekToTick(tick);
    int64_t expected = streamSamplesBeforeTick(tick, s.sampleRate, multiplier);
    if (songEnd >= 0) expected = std::min(expected, songEnd);
    check(landed == expected && renderer.streamFrame() == landed, "a seek landed elsewhere than the stream has the tick");
    static std::vector<uint8_t> tail;
    tail.clear();
    check(readStream(renderer, s.readSize, total - landed, tail) == total - landed,
          "the stream after a seek is shorter than the uninterrupted one");
    const size_t frameBytes = static_cast<size_t>(renderer.bytesPerFrame());
    check(std::memcmp(tail.data(), stream.data() + static_cast<size_t>(landed) * frameBytes, tail.size()) == 0,
          "the stream after a seek differs from the uninterrupted stream");

    // Sought to a little before the song's end, the render ends exactly where the measured
    // ticks end.
    if (songEnd < 0) return;
    const int64_t from = renderer.seekToTick(std::max<int64_t>(run.ticks - kTailTicks, 0));
    tail.clear();
    const int64_t frames = readStream(renderer, s.readSize, -1, tail);
    check(renderer.endReason() == RenderEnd::SongEnd, "the render did not end with the song");
    check(from + frames == songEnd && renderer.streamFrame() == songEnd,
          "the render and the measure disagree on where the song ends");
}

// Step 5: a render with a limit (an exact length, or a cap on following the song) gives the
// same head of the stream; stereo at separation 0 gives it on both sides.
void renderLimited(Replayer& replayer, const PlaySettings& s, int32_t subsong, const std::vector<uint8_t>& stream) {
    if (!s.renderLimited || songIsEmpty(replayer.module)) return;
    const size_t sampleBytes = static_cast<size_t>(s.bitsPerSample / 8);
    const auto total = static_cast<int64_t>(stream.size() / sampleBytes);
    RenderSettings settings = renderSettings(s, subsong);
    if (s.exactLength) settings.exactSamples = total;
    else settings.sampleCap = total;
    if (s.compareStereo) {
        settings.channels = 2;
        settings.stereoSeparation = 0;
    }
    SongRenderer& renderer = sharedRenderer();
    replayer.noiseSeed = 0;
    check(renderer.start(replayer, settings) == 1, "the renderer refused valid settings");
    static std::vector<uint8_t> limited;
    limited.clear();
    check(readStream(renderer, s.readSize, -1, limited) == total, "a limited render came out another length");
    check(renderer.samplesRendered() == total, "samplesRendered differs from the frames read");
    const RenderEnd reason = renderer.endReason();
    check(s.exactLength ? reason == RenderEnd::ExactLength : reason == RenderEnd::Cap || reason == RenderEnd::SongEnd,
          "a limited render ended for another reason");
    if (!s.compareStereo) {
        check(limited == stream, "a limited render differs from the head of the stream");
        return;
    }
    for (int64_t frame = 0; frame < total; ++frame) {
        const uint8_t* mono = stream.data() + static_cast<size_t>(frame) * sampleBytes;
        const uint8_t* pair = limited.data() + static_cast<size_t>(frame) * 2 * sampleBytes;
        check(std::memcmp(pair, mono, sampleBytes) == 0 && std::memcmp(pair + sampleBytes, mono, sampleBytes) == 0,
              "stereo at separation 0 differs from mono");
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return zirpel::fuzz::mutateModuleInput(data, size, maxSize, seed);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* first, size_t firstSize, const uint8_t* second,
                                            size_t secondSize, uint8_t* out, size_t maxOutSize, unsigned int seed) {
    return zirpel::fuzz::crossOverModuleInputs(first, firstSize, second, secondSize, out, maxOutSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(kModuleHeaderBytes) || size >= static_cast<size_t>(kModuleReadBufferBytes))
        return 0;
    // A block of exactly the input's size, so that a read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    Module module;
    if (parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size())) != ModuleError::None) return 0;
    Replayer replayer(module);
    initReplayer(replayer);
    const PlaySettings settings = settingsFrom(data, size);
    const int32_t subsong = settings.subsongChoice % (replayer.module.subsongCount() + 1);

    replayer.noiseSeed = 0;
    const Run run = runSubsong(replayer, settings, subsong);
    measure(replayer, settings, subsong, run);
    static std::vector<uint8_t> stream;
    renderStream(replayer, settings, subsong, run, stream);
    renderLimited(replayer, settings, subsong, stream);
    return 0;
}
