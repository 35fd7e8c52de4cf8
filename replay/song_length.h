// Where a song ends: passes through the song and its length in ticks.
//
// The engine itself loops forever (after the last position it goes on at the restart
// position), so the end of a pass is found from outside: before every tick on which a row
// is due, the pair (position, row) is about to be played; when this pass has played that
// pair before, the song has come round and the pass is complete. A tempo-0 stall ends a
// pass the same way, since the same row comes due again. Rendering and the song-length
// measure share this one rule through SongPassTracker.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "module/module.h"
#include "replay/replayer.h"

namespace zirpel {

// A song with no position or with tracks of no rows has nothing to play.
bool songIsEmpty(const Module& module);

// Counts the passes of a song while it plays. Feed it the Replayer before every tick.
// Allocates only when constructed (and for pairs outside the song's range, which only
// broken jump data can produce).
class SongPassTracker {
public:
    explicit SongPassTracker(const Module& module);

    // Call before each playTick. Returns true when a row is due whose (position, row) this
    // pass has already played: the pass is complete (counted) and the next pass begins
    // with that row. Returns false on ticks without a due row and for rows new to the pass.
    bool passEndsBeforeTick(const Replayer& replayer);

    // Passes completed so far.
    int32_t passesCompleted() const { return passesCompleted_; }

    // Forgets everything: no pass completed, nothing played.
    void reset();

private:
    // Marks the pair as played; returns false when it already was.
    bool markPlayed(int32_t position, int32_t row);
    void clearPlayed();

    int32_t positionCount_ = 0;                  // positions covered by the bitmap
    std::vector<uint64_t> played_;               // bit (position * 256 + row) per pair
    std::vector<uint32_t> touchedWords_;         // indices of the words of played_ not 0
    std::vector<std::pair<int32_t, int32_t>> playedElsewhere_;  // pairs outside the bitmap
    int32_t passesCompleted_ = 0;                // passes ended so far
};

// Ticks per second of song time: 50 times the module's speed multiplier.
int32_t ticksPerSecondOf(const Module& module);

struct SongLength {
    int64_t ticks = 0;            // ticks played before the end (or before the limit)
    int32_t passes = 0;           // passes completed within those ticks
    bool reachedLimit = false;    // the tick limit came first
    double seconds = 0.0;         // ticks as song time
};

// Runs the sequencer of the loaded song from the start of `subsong` (0 the main song from
// position 0, 1..subsongCount an entry of the subsong list; see startSubsong), without
// mixing, until `passes` passes are complete or `tickLimit` ticks have run. A subsong's pass
// ends by the same rule as the main song's, counted from its own first row. The measure
// runs on a copy of `replayer`'s play state (which needs its wave bank, initReplayer): the
// Replayer itself is not touched, so it may be measured wherever it stands, even between
// the buffers of a stream. An empty song, and a subsong number not in the list, measure 0.
SongLength measureSongLength(const Replayer& replayer, int32_t passes, int64_t tickLimit, int32_t subsong = 0);

}  // namespace zirpel
