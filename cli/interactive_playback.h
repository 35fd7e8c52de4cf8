// The playback run on a terminal: a live status area under the "playing:" line, redrawn in
// place about ten times a second, and keys that act at once (space pause, + and - volume,
// i interpolation, arrows seek, < and > subsongs, n and p songs, q or ENTER quit). On a pipe
// or a file none of this is used.
//
// Threads: everything here runs on the main thread. While the device plays, it touches
// only the device's thread-safe operations (pause, resume, setOutputVolume) and the
// monitor; the Replayer belongs to the feeder until the run halts the device.
#pragma once

#include <functional>
#include <memory>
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
SongFacts collectSongFacts(const Replayer& replayer, int32_t subsong);

// Moves the playing stream to tick `tick` of `subsong` (0 the main song) and plays on from
// there, or stays paused there when `paused`; `facts` become that subsong's. Runs on the main
// thread, with the feeder stopped while the song is placed.
using StreamPlacer = std::function<void(int32_t subsong, int64_t tick, bool paused, SongFacts& facts)>;

// How the wait for one song ended.
struct SongOutcome {
    enum Kind {
        Ended,     // `finished` said so: the song's end is queued (or heard, for the last)
        Next,      // n: on to the next song of the list
        Previous,  // p: back to the song before
        Quit,      // q, ENTER, the end of the terminal, or a signal: `status` is the exit status
    };
    Kind kind = Ended;
    int status = 0;
};

// The player on a terminal, for a whole run of one or more songs: the status area under the
// "playing:" line, redrawn in place about ten times a second, and keys that act at once.
// While the program is not in the terminal's foreground process group (started with &, or
// continued with bg) it takes no terminal modes, reads no keys and draws nothing, and just
// plays; brought to the foreground (fg) it takes the terminal again.
class TerminalPlayer {
public:
    TerminalPlayer(WaveOutDevice& device, PlaybackMonitor& monitor, const RunOptions& options);
    ~TerminalPlayer();
    TerminalPlayer(const TerminalPlayer&) = delete;
    TerminalPlayer& operator=(const TerminalPlayer&) = delete;

    // Takes the terminal when the program is in the foreground. Returns false only when it
    // is in the foreground and the terminal cannot be taken (the caller then plays as on a
    // pipe).
    bool begin();

    // Waits while the song of `facts` plays: the left and right arrows seek 10 s back and forth
    // and < and > switch subsongs (of `subsongCount`) through `place`; n and p end the wait
    // for the next or previous song; `finished` is asked now and then whether the song is
    // over. Whether the song is paused carries over to the next one.
    SongOutcome playSong(SongFacts facts, int32_t subsongCount, const StreamPlacer& place,
                         const std::function<bool()>& finished);

    // Whether the next song starts paused (the user paused and moved on).
    bool paused() const;

    // Draws the last frame and gives the terminal back. Safe to call more than once.
    void end();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zirpel
