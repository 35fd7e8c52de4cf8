// Handing a voice's tick to the mixer: volume, flagged period, and the looped wave buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "replay_fixture.h"

namespace zirpel::test {
namespace {

using V = VoiceState;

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
        const int32_t length = 4 << waveLength;
        for (int32_t i = 0; i < kWaveBufferBytes; ++i) {
            ASSERT_EQ(voice.waveBuffer[i], source[i % length]) << "length code " << waveLength << " byte " << i;
        }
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
    for (int32_t i = 0; i < kWaveBufferBytes; ++i) ASSERT_EQ(voice.waveBuffer[i], source[i]) << "byte " << i;
    EXPECT_EQ(voice.waveBufferGuard, source[0]);
}

// A tick whose wave is what the buffer already holds copies nothing; every tick that
// changes the source, the length, the waveform or (for a square) the square's bytes refills.
TEST(VoiceWave, TheBufferFollowsEveryChangeOfSourceLengthOrSquareAndOnlyThose) {
    Replayer r;
    initReplayer(r);
    VoiceState& voice = r.voices[0];
    const int8_t* saw = r.waveSources[1];
    const int8_t* noise = r.waveSources[3];
    struct Tick {
        int32_t waveform;
        int32_t waveLength;
        const int8_t* source;   // null: the voice's square
        bool rewriteSquare;     // the square's bytes change without the pointer moving
    };
    const Tick ticks[] = {
        {1, 2, saw + waveOffsetInGroup(2), false}, {1, 2, saw + waveOffsetInGroup(2), false},
        {1, 3, saw + waveOffsetInGroup(2), false},  // the same source read as a longer wave
        {3, 3, saw + waveOffsetInGroup(2), false},  // the same address as noise: 640 bytes
        {3, 3, noise + 6, false},                 {3, 3, noise + 6, false},
        {2, 4, nullptr, false},                   {2, 4, nullptr, true},
        {2, 4, nullptr, false},                   {2, 5, nullptr, true},
    };
    int32_t index = 0;
    for (const Tick& tick : ticks) {
        // The square's rebuild marks every rewrite (the first square tick writes one too).
        if (tick.source == nullptr && (tick.rewriteSquare || index == 6)) {
            for (int32_t i = 0; i < kSquareBufferBytes; ++i) voice.squareBuffer[i] = static_cast<int8_t>(i * 3 + index);
            voice.squareRewritten = 1;
        }
        const int8_t* source = tick.source != nullptr ? tick.source : voice.squareBuffer;
        setFields(voice, {{&V::waveform, tick.waveform}, {&V::waveChanged, 1}, {&V::waveLength, tick.waveLength}});
        voice.waveSource = source;
        updateVoiceWave(r, 0);
        const int32_t length = tick.waveform == 3 ? kWaveBufferBytes : 4 << tick.waveLength;
        for (int32_t i = 0; i < kWaveBufferBytes; ++i)
            ASSERT_EQ(voice.waveBuffer[i], source[i % length]) << "tick " << index << " byte " << i;
        EXPECT_EQ(voice.waveBufferGuard, voice.waveBuffer[0]) << "tick " << index;
        ++index;
    }
}

TEST(VoiceWave, BufferIsLeftAloneWhileNoWaveWasSet) {
    Replayer r;
    VoiceState& voice = r.voices[0];
    std::memset(voice.waveBuffer, 7, sizeof voice.waveBuffer);
    voice.waveBufferGuard = 9;
    const int8_t other[128] = {1, 2, 3};
    voice.waveSource = other;
    updateVoiceWave(r, 0);
    EXPECT_EQ(voice.waveBuffer[0], 7);
    EXPECT_EQ(voice.waveBuffer[639], 7);
    EXPECT_EQ(voice.waveBufferGuard, 9);
}

TEST(VoiceWave, PeriodOnlyWhenFlaggedVolumeAlways) {
    Replayer r;
    VoiceState& voice = r.voices[0];
    setFields(voice, {{&V::outputVolume, 40}, {&V::outputPeriod, 500}, {&V::mixPeriod, 300}});
    updateVoiceWave(r, 0);
    EXPECT_EQ(voice.mixVolume, 40);
    EXPECT_EQ(voice.mixPeriod, 300);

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
        ASSERT_EQ(voice.squarePosition, 17 + t);
        for (int copy = 0; copy < 5; ++copy) {
            EXPECT_EQ(voice.waveBuffer[copy * 128 + 127 - highSamples], -128) << "tick " << t;
            EXPECT_EQ(voice.waveBuffer[copy * 128 + 128 - highSamples], 127) << "tick " << t;
        }
        EXPECT_EQ(voice.waveBufferGuard, -128);
    }
}

}  // namespace
}  // namespace zirpel::test
