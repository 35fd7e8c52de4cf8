/*
 * Turns the fixed facts of a song and the live player state into the text lines of the status
 * area. statusLines places the heard tick count in a pass with passPositionOf, then picks a single
 * line, a compact layout or a full one from the terminal's size, and trims every line to the
 * width. Both larger layouts take their texts from textsOf, in long or brief wording, and add
 * progress and level bars drawn by bar.
 */
#include "cli/status_view.h"

#include <algorithm>
#include <cstdio>

namespace zirpel {

namespace {

// Below these sizes the full area (nine lines, bars with room) does not fit; a compact one
// of three lines does, and below that a single line.
constexpr int32_t kFullLayoutRows = 11;
constexpr int32_t kFullLayoutColumns = 40;
constexpr int32_t kCompactLayoutRows = 4;
constexpr int32_t kLevelBarMax = 64;   // one cell per volume step at most
constexpr int32_t kVolumeStep = 16;

// UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts each code point once,
// by its first byte.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `width` code points.
std::string fitted(const std::string& text, int32_t width) {
    if (width <= 0) return std::string();
    int32_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i])) continue;
        // The cut falls on the first byte of the code point past the limit, so a multi-byte
        // character is never split: "héllo" at width 2 stops at the 'l' and keeps "hé", three
        // bytes.
        if (seen == width) return text.substr(0, i);
        ++seen;
    }
    return text;
}

// [####    ] with `cells` cells inside the brackets, `filled` of them drawn.
std::string bar(int64_t filled, int32_t cells, char fill, char empty) {
    filled = std::clamp<int64_t>(filled, 0, cells);
    std::string text = "[";
    text.append(static_cast<size_t>(filled), fill);
    text.append(static_cast<size_t>(cells - filled), empty);
    text += ']';
    return text;
}

// A nonzero level always shows at least one cell: a quiet voice is not a silent one.
std::string levelBar(int32_t level, int32_t cells) {
    // Rounds up over the 0..64 level scale, after clamping to it: level 1 on 16 cells gives (16 +
    // 63) / 64 = 1 cell, and level 64 gives all 16.
    const int64_t filled = (int64_t{std::clamp(level, 0, 64)} * cells + 63) / 64;
    return bar(filled, cells, '#', ' ');
}

std::string progressBar(const PassPosition& pass, int32_t cells) {
    // A pass of unknown length draws an empty bar; 30 of 120 ticks on 20 cells fills 5.
    const int64_t filled = pass.passTicks > 0 ? pass.ticksIntoPass * cells / pass.passTicks : 0;
    return bar(filled, cells, '=', '-');
}

std::string number(int64_t value) { return std::to_string(value); }

struct Texts {
    std::string title;
    std::string where;      // position and row
    std::string clock;      // elapsed / length
    std::string passNote;   // empty in the first pass
    std::string player;     // paused or playing, volume, interpolation
};

// brief picks the short wording of the compact and single-line layouts; the full layout uses the
// long one.
Texts textsOf(const SongFacts& facts, const PlayerState& state, const PassPosition& pass, bool brief) {
    Texts t;
    t.title = facts.title.empty() ? "(no title)" : facts.title;
    if (facts.subsong != 0) t.title += (brief ? " sub " : "   subsong ") + number(facts.subsong);
    if (facts.songCount > 1)
        t.title += (brief ? " " : "   song ") + number(facts.songNumber) + (brief ? "/" : " of ") + number(facts.songCount);
    const PlaybackSnapshot& heard = state.heard;
    if (brief) {
        t.where = number(heard.position) + "/" + number(facts.positionCount) + " " + number(heard.row) + "/" +
                  number(facts.trackLength);
    } else {
        t.where = "position " + number(heard.position) + "/" + number(facts.positionCount) + "   row " +
                  number(heard.row) + "/" + number(facts.trackLength);
    }
    // Elapsed in the pass and the pass's length: later passes start at the restart position.
    const std::string length = pass.passTicks > 0 ? clockText(pass.passTicks, facts.ticksPerSecond) : std::string("?:??");
    t.clock = clockText(pass.ticksIntoPass, facts.ticksPerSecond) + (brief ? "/" : " / ") + length;
    if (pass.pass > 1) t.passNote = (brief ? "p" : "pass ") + number(pass.pass);
    const char* mode = state.paused ? "paused" : "playing";
    if (brief) {
        t.player = std::string(mode) + " vol " + number(state.outputVolume) + (state.interpolate ? " int" : "");
    } else {
        t.player = std::string(mode) + "   volume " + number(state.outputVolume) + "   interpolation " +
                   (state.interpolate ? "on" : "off");
    }
    return t;
}

std::vector<std::string> fullLayout(const SongFacts& facts, const PlayerState& state, const PassPosition& pass,
                                    int32_t width) {
    const Texts t = textsOf(facts, state, pass, false);
    std::vector<std::string> lines;
    lines.push_back("  " + t.title);
    lines.push_back("  " + t.where + (t.passNote.empty() ? "" : "   " + t.passNote));
    std::string clock = "  " + t.clock + "  ";
    // The bar fills what the clock text leaves of the width, less its two brackets, and is left
    // out when fewer than 4 cells remain.
    const int32_t progressCells = width - static_cast<int32_t>(displayWidth(clock)) - 2;
    if (progressCells >= 4) clock += progressBar(pass, progressCells);
    lines.push_back(clock);
    // The 13 columns are the "  voice N  " label and the two brackets, so for a one-digit voice
    // number the bar stays inside the width.
    const int32_t levelCells = std::min(kLevelBarMax, width - 13);
    for (int32_t v = 0; v < kVoiceCount; ++v)
        lines.push_back("  voice " + number(v + 1) + "  " + levelBar(state.heard.levels[v], levelCells));
    lines.push_back("  " + t.player);
    lines.push_back(facts.songCount > 1 ? "  keys: space pause  +/- volume  i interp  arrows seek  < > subsong  n p song  q quit"
                                        : "  keys: space pause  +/- volume  i interp  arrows seek  < > subsong  q quit");
    return lines;
}

std::vector<std::string> compactLayout(const SongFacts& facts, const PlayerState& state, const PassPosition& pass,
                                       int32_t width) {
    const Texts t = textsOf(facts, state, pass, true);
    std::vector<std::string> lines;
    lines.push_back(" " + t.title);
    std::string where = " " + t.where + " " + t.clock + (t.passNote.empty() ? "" : " " + t.passNote) + " ";
    const int32_t progressCells = width - static_cast<int32_t>(displayWidth(where)) - 2;
    if (progressCells >= 4) where += progressBar(pass, std::min(progressCells, 40));
    lines.push_back(where);
    // Four level bars share the line with the player's state.
    const int32_t spare = width - 1 - static_cast<int32_t>(displayWidth(t.player)) - 1;
    const int32_t levelCells = std::clamp(spare / kVoiceCount - 2, 1, 16);
    std::string levels = " ";
    for (int32_t v = 0; v < kVoiceCount; ++v) levels += levelBar(state.heard.levels[v], levelCells);
    lines.push_back(levels + " " + t.player);
    return lines;
}

}  // namespace

size_t displayWidth(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Up goes to the next multiple of 16 above, capped at 255, so 250 and 240 both give 255. Down
// drops to the multiple of 16 below, or a full step when already on one, never under 0: 255 gives
// 240, 240 gives 224, and 5 gives 0.
int32_t steppedVolume(int32_t volume, bool up) {
    volume = std::clamp(volume, 0, 255);
    if (up) return std::min(volume / kVolumeStep * kVolumeStep + kVolumeStep, 255);
    const int32_t belowStep = volume % kVolumeStep;
    return std::max(belowStep != 0 ? volume - belowStep : volume - kVolumeStep, 0);
}

// When the first pass is unknown, every tick falls in pass 1 of unknown length. After the first
// pass, each loop length starts one more pass: with a first pass of 1000, a loop of 400 and 1900
// ticks, 900 remain, giving pass 2 + 900 / 400 = 4, 100 ticks in, of 400. When the loop is
// unknown, the whole remainder counts as pass 2.
PassPosition passPositionOf(const SongFacts& facts, int64_t ticks) {
    PassPosition where;
    where.ticksIntoPass = ticks;
    if (facts.firstPassTicks <= 0) return where;
    if (ticks < facts.firstPassTicks) {
        where.passTicks = facts.firstPassTicks;
        return where;
    }
    const int64_t afterFirst = ticks - facts.firstPassTicks;
    if (facts.loopTicks <= 0) {
        where.pass = 2;
        where.ticksIntoPass = afterFirst;
        return where;
    }
    where.pass = 2 + afterFirst / facts.loopTicks;
    where.ticksIntoPass = afterFirst % facts.loopTicks;
    where.passTicks = facts.loopTicks;
    return where;
}

// Negative ticks count as 0, and a rate of 0 or less shows 0:00; 3725 ticks at 50 per second are
// 74 seconds, "1:14".
std::string clockText(int64_t ticks, int32_t ticksPerSecond) {
    const int64_t seconds = ticksPerSecond > 0 ? std::max<int64_t>(ticks, 0) / ticksPerSecond : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::vector<std::string> statusLines(const SongFacts& facts, const PlayerState& state, int32_t columns,
                                     int32_t rows) {
    // The last column stays free: a line that filled it would wrap on some terminals.
    const int32_t width = std::max(columns, 2) - 1;
    const PassPosition pass = passPositionOf(facts, state.heard.ticks);
    std::vector<std::string> lines;
    // Rows of 0 mean unknown, so only a known height of 1 to 3 gives the single line. The compact
    // layout comes for 4 to 10 rows, or for fewer than 40 columns, which includes an unknown width
    // of 0.
    if (rows > 0 && rows < kCompactLayoutRows) {
        const Texts t = textsOf(facts, state, pass, true);
        lines.push_back(" " + t.where + " " + t.clock + (t.passNote.empty() ? "" : " " + t.passNote) + " " + t.player);
    } else if ((rows > 0 && rows < kFullLayoutRows) || columns < kFullLayoutColumns) {
        lines = compactLayout(facts, state, pass, width);
    } else {
        lines = fullLayout(facts, state, pass, width);
    }
    // Any layout can run past the width (a long title, the single line, 1-cell level bars), so
    // each line is cut to width code points here.
    for (std::string& line : lines) line = fitted(line, width);
    return lines;
}

}  // namespace zirpel
