// Handing a voice's tick to the mixer: volume, flagged period, and the looped wave buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "replay_fixture.h"

namespace zirpel::test {
namespace {

using V = VoiceState;

// These tests call updateVoiceWave on voice 0 and check what it leaves for the mixer: the wave
// buffer, the guard byte after it, the mix volume and period, and the change flags. A changed wave
// is expected to fill the whole buffer, with short waves repeated, noise copied straight through,
// and a modulated square refilled by each playTick.
TEST(VoiceWave, ShortWavesAreRepeatedToFillTheBuffer) {
    Replayer r;
    initReplayer(r);
    for (int32_t waveLength = 0; waveLength <= 5; ++waveLength) {
        VoiceState& voice = r.voices[0];
        resetVoice(voice);
        // The sawtooths of every length differ from one another and within themselves.
        const int8_t* source = r.waveSources[kSawtooth] + waveOffsetInGroup(waveLength);
        setFields(voice, {{&V::waveform, 1}, {&V::waveChanged, 1}, {&V::waveLength, waveLength}});
        voice.waveSource = source;
        updateVoiceWave(r, 0);
        // Length code 0 is 4 bytes and code 5 is 128 bytes, so with code 5, byte 130 should read
        // source[2].
        const int32_t length = 4 << waveLength;
        for (int32_t i = 0; i < kWaveBufferBytes; ++i) {
            ASSERT_EQ(voice.waveBuffer[i], source[i % length]) << "length code " << waveLength << " byte " << i;
        }
        // The guard is expected to repeat byte 0.
        EXPECT_EQ(voice.waveBufferGuard, voice.waveBuffer[0]) << "length code " << waveLength;
    }
}

TEST(VoiceWave, NoiseIsOneStretchOf640Bytes) {
    Replayer r;
    initReplayer(r);
    VoiceState& voice = r.voices[0];
    // The farthest offset the seed can pick, in the last filter set.
    const int8_t* source = r.waveBank + 62 * 6520 + 4600 + 1278;
    setFields(voice, {{&V::waveform, 3}, {&V::waveChanged, 1}, {&V::waveLength, 2}});
    voice.waveSource = source;
    updateVoiceWave(r, 0);
    // Noise does not wrap: each of the 640 bytes is expected to equal the byte at the same offset
    // in the source.
    for (int32_t i = 0; i < kWaveBufferBytes; ++i) ASSERT_EQ(voice.waveBuffer[i], source[i]) << "byte " << i;
    EXPECT_EQ(voice.waveBufferGuard, source[0]);
}

TEST(VoiceWave, BufferIsLeftAloneWhileNoWaveWasSet) {
    Replayer r;
    VoiceState& voice = r.voices[0];
    std::memset(voice.waveBuffer, 7, sizeof voice.waveBuffer);
    voice.waveBufferGuard = 9;
    const int8_t other[128] = {1, 2, 3};
    voice.waveSource = other;
    // waveChanged keeps its default, so neither the fill of 7s nor the guard of 9 may change, even
    // though waveSource points elsewhere.
    updateVoiceWave(r, 0);
    EXPECT_EQ(voice.waveBuffer[0], 7);
    EXPECT_EQ(voice.waveBuffer[639], 7);
    EXPECT_EQ(voice.waveBufferGuard, 9);
}

TEST(VoiceWave, PeriodOnlyWhenFlaggedVolumeAlways) {
    Replayer r;
    VoiceState& voice = r.voices[0];
    setFields(voice, {{&V::outputVolume, 40}, {&V::outputPeriod, 500}, {&V::mixPeriod, 300}});
    // With no period flag, mixPeriod should stay 300, while volume 40 passes through anyway.
    updateVoiceWave(r, 0);
    EXPECT_EQ(voice.mixVolume, 40);
    EXPECT_EQ(voice.mixPeriod, 300);

    // Once flagged, outputPeriod 500 should be copied, and both flags are expected to be cleared.
    setFields(voice, {{&V::outputVolume, 12}, {&V::periodChanged, 1}});
    updateVoiceWave(r, 0);
    EXPECT_EQ(voice.mixVolume, 12);
    EXPECT_EQ(voice.mixPeriod, 500);
    EXPECT_EQ(voice.periodChanged, 0);
    EXPECT_EQ(voice.waveChanged, 0);
}

TEST(VoiceWave, ModulatedSquareRefillsTheBufferEveryTick) {
    SongInstrument pulse = plainInstrument();
    pulse.waveLength = 5;
    pulse.squareLower = 8;
    pulse.squareUpper = 24;
    pulse.squareSpeed = 1;
    // Square wave, pulse width 16, modulation on.
    pulse.steps = {stepOf(3, 1, 0, 3, 16, 4, 0)};
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {pulse}));
    Replayer& r = *replayer;
    const VoiceState& voice = r.voices[0];
    for (int t = 0; t < 4; ++t) {
        playTick(r);
        // Square s has 2s samples of 127 at its end; here s = the position after this tick.
        const int32_t highSamples = 2 * voice.squarePosition;
        // Speed 1 moves the position from 16 to 17 on the first tick, then up to 20.
        ASSERT_EQ(voice.squarePosition, 17 + t);
        for (int copy = 0; copy < 5; ++copy) {
            // At tick 0, highSamples is 34, so copy 0 should hold -128 at byte 93 and 127 at byte
            // 94.
            EXPECT_EQ(voice.waveBuffer[copy * 128 + 127 - highSamples], -128) << "tick " << t;
            EXPECT_EQ(voice.waveBuffer[copy * 128 + 128 - highSamples], 127) << "tick " << t;
        }
        EXPECT_EQ(voice.waveBufferGuard, -128);
    }
}

}  // namespace
}  // namespace zirpel::test
