// The terminal status area as text: where song time falls in the passes, the clock, the
// volume steps of the + and - keys, and the layouts, which must fit any terminal size
// without a line that could wrap (a wrapped line would break the redraw in place).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/status_view.h"

namespace zirpel {
namespace {

// Every case shares 12 positions of 64 rows at 50 ticks a second; only the two pass lengths vary,
// and zero means that length is not known.
SongFacts facts(int64_t firstPass, int64_t loop) {
    SongFacts f;
    f.title = "Zirpel Theme";
    f.positionCount = 12;
    f.trackLength = 64;
    f.ticksPerSecond = 50;
    f.firstPassTicks = firstPass;
    f.loopTicks = loop;
    return f;
}

// Worked case: 5000 ticks with a first pass of 1000 and a loop of 600 are 4000 past the first
// pass, which is 6 whole loops and 400 ticks more, so pass 2 + 6 = 8 at 400. With a loop of 0,
// every tick after the first pass stays in pass 2.
TEST(StatusView, PassPositionCountsTheFirstPassThenTheLoopFromTheRestart) {
    struct Case {
        int64_t firstPass, loop, ticks;
        PassPosition expected;
    };
    const std::vector<Case> cases = {
        {1000, 600, 0, {1, 0, 1000}},     {1000, 600, 999, {1, 999, 1000}}, {1000, 600, 1000, {2, 0, 600}},
        {1000, 600, 1599, {2, 599, 600}}, {1000, 600, 1600, {3, 0, 600}},   {1000, 600, 5000, {8, 400, 600}},
        {0, 0, 300, {1, 300, 0}},         // length not known
        {1000, 0, 1500, {2, 500, 0}},     // later passes not known
    };
    for (const Case& c : cases) {
        // The trace names the failing case's three inputs, since one loop checks them all.
        SCOPED_TRACE(testing::Message() << c.firstPass << " " << c.loop << " " << c.ticks);
        const PassPosition p = passPositionOf(facts(c.firstPass, c.loop), c.ticks);
        EXPECT_EQ(p.pass, c.expected.pass);
        EXPECT_EQ(p.ticksIntoPass, c.expected.ticksIntoPass);
        EXPECT_EQ(p.passTicks, c.expected.passTicks);
    }
}

TEST(StatusView, ClockTruncatesToTheSecondAtTheSongsTickRate) {
    struct Case {
        int64_t ticks;
        int32_t ticksPerSecond;
        const char* text;
    };
    // Seconds are truncated, never rounded: 6150 ticks at 100 a second is 61.5 s and reads 1:01.
    // Minutes do not wrap into hours (720000 ticks at 200 is 60:00), and negative ticks show 0:00.
    for (const Case& c : {Case{0, 50, "0:00"}, Case{49, 50, "0:00"}, Case{50, 50, "0:01"}, Case{3050, 50, "1:01"},
                          Case{6150, 100, "1:01"}, Case{199, 200, "0:00"}, Case{200 * 3600, 200, "60:00"},
                          Case{-5, 50, "0:00"}}) {
        EXPECT_EQ(clockText(c.ticks, c.ticksPerSecond), c.text) << c.ticks << " at " << c.ticksPerSecond;
    }
}

TEST(StatusView, VolumeStepsOf16ThatTheOtherKeyUndoes) {
    struct Case {
        int32_t volume;
        bool up;
        int32_t next;
    };
    // A value off the ladder moves to the next multiple of 16 in the key's direction (100 down is
    // 96, up is 112). The ends clamp: 240 up is 255, 255 down is 240, and 15 down is 0.
    for (const Case& c : {Case{255, false, 240}, Case{240, false, 224}, Case{16, false, 0}, Case{15, false, 0},
                          Case{0, false, 0}, Case{100, false, 96}, Case{240, true, 255}, Case{255, true, 255},
                          Case{0, true, 16}, Case{100, true, 112}, Case{7, true, 16}}) {
        EXPECT_EQ(steppedVolume(c.volume, c.up), c.next) << c.volume << (c.up ? " up" : " down");
    }
    // On the ladder 0, 16, ..., 240, 255 each key moves one rung, so the other undoes it.
    std::vector<int32_t> ladder;
    for (int32_t volume = 0; volume <= 240; volume += 16) ladder.push_back(volume);
    ladder.push_back(255);
    // Both ends are skipped, because stepping past them clamps rather than moves a rung.
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (i + 1 < ladder.size()) {
            EXPECT_EQ(steppedVolume(ladder[i], true), ladder[i + 1]);
        }
        if (i > 0) {
            EXPECT_EQ(steppedVolume(ladder[i], false), ladder[i - 1]);
        }
    }
}

PlayerState someState() {
    PlayerState state;
    state.heard.buffer = 40;
    state.heard.ticks = 1500;  // 0:30, in the second pass below
    state.heard.position = 3;
    state.heard.row = 17;
    state.heard.levels[0] = 64;
    state.heard.levels[1] = 32;
    state.heard.levels[2] = 0;
    state.heard.levels[3] = 1;
    state.paused = true;
    state.outputVolume = 240;
    state.interpolate = true;
    return state;
}

// std::count gives a signed difference; the cast lets it be compared with string sizes.
size_t countOf(const std::string& text, char c) { return static_cast<size_t>(std::count(text.begin(), text.end(), c)); }

// The cells between the brackets of the first bar in `line`.
std::string barCells(const std::string& line) {
    // If there is no '[', open is npos, and the search for ']' from npos also gives npos, so a
    // line without a bar yields an empty string.
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return std::string();
    return line.substr(open + 1, close - open - 1);
}

TEST(StatusView, FullLayoutShowsEverythingWithBarsInProportion) {
    const SongFacts f = facts(1000, 600);
    // At 80x24 the full layout has nine lines: title, position, clock with progress bar, four
    // voice bars, state, and key help.
    const std::vector<std::string> lines = statusLines(f, someState(), 80, 24);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "  Zirpel Theme");
    EXPECT_EQ(lines[1], "  position 3/12   row 17/64   pass 2");
    // 1500 ticks: 500 into the second pass (of 600), at 50 ticks a second.
    EXPECT_EQ(lines[2].rfind("  0:10 / 0:12  [", 0), 0u) << lines[2];
    const std::string progress = barCells(lines[2]);
    ASSERT_GE(progress.size(), 40u);
    // The integer division truncates the count, e.g. a 40-cell bar holds 500 * 40 / 600 = 33 '='
    // cells.
    EXPECT_EQ(countOf(progress, '='), 500 * progress.size() / 600);  // 500 of the loop's 600 ticks
    EXPECT_EQ(countOf(progress, '=') + countOf(progress, '-'), progress.size());

    const size_t cells[] = {64, 32, 0, 1};  // a quiet voice still shows
    for (int v = 0; v < 4; ++v) {
        const std::string& line = lines[static_cast<size_t>(3 + v)];
        EXPECT_EQ(line.rfind("  voice " + std::to_string(v + 1) + "  [", 0), 0u) << line;
        const std::string bar = barCells(line);
        // The voice bar is 64 cells wide, so each level step takes one '#', and level 64 fills it.
        EXPECT_EQ(bar.size(), 64u);
        EXPECT_EQ(countOf(bar, '#'), cells[v]) << line;
    }
    EXPECT_EQ(lines[7], "  paused   volume 240   interpolation on");
    EXPECT_NE(lines[8].find("space"), std::string::npos);

    PlayerState playing = someState();
    playing.paused = false;
    playing.interpolate = false;
    playing.heard.ticks = 250;
    SongFacts untitled = facts(0, 0);
    untitled.title.clear();
    const std::vector<std::string> first = statusLines(untitled, playing, 80, 24);
    EXPECT_EQ(first[0], "  (no title)");
    EXPECT_EQ(first[1], "  position 3/12   row 17/64");
    EXPECT_EQ(first[2].rfind("  0:05 / ?:??  [", 0), 0u) << first[2];
    EXPECT_EQ(countOf(barCells(first[2]), '='), 0u);
    EXPECT_EQ(first[7], "  playing   volume 240   interpolation off");

    SongFacts subsong = facts(1000, 600);
    subsong.subsong = 2;
    EXPECT_EQ(statusLines(subsong, playing, 80, 24)[0], "  Zirpel Theme   subsong 2");
}

TEST(StatusView, EverySizeGetsALayoutWhoseLinesCannotWrap) {
    struct Case {
        int32_t columns, rows;
        size_t lines;
    };
    // The 120-character title forces a cut at every width. Each case gives the expected layout
    // size: 9 lines for the full layout, 3 for the compact one and 1 for the smallest.
    const std::vector<Case> cases = {{80, 24, 9}, {200, 60, 9}, {80, 0, 9},  {40, 11, 9}, {80, 10, 3}, {39, 24, 3},
                                     {20, 5, 3},  {80, 4, 3},   {80, 3, 1},  {80, 1, 1},  {12, 2, 1},  {2, 24, 3},
                                     {1, 1, 1},   {0, 0, 3}};
    SongFacts f = facts(1000, 600);
    f.title = std::string(120, 'T');
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        const std::vector<std::string> lines = statusLines(f, someState(), c.columns, c.rows);
        EXPECT_EQ(lines.size(), c.lines);
        for (const std::string& line : lines) {
            // Lines stay short of the last column (columns - 1), but a one-column terminal still
            // allows one cell.
            EXPECT_LE(displayWidth(line), static_cast<size_t>(std::max(c.columns - 1, 1))) << line;
            // char may be signed, so the bytes of UTF-8 sequences are negative and pass. Only
            // control bytes such as tab or escape, which could move the cursor, fail.
            EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char ch) { return ch >= 0 && ch < 0x20; }));
        }
    }
    // The compact layout still has the four voices and the player's state.
    const std::vector<std::string> compact = statusLines(f, someState(), 60, 8);
    ASSERT_EQ(compact.size(), 3u);
    EXPECT_EQ(countOf(compact[2], '['), 4u) << compact[2];
    EXPECT_NE(compact[2].find("paused vol 240"), std::string::npos) << compact[2];
    EXPECT_NE(compact[1].find("3/12 17/64 0:10/0:12 p2"), std::string::npos) << compact[1];
}

TEST(StatusView, ATitleIsCutBetweenCharactersNotInsideOne) {
    SongFacts f = facts(1000, 600);
    std::string title;
    // Each é is two bytes but one column, so a cut by bytes could split one.
    for (int i = 0; i < 50; ++i) title += "\xC3\xA9";  // é
    f.title = title;
    const std::vector<std::string> lines = statusLines(f, someState(), 30, 24);
    // At 30 columns a line may take 29: one space of indent plus 28 whole é characters, which is
    // 57 bytes.
    std::string expected = " ";
    for (int i = 0; i < 28; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(displayWidth(lines[0]), 29u);
}

}  // namespace
}  // namespace zirpel
