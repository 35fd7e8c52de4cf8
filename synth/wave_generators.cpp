// The unfiltered waveforms and the layout of the bank around them.
#include "synth/wave_bank.h"

namespace zirpel {
namespace {

// Reads the low 8 bits of `value` as a two's-complement byte without relying on the
// implementation-defined narrowing of out-of-range values.
int8_t lowByteAsSigned(uint32_t value) {
    const int32_t byte = static_cast<int32_t>(value & 0xFFu);
    return static_cast<int8_t>(byte >= 128 ? byte - 256 : byte);
}

uint32_t rotateRight(uint32_t value, unsigned bits) {
    return (value >> bits) | (value << (32u - bits));
}

uint32_t rotateLeft(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32u - bits));
}

constexpr uint32_t kNoiseSeed = 0x41595321u;

}  // namespace

void generateTriangle(int8_t* out, int32_t length) {
    const int32_t quarter = length / 4;
    const int32_t step = 128 / quarter;
    const int32_t half = length / 2;
    int32_t i = 0;
    for (int32_t n = 0; n < quarter; ++n) out[i++] = static_cast<int8_t>(n * step);
    // The peak would be 128 on the ramp; a signed byte tops out one below.
    out[i++] = 127;
    for (int32_t n = 1; n < quarter; ++n) out[i++] = static_cast<int8_t>(128 - n * step);
    // Mirrored half: the clipped peak maps to the true negative peak, keeping the wave
    // symmetric around the 127/-128 pair rather than around -127.
    for (int32_t n = 0; n < half; ++n) {
        const int32_t value = out[n];
        out[half + n] = static_cast<int8_t>(value == 127 ? -128 : -value);
    }
}

void generateSawtooth(int8_t* out, int32_t length) {
    // Truncated step: the ramp ends at or just below 127 and never wraps.
    const int32_t step = 256 / (length - 1);
    for (int32_t i = 0; i < length; ++i) out[i] = static_cast<int8_t>(-128 + i * step);
}

void generateNoise(int8_t* out, int32_t count) {
    uint32_t state = kNoiseSeed;
    for (int32_t i = 0; i < count; ++i) {
        if ((state & 0x100u) == 0) {
            out[i] = lowByteAsSigned(state);
        } else {
            out[i] = static_cast<int8_t>((state & 0x8000u) != 0 ? -128 : 127);
        }
        state = rotateRight(state, 5);
        state ^= 0x9Au;
        uint32_t mix = state & 0xFFFFu;
        state = rotateLeft(state, 2);
        mix = (mix + (state & 0xFFFFu)) & 0xFFFFu;
        state = (state & 0xFFFF0000u) | ((state ^ mix) & 0xFFFFu);
        state = rotateRight(state, 3);
    }
}

namespace {

// Square n: 128 - 2n low samples, then 2n high ones; n = 1..32 runs from the narrowest
// pulse to an even split.
void generateSquares(int8_t* out) {
    for (int32_t n = 1; n <= kSquareCount; ++n) {
        int8_t* square = out + kSquareBytes * (n - 1);
        const int32_t highSamples = 2 * n;
        for (int32_t i = 0; i < kSquareBytes; ++i) {
            square[i] = static_cast<int8_t>(i < kSquareBytes - highSamples ? -128 : 127);
        }
    }
}

}  // namespace

void buildWaveBank(int8_t* bank) {
    int8_t* unfiltered = bank + kUnfilteredSetStart;
    for (int32_t w = 0; w < kWaveLengthCount; ++w) {
        generateTriangle(unfiltered + kTriangleGroupOffset + waveOffsetInGroup(w), waveLength(w));
        generateSawtooth(unfiltered + kSawtoothGroupOffset + waveOffsetInGroup(w), waveLength(w));
    }
    generateSquares(unfiltered + kSquareGroupOffset);
    generateNoise(unfiltered + kNoiseGroupOffset, kNoiseBytes);
    buildFilteredSets(unfiltered, bank, bank + kHighPassSetsStart);
}

}  // namespace zirpel
