// One voice's tick: envelope, hard cut and note cut, note delay, slides, vibrato, the step
// sequence, the modulations, the square rebuild, the wave choice and the output formulas.
#include <gtest/gtest.h>

#include "replay_fixture.h"
#include "synth/wave_bank.h"

namespace zirpel::test {
namespace {

using V = VoiceState;
using Values = std::vector<int32_t>;

// Plays `ticks` ticks and collects a field of one voice after each.
Values fieldPerTick(Replayer& r, int32_t ticks, int32_t V::*field, int voice = 0) {
    // Plays whole ticks through the sequencer, so rows, tempo and all four voices take part,
    // unlike voiceTickValues.
    Values values;
    for (int32_t i = 0; i < ticks; ++i) {
        playTick(r);
        values.push_back(r.voices[voice].*field);
    }
    return values;
}

// Runs processVoiceTick alone `ticks` times and collects a field after each.
Values voiceTickValues(Replayer& r, int32_t ticks, int32_t V::*field) {
    // Calls processVoiceTick on voice 0 only: no row is read and no tempo counts, so fields set by
    // hand change only through the voice's own per-tick work.
    Values values;
    for (int32_t i = 0; i < ticks; ++i) {
        processVoiceTick(r, 0);
        values.push_back(r.voices[0].*field);
    }
    return values;
}

TEST(VoiceTick, EnvelopePhasesEndExactlyOnTheirLevels) {
    // Attack 3 ticks to 64, decay 4 to 32, sustain 2, release 3 to 10: the truncated steps
    // would end at 16383 and 2561; each phase's last tick lands on the exact level instead.
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {instrumentWith({3, 64, 4, 32, 2, 3, 10})}));
    // Envelope levels are volume × 256, so 64 becomes 16384. The attack step is 16384 / 3 = 5461.
    // The decay step is (8192 − 16384) / 4 = −2048, so decay reaches 8192 on its fourth tick and
    // sustain holds that for two more. The release step (2560 − 8192) / 3 truncates to −1877,
    // giving 6315 and 4438 and then the exact 2560.
    EXPECT_EQ(fieldPerTick(*replayer, 14, &V::envelopeVolume),
              (Values{5461, 10922, 16384, 14336, 12288, 10240, 8192, 8192, 8192, 6315, 4438, 2560, 2560, 2560}));
}

// The other volumes are 64 here, so mixVolume is the envelope / 256, truncated: 5461 gives 21,
// 6315 gives 24 and 4438 gives 17.
TEST(VoiceTick, OutputVolumeFollowsTheEnvelope) {
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {instrumentWith({3, 64, 4, 32, 2, 3, 10})}));
    EXPECT_EQ(fieldPerTick(*replayer, 13, &V::mixVolume), (Values{21, 42, 64, 56, 48, 40, 32, 32, 32, 24, 17, 10, 10}));
}

// One hard-cut scenario: the tempo set by row 0, the instrument's hard-cut ticks, release (1) or
// silence (0) when the cut falls, the release target volume, and three per-tick traces.
struct CutTimeline {
    const char* name;
    int32_t tempo;
    int32_t hardCutTicks;
    int32_t hardCutRelease;
    int32_t releaseVolume;
    Values envelope;       // envelopeVolume after each tick
    Values outputVolume;   // outputVolume after each tick
    Values noteCutActive;
};

TEST(VoiceTick, HardCutTimelines) {
    // In the tempo-6 cases the cut waits 6 − 2 = 4 ticks. With release, the envelope falls over
    // the row's last two ticks in steps of (16 × 256 − 16384) / 2 = −6144, giving 10240 and 4096
    // and output 40 and 16. Without release, output drops to 0 while the envelope stays 16384. In
    // both cases noteCutActive is 0 from the tick the cut falls.
    const CutTimeline cases[] = {
        // Armed on tick 0 with a wait of 4, disarmed on tick 1, falls on tick 4; the next
        // row starts the instrument again on tick 6.
        {"tempo 6, hard cut 2, release", 6, 2, 1, 16,
         {16384, 16384, 16384, 16384, 10240, 4096, 16384, 16384},
         {64, 64, 64, 64, 40, 16, 64, 64},
         {1, 1, 1, 1, 0, 0, 0, 0}},
        {"tempo 6, hard cut 2, silence", 6, 2, 0, 16,
         {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384},
         {64, 64, 64, 64, 0, 0, 64, 64},
         {1, 1, 1, 1, 0, 0, 0, 0}},
        // The cut falls on its arming tick (wait 0) and is armed and restarted on every tick
        // of the row, each release counted from the level reached (-8192 / 3 truncates to -2730).
        {"tempo 3, hard cut 5, release", 3, 5, 1, 48,
         {4096, 6826, 8646, 16384, 16384},
         {16, 26, 33, 64, 64},
         {0, 0, 0, 0, 0}},
    };
    for (const CutTimeline& c : cases) {
        // An attack of one tick to 64 and a sustain of 255 make the envelope hold 16384 for the
        // whole row unless a cut falls.
        SongInstrument instrument = instrumentWith({1, 64, 0, 64, 255, 0, c.releaseVolume}, c.hardCutTicks, c.hardCutRelease);
        auto replayer = startSong(songOfRows({rowOf(25, 1, 0xF, c.tempo), rowOf(25, 1)}, {instrument}));
        Replayer& r = *replayer;
        Values envelope, volume, active;
        for (size_t t = 0; t < c.envelope.size(); ++t) {
            playTick(r);
            envelope.push_back(r.voices[0].envelopeVolume);
            volume.push_back(r.voices[0].outputVolume);
            active.push_back(r.voices[0].noteCutActive);
            // Only the tempo-6 cases arm the cut with a wait; this checks that hardCutTicks is
            // already 0 on the tick after arming.
            if (t == 1 && c.tempo == 6) {
                EXPECT_EQ(r.voices[0].hardCutTicks, 0) << c.name << ": disarmed on tick 1";
            }
        }
        EXPECT_EQ(envelope, c.envelope) << c.name;
        EXPECT_EQ(volume, c.outputVolume) << c.name;
        EXPECT_EQ(active, c.noteCutActive) << c.name;
    }
}

TEST(VoiceTick, HardCutLooksAtTheNextPositionAfterTheLastRowAndIgnoresJumps) {
    SongInstrument instrument = instrumentWith({1, 64, 0, 64, 255, 0, 0}, 2, 0);
    Song song;
    song.trackLength = 2;
    song.positions = {positionOf(1), positionOf(2), positionOf(3)};
    // Position 0: the last row jumps to position 2, whose first row has an instrument, but
    // the look-ahead reads position 1's track, which has none: no cut.
    // Position 2's last row looks ahead at position 0 (list order wraps to 0): cut armed.
    song.tracks = {{}, {rowOf(25, 1), rowOf(0, 0, 0xB, 0x02)}, {rowOf(0), rowOf(0)}, {rowOf(25, 1), rowOf(0)}};
    song.instruments = {instrument};
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    // Position 0 plays its two rows at tempo 6 for twelve ticks, and the look-ahead finds no
    // instrument, so output stays 64; B02 on the last row then moves play to position 2.
    EXPECT_EQ(fieldPerTick(r, 12, &V::outputVolume), (Values{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}));
    ASSERT_EQ(r.position, 2);
    // Row 0 of position 2 (ticks 12..17), then its last row: cut on tick 4 of that row.
    EXPECT_EQ(fieldPerTick(r, 12, &V::outputVolume), (Values{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0, 0}));
}

TEST(VoiceTick, NoteCutSilencesOnItsTick) {
    // EC3 cuts on tick 3: output is 64 on ticks 0..2 and 0 afterwards, and noteVolume itself is
    // set to 0.
    auto replayer = startSong(songOfRows({rowOf(25, 1, 0xE, 0xC3)}));
    EXPECT_EQ(fieldPerTick(*replayer, 6, &V::outputVolume), (Values{64, 64, 64, 0, 0, 0}));
    EXPECT_EQ(replayer->voices[0].noteVolume, 0);
}

TEST(VoiceTick, NoteDelayStartsTheNoteOnItsTick) {
    // ED2 holds the row back: volume, period and note stay 0 on ticks 0 and 1, and the note starts
    // on tick 2 with period 856 for note 25.
    auto replayer = startSong(songOfRows({rowOf(25, 1, 0xE, 0xD2)}));
    Replayer& r = *replayer;
    Values volume, period, note;
    for (int t = 0; t < 4; ++t) {
        playTick(r);
        volume.push_back(r.voices[0].mixVolume);
        period.push_back(r.voices[0].mixPeriod);
        note.push_back(r.voices[0].rowNote);
    }
    EXPECT_EQ(volume, (Values{0, 0, 64, 64}));
    EXPECT_EQ(period, (Values{0, 0, 856, 856}));
    EXPECT_EQ(note, (Values{0, 0, 25, 25}));
}

TEST(VoiceTick, NoteDelayThatOutlastsItsRowReprocessesLaterRowsUntilAnEdRow) {
    // Voice 1 lowers the tempo to 3 after voice 0 stored a delay of 5. The delay runs out on
    // tick 5, in row 1, which is then processed again on every tick (EA1 adds 1 each time)
    // until row 3's ED clears the flag and is carried out at once.
    Song song;
    song.positions = {positionOf(1, 2)};
    song.tracks = {{},
                   {rowOf(20, 1, 0xE, 0xD5), rowOf(30, 0, 0xE, 0xA1), rowOf(0, 0, 0xE, 0xA1), rowOf(40, 0, 0xE, 0xD2)},
                   {rowOf(0, 0, 0xF, 0x03)}};
    song.instruments = {plainInstrument()};
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    Values volume, note, active;
    for (int t = 0; t < 11; ++t) {
        playTick(r);
        volume.push_back(r.voices[0].noteVolume);
        note.push_back(r.voices[0].rowNote);
        active.push_back(r.voices[0].noteDelayActive);
    }
    EXPECT_EQ(volume, (Values{0, 0, 0, 1, 1, 2, 4, 5, 6, 6, 6}));
    EXPECT_EQ(note, (Values{0, 0, 0, 30, 30, 30, 30, 30, 30, 40, 40}));
    EXPECT_EQ(active, (Values{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(r.voices[0].instrument, nullptr);  // row 0's instrument never started
}

// Each tick adds up, subtracts down and clamps to 0..64. So 60 + 3 stops at 64, 3 − 2 stops at 0
// and 30 + 4 − 1 climbs by 3 per tick; a start of 200 with no slide is still cut to 64 on the
// first tick.
TEST(VoiceTick, VolumeSlideClampsEveryTick) {
    struct Case {
        int32_t start, up, down;
        Values expected;
    };
    const Case cases[] = {
        {60, 3, 0, {63, 64, 64}},
        {3, 0, 2, {1, 0, 0}},
        {30, 4, 1, {33, 36, 39}},
        {200, 0, 0, {64, 64, 64}},
    };
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::noteVolume, c.start}, {&V::volumeSlideUp, c.up}, {&V::volumeSlideDown, c.down}});
        EXPECT_EQ(voiceTickValues(r, 3, &V::noteVolume), c.expected) << c.start << " +" << c.up << " -" << c.down;
    }
}

// With slideToTarget 1 the period moves by speed toward the target, and a step that would pass it
// lands on it (0 + 4 > 3 gives 3). With slideToTarget 0 it moves by speed each tick without a
// limit: 5, 2, −1.
TEST(VoiceTick, PortamentoStopsOnItsTarget) {
    struct Case {
        const char* name;
        int32_t period, target, speed, toTarget;
        Values expected;
    };
    const Case cases[] = {
        {"up to the target", 0, 10, 4, 1, {4, 8, 10, 10}},
        {"down to the target", 0, -10, 4, 1, {-4, -8, -10, -10}},
        {"a step across the target lands on it", 0, 3, 4, 1, {3, 3, 3, 3}},
        {"speed 0 never arrives", 0, 10, 0, 1, {0, 0, 0, 0}},
        {"free slide", 5, 0, -3, 0, {2, -1, -4, -7}},
    };
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::slidePeriod, c.period}, {&V::slideTarget, c.target}, {&V::slideSpeed, c.speed},
                                {&V::slideToTarget, c.toTarget}, {&V::slideActive, 1}});
        EXPECT_EQ(voiceTickValues(r, 4, &V::slidePeriod), c.expected) << c.name;
    }
    // On the target nothing moves and no period change is flagged.
    Replayer r;
    setFields(r.voices[0], {{&V::slidePeriod, 7}, {&V::slideTarget, 7}, {&V::slideSpeed, 4}, {&V::slideToTarget, 1},
                            {&V::slideActive, 1}});
    processVoiceTick(r, 0);
    EXPECT_EQ(r.voices[0].periodChanged, 0);
}

TEST(VoiceTick, TonePortamentoReachesTheNotePeriod) {
    auto replayer = startSong(songOfRows({rowOf(25, 1), rowOf(27, 0, 0x3, 0x20)}));
    Replayer& r = *replayer;
    playTicks(r, 6);
    EXPECT_EQ(r.voices[0].mixPeriod, 856);
    // Row 1's 3 with 0x20 slides 32 per tick from note 25's 856 toward note 27's 762: 824, 792,
    // then 762 instead of 760. slidePeriod therefore ends at 762 − 856 = −94.
    EXPECT_EQ(fieldPerTick(r, 5, &V::mixPeriod), (Values{824, 792, 762, 762, 762}));
    EXPECT_EQ(r.voices[0].slidePeriod, -94);
}

TEST(VoiceTick, VibratoRoundsTowardMinusInfinity) {
    struct Case {
        int32_t position, depth, speed;
        int32_t offset, nextPosition;
    };
    // The offset is (table value × depth) >> 7, an arithmetic shift. The position then advances by
    // speed modulo 64, as in 48 + 20 = 68 becoming 4.
    const Case cases[] = {
        {63, 1, 0, -1, 63},   // table -24: -24 >> 7 is -1, not 0
        {1, 1, 0, 0, 1},      // table 24
        {16, 15, 10, 29, 26},
        {48, 15, 20, -30, 4},  // the position wraps at 64
        {60, 2, 10, -2, 6},
    };
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::vibratoPosition, c.position}, {&V::vibratoDepth, c.depth}, {&V::vibratoSpeed, c.speed}});
        processVoiceTick(r, 0);
        EXPECT_EQ(r.voices[0].vibratoOffset, c.offset) << "position " << c.position << " depth " << c.depth;
        EXPECT_EQ(r.voices[0].vibratoPosition, c.nextPosition) << "position " << c.position;
        EXPECT_EQ(r.voices[0].periodChanged, 1);
    }
}

TEST(VoiceTick, VibratoWaitsForItsDelayAndStopsAtDepthZero) {
    Replayer r;
    setFields(r.voices[0], {{&V::vibratoPosition, 16}, {&V::vibratoDepth, 8}, {&V::vibratoSpeed, 4},
                            {&V::vibratoDelay, 2}, {&V::vibratoOffset, 5}});
    // A delay of 2 keeps the old offset 5 for two ticks; then the position moves 4 per tick from
    // 16 and the offset follows it. With depth 0 the offset stays at 14 and the position stays at
    // 24.
    EXPECT_EQ(voiceTickValues(r, 4, &V::vibratoOffset), (Values{5, 5, 15, 14}));
    r.voices[0].vibratoDepth = 0;  // as row command E40 would
    EXPECT_EQ(voiceTickValues(r, 2, &V::vibratoOffset), (Values{14, 14}));
    EXPECT_EQ(r.voices[0].vibratoPosition, 24);
}

// ---- The step sequence. ----

SongInstrument sequenceInstrument(int32_t speed, std::vector<SequenceStep> steps) {
    // Starts from plainInstrument so only the sequence speed and steps differ between cases.
    SongInstrument instrument = plainInstrument();
    instrument.sequenceSpeed = speed;
    instrument.steps = std::move(steps);
    return instrument;
}

TEST(VoiceTick, SequenceStepsFollowTheSpeed) {
    struct Case {
        const char* name;
        SongInstrument instrument;
        Values positions;
    };
    const std::vector<SequenceStep> four = {stepOf(1, 1), stepOf(2, 1), stepOf(3, 1), stepOf(1, 1)};
    // At speed 3 the sequence moves one step every three ticks, and at speed 1 every tick; the
    // position stops at the step count 4 once the steps run out. Command 7 with 0 makes later
    // steps advance every tick. With 2 it sets the step's own wait to 2 and each following step
    // holds two ticks. A jump to a step's own index repeats it, and a jump to 200 leaves the
    // sequence there.
    const Case cases[] = {
        {"speed 3", sequenceInstrument(3, four), {1, 1, 1, 2, 2, 2, 3, 3}},
        {"speed 1", sequenceInstrument(1, four), {1, 2, 3, 4, 4, 4, 4, 4}},
        {"speed 0 acts like 1", sequenceInstrument(0, four), {1, 2, 3, 4, 4, 4, 4, 4}},
        {"command 7 with 0 speeds up from the next tick", sequenceInstrument(3, {stepOf(1, 1, 0, 7, 0), stepOf(2, 1), stepOf(3, 1)}),
         {1, 2, 3, 3, 3, 3, 3, 3}},
        {"command 7 sets the wait after its own step", sequenceInstrument(1, {stepOf(1, 1, 0, 7, 2), stepOf(2, 1), stepOf(3, 1)}),
         {1, 1, 2, 2, 3, 3, 3, 3}},
        {"command 5 to its own step repeats it", sequenceInstrument(2, {stepOf(1, 1), stepOf(2, 1, 0, 5, 1)}),
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"command 5 beyond the end stops the sequence", sequenceInstrument(1, {stepOf(1, 1, 0, 5, 200), stepOf(2, 1)}),
         {200, 200, 200, 200, 200, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({rowOf(25, 1)}, {c.instrument}));
        EXPECT_EQ(fieldPerTick(*replayer, 8, &V::sequencePosition), c.positions) << c.name;
    }
}

TEST(VoiceTick, SequenceStepSetsWaveformAndNoteAfterItsCommands) {
    // Step 0: sawtooth, jump back to step 0, relative note 3. The note is read from the step
    // that ran although its command moved the position.
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {sequenceInstrument(1, {stepOf(2, 3, 0, 5, 0)})}));
    Replayer& r = *replayer;
    playTick(r);
    const VoiceState& voice = r.voices[0];
    EXPECT_EQ(voice.waveform, 1);
    EXPECT_EQ(voice.waveChanged, 1);
    EXPECT_EQ(voice.sequencePosition, 0);
    EXPECT_EQ(voice.sequenceNote, 3);
    EXPECT_EQ(voice.fixedNote, 0);
    // The period index is rowNote + transpose + sequenceNote − 1, here 25 + 0 + 3 − 1 = 27.
    EXPECT_EQ(voice.outputPeriod, periodTable[27]);
}

TEST(VoiceTick, SequenceSlideRunsOutWithTheLastStepsWait) {
    struct Case {
        const char* name;
        SongInstrument instrument;
        Values seqSlidePeriod;
    };
    const Case cases[] = {
        // The last step's wait of 3 runs down on ticks 1..3 while the slide goes on; on
        // tick 4 the wait is 0 and the speed drops to 0.
        {"slide after the last step", sequenceInstrument(3, {stepOf(1, 1, 0, 1, 5)}), {-5, -10, -15, -20, -20, -20}},
        // A step without a waveform keeps the offset but stops the slide.
        {"step without waveform", sequenceInstrument(2, {stepOf(1, 1, 0, 1, 4), stepOf(0, 3)}), {-4, -8, -8, -8, -8, -8}},
        // A step with a waveform resets the offset.
        {"step with waveform", sequenceInstrument(2, {stepOf(1, 1, 0, 2, 4), stepOf(2, 1)}), {4, 8, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({rowOf(25, 1)}, {c.instrument}));
        EXPECT_EQ(fieldPerTick(*replayer, 6, &V::seqSlidePeriod), c.seqSlidePeriod) << c.name;
    }
}

// ---- Square and filter modulation. ----

TEST(VoiceTick, SquareModulationEntersFromBelowAndTurnsAtTheLimits) {
    Replayer r;
    setFields(r.voices[0], {{&V::waveform, 2}, {&V::waveLength, 5}, {&V::squareModActive, 1}, {&V::squareModInit, 1},
                            {&V::squareLower, 20}, {&V::squareUpper, 40}, {&V::squarePosition, 10},
                            {&V::squareDirection, -1}});
    // With no instrument attached the square moves one step on every tick.
    const Values positions = voiceTickValues(r, 60, &V::squarePosition);
    for (int32_t t = 1; t <= 60; ++t) {
        // Up from 10 through 20 without turning, down from 40, up again from 20.
        const int32_t expected = t <= 30 ? 10 + t : (t <= 50 ? 70 - t : t - 30);
        ASSERT_EQ(positions[t - 1], expected) << "tick " << t;
    }
}

TEST(VoiceTick, ModulationsStartingOnALimitEnterTheRange) {
    // Switched on with the position on a limit and the direction pointing out of the range:
    // the first step turns into the range instead of leaving it.
    struct Case {
        int32_t position, direction;
        Values expected;
    };
    // From the lower limit 20 both directions give 21, 22, and from the upper 40 both give 39, 38;
    // filter speed 4 moves one step per tick like the square, so both traces match.
    const Case cases[] = {{20, -1, {21, 22}}, {20, 1, {21, 22}}, {40, 1, {39, 38}}, {40, -1, {39, 38}}};
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::waveform, 2}, {&V::waveLength, 5}, {&V::squareModActive, 1}, {&V::squareModInit, 1},
                                {&V::squareLower, 20}, {&V::squareUpper, 40}, {&V::squarePosition, c.position},
                                {&V::squareDirection, c.direction}, {&V::filterModActive, 1}, {&V::filterModInit, 1},
                                {&V::filterLower, 20}, {&V::filterUpper, 40}, {&V::filterPosition, c.position},
                                {&V::filterDirection, c.direction}, {&V::filterSpeed, 4}});
        Values square, filter;
        for (int t = 0; t < 2; ++t) {
            processVoiceTick(r, 0);
            square.push_back(r.voices[0].squarePosition);
            filter.push_back(r.voices[0].filterPosition);
        }
        EXPECT_EQ(square, c.expected) << "square from " << c.position << " direction " << c.direction;
        EXPECT_EQ(filter, c.expected) << "filter from " << c.position << " direction " << c.direction;
    }
}

TEST(VoiceTick, SquareModulationStepsEverySquareSpeedTicksOnSquaresOnly) {
    Instrument instrument{};
    instrument.squareSpeed = 3;
    Replayer r;
    setFields(r.voices[0], {{&V::waveform, 2}, {&V::waveLength, 5}, {&V::squareModActive, 1}, {&V::squareLower, 1},
                            {&V::squareUpper, 60}, {&V::squarePosition, 10}, {&V::squareDirection, 1}});
    r.voices[0].instrument = &instrument;
    // A squareSpeed of 3 steps the square on the first tick and then every third tick: 11 on tick
    // 1, 12 on tick 4, 13 on tick 7.
    EXPECT_EQ(voiceTickValues(r, 7, &V::squarePosition), (Values{11, 11, 11, 12, 12, 12, 13}));

    // With waveform 0 and the wait cleared, the position still stays at 13: the modulation runs
    // only on waveform 2.
    r.voices[0].waveform = 0;
    r.voices[0].squareModWait = 0;
    EXPECT_EQ(voiceTickValues(r, 2, &V::squarePosition), (Values{13, 13}));
}

TEST(VoiceTick, FilterModulationMovesBySpeedAndTurnsInsideItsRun) {
    struct Case {
        const char* name;
        int32_t position, lower, upper, speed, direction, init;
        Values positions;
    };
    // Speed 0 makes five one-step moves per tick and turns inside them: from 30 going up, 31, 32,
    // turn, 31, 30, 29. Speed 3 makes two moves per tick, speed 4 one, and speed 7 one every
    // fourth tick. Starting outside the limits, the position walks toward the range one step per
    // tick whatever the direction; every case flags waveChanged.
    const Case cases[] = {
        {"speed 0: five moves per tick", 30, 20, 32, 0, 1, 1, {29, 24, 21, 26, 31}},
        {"speed 3: two moves per tick", 30, 20, 32, 3, 1, 0, {32, 30, 28, 26, 24}},
        {"speed 7: one move every 4 ticks", 30, 20, 32, 7, 1, 0, {31, 31, 31, 31, 32, 32, 32, 32, 31}},
        {"from below the limits", 10, 20, 40, 4, -1, 1, {11, 12, 13, 14, 15}},
        {"from above the limits", 50, 20, 40, 4, 1, 1, {49, 48, 47, 46, 45}},
    };
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::filterModActive, 1}, {&V::filterModInit, c.init}, {&V::filterPosition, c.position},
                                {&V::filterLower, c.lower}, {&V::filterUpper, c.upper}, {&V::filterSpeed, c.speed},
                                {&V::filterDirection, c.direction}});
        EXPECT_EQ(voiceTickValues(r, static_cast<int32_t>(c.positions.size()), &V::filterPosition), c.positions) << c.name;
        EXPECT_EQ(r.voices[0].waveChanged, 1) << c.name;
    }
}

TEST(VoiceTick, FilterModulationEnteringPassesTheFirstLimit) {
    Replayer r;
    setFields(r.voices[0], {{&V::filterModActive, 1}, {&V::filterModInit, 1}, {&V::filterPosition, 18},
                            {&V::filterLower, 20}, {&V::filterUpper, 23}, {&V::filterSpeed, 4}});
    // 19, 20 (passes the lower limit), 21, 22, 23, turns: 22, 21, 20, turns: 21.
    EXPECT_EQ(voiceTickValues(r, 9, &V::filterPosition), (Values{19, 20, 21, 22, 23, 22, 21, 20, 21}));
}

// ---- Square rebuild and wave choice (need the wave bank). ----

TEST(VoiceTick, SquareRebuildSamplesTheFilteredSquare) {
    struct Case {
        int32_t waveLength, squarePosition, filterPosition;
        int32_t square;  // 0: the sawtooth just before square 1
    };
    // Each square index fits s = squarePosition << (5 − waveLength), taken as is up to 32 and as
    // 64 − s above: 5 << 2 = 20, 6 << 3 = 48 gives 16, 33 gives 31, 1 << 5 = 32, and 0 gives 0.
    const Case cases[] = {{3, 5, 32, 20}, {2, 6, 32, 16}, {5, 32, 10, 32}, {5, 33, 50, 31}, {0, 1, 32, 32}, {4, 0, 63, 0}};
    for (const Case& c : cases) {
        Replayer r;
        initReplayer(r);
        setFields(r.voices[0], {{&V::waveform, 0}, {&V::squareRebuild, 1}, {&V::waveLength, c.waveLength},
                                {&V::squarePosition, c.squarePosition}, {&V::filterPosition, c.filterPosition}});
        processVoiceTick(r, 0);
        const VoiceState& voice = r.voices[0];
        // The bank has one 6520-byte block per filter position, counted from 1. Squares start 504
        // bytes into a block and take 128 bytes each, so square 0 reads the 128 bytes just before
        // square 1.
        const int8_t* source = r.waveBank + (c.filterPosition - 1) * 6520 + 504 + (c.square - 1) * 128;
        // A wave of 4 << waveLength samples takes every (32 >> waveLength)-th byte of the 128-byte
        // square; a 32-sample wave, for example, takes every 4th byte.
        const int32_t step = 32 >> c.waveLength;
        for (int32_t i = 0; i < (4 << c.waveLength); ++i) {
            ASSERT_EQ(voice.squareBuffer[i], source[i * step]) << "w" << c.waveLength << " pos " << c.squarePosition << " i " << i;
        }
        // A rebuild makes the voice a square (waveform 2), clears the request and marks the wave
        // changed. It also points both the shared waveSources[2] and the voice's own source at the
        // voice buffer.
        EXPECT_EQ(voice.waveform, 2);
        EXPECT_EQ(voice.squareRebuild, 0);
        EXPECT_EQ(voice.waveChanged, 1);
        EXPECT_EQ(r.waveSources[2], voice.squareBuffer);
        EXPECT_EQ(voice.waveSource, voice.squareBuffer);
    }
}

TEST(VoiceTick, WaveSourceIsChosenByWaveformLengthAndFilter) {
    struct Case {
        int32_t waveform, waveLength, filterPosition;
        int32_t offset;  // from the start of the bank
    };
    // Within a filter block, waveform 0's offsets fit 4 × (2^w − 1): w3 starts at 28 and w5 at
    // 124. Waveform 1's offsets follow from 252, so w2 is at 252 + 12, and noise sits at 4600.
    const Case cases[] = {
        {0, 3, 32, 31 * 6520 + 28},
        {0, 0, 63, 62 * 6520 + 0},
        {1, 5, 1, 252 + 124},
        {1, 2, 40, 39 * 6520 + 252 + 12},
        {3, 5, 20, 19 * 6520 + 4600},  // noise, with the seed still at 0
    };
    for (const Case& c : cases) {
        Replayer r;
        initReplayer(r);
        setFields(r.voices[0], {{&V::waveform, c.waveform}, {&V::waveChanged, 1}, {&V::waveLength, c.waveLength},
                                {&V::filterPosition, c.filterPosition}});
        processVoiceTick(r, 0);
        EXPECT_EQ(r.voices[0].waveSource - r.waveBank, c.offset) << "waveform " << c.waveform << " w" << c.waveLength;
    }
}

TEST(VoiceTick, WaveSourceStaysWhileNothingChanged) {
    Replayer r;
    initReplayer(r);
    setFields(r.voices[0], {{&V::waveform, 1}, {&V::filterPosition, 32}});
    processVoiceTick(r, 0);
    // waveChanged stays 0 here, so no source is chosen and the pointer keeps its null start.
    EXPECT_EQ(r.voices[0].waveSource, nullptr);
}

// r.noiseSeed is replayer-wide state that a noise voice advances once per tick. The source offset
// within waveSources[3] follows the seed; the three offsets and two seeds are the sequence that
// follows from the start seed.
TEST(VoiceTick, NoiseOffsetsFollowTheSeedFromZero) {
    Replayer r;
    initReplayer(r);
    setFields(r.voices[0], {{&V::waveform, 3}, {&V::filterPosition, 32}});
    const uint32_t seeds[] = {0x980BF806u, 0xFFA4040Eu};
    const int32_t offsets[] = {0, 6, 1038};
    for (int i = 0; i < 3; ++i) {
        processVoiceTick(r, 0);
        EXPECT_EQ(r.voices[0].waveSource - r.waveSources[3], offsets[i]) << "tick " << i;
        EXPECT_EQ(r.voices[0].waveChanged, 1);
        if (i < 2) {
            EXPECT_EQ(static_cast<uint32_t>(r.noiseSeed), seeds[i]) << "tick " << i;
        }
    }
}

// In a single tick voice 1 takes the first noise step and voice 3 the second. This gives the same
// offsets and final seed as two ticks of one voice; voices 0 and 2 use no noise.
TEST(VoiceTick, NoiseVoicesShareTheSeedInVoiceOrder) {
    Song song;
    song.positions = {positionOf(0)};
    song.tracks = {{}};
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    for (int v : {1, 3}) setFields(r.voices[v], {{&V::waveform, 3}, {&V::filterPosition, 32}});
    playTick(r);
    EXPECT_EQ(r.voices[1].waveSource - r.waveSources[3], 0);
    EXPECT_EQ(r.voices[3].waveSource - r.waveSources[3], 6);
    EXPECT_EQ(static_cast<uint32_t>(r.noiseSeed), 0xFFA4040Eu);
}

// ---- Output period and volume. ----

TEST(VoiceTick, OutputPeriod) {
    struct Case {
        const char* name;
        int32_t rowNote, transpose, sequenceNote, fixedNote, slide, seqSlide, vibrato;
        int32_t period;
    };
    // The period index is rowNote + transpose + sequenceNote − 1, so 25 + 12 + 1 − 1 = 37 gives
    // 428. The slide, sequence slide and vibrato are added to the period (856 − 94 + 10 − 3 =
    // 769), and the sum is clamped to 113..3424. Index 0 reads period 0, so 0 + 150 + 50 = 200.
    // With fixedNote set, sequenceNote alone is the index and the portamento slide is left out:
    // 1712 + 10 − 3 = 1719.
    const Case cases[] = {
        {"relative note 1 plays the row's note", 25, 0, 1, 0, 0, 0, 0, 856},
        {"transpose", 25, 12, 1, 0, 0, 0, 0, 428},
        {"negative transpose", 25, -12, 1, 0, 0, 0, 0, 1712},
        {"relative sequence note", 25, 0, 3, 0, 0, 0, 0, 762},
        {"slides and vibrato add up", 25, 0, 1, 0, -94, 10, -3, 769},
        {"note index 0 gives period 0, clamped", 1, 0, 0, 0, 0, 0, 0, 113},
        {"note index 0 plus offsets", 1, 0, 0, 0, 150, 50, 0, 200},
        {"index below 0", 1, -30, 1, 0, 0, 0, 0, 113},
        {"index above 60 uses note 60", 60, 5, 1, 0, 0, 0, 0, 113},
        {"clamped to the lowest pitch", 1, 0, 1, 0, 50, 0, 0, 3424},
        {"fixed note ignores the row note, transpose and portamento", 50, 5, 13, 1, 100, 10, -3, 1719},
        {"fixed note 0", 50, 5, 0, 1, 0, 0, 0, 113},
    };
    for (const Case& c : cases) {
        Replayer r;
        setFields(r.voices[0], {{&V::rowNote, c.rowNote}, {&V::trackTranspose, c.transpose},
                                {&V::sequenceNote, c.sequenceNote}, {&V::fixedNote, c.fixedNote},
                                {&V::slidePeriod, c.slide}, {&V::seqSlidePeriod, c.seqSlide},
                                {&V::vibratoOffset, c.vibrato}});
        processVoiceTick(r, 0);
        EXPECT_EQ(r.voices[0].outputPeriod, c.period) << c.name;
    }
}

TEST(VoiceTick, OutputVolumeTruncatesAfterEachFactor) {
    struct Case {
        int32_t envelope, note, sub, track;
        int32_t volume;
    };
    // Each factor's product is truncated before the next one: 2815 × 45 / 16384 = 7, 7 × 45 / 64 =
    // 4, and 4 × 45 / 64 = 2, where one combined product gives 3.
    const Case cases[] = {
        {64 * 256, 64, 64, 64, 64},
        {64 * 256, 63, 64, 64, 63},
        {64 * 256, 1, 32, 64, 0},
        {10 * 256 + 255, 45, 45, 45, 2},  // one product would give 3
        {2 * 256, 40, 61, 64, 0},         // one product would give 1
        {40 * 256, 50, 60, 30, 13},
        {64 * 256, 64, 64, 0, 0},
    };
    for (const Case& c : cases) {
        Replayer r;
        initSubsong(r);
        setFields(r.voices[0], {{&V::envelopeVolume, c.envelope}, {&V::noteVolume, c.note}, {&V::subVolume, c.sub},
                                {&V::trackVolume, c.track}});
        processVoiceTick(r, 0);
        EXPECT_EQ(r.voices[0].outputVolume, c.volume) << c.envelope << " " << c.note << " " << c.sub << " " << c.track;
    }
}

// Row note 25 with no instrument number: after three ticks output is 0 and the sequence slide
// speed is 0.
TEST(VoiceTick, VoiceWithoutInstrumentIsSilent) {
    auto replayer = startSong(songOfRows({rowOf(25)}));
    playTicks(*replayer, 3);
    EXPECT_EQ(replayer->voices[0].outputVolume, 0);
    EXPECT_EQ(replayer->voices[0].seqSlideSpeed, 0);
}

// An instrument volume of 200 reaches noteVolume clamped to 64 on the first tick, so output is 64
// as well.
TEST(VoiceTick, InstrumentVolumeAbove64IsCutOnItsFirstTick) {
    SongInstrument loud = plainInstrument();
    loud.volume = 200;
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {loud}));
    playTick(*replayer);
    EXPECT_EQ(replayer->voices[0].noteVolume, 64);
    EXPECT_EQ(replayer->voices[0].outputVolume, 64);
}

}  // namespace
}  // namespace zirpel::test
