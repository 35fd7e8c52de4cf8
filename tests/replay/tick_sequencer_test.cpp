// The tick sequencer: when rows are processed, how rows and positions advance, jumps,
// breaks, the wrap to the restart position, tempo changes and tempo 0.
#include <gtest/gtest.h>

#include <utility>

#include "replay_fixture.h"

namespace zirpel::test {
namespace {

using V = VoiceState;
using Place = std::pair<int32_t, int32_t>;  // position, row
using Places = std::vector<Place>;

// Records (position, row) after each tick. The sequencer has already moved to the next row once
// the current row's last tick is played.
Places placesPerTick(Replayer& r, int32_t ticks) {
    Places places;
    for (int32_t i = 0; i < ticks; ++i) {
        playTick(r);
        places.emplace_back(r.position, r.row);
    }
    return places;
}

// `positions` positions; position p gives voice 0 track p + 1 and voices 1..3 track
// 10 + v (rows for voices 1..3 go there). Position 0's voice-0 rows are `rows0`.
Song sequencerSong(int32_t positions, int32_t trackLength, int32_t restart, std::vector<TrackRow> rows0,
                   std::vector<TrackRow> voice1 = {}, std::vector<TrackRow> voice3 = {}) {
    // Fourteen tracks so indices up to 13 exist; track 12 for voice 2 stays empty, and position p
    // points voice 0 at track p + 1, so only position 0 carries rows0 and later positions give
    // voice 0 empty tracks.
    Song song;
    song.trackLength = trackLength;
    song.restartPosition = restart;
    song.tracks.resize(14);
    for (int32_t p = 0; p < positions; ++p) song.positions.push_back(positionOf(p + 1, 11, 12, 13));
    song.tracks[1] = std::move(rows0);
    song.tracks[11] = std::move(voice1);
    song.tracks[13] = std::move(voice3);
    song.instruments = {plainInstrument()};
    return song;
}

// Row 0 plays note 25 with C20, so note volume is 32, and position 0 transposes voice 0 by 5, so
// the period is read at 25 + 5 = 30. After the first tick at tempo 6, five ticks of the row
// remain, and nextTrackIndex already holds position 1's tracks.
TEST(TickSequencer, FirstTickLoadsPositionZeroAndProcessesRowZero) {
    Song song = sequencerSong(3, 64, 0, {rowOf(25, 1, 0xC, 0x20)});
    song.positions[0] = positionOf(1, 11, 12, 13, 5, -3, 0, 7);
    song.positions[1] = positionOf(2, 4, 6, 8);
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    playTick(r);
    EXPECT_EQ(r.rowTicksLeft, 5);
    EXPECT_EQ(r.fetchPosition, 0);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.row, 0);
    const int32_t tracks[4] = {1, 11, 12, 13}, transposes[4] = {5, -3, 0, 7}, next[4] = {2, 4, 6, 8};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(r.voices[v].trackIndex, tracks[v]) << "voice " << v;
        EXPECT_EQ(r.voices[v].trackTranspose, transposes[v]) << "voice " << v;
        EXPECT_EQ(r.voices[v].nextTrackIndex, next[v]) << "voice " << v;
    }
    EXPECT_EQ(r.voices[0].rowNote, 25);
    EXPECT_EQ(r.voices[0].noteVolume, 32);
    EXPECT_EQ(r.voices[0].mixPeriod, periodTable[30]);  // transpose 5
    EXPECT_EQ(r.voices[0].mixVolume, 32);
}

// At the start tempo 6, ticks 0..5 play row 0, ticks 6..11 play row 1 and tick 12 plays row 2.
TEST(TickSequencer, RowsAreProcessedEveryTempoTicks) {
    auto replayer = startSong(sequencerSong(1, 64, 0, {rowOf(10), rowOf(11), rowOf(12)}));
    Replayer& r = *replayer;
    std::vector<int32_t> notes;
    for (int t = 0; t < 13; ++t) {
        playTick(r);
        notes.push_back(r.voices[0].rowNote);
    }
    EXPECT_EQ(notes, (std::vector<int32_t>{10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12}));
}

struct TimelineCase {
    const char* name;
    Song song;
    Places expected;
};

TEST(TickSequencer, PositionAndRowTimelines) {
    // tempo1 sets tempo 1 from the row that carries it onward, so each later tick moves one row
    // and the place after a tick is already the next row, as in (0, 1) after the first tick.
    const TrackRow tempo1 = rowOf(0, 0, 0xF, 1);
    // With F03, row 0 keeps tempo 6 for ticks 0..5, then rows 1 and 2 get three ticks each,
    // placing (0, 2) after tick 8 and (0, 3) after tick 11. With voice 1's F02, row 0 lasts two
    // ticks before D03 sends play to row 3 of position 1. With restart 1, B01 reaches position 1,
    // the last one, whose D05 on row 2 leads to the restart position 1 at row 5. When B05 and D02
    // share a row, the place after it is D's (1, 2).
    const TimelineCase cases[] = {
        {"wrap to restart position 2", sequencerSong(3, 2, 2, {tempo1}),
         {{0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 0}, {2, 1}, {2, 0}}},
        {"wrap to restart position 0", sequencerSong(3, 2, 0, {tempo1}),
         {{0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}, {1, 0}}},
        {"one position starts over", sequencerSong(1, 3, 0, {tempo1}), {{0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 0}}},
        {"F03 shortens its own row and the rows after it",
         sequencerSong(1, 64, 0, {rowOf(0), rowOf(0, 0, 0xF, 3)}),
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}, {0, 2}, {0, 2}, {0, 3}}},
        {"D plays its row out, then breaks", sequencerSong(2, 8, 0, {rowOf(0, 0, 0xD, 0x03)}, {rowOf(0, 0, 0xF, 2)}),
         {{0, 0}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {1, 5}}},
        {"D on the last position goes to the restart position",
         sequencerSong(2, 8, 1, {tempo1, rowOf(0, 0, 0xB, 0x01)}, {}, {rowOf(0), rowOf(0), rowOf(0, 0, 0xD, 0x05)}),
         {{0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 5}, {1, 6}}},
        {"B in voice 1, D in voice 3: D wins", sequencerSong(6, 8, 0, {tempo1}, {rowOf(0, 0, 0xB, 0x05)}, {rowOf(0, 0, 0xD, 0x02)}),
         {{1, 2}, {1, 3}}},
        {"B to the position count wraps", sequencerSong(3, 8, 1, {rowOf(0, 0, 0xB, 0x03)}, {tempo1}), {{1, 0}, {1, 1}}},
        {"0 in an earlier row and B make a jump beyond the end, which wraps",
         sequencerSong(3, 8, 2, {rowOf(0, 0, 0x0, 0x01), rowOf(0, 0, 0xB, 0x02)}, {tempo1}), {{0, 1}, {2, 0}, {2, 1}}},
    };
    // A fresh replayer per case; the tick count is the length of the expected timeline.
    for (const TimelineCase& c : cases) {
        auto replayer = startSong(c.song);
        EXPECT_EQ(placesPerTick(*replayer, static_cast<int32_t>(c.expected.size())), c.expected) << c.name;
    }
}

TEST(TickSequencer, TrackAssignmentIsReloadedOnEachNewPosition) {
    // Transposes 0, 12, 24 on positions 0..2, restart at 2: after the last position the
    // song goes on at 2, but the look-ahead track still comes from position 0.
    Song song = sequencerSong(3, 2, 2, {rowOf(25, 1, 0xF, 1), rowOf(0)});
    song.positions[1].transpose[0] = 12;
    song.positions[2].transpose[0] = 24;
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    std::vector<int32_t> transposes, nextTracks;
    for (int t = 0; t < 8; ++t) {
        playTick(r);
        transposes.push_back(r.voices[0].trackTranspose);
        nextTracks.push_back(r.voices[0].nextTrackIndex);
    }
    // Row 0 sets tempo 1, so each position lasts two ticks; after the wrap play stays on position
    // 2, so the transpose stays 24 while the look-ahead takes position 0's track 1.
    EXPECT_EQ(transposes, (std::vector<int32_t>{0, 0, 12, 12, 24, 24, 24, 24}));
    EXPECT_EQ(nextTracks, (std::vector<int32_t>{2, 2, 3, 3, 1, 1, 1, 1}));
    // A new transpose without a new note changes outputPeriod but flags no period change.
    EXPECT_EQ(r.voices[0].outputPeriod, periodTable[25 + 24]);
    EXPECT_EQ(r.voices[0].mixPeriod, periodTable[25]);
}

TEST(TickSequencer, TempoZeroRepeatsTheRowForeverAndNeverJumps) {
    // Voice 0 raises its volume by 1 on every processing of the row; voice 1 stops the
    // tempo; voice 3 asks for a jump that never comes.
    auto replayer = startSong(sequencerSong(2, 8, 0, {rowOf(25, 0, 0xE, 0xA1)}, {rowOf(0, 0, 0xF, 0x00)},
                                            {rowOf(0, 0, 0xB, 0x01)}));
    Replayer& r = *replayer;
    std::vector<int32_t> volumes;
    // With tempo 0, rowTicksLeft stays 0 and the row is processed again on every tick, so EA1 adds
    // 1 each time. After 300 ticks noteVolume is clamped at 64, and patternBreak stays set because
    // the jump is never carried out.
    for (int t = 0; t < 300; ++t) {
        playTick(r);
        ASSERT_EQ(r.position, 0) << "tick " << t;
        ASSERT_EQ(r.row, 0) << "tick " << t;
        ASSERT_EQ(r.rowTicksLeft, 0) << "tick " << t;
        if (t < 5) volumes.push_back(r.voices[0].noteVolume);
    }
    EXPECT_EQ(volumes, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.voices[0].noteVolume, 64);
    EXPECT_EQ(r.tempo, 0);
    EXPECT_EQ(r.patternBreak, 1);
}

}  // namespace
}  // namespace zirpel::test
