// The live status area that the playback run keeps under its "playing:" line on a terminal:
// which lines it shows, fitted to the terminal's size. Only text is made here (no escape
// sequences, no terminal calls), so every layout can be checked without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/playback_monitor.h"

namespace zirpel {

// What stays fixed for the whole run; gathered before playback starts.
struct SongFacts {
    std::string title;             // UTF-8, control characters replaced
    int32_t subsong = 0;           // the subsong playing; 0 the main song
    int32_t songNumber = 1;        // place of the song in the playlist, from 1
    int32_t songCount = 1;         // songs in the playlist ("song 3 of 12" when more than 1)
    int32_t positionCount = 0;     // positions in the song
    int32_t trackLength = 0;       // rows per track
    int32_t ticksPerSecond = 50;   // 50 x the speed multiplier
    int64_t firstPassTicks = 0;    // length of the first pass; 0: unknown (or an empty song)
    int64_t loopTicks = 0;         // length of each later pass (from the restart position); 0: unknown
};

// What changes while playing.
struct PlayerState {
    PlaybackSnapshot heard;        // the buffer being heard
    bool paused = false;
    int32_t outputVolume = 255;    // 0..255
    bool interpolate = false;
};

// The next output volume for the + key (up = true) or the - key: steps of 16 on the scale
// 0..255, so that 255 goes to 240 and back, and a volume between steps goes to the next one.
int32_t steppedVolume(int32_t volume, bool up);

// Where `ticks` of song time fall: in which pass, how far into it, and how long it is.
struct PassPosition {
    int64_t pass = 1;              // 1 = the first pass through the song
    int64_t ticksIntoPass = 0;
    int64_t passTicks = 0;         // 0: the pass length is not known
};
PassPosition passPositionOf(const SongFacts& facts, int64_t ticks);

// Song time as m:ss (minutes grow as needed), truncated to the second.
std::string clockText(int64_t ticks, int32_t ticksPerSecond);

// The lines of the status area for a terminal of `columns` x `rows` (0 = not known). Each
// line holds at most columns - 1 characters, so that none can wrap; on a low or narrow
// terminal fewer and shorter lines are shown.
std::vector<std::string> statusLines(const SongFacts& facts, const PlayerState& state, int32_t columns,
                                     int32_t rows);

// Characters (UTF-8 code points) in `text`; each takes one column for the texts shown here.
size_t displayWidth(const std::string& text);

}  // namespace zirpel
