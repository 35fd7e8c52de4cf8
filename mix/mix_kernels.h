// The per-sample loops of mixing, the stereo spread and PCM conversion, in one plain version
// for every processor and in vector versions for x86 (SSE2, and AVX2 where the processor has
// it).
//
// Every version computes exactly what the plain one computes, accumulator for accumulator
// and byte for byte; they differ only in speed. The Mixer and convertToPcm call them
// through one table of functions, chosen once, on first use, for the best path this
// processor runs (AVX2, then SSE2, then plain). Tests and benchmarks may force another path
// to compare them.
//
// A run is a stretch of samples of one voice in which no read position passes the loop's
// end (the Mixer's outer loop finds the runs): sample k of the run reads the wave at
// position + k * step (16.16 fixed point). The nearest-sample kernels take positions up to
// and including 640 << 16 (the guard byte); the interpolating kernels positions below it,
// so that the neighbour is at most the guard byte.
//
// At amplification 1.0 every volume-table entry is trunc(volume * sample / 64), which
// fits a byte: the voice's wave is first scaled to those values for the voice's volume
// (scaleWave, once per voice and tick), and the "scaled" kernels then only fetch bytes.
// Other amplifications go through the table ("table" kernels).
//
// The vector kernels fetch sixteen bytes from a position and scale 32 bytes at a time, so
// they may read up to kWaveReadBytes from the start of a voice's wave block (waveBuffer and
// its guard); the VoiceState layout keeps those inside the record (see mix/mixer.cpp).
#pragma once

#include <cstdint>

namespace zirpel {

// A voice's wave block: 640 samples and the guard byte.
constexpr int32_t kWaveBlockBytes = 641;
// Bytes a scaled wave occupies (the block, then room for the sixteen-byte fetches).
constexpr int32_t kScaledWaveBytes = 672;
// Bytes of a wave block's record that the kernels may read.
constexpr int32_t kWaveReadBytes = kScaledWaveBytes;

enum class MixPath {
    Plain,  // portable C++, every processor
    Sse2,   // x86 with SSE2 (every x86-64 processor)
    Avx2,   // x86 with AVX2, chosen at run time
};

// Adds `count` samples of a voice to `out`. Table kernels: `wave` is the voice's block and
// `row` points at column 0 (the sample 0) of the volume table's row for `volume` (1..64).
// Scaled kernels: `wave` is the scaled wave (kScaledWaveBytes), `row` and `volume` unused.
using RunKernel = void (*)(const int8_t* wave, const int32_t* row, int32_t volume, int32_t position, int32_t step,
                           int32_t* out, int32_t count);
// Writes kScaledWaveBytes of trunc(volume * sample / 64) for the wave block's samples to
// `scaled` (volume 1..64); bytes past the block hold no meaning.
using ScaleKernel = void (*)(const int8_t* wave, int32_t volume, int8_t* scaled);
// Converts accumulators to PCM (see mix/pcm.h); volume is 0..255.
using ConvertKernel = void (*)(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out);

// Stereo: turns the two voice pairs' accumulators into interleaved left, right frames, each
// side hearing the other pair at `keep` percent (0..100; see mix/mixer.h).
using SpreadKernel = void (*)(const int32_t* leftPair, const int32_t* rightPair, int32_t keep, int32_t* out,
                              int32_t frames);

struct MixKernels {
    MixPath path;
    ScaleKernel scaleWave;
    RunKernel nearestTable;
    RunKernel nearestScaled;
    RunKernel linearTable;
    RunKernel linearScaled;
    ConvertKernel convert16;
    ConvertKernel convert8;
    SpreadKernel spreadPairs;
};

// The kernels in use (the best available path unless one was forced).
const MixKernels& mixKernels();

// True when this processor (and this build) can run `path`.
bool mixPathAvailable(MixPath path);
// Uses `path` from now on; false (and no change) when it is not available. For tests and
// benchmarks: call it only while nothing mixes or converts.
bool forceMixPath(MixPath path);
// The best path this processor runs (what mixKernels() uses unless forced).
MixPath bestMixPath();
// "plain", "sse2" or "avx2".
const char* mixPathName(MixPath path);

}  // namespace zirpel
