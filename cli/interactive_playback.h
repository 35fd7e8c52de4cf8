// The playback run on a terminal: a live status area under the "playing:" line, redrawn in
// place about ten times a second, and keys that act at once (space pause, + and - volume,
// i interpolation, arrows seek, < and > subsongs, q or ENTER quit). On a pipe or a file the
// run waits for one character instead and none of this is used.
//
// Threads: everything here runs on the main thread. While the device plays, it touches
// only the device's thread-safe operations (pause, resume, setOutputVolume) and the
// monitor; the Replayer belongs to the feeder until the run halts the device.
#pragma once

#include <functional>
#include <optional>

#include "cli/command_line.h"
#include "cli/status_view.h"
#include "cli/playback_monitor.h"
#include "audio/wave_out_device.h"
#include "replay/replayer.h"

namespace zirpel {

// What the status area shows of the loaded song that does not change while it plays,
// including the lengths of the first and later passes of `subsong` (0 the main song),
// measured by running its sequencer with the same rule as rendering, for at most 30
// minutes of song time. Call before play.
SongFacts collectSongFacts(Replayer& replayer, int32_t subsong);

// Moves the playing stream to tick `tick` of `subsong` (0 the main song) and plays on from
// there, or stays paused there when `paused`; `facts` become that subsong's. Runs on the main
// thread, with the feeder stopped while the song is placed.
using StreamPlacer = std::function<void(int32_t subsong, int64_t tick, bool paused, SongFacts& facts)>;

// Waits for the user while `device` plays with `monitor` as its observer, showing the status
// area and acting on keys; the left and right arrows seek 10 s back and forth and < and >
// switch to the previous and next subsong (of `subsongCount`) through `place`. Returns the exit status: 0 after q, ENTER or the end of the input;
// 128 + the signal after SIGINT, SIGTERM or SIGHUP. Returns nothing when the terminal cannot
// be taken (the caller then waits for one character as on a pipe). The terminal is restored
// on every return.
std::optional<int> playOnTerminal(WaveOutDevice& device, PlaybackMonitor& monitor, SongFacts facts,
                                  const RunOptions& options, int32_t subsongCount, const StreamPlacer& place);

}  // namespace zirpel
