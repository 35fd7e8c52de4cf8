// Row processing: song control across the four voices, every row command and E
// sub-command on one voice, the instrument start, and the envelope steps it prepares.
#include <gtest/gtest.h>

#include <string>

#include "replay_fixture.h"

namespace zirpel::test {
namespace {

using V = VoiceState;

// ---- Song control: jumps, breaks and tempo, collected over the voices of one row. ----

struct SongControlCase {
    // One row of all four voices and the song-control state it must leave; the expected values are
    // checked only after processRow has run on every voice of that row.
    const char* name;
    TrackRow rows[4];       // row 0 of voices 0..3
    // Rows per track; a D target at or past it becomes row 0, so D16 breaks to row 16 with 17 rows
    // but to row 0 with 16.
    int32_t trackLength;
    int32_t position;       // position the row is processed at
    int32_t jumpPosition;   // expected afterwards
    int32_t jumpRow;
    int32_t patternBreak;
    // Expected tempo after the row: F takes its whole parameter as a hex value, so F20 gives 32,
    // and a row without F leaves the start value 6.
    int32_t tempo;
};

// B reads its parameter as two digits, the high nibble as tens and the low nibble as units at its
// full value, so B1F gives 10 + 15 = 25. Command 0 with a low nibble of 1..9 writes that digit to
// jumpPosition without raising patternBreak, and a later B makes jumpPosition × 100 plus its own
// value: 03 then B45 gives 345. D sets jumpPosition to the next position, so D at position 1
// followed by B05 yields 2 × 100 + 5 = 205.
TEST(RowProcessing, SongControlCommands) {
    // An all-zero row: no note, no instrument, and command 0 with parameter 0, which the "0 with
    // lo 0" case shows does nothing.
    const TrackRow none{};
    const SongControlCase cases[] = {
        {"B12", {rowOf(0, 0, 0xB, 0x12), none, none, none}, 64, 0, 12, 0, 1, 6},
        {"03 then B45", {rowOf(0, 0, 0x0, 0x03), none, rowOf(0, 0, 0xB, 0x45), none}, 64, 0, 345, 0, 1, 6},
        {"B0F counts the nibble's value", {rowOf(0, 0, 0xB, 0x0F), none, none, none}, 64, 0, 15, 0, 1, 6},
        {"B1F", {rowOf(0, 0, 0xB, 0x1F), none, none, none}, 64, 0, 25, 0, 1, 6},
        {"0 with lo 0 does nothing", {rowOf(0, 0, 0x0, 0x50), none, none, none}, 64, 0, 0, 0, 0, 6},
        {"0 with lo above 9 does nothing", {rowOf(0, 0, 0x0, 0x0A), none, none, none}, 64, 0, 0, 0, 0, 6},
        {"0 alone sets the digit without a jump", {rowOf(0, 0, 0x0, 0x07), none, none, none}, 64, 0, 7, 0, 0, 6},
        {"D16 with 64 rows", {rowOf(0, 0, 0xD, 0x16), none, none, none}, 64, 2, 3, 16, 1, 6},
        {"D16 with 16 rows breaks to row 0", {rowOf(0, 0, 0xD, 0x16), none, none, none}, 16, 2, 3, 0, 1, 6},
        {"D16 with 17 rows", {rowOf(0, 0, 0xD, 0x16), none, none, none}, 17, 0, 1, 16, 1, 6},
        {"D then B multiplies D's target", {rowOf(0, 0, 0xD, 0x00), rowOf(0, 0, 0xB, 0x05), none, none}, 64, 1, 205, 0, 1, 6},
        {"B then D: D wins", {none, rowOf(0, 0, 0xB, 0x05), none, rowOf(0, 0, 0xD, 0x03)}, 64, 0, 1, 3, 1, 6},
        {"F00", {rowOf(0, 0, 0xF, 0x00), none, none, none}, 64, 0, 0, 0, 0, 0},
        {"F20", {none, none, rowOf(0, 0, 0xF, 0x20), none}, 64, 0, 0, 0, 0, 32},
        {"later F wins", {rowOf(0, 0, 0xF, 0x03), none, none, rowOf(0, 0, 0xF, 0x09)}, 64, 0, 0, 0, 0, 9},
    };
    for (const SongControlCase& c : cases) {
        Song song;
        song.trackLength = c.trackLength;
        // Three identical positions put voices 0..3 on tracks 1..4 and let a case start at
        // position 2; the expected jump to 3 from there shows the target is stored without being
        // checked against the position count.
        song.positions.assign(3, positionOf(1, 2, 3, 4));
        // Track 0 stays empty; tracks 1..4 each hold the case's single row, which is the one
        // processed because startSong leaves the row at 0.
        song.tracks = {{}, {c.rows[0]}, {c.rows[1]}, {c.rows[2]}, {c.rows[3]}};
        auto replayer = startSong(song);
        Replayer& r = *replayer;
        // Set after startSong, since starting the song puts the position back to 0.
        r.position = c.position;
        // Voices run in order 0..3 over shared song state, which is what "later F wins" and "B
        // then D: D wins" depend on.
        for (int v = 0; v < 4; ++v) processRow(r, v);
        EXPECT_EQ(r.jumpPosition, c.jumpPosition) << c.name;
        EXPECT_EQ(r.jumpRow, c.jumpRow) << c.name;
        EXPECT_EQ(r.patternBreak, c.patternBreak) << c.name;
        EXPECT_EQ(r.tempo, c.tempo) << c.name;
    }
}

TEST(RowProcessing, HundredsDigitFromAnEarlierRowStillCounts) {
    // Command 0 on row 0 leaves 2 in jumpPosition, row 1 is empty and does not clear it, and row
    // 2's B05 then makes 2 × 100 + 5.
    Song song = songOfRows({rowOf(0, 0, 0x0, 0x02), rowOf(0), rowOf(0, 0, 0xB, 0x05)});
    auto replayer = startSong(song);
    for (int32_t row = 0; row < 3; ++row) {
        // processRow reads the row the replayer stands on, so each row is selected by hand instead
        // of by playing ticks.
        replayer->row = row;
        processRow(*replayer, 0);
    }
    EXPECT_EQ(replayer->jumpPosition, 205);
}

// Voice 0's F03 lowers the tempo to 3 before voices 1 and 2 are processed, so their EC4 and ED2
// are judged against 3 rather than the start tempo 6.
TEST(RowProcessing, TempoFromAnEarlierVoiceGovernsNoteCutAndDelay) {
    Song song;
    song.positions = {positionOf(1, 2, 3)};
    song.tracks = {{}, {rowOf(0, 0, 0xF, 0x03)}, {rowOf(0, 0, 0xE, 0xC4)}, {rowOf(0, 0, 0xE, 0xD2)}};
    auto replayer = startSong(song);
    for (int v = 0; v < 4; ++v) processRow(*replayer, v);
    EXPECT_EQ(replayer->voices[1].noteCutActive, 0);  // 4 is not below the new tempo 3
    // 2 is below the tempo 3, so the delay is armed and waits two ticks.
    EXPECT_EQ(replayer->voices[2].noteDelayActive, 1);
    EXPECT_EQ(replayer->voices[2].noteDelayWait, 2);
}

// ---- One voice's row: commands, E sub-commands and the note. ----

struct VoiceRowCase {
    const char* name;
    // Song revision; command 4 acts only from revision 1, and revision 0 treats the row as a plain
    // note.
    int32_t revision;
    // Tempo forced before the row; EC and ED compare their waits against it.
    int32_t tempo;
    // Fields written into voice 0 after the start, which clears every voice.
    std::vector<VoiceField> setup;
    TrackRow row;
    std::vector<VoiceField> expected;
};

// Each case runs one row on voice 0. Slide speeds come straight from the parameter: 1 with 0x10
// gives -16, 2 gives +16. A 3 or 5 with a note sets slideTarget to the period offset from the
// playing note to the new one without taking the note: from note 25 (period 856) to 27 it is -94.
// C up to 0x40 sets noteVolume, CA0..CE0 set trackVolume to the parameter minus 0xA0, and 9 shifts
// its parameter right by five minus waveLength, so 0x20 at length 2 gives 4.
TEST(RowProcessing, VoiceCommands) {
    const std::vector<VoiceRowCase> cases = {
        {"1 slides up", 1, 6, {}, rowOf(30, 0, 0x1, 0x10),
         {{&V::slideSpeed, -16}, {&V::slideToTarget, 0}, {&V::slideActive, 1}, {&V::rowNote, 30}, {&V::periodChanged, 1}}},
        {"2 slides down", 1, 6, {{&V::slideToTarget, 1}}, rowOf(0, 0, 0x2, 0x10),
         {{&V::slideSpeed, 16}, {&V::slideToTarget, 0}, {&V::slideActive, 1}, {&V::periodChanged, 0}}},
        {"3 aims at the note's period, speed 0 keeps the old speed", 1, 6,
         {{&V::rowNote, 25}, {&V::slideSpeed, 7}}, rowOf(27, 0, 0x3, 0x00),
         {{&V::slideSpeed, 7}, {&V::slideTarget, -94}, {&V::slideActive, 1}, {&V::slideToTarget, 1},
          {&V::rowNote, 25}, {&V::periodChanged, 0}}},
        {"3 without a note keeps the target", 1, 6, {{&V::rowNote, 25}, {&V::slideTarget, 33}},
         rowOf(0, 0, 0x3, 0x20),
         {{&V::slideSpeed, 32}, {&V::slideTarget, 33}, {&V::slideActive, 1}, {&V::slideToTarget, 1}}},
        {"3 to the period already playing keeps the target", 1, 6,
         {{&V::rowNote, 25}, {&V::slidePeriod, -94}, {&V::slideTarget, 5}}, rowOf(27, 0, 0x3, 0x01),
         {{&V::slideTarget, 5}, {&V::slidePeriod, -94}, {&V::slideSpeed, 1}}},
        {"5 is a portamento with a volume slide", 1, 6, {{&V::rowNote, 25}}, rowOf(27, 0, 0x5, 0x34),
         {{&V::volumeSlideUp, 3}, {&V::volumeSlideDown, 4}, {&V::slideSpeed, 0x34}, {&V::slideTarget, -94},
          {&V::slideActive, 1}, {&V::slideToTarget, 1}, {&V::rowNote, 25}}},
        {"A slides the volume and ends the row slide", 1, 6, {{&V::slideActive, 1}}, rowOf(0, 0, 0xA, 0x34),
         {{&V::volumeSlideUp, 3}, {&V::volumeSlideDown, 4}, {&V::slideActive, 0}}},
        {"any row clears the volume slide", 1, 6, {{&V::volumeSlideUp, 5}, {&V::volumeSlideDown, 6}}, rowOf(0),
         {{&V::volumeSlideUp, 0}, {&V::volumeSlideDown, 0}}},
        {"C40", 1, 6, {{&V::noteVolume, 10}}, rowOf(0, 0, 0xC, 0x40), {{&V::noteVolume, 64}, {&V::trackVolume, 64}}},
        {"C45 does nothing", 1, 6, {{&V::noteVolume, 10}, {&V::trackVolume, 10}}, rowOf(0, 0, 0xC, 0x45),
         {{&V::noteVolume, 10}, {&V::trackVolume, 10}}},
        {"C95 does nothing", 1, 6, {{&V::noteVolume, 10}, {&V::trackVolume, 10}}, rowOf(0, 0, 0xC, 0x95),
         {{&V::noteVolume, 10}, {&V::trackVolume, 10}}},
        {"CA0", 1, 6, {}, rowOf(0, 0, 0xC, 0xA0), {{&V::trackVolume, 0}}},
        {"CE0", 1, 6, {{&V::trackVolume, 10}}, rowOf(0, 0, 0xC, 0xE0), {{&V::trackVolume, 64}}},
        {"CF0 does nothing", 1, 6, {{&V::noteVolume, 10}, {&V::trackVolume, 10}}, rowOf(0, 0, 0xC, 0xF0),
         {{&V::noteVolume, 10}, {&V::trackVolume, 10}}},
        {"E1 replaces the slide offset", 1, 6, {{&V::slidePeriod, -40}}, rowOf(0, 0, 0xE, 0x13),
         {{&V::slidePeriod, -3}, {&V::periodChanged, 1}}},
        {"E2 replaces the slide offset", 1, 6, {{&V::slidePeriod, -40}}, rowOf(0, 0, 0xE, 0x25),
         {{&V::slidePeriod, 5}, {&V::periodChanged, 1}}},
        {"E4", 1, 6, {{&V::vibratoDepth, 9}}, rowOf(0, 0, 0xE, 0x43), {{&V::vibratoDepth, 3}}},
        {"EA stops at 64", 1, 6, {{&V::noteVolume, 62}}, rowOf(0, 0, 0xE, 0xA5), {{&V::noteVolume, 64}}},
        {"EA", 1, 6, {{&V::noteVolume, 10}}, rowOf(0, 0, 0xE, 0xA5), {{&V::noteVolume, 15}}},
        {"EB stops at 0", 1, 6, {{&V::noteVolume, 3}}, rowOf(0, 0, 0xE, 0xB5), {{&V::noteVolume, 0}}},
        {"EB", 1, 6, {{&V::noteVolume, 10}}, rowOf(0, 0, 0xE, 0xB5), {{&V::noteVolume, 5}}},
        {"EC3 arms a silencing cut", 1, 6, {{&V::hardCutRelease, 1}}, rowOf(0, 0, 0xE, 0xC3),
         {{&V::noteCutWait, 3}, {&V::noteCutActive, 1}, {&V::hardCutRelease, 0}}},
        {"EC6 at tempo 6 does nothing", 1, 6, {{&V::hardCutRelease, 1}, {&V::noteCutWait, 9}}, rowOf(0, 0, 0xE, 0xC6),
         {{&V::noteCutWait, 9}, {&V::noteCutActive, 0}, {&V::hardCutRelease, 1}}},
        {"EC0 stores 0 and arms nothing", 1, 6, {{&V::hardCutRelease, 1}, {&V::noteCutWait, 9}}, rowOf(0, 0, 0xE, 0xC0),
         {{&V::noteCutWait, 0}, {&V::noteCutActive, 0}, {&V::hardCutRelease, 1}}},
        {"ED2 holds the row back", 1, 6, {{&V::rowNote, 25}}, rowOf(30, 1, 0xE, 0xD2),
         {{&V::noteDelayWait, 2}, {&V::noteDelayActive, 1}, {&V::rowNote, 25}, {&V::periodChanged, 0},
          {&V::subVolume, 0}}},
        {"ED second call carries the row out", 1, 6, {{&V::rowNote, 25}, {&V::noteDelayActive, 1}},
         rowOf(30, 1, 0xE, 0xD2),
         {{&V::noteDelayActive, 0}, {&V::noteDelayWait, 0}, {&V::rowNote, 30}, {&V::periodChanged, 1}, {&V::subVolume, 64}}},
        {"ED0 plays at once", 1, 6, {{&V::rowNote, 25}}, rowOf(30, 0, 0xE, 0xD0),
         {{&V::noteDelayActive, 0}, {&V::noteDelayWait, 0}, {&V::rowNote, 30}}},
        {"ED6 at tempo 6 plays at once", 1, 6, {{&V::rowNote, 25}, {&V::noteDelayWait, 9}}, rowOf(30, 0, 0xE, 0xD6),
         {{&V::noteDelayActive, 0}, {&V::noteDelayWait, 9}, {&V::rowNote, 30}}},
        {"E with another sub-command only takes the note", 1, 6, {{&V::noteVolume, 10}}, rowOf(30, 0, 0xE, 0x35),
         {{&V::noteVolume, 10}, {&V::rowNote, 30}}},
        {"4 in revision 0 only takes the note", 0, 6, {{&V::filterPosition, 32}}, rowOf(30, 0, 0x4, 0x20),
         {{&V::filterOverride, 0}, {&V::filterPosition, 32}, {&V::rowNote, 30}, {&V::periodChanged, 1}}},
        {"4 below 0x40 leaves an override", 1, 6, {{&V::filterPosition, 32}}, rowOf(30, 0, 0x4, 0x20),
         {{&V::filterOverride, 32}, {&V::filterPosition, 32}, {&V::rowNote, 30}}},
        {"4 from 0x40 sets the filter position", 1, 6, {{&V::filterPosition, 32}}, rowOf(0, 0, 0x4, 0x50),
         {{&V::filterOverride, 0}, {&V::filterPosition, 16}}},
        {"9 sets the square position", 1, 6, {{&V::waveLength, 2}}, rowOf(30, 0, 0x9, 0x20),
         {{&V::squarePosition, 4}, {&V::squareRebuild, 1}, {&V::squareHold, 1}, {&V::rowNote, 30}}},
        {"9 with 128-sample waves", 1, 6, {{&V::waveLength, 5}}, rowOf(0, 0, 0x9, 0x27), {{&V::squarePosition, 39}}},
        {"6 only takes the note", 1, 6, {}, rowOf(30, 0, 0x6, 0x12), {{&V::rowNote, 30}, {&V::periodChanged, 1}}},
        {"7 only takes the note", 1, 6, {}, rowOf(31, 0, 0x7, 0x12), {{&V::rowNote, 31}, {&V::periodChanged, 1}}},
        {"8 only takes the note", 1, 6, {}, rowOf(32, 0, 0x8, 0x12), {{&V::rowNote, 32}, {&V::periodChanged, 1}}},
        {"F takes the note too", 1, 6, {}, rowOf(33, 0, 0xF, 0x04), {{&V::rowNote, 33}, {&V::periodChanged, 1}}},
    };
    for (const VoiceRowCase& c : cases) {
        Song song = songOfRows({c.row});
        // Revision goes on the song before startSong builds the module from it.
        song.revision = c.revision;
        auto replayer = startSong(song);
        Replayer& r = *replayer;
        // Overrides the start tempo, since EC and ED compare their waits against it.
        r.tempo = c.tempo;
        // Setup comes after the start, which would otherwise clear it.
        setFields(r.voices[0], c.setup);
        processRow(r, 0);
        expectFields(r.voices[0], c.expected, c.name);
    }
}

// The track sits on voice 2 through position (0, 0, 1), yet C50..C90 set the track volume of all
// four voices to the parameter minus 0x50: 0x50 gives 0, 0x70 gives 32, 0x90 gives 64.
TEST(RowProcessing, VolumeCommandC50ToC90SetsAllFourTrackVolumes) {
    for (const auto& [parameter, volume] : {std::pair<int32_t, int32_t>{0x50, 0}, {0x90, 64}, {0x70, 32}}) {
        Song song;
        song.positions = {positionOf(0, 0, 1)};
        song.tracks = {{}, {rowOf(0, 0, 0xC, parameter)}};
        auto replayer = startSong(song);
        // A value none of the cases yields, so a voice the command skipped would fail.
        for (VoiceState& voice : replayer->voices) voice.trackVolume = 7;
        processRow(*replayer, 2);
        for (int v = 0; v < 4; ++v) EXPECT_EQ(replayer->voices[v].trackVolume, volume) << "C" << std::hex << parameter;
    }
}

// ---- The instrument start. ----

SongInstrument richInstrument() {
    // Every value differs from the plain instrument's, so each field a voice shows can be traced
    // back to its source; lower above upper in both the square and the filter limits shows that
    // only the square pair is reordered by the start.
    SongInstrument instrument;
    instrument.volume = 50;
    instrument.waveLength = 5;
    instrument.envelope = Envelope{3, 64, 4, 32, 10, 5, 8};
    instrument.filterLower = 40;
    instrument.filterUpper = 10;
    instrument.filterSpeed = 77;
    instrument.squareLower = 40;
    instrument.squareUpper = 10;
    instrument.squareSpeed = 3;
    instrument.vibratoDelay = 9;
    instrument.vibratoDepth = 7;
    instrument.vibratoSpeed = 11;
    instrument.hardCutRelease = 1;
    instrument.hardCutTicks = 3;
    instrument.sequenceSpeed = 4;
    instrument.steps = {stepOf(1, 1), stepOf(2, 1)};
    return instrument;
}

TEST(RowProcessing, InstrumentStartLoadsTheInstrumentAndKeepsTheRest) {
    auto replayer = startSong(songOfRows({rowOf(0, 1)}, {richInstrument()}));
    Replayer& r = *replayer;
    VoiceState& voice = r.voices[0];
    // Setup values differ from what the start writes, so the expectations can tell the fields the
    // start sets from those it leaves.
    setFields(voice, {{&V::rowNote, 25}, {&V::sequenceNote, 3}, {&V::fixedNote, 1}, {&V::waveform, 2},
                      {&V::waveChanged, 1}, {&V::squarePosition, 7}, {&V::squareDirection, -1},
                      {&V::squareModInit, 1}, {&V::filterDirection, -1}, {&V::filterModInit, 1},
                      {&V::seqSlidePeriod, 12}, {&V::seqSlideSpeed, 2}, {&V::seqSlideActive, 1},
                      {&V::trackVolume, 20}, {&V::noteCutActive, 1}, {&V::noteCutWait, 2},
                      {&V::slideToTarget, 1}, {&V::slidePeriod, -50}, {&V::slideTarget, 4}, {&V::slideSpeed, 9},
                      {&V::envelopeVolume, 999}, {&V::subVolume, 3}, {&V::vibratoOffset, 5},
                      {&V::vibratoPosition, 17}, {&V::squareModActive, 1}, {&V::squareHold, 1},
                      {&V::squareEnteringRange, 1}, {&V::squareModWait, 5}, {&V::filterModActive, 1},
                      {&V::filterModWait, 5}, {&V::filterOverride, 12}, {&V::filterEnteringRange, 1},
                      {&V::filterPosition, 50}, {&V::sequencePosition, 9}, {&V::sequenceWait, 9}});
    processRow(r, 0);

    // Row instrument 1 selects module.instruments[1], and the voice keeps pointers into the module
    // to that instrument and its sequence.
    const Instrument* instrument = &r.module.instruments[1];
    EXPECT_EQ(voice.instrument, instrument);
    EXPECT_EQ(voice.sequence, &instrument->sequence);
    // attackTicks 3 comes from the envelope's first value and noteVolume from the instrument
    // volume 50, while filterPosition is put at 32 whatever the voice held; the filter limits 40
    // and 10 are copied as given, but the square limits arrive swapped as 10 and 40. With no note
    // in the row, slideActive and periodChanged stay 0.
    expectFields(voice,
                 {// set by the start
                  {&V::subVolume, 64}, {&V::slideTarget, 0}, {&V::slidePeriod, 0}, {&V::slideSpeed, 0},
                  {&V::envelopeVolume, 0}, {&V::attackTicks, 3}, {&V::waveLength, 5}, {&V::noteVolume, 50},
                  {&V::vibratoPosition, 0}, {&V::vibratoDelay, 9}, {&V::vibratoDepth, 7}, {&V::vibratoSpeed, 11},
                  {&V::vibratoOffset, 0}, {&V::hardCutRelease, 1}, {&V::hardCutTicks, 3},
                  {&V::squareEnteringRange, 0}, {&V::squareHold, 0}, {&V::squareModActive, 0},
                  {&V::squareModWait, 0}, {&V::squareLower, 10}, {&V::squareUpper, 40},
                  {&V::filterModActive, 0}, {&V::filterModWait, 0}, {&V::filterOverride, 0},
                  {&V::filterEnteringRange, 0}, {&V::filterSpeed, 77}, {&V::filterUpper, 10},
                  {&V::filterLower, 40}, {&V::filterPosition, 32}, {&V::sequencePosition, 0},
                  {&V::sequenceWait, 0}, {&V::sequenceSpeed, 4},
                  // left alone: the note, the waveform, the sequence slide, the cut, ...
                  {&V::rowNote, 25}, {&V::sequenceNote, 3}, {&V::fixedNote, 1}, {&V::waveform, 2},
                  {&V::waveChanged, 1}, {&V::squarePosition, 7}, {&V::squareDirection, -1},
                  {&V::squareModInit, 1}, {&V::filterDirection, -1}, {&V::filterModInit, 1},
                  {&V::seqSlidePeriod, 12}, {&V::seqSlideSpeed, 2}, {&V::seqSlideActive, 1},
                  {&V::trackVolume, 20}, {&V::noteCutActive, 1}, {&V::noteCutWait, 2}, {&V::slideToTarget, 1},
                  {&V::slideActive, 0}, {&V::periodChanged, 0}},
                 "instrument start");
}

// Each limit is shifted right by five minus waveLength and the smaller one goes into squareLower:
// 40 and 10 at length 2 become 5 and 1, stored as 1 and 5; at length 0, 255 becomes 7, and 31 and
// 32 become 0 and 1.
TEST(RowProcessing, SquareLimitsAreShiftedToTheWaveLengthAndOrdered) {
    struct Case {
        int32_t lower, upper, waveLength, expectedLower, expectedUpper;
    };
    const Case cases[] = {{40, 10, 5, 10, 40}, {40, 10, 2, 1, 5}, {10, 40, 2, 1, 5}, {255, 255, 0, 7, 7}, {31, 32, 0, 0, 1}};
    for (const Case& c : cases) {
        SongInstrument instrument = plainInstrument();
        instrument.squareLower = c.lower;
        instrument.squareUpper = c.upper;
        instrument.waveLength = c.waveLength;
        auto replayer = startSong(songOfRows({rowOf(0, 1)}, {instrument}));
        processRow(*replayer, 0);
        EXPECT_EQ(replayer->voices[0].squareLower, c.expectedLower) << c.lower << "/" << c.upper << " w" << c.waveLength;
        EXPECT_EQ(replayer->voices[0].squareUpper, c.expectedUpper) << c.lower << "/" << c.upper << " w" << c.waveLength;
    }
}

// The row's command is applied after the instrument start, so it overrides what the start loaded:
// C20 gives noteVolume 32 over the instrument's 50, E42 a vibrato depth of 2 over 7, and 445 a
// filter position of 5 over the start's 32.
TEST(RowProcessing, RowCommandWinsOverTheInstrumentItStarts) {
    SongInstrument instrument = richInstrument();
    struct Case {
        const char* name;
        TrackRow row;
        std::vector<VoiceField> setup;
        std::vector<VoiceField> expected;
    };
    const std::vector<Case> cases = {
        // The start clears the slide first: the target counts from the unslid note, and a
        // parameter of 0 leaves the speed at the start's 0.
        {"3 after the start", rowOf(27, 1, 0x3, 0x00), {{&V::rowNote, 25}, {&V::slidePeriod, -50}, {&V::slideSpeed, 9}},
         {{&V::slidePeriod, 0}, {&V::slideSpeed, 0}, {&V::slideTarget, -94}, {&V::rowNote, 25}}},
        {"C over the volume", rowOf(30, 1, 0xC, 0x20), {}, {{&V::noteVolume, 32}}},
        {"E4 over the vibrato depth", rowOf(30, 1, 0xE, 0x42), {}, {{&V::vibratoDepth, 2}}},
        {"4 over the filter position", rowOf(30, 1, 0x4, 0x45), {}, {{&V::filterPosition, 5}}},
        {"EC keeps the instrument's release flag", rowOf(30, 1, 0xE, 0xC3), {},
         {{&V::hardCutRelease, 1}, {&V::noteCutActive, 1}, {&V::noteCutWait, 3}}},
        {"no note restarts on the previous note", rowOf(0, 1), {{&V::rowNote, 25}},
         {{&V::rowNote, 25}, {&V::periodChanged, 0}, {&V::sequencePosition, 0}, {&V::envelopeVolume, 0}}},
    };
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({c.row}, {instrument}));
        // Setup goes in after startSong, so that processRow, not the song start, is what must
        // change it.
        setFields(replayer->voices[0], c.setup);
        processRow(*replayer, 0);
        expectFields(replayer->voices[0], c.expected, c.name);
    }
}

// Each phase's step is the change from the previous level to the phase's level, times 256, divided
// by the phase's ticks and truncated toward zero; a phase of zero ticks gets step 0. Attack rises
// from 0: 64 × 256 / 3 = 5461; decay then goes (32 − 64) × 256 / 4 = −2048. The tick counts are
// copied unchanged.
TEST(RowProcessing, PrepareEnvelopeStepsTruncateAndSkipEmptyPhases) {
    struct Case {
        Envelope envelope;
        int32_t attackStep, decayStep, releaseStep;
    };
    // The last case shows the extremes of the 0..255 levels: 255 × 256 over a single tick gives
    // 65280 for both attack and release.
    const Case cases[] = {
        {{3, 64, 4, 32, 0, 0, 0}, 5461, -2048, 0},
        {{0, 64, 2, 32, 0, 3, 0}, 0, -4096, -2730},       // -8192 / 3 truncates toward zero
        {{7, 1, 0, 50, 1, 255, 0}, 36, 0, -50},
        {{1, 255, 255, 0, 0, 1, 255}, 65280, -256, 65280},
    };
    for (const Case& c : cases) {
        // prepareEnvelope is given no Replayer; the envelope reaches it through the voice's
        // instrument pointer.
        Instrument instrument{};
        instrument.envelope = c.envelope;
        VoiceState voice{};
        voice.instrument = &instrument;
        prepareEnvelope(voice);
        EXPECT_EQ(voice.attackTicks, c.envelope.attackTicks);
        EXPECT_EQ(voice.decayTicks, c.envelope.decayTicks);
        EXPECT_EQ(voice.sustainTicks, c.envelope.sustainTicks);
        EXPECT_EQ(voice.releaseTicks, c.envelope.releaseTicks);
        EXPECT_EQ(voice.attackStep, c.attackStep);
        EXPECT_EQ(voice.decayStep, c.decayStep);
        EXPECT_EQ(voice.releaseStep, c.releaseStep);
    }
}

}  // namespace
}  // namespace zirpel::test
