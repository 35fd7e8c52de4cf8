// The wave bank: every waveform a voice can play, computed once and read-only afterwards.
//
// 63 wave sets of 6,520 signed 8-bit samples each. A set holds the triangles and sawtooths
// in six lengths (4 << w samples, w = 0..5), 32 squares of 128 samples and 1,920 samples of
// noise. Set 31 is unfiltered; sets 0..30 are low-pass and 32..62 high-pass variants
// (filter setting k = s and k = s - 32). A voice with filter position p (1..63) reads set
// p - 1. The replay engine addresses waveforms by arithmetic on these constants.
#pragma once

#include <cstdint>

namespace zirpel {

constexpr int32_t kWaveSetBytes = 6520;
constexpr int32_t kWaveSetCount = 63;
constexpr int32_t kWaveBankBytes = kWaveSetBytes * kWaveSetCount;  // 410,760

// Offsets of the waveform groups inside a wave set.
constexpr int32_t kTriangleGroupOffset = 0;
constexpr int32_t kSawtoothGroupOffset = 252;
constexpr int32_t kSquareGroupOffset = 504;   // square n (1..32) at 504 + 128 * (n - 1)
constexpr int32_t kSquareBytes = 128;
constexpr int32_t kSquareCount = 32;
constexpr int32_t kNoiseGroupOffset = 4600;
constexpr int32_t kNoiseBytes = 1920;

// Triangles and sawtooths come in kWaveLengthCount lengths, 4 << w samples (w = 0..5),
// packed shortest first inside their group.
constexpr int32_t kWaveLengthCount = 6;
constexpr int32_t waveLength(int32_t w) { return 4 << w; }                 // samples
constexpr int32_t waveOffsetInGroup(int32_t w) { return 4 * ((1 << w) - 1); }  // bytes

static_assert(kSawtoothGroupOffset == kTriangleGroupOffset + waveOffsetInGroup(kWaveLengthCount));
static_assert(kSquareGroupOffset == kSawtoothGroupOffset + waveOffsetInGroup(kWaveLengthCount));
static_assert(kNoiseGroupOffset == kSquareGroupOffset + kSquareCount * kSquareBytes);
static_assert(kWaveSetBytes == kNoiseGroupOffset + kNoiseBytes);

// Sets of the bank.
constexpr int32_t kUnfilteredSet = 31;
constexpr int32_t kFilteredSettings = 31;      // low-pass and high-pass settings k = 0..30
constexpr int32_t kFirstHighPassSet = 32;
constexpr int32_t kUnfilteredSetStart = kUnfilteredSet * kWaveSetBytes;     // 202,120
constexpr int32_t kHighPassSetsStart = kFirstHighPassSet * kWaveSetBytes;   // 208,640

// Filter positions a voice can use: set = position - 1; 32 is the unfiltered set.
constexpr int32_t kLowestFilterPosition = 1;
constexpr int32_t kUnfilteredFilterPosition = 32;
constexpr int32_t kHighestFilterPosition = 63;

// The one wave bank of the process: built on the first call (from any thread; others
// wait for it) and read-only afterwards, so every song and every thread shares it.
const int8_t* sharedWaveBank();

// Fills `bank` (kWaveBankBytes writable bytes, contents undefined on entry) with the
// whole wave bank. Deterministic: every build yields identical bytes.
void buildWaveBank(int8_t* bank);

// One triangle period of `length` samples (4, 8, 16, 32, 64 or 128).
void generateTriangle(int8_t* out, int32_t length);
// One sawtooth period of `length` samples (4..128 as above).
void generateSawtooth(int8_t* out, int32_t length);
// `count` noise samples, starting from the generator's fixed seed on every call.
void generateNoise(int8_t* out, int32_t count);

// Computes the 31 low-pass and 31 high-pass sets from the unfiltered set: `unfiltered`
// points to one wave set, each output to room for 31 sets.
void buildFilteredSets(const int8_t* unfiltered, int8_t* lowPassOut, int8_t* highPassOut);
// The same bytes computed one setting at a time, without vector instructions: what
// buildFilteredSets runs on processors without SSE2, and a cross-check of the vector path.
void buildFilteredSetsScalar(const int8_t* unfiltered, int8_t* lowPassOut, int8_t* highPassOut);

// Limits a filter value to the sample range -128..127 in place.
void clampToSampleRange(float& value);

}  // namespace zirpel
