// The player record's life cycle: creation, wave bank set-up, voice reset, song start, and
// the engine's constant tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "replay_fixture.h"
#include "songs.h"
#include "synth/wave_bank.h"

namespace zirpel::test {
namespace {

void expectClearedVoice(const VoiceState& voice, int index) {
    EXPECT_EQ(voice.mixVolume, 0) << "voice " << index;
    EXPECT_EQ(voice.mixPeriod, 0) << "voice " << index;
    for (int8_t sample : voice.waveBuffer) ASSERT_EQ(sample, 0) << "voice " << index;
    EXPECT_EQ(voice.waveBufferGuard, 0) << "voice " << index;
    for (int8_t sample : voice.squareBuffer) ASSERT_EQ(sample, 0) << "voice " << index;
    EXPECT_EQ(voice.instrument, nullptr) << "voice " << index;
    EXPECT_EQ(voice.sequence, nullptr) << "voice " << index;
    EXPECT_EQ(voice.waveSource, nullptr) << "voice " << index;
    EXPECT_EQ(voice.trackVolume, 64) << "voice " << index;
    EXPECT_EQ(voice.noteVolume, 0) << "voice " << index;
    EXPECT_EQ(voice.waveChanged, 0) << "voice " << index;
    EXPECT_EQ(voice.filterPosition, 0) << "voice " << index;
}

TEST(Replayer, CreatedWithEmptyModuleClearedVoicesAndNoiseSeedZero) {
    Replayer replayer;
    EXPECT_EQ(replayer.module.positionCount(), 0);
    EXPECT_TRUE(replayer.module.positions.empty());
    EXPECT_TRUE(replayer.module.tracks.empty());
    EXPECT_TRUE(replayer.module.instruments.empty());
    EXPECT_EQ(replayer.waveBank, nullptr);
    EXPECT_EQ(replayer.noiseSeed, 0);
    for (int v = 0; v < kVoiceCount; ++v) expectClearedVoice(replayer.voices[v], v);
}

TEST(Replayer, InitReplayerBuildsTheBankAndPointsTheSourcesAtTheUnfilteredSet) {
    Replayer replayer;
    initReplayer(replayer);
    ASSERT_NE(replayer.waveBank, nullptr);
    const int8_t* bank = replayer.waveBank;
    EXPECT_EQ(replayer.waveSources[0], bank + 202120);
    EXPECT_EQ(replayer.waveSources[1], bank + 202372);
    EXPECT_EQ(replayer.waveSources[2], nullptr);
    EXPECT_EQ(replayer.waveSources[3], bank + 206720);
    // The 4-sample triangle and sawtooth open their groups.
    const int8_t triangle[4] = {0, 127, 0, -128};
    const int8_t sawtooth[4] = {-128, -43, 42, 127};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(replayer.waveSources[0][i], triangle[i]);
        EXPECT_EQ(replayer.waveSources[1][i], sawtooth[i]);
    }
}

TEST(Replayer, InitSubsongSetsTheStartValuesAndClearsEveryVoice) {
    Song song = songOfRows({rowOf(25, 1, 0xC, 0x50)});
    song.subsongs = {1, 2};
    song.positions = {positionOf(1), positionOf(1)};
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.row, 0);
    EXPECT_EQ(r.jumpPosition, 0);
    EXPECT_EQ(r.jumpRow, 0);
    EXPECT_EQ(r.patternBreak, 0);
    EXPECT_EQ(r.tempo, 6);
    EXPECT_EQ(r.rowTicksLeft, 0);
    EXPECT_EQ(r.fetchPosition, 1);
    EXPECT_EQ(r.masterVolume, 64);

    // Play a while (noise and C50 change shared state), then start again.
    r.voices[1].waveform = 3;
    r.voices[1].waveChanged = 1;
    playTicks(r, 20);
    ASSERT_EQ(r.voices[2].trackVolume, 0);
    ASSERT_NE(r.noiseSeed, 0);
    const int32_t seed = r.noiseSeed;
    const int8_t* bank = r.waveBank;
    const int8_t* sources[4] = {r.waveSources[0], r.waveSources[1], r.waveSources[2], r.waveSources[3]};

    EXPECT_EQ(initSubsong(r), 1);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.row, 0);
    EXPECT_EQ(r.tempo, 6);
    EXPECT_EQ(r.fetchPosition, 1);
    for (int v = 0; v < kVoiceCount; ++v) expectClearedVoice(r.voices[v], v);
    EXPECT_EQ(r.noiseSeed, seed);
    EXPECT_EQ(r.waveBank, bank);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.waveSources[i], sources[i]);

    // The subsong list is not consulted: play starts at position 0 again.
    playTick(r);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.voices[0].rowNote, 25);
}

bool pointsInto(const int8_t* pointer, const Replayer& r) {
    for (const VoiceState& voice : r.voices)
        if (pointer >= voice.squareBuffer && pointer < voice.squareBuffer + kSquareBufferBytes) return true;
    return false;
}

// A voice playing a square reads it from its own square buffer: such a voice is what a copy
// must get right.
bool playsASquare(const Replayer& r) {
    for (const VoiceState& voice : r.voices)
        if (pointsInto(voice.waveSource, r)) return true;
    return false;
}

// A copy (made by construction or by assignment) is a play state of its own: played on, it
// hands the mixer exactly what the original hands it, and nothing of it points into the
// original, which may go on or go away.
TEST(Replayer, ACopyPlaysOnExactlyAsTheOriginal) {
    std::shared_ptr<Replayer> original = startSong(busySong(BusySongShape{}));
    int32_t ticks = 0;
    for (; ticks < 1000 && !playsASquare(*original); ++ticks) playTick(*original);
    ASSERT_TRUE(playsASquare(*original)) << "the busy song plays no square";
    playTicks(*original, 3);

    Replayer constructed(*original);
    Replayer assigned(original->module);
    assigned = *original;
    for (const Replayer* copy : {&constructed, &assigned}) {
        EXPECT_EQ(&copy->module, &original->module);
        EXPECT_TRUE(playsASquare(*copy));
        for (const VoiceState& voice : copy->voices) EXPECT_FALSE(pointsInto(voice.waveSource, *original));
        for (const int8_t* source : copy->waveSources) EXPECT_FALSE(pointsInto(source, *original));
    }

    for (int32_t tick = 0; tick < 600; ++tick) {
        playTick(*original);
        playTick(constructed);
        playTick(assigned);
        for (const Replayer* copy : {&constructed, &assigned}) {
            ASSERT_EQ(copy->position, original->position) << "tick " << tick;
            ASSERT_EQ(copy->row, original->row) << "tick " << tick;
            ASSERT_EQ(copy->noiseSeed, original->noiseSeed) << "tick " << tick;
            for (int v = 0; v < kVoiceCount; ++v) {
                const VoiceState& a = original->voices[v];
                const VoiceState& b = copy->voices[v];
                ASSERT_EQ(b.mixVolume, a.mixVolume) << "tick " << tick << ", voice " << v;
                ASSERT_EQ(b.mixPeriod, a.mixPeriod) << "tick " << tick << ", voice " << v;
                ASSERT_EQ(std::memcmp(b.waveBuffer, a.waveBuffer, sizeof a.waveBuffer), 0)
                    << "tick " << tick << ", voice " << v;
                ASSERT_EQ(b.waveBufferGuard, a.waveBufferGuard) << "tick " << tick << ", voice " << v;
            }
        }
    }
}

// The wave bank is one per process: every Replayer reads the same bytes.
TEST(Replayer, EveryReplayerSharesTheOneWaveBank) {
    Replayer a;
    Replayer b;
    initReplayer(a);
    initReplayer(b);
    EXPECT_EQ(a.waveBank, b.waveBank);
    EXPECT_EQ(a.waveBank, sharedWaveBank());
}

TEST(Replayer, ResetVoiceClearsEveryFieldAndRestoresTrackVolume) {
    VoiceState voice;
    std::memset(&voice, 0x5A, sizeof voice);
    resetVoice(voice);
    expectClearedVoice(voice, 0);
    EXPECT_EQ(voice.periodChanged, 0);
    EXPECT_EQ(voice.noteDelayActive, 0);
    EXPECT_EQ(voice.noteCutActive, 0);
    EXPECT_EQ(voice.squarePosition, 0);
    EXPECT_EQ(voice.outputVolume, 0);
}

TEST(EngineTables, PeriodTable) {
    EXPECT_EQ(sizeof periodTable / sizeof periodTable[0], 61u);
    EXPECT_EQ(periodTable[0], 0);
    EXPECT_EQ(periodTable[1], 3424);
    EXPECT_EQ(periodTable[12], 1812);
    EXPECT_EQ(periodTable[25], 856);
    EXPECT_EQ(periodTable[36], 453);
    EXPECT_EQ(periodTable[60], 113);
    // The range every period is kept in is that of the table's notes.
    EXPECT_EQ(periodTable[1], kLongestPeriod);
    EXPECT_EQ(periodTable[kHighestNote], kShortestPeriod);
    // Each octave up halves the period, up to the table's own rounding.
    for (int note = 13; note <= 60; ++note) {
        EXPECT_NEAR(periodTable[note] * 2, periodTable[note - 12], 4) << "note " << note;
        EXPECT_LT(periodTable[note], periodTable[note - 1]) << "note " << note;
    }
}

TEST(EngineTables, VibratoTableIsTheTruncatedSine) {
    for (int i = 0; i < 64; ++i) {
        const double exact = 255.0 * std::sin(2.0 * 3.14159265358979323846 * i / 64.0);
        EXPECT_EQ(vibratoTable[i], static_cast<int32_t>(std::trunc(exact))) << "entry " << i;
    }
    EXPECT_EQ(vibratoTable[16], 255);
    EXPECT_EQ(vibratoTable[48], -255);
    EXPECT_EQ(vibratoTable[0], 0);
    EXPECT_EQ(vibratoTable[32], 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(vibratoTable[32 + i], -vibratoTable[i]) << "entry " << i;
}

}  // namespace
}  // namespace zirpel::test
