// The Mixer: volume table, step, read positions and their wrap, both resampling modes, and
// the tick layout of one output buffer. Voices are set up by hand; the replay engine only
// runs in the buffer-layout tests.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mix/mixer.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

constexpr int32_t kLoop = 640 << 16;

int32_t T(const Mixer& mixer, int32_t volume, int32_t sample) { return mixer.volumeTable[volume][sample + 128]; }

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mixer.configure(44100, 16, 2, 1.0f, 50), 1);
        mixer.replayer = &replayer;
    }

    VoiceState& voice(int i) { return replayer.voices[i]; }

    // Mixes `count` samples into a fresh zeroed buffer and returns it.
    std::vector<int32_t> mix(int32_t count) {
        std::vector<int32_t> out(count, 0);
        int32_t* cursor = out.data();
        mixer.mixVoices(count, &cursor);
        EXPECT_EQ(cursor, out.data() + count);
        return out;
    }

    Replayer replayer;
    Mixer mixer;
};

TEST_F(MixerTest, VolumeTableTruncatesTowardZero) {
    EXPECT_EQ(mixer.mixBufferLength(), 1764);
    EXPECT_EQ(T(mixer, 64, -128), -128);
    EXPECT_EQ(T(mixer, 64, 127), 127);
    EXPECT_EQ(T(mixer, 32, -1), 0);
    EXPECT_EQ(T(mixer, 32, -3), -1);
    for (int32_t s = -63; s <= 63; ++s) EXPECT_EQ(T(mixer, 1, s), 0) << s;
    EXPECT_EQ(T(mixer, 1, -64), -1);
    EXPECT_EQ(T(mixer, 1, -128), -2);
    EXPECT_EQ(T(mixer, 1, 127), 1);
    for (int32_t s = -128; s <= 127; ++s) {
        EXPECT_EQ(T(mixer, 0, s), 0);
        EXPECT_EQ(T(mixer, 64, s), s);
    }

    ASSERT_EQ(mixer.setFloatParam(kAmplificationParam, 1.5f), 1);
    EXPECT_EQ(T(mixer, 64, 127), 190);
    EXPECT_EQ(T(mixer, 64, -1), -1);
    EXPECT_EQ(T(mixer, 64, -128), -192);
    float amplification = 0.0f;
    EXPECT_EQ(mixer.getFloatParam(kAmplificationParam, &amplification), 1);
    EXPECT_EQ(amplification, 1.5f);
}

// A mixer configured again keeps its table only for an equal amplification: whatever it was
// set to in between, the table is the one a new mixer builds.
TEST_F(MixerTest, ConfiguredAgainTheTableFollowsTheAmplification) {
    for (const float amplification : {3.0f, 1.0f, 1.0f, 0.5f, 0.0f, 1000.0f, 1.0f}) {
        ASSERT_EQ(mixer.configure(22050, 16, 2, amplification, 50), 1);
        Mixer fresh;
        ASSERT_EQ(fresh.configure(22050, 16, 2, amplification, 50), 1);
        EXPECT_EQ(std::memcmp(mixer.volumeTable, fresh.volumeTable, sizeof mixer.volumeTable), 0) << amplification;
        EXPECT_EQ(mixer.amplification, amplification);
    }
}

TEST_F(MixerTest, UnknownParametersChangeNothing) {
    EXPECT_EQ(mixer.setFloatParam(kInterpolationParam, 2.0f), 0);
    EXPECT_EQ(mixer.amplification, 1.0f);
    EXPECT_EQ(T(mixer, 64, 127), 127);
    EXPECT_EQ(mixer.setIntParam(kAmplificationParam, 1), 0);
    EXPECT_EQ(mixer.interpolate, 0);
    float f = -7.0f;
    int32_t i = -7;
    EXPECT_EQ(mixer.getFloatParam(kInterpolationParam, &f), 0);
    EXPECT_EQ(mixer.getIntParam(kAmplificationParam, &i), 0);
    EXPECT_EQ(f, -7.0f);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(mixer.setIntParam(kInterpolationParam, 5), 1);
    EXPECT_EQ(mixer.getIntParam(kInterpolationParam, &i), 1);
    EXPECT_EQ(i, 5);
    // configure goes back to the nearest sample.
    ASSERT_EQ(mixer.configure(22050, 8, 2, 1.0f, 50), 1);
    EXPECT_EQ(mixer.interpolate, 0);
    EXPECT_EQ(mixer.mixBufferLength(), 882);
}

TEST_F(MixerTest, StepFollowsSinglePrecisionRate) {
    struct Case {
        int32_t period, rate, step;
    };
    const Case cases[] = {{428, 44100, 12428}, {428, 22050, 24857}, {113, 44100, 47075}, {3424, 44100, 1553},
                          {113, 22050, 94150}, {3424, 22050, 3107}};
    for (const Case& c : cases) {
        ASSERT_EQ(mixer.configure(c.rate, 16, 2, 1.0f, 50), 1);
        voice(2).mixVolume = 64;
        voice(2).mixPeriod = c.period;
        mixer.samplePositions[2] = 0;
        mix(1);
        EXPECT_EQ(mixer.samplePositions[2], c.step) << c.period << " at " << c.rate;
        mix(3);
        EXPECT_EQ(mixer.samplePositions[2], 4 * c.step) << c.period << " at " << c.rate;
    }
}

TEST_F(MixerTest, SilentVoiceKeepsItsPosition) {
    for (int8_t& b : voice(0).waveBuffer) b = 100;
    voice(0).mixPeriod = 428;
    mixer.samplePositions[0] = 12345;
    voice(0).mixVolume = 0;
    EXPECT_EQ(mix(50), std::vector<int32_t>(50, 0));
    EXPECT_EQ(mixer.samplePositions[0], 12345);

    // No period yet: skipped the same way instead of dividing by 0.
    voice(0).mixVolume = 64;
    voice(0).mixPeriod = 0;
    EXPECT_EQ(mix(50), std::vector<int32_t>(50, 0));
    EXPECT_EQ(mixer.samplePositions[0], 12345);

    // Audible again: it continues from where it stopped.
    voice(0).mixPeriod = 428;
    EXPECT_EQ(mix(2), std::vector<int32_t>(2, 100));
    EXPECT_EQ(mixer.samplePositions[0], 12345 + 2 * 12428);
}

TEST_F(MixerTest, VolumeAboveFullPlaysAtFull) {
    for (int8_t& b : voice(1).waveBuffer) b = -100;
    voice(1).mixPeriod = 428;
    voice(1).mixVolume = 1000;
    EXPECT_EQ(mix(3), std::vector<int32_t>(3, -100));
    voice(1).mixVolume = -5;
    const int32_t before = mixer.samplePositions[1];
    EXPECT_EQ(mix(3), std::vector<int32_t>(3, 0));
    EXPECT_EQ(mixer.samplePositions[1], before);
}

// The loop end: a position of exactly 640 * 65536 plays the guard byte once and wraps on
// the next sample; a position beyond it wraps before it is used. The guard is given a value
// of its own here so that the test can tell which byte was read.
TEST_F(MixerTest, WrapsOnlyPastTheLoopEnd) {
    VoiceState& v = voice(3);
    for (int i = 0; i < 640; ++i) v.waveBuffer[i] = static_cast<int8_t>(i * 7 % 100);
    v.waveBufferGuard = 111;
    v.mixVolume = 64;
    v.mixPeriod = 428;  // step 12428 at 44.1 kHz
    for (int32_t mode : {0, 1}) {
        mixer.setIntParam(kInterpolationParam, mode);
        mixer.samplePositions[3] = kLoop;
        std::vector<int32_t> out = mix(2);
        EXPECT_EQ(out[0], 111) << mode;
        // Second sample: 640 * 65536 + 12428 wrapped to 12428, between bytes 0 (0) and 1 (7).
        const int32_t expected = mode ? (12428 * 7) >> 16 : 0;
        EXPECT_EQ(out[1], expected) << mode;
        EXPECT_EQ(mixer.samplePositions[3], 2 * 12428) << mode;

        mixer.samplePositions[3] = kLoop + 5 * 65536;
        out = mix(1);
        EXPECT_EQ(out[0], 35) << mode;
        EXPECT_EQ(mixer.samplePositions[3], 5 * 65536 + 12428) << mode;
    }
}

// Interpolation weighs neighbouring table values, not raw samples, and rounds toward minus
// infinity; after byte 639 the neighbour is the guard byte.
TEST_F(MixerTest, LinearInterpolationBetweenTableValues) {
    mixer.setIntParam(kInterpolationParam, 1);
    VoiceState& v = voice(0);
    std::memset(v.waveBuffer, 0, sizeof v.waveBuffer);
    v.waveBuffer[639] = -128;
    v.waveBufferGuard = 127;
    v.mixVolume = 1;  // T = -2 and 1
    v.mixPeriod = 3424;
    struct Case {
        int32_t frac, expected;
    };
    // (65536 - f) * -2 + f * 1, shifted right by 16.
    const Case cases[] = {{0, -2}, {0x4000, -2}, {0x8000, -1}, {0xAAAA, -1}, {0xAAAB, 0}, {0xFFFF, 0}};
    for (const Case& c : cases) {
        mixer.samplePositions[0] = (639 << 16) | c.frac;
        EXPECT_EQ(mix(1)[0], c.expected) << c.frac;
    }
    v.mixVolume = 64;
    mixer.samplePositions[0] = (639 << 16) | 0x8000;
    EXPECT_EQ(mix(1)[0], -1);  // -0.5 rounds down
}

// The per-sample description of mixVoices, written plainly: the mixer's runs must give the
// same accumulators and positions for any period, rate, position and length.
void referenceMix(const Mixer& mixer, const Replayer& replayer, int32_t* positions, int32_t* out, int32_t count) {
    for (int i = 0; i < 4; ++i) {
        const VoiceState& v = replayer.voices[i];
        if (v.mixVolume == 0) continue;
        const float rate = static_cast<float>(3579545.25 / v.mixPeriod);
        const int32_t step = static_cast<int32_t>(static_cast<double>(rate) * 65536 / mixer.sampleRate);
        const int32_t* row = mixer.volumeTable[v.mixVolume];
        const int8_t* wave = v.waveBuffer;
        int32_t pos = positions[i];
        for (int32_t j = 0; j < count; ++j) {
            if (pos > kLoop) pos -= kLoop;
            const int32_t s0 = wave[pos >> 16];
            if (mixer.interpolate == 0) {
                out[j] += row[s0 + 128];
            } else {
                const int32_t frac = pos & 0xFFFF;
                const int32_t s1 = frac ? wave[(pos >> 16) + 1] : 0;
                out[j] += ((65536 - frac) * row[s0 + 128] + frac * row[s1 + 128]) >> 16;
            }
            pos += step;
        }
        positions[i] = pos;
    }
}

TEST_F(MixerTest, RunsMatchThePerSampleDescription) {
    std::mt19937 random(20240611);
    auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
    const int32_t rates[] = {8000, 22050, 44100, 48000, 192000};
    for (int round = 0; round < 400; ++round) {
        const int32_t rate = rates[round % 5];
        ASSERT_EQ(mixer.configure(rate, 16, 2, round % 3 == 0 ? 1.5f : 1.0f, 50), 1);
        mixer.setIntParam(kInterpolationParam, round % 2);
        int32_t expectedPositions[4];
        for (int i = 0; i < 4; ++i) {
            VoiceState& v = voice(i);
            for (int8_t& b : v.waveBuffer) b = static_cast<int8_t>(pick(-128, 127));
            v.waveBufferGuard = v.waveBuffer[0];
            v.mixVolume = pick(0, 64);
            v.mixPeriod = pick(113, 3424);
            const int32_t choice = pick(0, 3);
            mixer.samplePositions[i] = choice == 0 ? kLoop : (choice == 1 ? kLoop - pick(0, 3) : pick(0, kLoop + 47075));
            expectedPositions[i] = mixer.samplePositions[i];
        }
        const int32_t count = pick(1, 2000);
        std::vector<int32_t> expected(count, 7), actual(count, 7);
        referenceMix(mixer, replayer, expectedPositions, expected.data(), count);
        int32_t* cursor = actual.data();
        mixer.mixVoices(count, &cursor);
        ASSERT_EQ(actual, expected) << "round " << round;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(mixer.samplePositions[i], expectedPositions[i]) << "round " << round;
    }
}

// One buffer runs 2 * speedMultiplier ticks, which share its frames: tick k is heard on
// frames floor(k * N / T) to floor((k + 1) * N / T), so the spans cover the buffer exactly.
TEST(StreamLayout, TickSpansOfABuffer) {
    struct Case {
        int32_t rate, multiplier;
        std::vector<int32_t> tickFrames;
    };
    const Case cases[] = {
        {44100, 4, {220, 221, 220, 221, 220, 221, 220, 221}},
        {22050, 2, {220, 221, 220, 221}},
        {22050, 4, {110, 110, 110, 111, 110, 110, 110, 111}},
        {44100, 3, {294, 294, 294, 294, 294, 294}},
        {44100, 1, {882, 882}},
        {48000, 3, {320, 320, 320, 320, 320, 320}},
        {8000, 3, {53, 53, 54, 53, 53, 54}},
    };
    for (const Case& c : cases) {
        const BufferLayout layout = bufferLayoutFor(c.rate, c.multiplier);
        ASSERT_EQ(layout.ticks, static_cast<int32_t>(c.tickFrames.size())) << c.rate << "/" << c.multiplier;
        int32_t offset = 0;
        for (int32_t k = 0; k < layout.ticks; ++k) {
            EXPECT_EQ(layout.tickStart(k), offset) << c.rate << "/" << c.multiplier << " tick " << k;
            EXPECT_EQ(layout.tickFrames(k), c.tickFrames[static_cast<size_t>(k)])
                << c.rate << "/" << c.multiplier << " tick " << k;
            offset += c.tickFrames[static_cast<size_t>(k)];
        }
        EXPECT_EQ(offset, layout.frames);
    }
}

// The layout's conversions agree with each other over every frame of a buffer, for rates
// and multipliers where the tick length does and does not divide the buffer.
TEST(StreamLayout, TickOfEveryFrameLiesInItsSpan) {
    for (const int32_t rate : {8000, 11025, 22050, 44100, 48000, 96000}) {
        for (int32_t multiplier = 1; multiplier <= 4; ++multiplier) {
            const BufferLayout layout = bufferLayoutFor(rate, multiplier);
            ASSERT_EQ(layout.tickStart(0), 0);
            ASSERT_EQ(layout.tickStart(layout.ticks), layout.frames);
            for (int32_t frame = 0; frame < layout.frames; ++frame) {
                const int32_t tick = layout.tickAt(frame);
                ASSERT_LE(layout.tickStart(tick), frame) << rate << "/" << multiplier << " frame " << frame;
                ASSERT_LT(frame, layout.tickStart(tick + 1)) << rate << "/" << multiplier << " frame " << frame;
                const int32_t next = layout.firstTickFrom(frame);
                ASSERT_GE(layout.tickStart(next), frame);
                if (next > 0) {
                    ASSERT_LT(layout.tickStart(next - 1), frame);
                }
            }
            const int64_t buffers = 3;
            EXPECT_EQ(streamSamplesBeforeTick(buffers * layout.ticks + 1, rate, multiplier),
                      buffers * layout.frames + layout.tickFrames(0));
        }
    }
}

// A gate stops the buffer before the tick it refuses; the samples before it stand.
TEST_F(MixerTest, GateStopsBeforeARefusedTick) {
    struct CountingGate : TickGate {
        int allowed = 3;
        int asked = 0;
        bool allowTick(const Replayer&) override { return ++asked <= allowed; }
    } gate;
    Module module;
    Song description;
    description.speedMultiplier = 4;
    description.trackLength = 1;
    description.positions.push_back(PositionEntry{});
    description.tracks.push_back(std::vector<TrackRow>(1, TrackRow{}));
    ASSERT_TRUE(test::loadSong(module, description));
    Replayer song(module);
    initReplayer(song);
    initSubsong(song);
    Mixer gated;
    ASSERT_EQ(gated.configure(44100, 16, 2, 1.0f, 50), 1);
    gated.replayer = &song;
    gated.tickGate = &gate;
    gated.renderBuffer();
    EXPECT_EQ(gate.asked, 4);
    EXPECT_EQ(gated.filledSamples(), 220 + 221 + 220);
}

}  // namespace
}  // namespace zirpel
