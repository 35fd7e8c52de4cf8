// Wave bank tests: the generators' exact bytes, the bank layout, the filter's arithmetic at
// the settings where it is easiest to get wrong, and a digest of the whole bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "synth/wave_bank.h"

namespace zirpel {
namespace {

using Bytes = std::vector<int8_t>;

// The bank takes a while under sanitizers; build it once for the read-only tests.
const Bytes& sharedBank() {
    static const Bytes bank = [] {
        Bytes b(kWaveBankBytes);
        buildWaveBank(b.data());
        return b;
    }();
    return bank;
}

Bytes slice(const Bytes& bytes, int32_t start, int32_t count) {
    return Bytes(bytes.begin() + start, bytes.begin() + start + count);
}

int32_t setStart(int32_t set) { return set * kWaveSetBytes; }

// Standard reflected CRC-32 (polynomial 0xEDB88320), as zip and PNG use it.
uint32_t crc32(const int8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

TEST(Crc32, MatchesTheCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const int8_t*>(text), 9), 0xCBF43926u);
}

// --- Generators ------------------------------------------------------------------------

TEST(Triangle, ShortWavesAreExact) {
    Bytes four(4);
    generateTriangle(four.data(), 4);
    EXPECT_EQ(four, (Bytes{0, 127, 0, -128}));

    Bytes eight(8);
    generateTriangle(eight.data(), 8);
    EXPECT_EQ(eight, (Bytes{0, 64, 127, 64, 0, -64, -128, -64}));
}

TEST(Triangle, PeaksAreSingleAndHalvesMirror) {
    for (int32_t w = 0; w < kWaveLengthCount; ++w) {
        const int32_t length = waveLength(w);
        SCOPED_TRACE(length);
        Bytes wave(length);
        generateTriangle(wave.data(), length);
        const int32_t quarter = length / 4;
        const int32_t half = length / 2;
        EXPECT_EQ(wave[0], 0);
        EXPECT_EQ(wave[quarter], 127);
        EXPECT_EQ(wave[half], 0);
        EXPECT_EQ(wave[half + quarter], -128);
        EXPECT_EQ(std::count(wave.begin(), wave.end(), int8_t{127}), 1);
        EXPECT_EQ(std::count(wave.begin(), wave.end(), int8_t{-128}), 1);
        for (int32_t i = 0; i < half; ++i) {
            if (i != quarter) {
                EXPECT_EQ(wave[half + i], -wave[i]) << "sample " << i;
            }
        }
    }
}

TEST(Triangle, LongestRampsByFour) {
    Bytes wave(128);
    generateTriangle(wave.data(), 128);
    EXPECT_EQ(wave[31], 124);
    EXPECT_EQ(wave[33], 124);
    EXPECT_EQ(wave[63], 4);
    EXPECT_EQ(wave[95], -124);
    EXPECT_EQ(wave[97], -124);
    EXPECT_EQ(wave[127], -4);
}

TEST(Sawtooth, FourSamples) {
    Bytes wave(4);
    generateSawtooth(wave.data(), 4);
    EXPECT_EQ(wave, (Bytes{-128, -43, 42, 127}));
}

// The truncated step leaves most ramps short of 127; each must stop where it does.
TEST(Sawtooth, EndValuesOfEveryLength) {
    struct Case {
        int32_t length;
        int8_t secondSample;
        int8_t lastSample;
    };
    const Case cases[] = {{4, -43, 127}, {8, -92, 124},  {16, -111, 127},
                          {32, -120, 120}, {64, -124, 124}, {128, -126, 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes wave(c.length);
        generateSawtooth(wave.data(), c.length);
        EXPECT_EQ(wave.front(), -128);
        EXPECT_EQ(wave[1], c.secondSample);
        EXPECT_EQ(wave.back(), c.lastSample);
    }
}

TEST(Noise, FirstSamplesFromTheSeed) {
    const Bytes expected{127, 127, -88, -30, 120, 62, 44, -110, 82, -43, -128, -128, -85, -128, 127, 55};
    Bytes first(16);
    generateNoise(first.data(), 16);
    EXPECT_EQ(first, expected);

    // Every call starts again from the seed: a longer run begins the same way.
    Bytes longer(kNoiseBytes);
    generateNoise(longer.data(), kNoiseBytes);
    EXPECT_EQ(slice(longer, 0, 16), expected);
}

TEST(Noise, LowByteSamplesCoverTheFullRange) {
    Bytes noise(kNoiseBytes);
    generateNoise(noise.data(), kNoiseBytes);
    // -128 and 127 come from the saturated branch too, so look for values only the low
    // byte can give: both signs well past the middle.
    const auto [lowest, highest] = std::minmax_element(noise.begin(), noise.end());
    EXPECT_EQ(*lowest, -128);
    EXPECT_EQ(*highest, 127);
    EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](int8_t v) { return v < -100 && v != -128; }));
    EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](int8_t v) { return v > 100 && v != 127; }));
}

// --- Layout of the unfiltered set ------------------------------------------------------

TEST(WaveBankLayout, UnfilteredSetHoldsTheGenerators) {
    const Bytes& bank = sharedBank();
    EXPECT_EQ(kUnfilteredSetStart, 202120);
    EXPECT_EQ(kHighPassSetsStart, 208640);
    EXPECT_EQ(slice(bank, 202120, 4), (Bytes{0, 127, 0, -128}));

    const int32_t offsets[] = {0, 4, 12, 28, 60, 124};
    for (int32_t w = 0; w < kWaveLengthCount; ++w) {
        const int32_t length = waveLength(w);
        SCOPED_TRACE(length);
        EXPECT_EQ(waveOffsetInGroup(w), offsets[w]);
        Bytes triangle(length);
        Bytes sawtooth(length);
        generateTriangle(triangle.data(), length);
        generateSawtooth(sawtooth.data(), length);
        EXPECT_EQ(slice(bank, kUnfilteredSetStart + offsets[w], length), triangle);
        EXPECT_EQ(slice(bank, kUnfilteredSetStart + 252 + offsets[w], length), sawtooth);
    }
    Bytes noise(kNoiseBytes);
    generateNoise(noise.data(), kNoiseBytes);
    EXPECT_EQ(slice(bank, 206720, kNoiseBytes), noise);
}

TEST(WaveBankLayout, SquaresOneAndThirtyTwo) {
    const Bytes& bank = sharedBank();
    const int32_t squares = 202624;
    Bytes first = slice(bank, squares, 128);
    Bytes expectedFirst(128, -128);
    expectedFirst[126] = expectedFirst[127] = 127;
    EXPECT_EQ(first, expectedFirst);

    Bytes last = slice(bank, squares + 31 * 128, 128);
    Bytes expectedLast(128, -128);
    std::fill(expectedLast.begin() + 64, expectedLast.end(), int8_t{127});
    EXPECT_EQ(last, expectedLast);
    EXPECT_EQ(squares + 32 * 128, 206720);  // the noise follows the last square directly

    // The pulse widens by two samples per square.
    for (int32_t n = 1; n <= kSquareCount; ++n) {
        const Bytes square = slice(bank, squares + (n - 1) * 128, 128);
        EXPECT_EQ(std::count(square.begin(), square.end(), int8_t{127}), 2 * n) << "square " << n;
    }
}

// --- Filtered sets ---------------------------------------------------------------------

// The 4-sample triangle at the start of a set pins the step's arithmetic: set 0 has the
// smallest coefficient, set 24 the coefficient 1.0 (every value an integer, and the clamps
// bite on the high-pass side), and high-pass set 0's first value is about -0.75, which
// truncation turns into 0, not -1.
TEST(FilteredSets, FourSampleTriangle) {
    struct Case {
        int32_t set;
        Bytes expected;
    };
    const Case cases[] = {
        {0, {2, 3, 4, 3}},
        {32, {0, 126, -14, -128}},
        {24, {-3, 123, 121, -7}},
        {56, {127, 127, -128, -128}},
        {31, {0, 127, 0, -128}},
    };
    const Bytes& bank = sharedBank();
    for (const Case& c : cases) {
        EXPECT_EQ(slice(bank, setStart(c.set), 4), c.expected) << "set " << c.set;
    }
}

// Each waveform is filtered from a fresh state. Give the filter a set in which only one
// waveform is kept and everything around it is replaced: that waveform's filtered bytes
// must not change.
TEST(FilteredSets, WaveformsAreFilteredIndependently) {
    const Bytes& bank = sharedBank();
    const Bytes unfiltered = slice(bank, kUnfilteredSetStart, kWaveSetBytes);
    struct Kept {
        const char* name;
        int32_t offset;
        int32_t length;
    };
    const Kept kept[] = {
        {"triangle 8", 4, 8},
        {"first square", kSquareGroupOffset, kSquareBytes},
        {"noise", kNoiseGroupOffset, kNoiseBytes},
    };
    Bytes lowPass(kFilteredSettings * kWaveSetBytes);
    Bytes highPass(kFilteredSettings * kWaveSetBytes);
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.name);
        Bytes altered(kWaveSetBytes, int8_t{127});
        std::copy(unfiltered.begin() + k.offset, unfiltered.begin() + k.offset + k.length,
                  altered.begin() + k.offset);
        buildFilteredSets(altered.data(), lowPass.data(), highPass.data());
        for (int32_t setting : {0, 13, 24, 30}) {
            const int32_t at = setting * kWaveSetBytes + k.offset;
            EXPECT_EQ(slice(lowPass, at, k.length), slice(bank, setStart(setting) + k.offset, k.length))
                << "low-pass setting " << setting;
            EXPECT_EQ(slice(highPass, at, k.length),
                      slice(bank, setStart(kFirstHighPassSet + setting) + k.offset, k.length))
                << "high-pass setting " << setting;
        }
    }
}

// A constant input settles: low-pass follows it and high-pass goes to zero, at every
// setting including the overshooting ones above 1.0. Silence stays silence.
TEST(FilteredSets, ConstantInputSettles) {
    Bytes lowPass(kFilteredSettings * kWaveSetBytes);
    Bytes highPass(kFilteredSettings * kWaveSetBytes);
    for (int8_t level : {int8_t{0}, int8_t{-128}, int8_t{100}}) {
        SCOPED_TRACE(static_cast<int>(level));
        const Bytes flat(kWaveSetBytes, level);
        buildFilteredSets(flat.data(), lowPass.data(), highPass.data());
        for (int32_t k = 0; k < kFilteredSettings; ++k) {
            // The last noise sample has seen 3,840 steps of a constant input.
            const int32_t last = k * kWaveSetBytes + kWaveSetBytes - 1;
            EXPECT_NEAR(lowPass[last], level, 1) << "setting " << k;
            EXPECT_NEAR(highPass[last], 0, 1) << "setting " << k;
        }
    }
}

// The vector path used on x86 and the one-lane-at-a-time path must agree byte for byte:
// on the real unfiltered set, and on arbitrary bytes, which drive the clamps much harder.
TEST(FilteredSets, ScalarPathAgrees) {
    const Bytes& bank = sharedBank();
    Bytes arbitrary(kWaveSetBytes);
    uint32_t seed = 12345u;
    for (int8_t& sample : arbitrary) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<int8_t>(static_cast<int32_t>(seed >> 24) - 128);
    }
    const Bytes inputs[] = {slice(bank, kUnfilteredSetStart, kWaveSetBytes), arbitrary};
    for (const Bytes& input : inputs) {
        Bytes lowPass(kFilteredSettings * kWaveSetBytes);
        Bytes highPass(kFilteredSettings * kWaveSetBytes);
        Bytes lowPassScalar(kFilteredSettings * kWaveSetBytes);
        Bytes highPassScalar(kFilteredSettings * kWaveSetBytes);
        buildFilteredSets(input.data(), lowPass.data(), highPass.data());
        buildFilteredSetsScalar(input.data(), lowPassScalar.data(), highPassScalar.data());
        EXPECT_TRUE(lowPass == lowPassScalar);
        EXPECT_TRUE(highPass == highPassScalar);
    }
}

TEST(ClampToSampleRange, Boundaries) {
    struct Case {
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {127.0f, 127.0f},
        {-128.0f, -128.0f},
        {std::nextafter(127.0f, inf), 127.0f},
        {std::nextafter(-128.0f, -inf), -128.0f},
        {std::nextafter(127.0f, 0.0f), std::nextafter(127.0f, 0.0f)},
        {std::nextafter(-128.0f, 0.0f), std::nextafter(-128.0f, 0.0f)},
        {1e30f, 127.0f},
        {-1e30f, -128.0f},
        {inf, 127.0f},
        {-inf, -128.0f},
        {-0.75f, -0.75f},
        {0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float value = c.in;
        clampToSampleRange(value);
        EXPECT_EQ(value, c.out) << "input " << c.in;
    }
}

// --- The whole bank --------------------------------------------------------------------

// Whatever the block held before, every byte is written, and the same way each time.
TEST(WaveBank, BuildsAreByteIdenticalAndCoverTheBlock) {
    Bytes zeros(kWaveBankBytes, int8_t{0});
    Bytes pattern(kWaveBankBytes, int8_t{0x5A});
    buildWaveBank(zeros.data());
    buildWaveBank(pattern.data());
    EXPECT_TRUE(zeros == pattern);
    EXPECT_TRUE(zeros == sharedBank());
}

// Pins every byte of the bank: any change in a generator, the layout or the filter's
// arithmetic shows up here. Compared against an independent model of the same arithmetic.
TEST(WaveBank, Digest) {
    const Bytes& bank = sharedBank();
    EXPECT_EQ(crc32(bank.data(), bank.size()), 0x4D13DEE3u);
}

}  // namespace
}  // namespace zirpel
