#include "replay/song_length.h"

#include <algorithm>
#include <limits>

#include "replay/engine.h"

namespace zirpel {

namespace {

// Rows are stored in a byte (and a break's target row stays below 256), so 256 bits per
// position cover every row a position can reach.
constexpr int32_t kRowsPerPosition = 256;
constexpr int32_t kTicksPerSecond = 50;

}  // namespace

bool songIsEmpty(const Module& module) {
    return module.positionCount() <= 0 || module.trackLength <= 0;
}

SongPassTracker::SongPassTracker(const Module& module)
    : positionCount_(std::max(module.positionCount(), 0)),
      played_((static_cast<size_t>(positionCount_) * kRowsPerPosition + 63) / 64, 0) {
    touchedWords_.reserve(played_.size());
    playedElsewhere_.reserve(16);
}

// Only the words this pass has marked are cleared: a song that ends a pass on every tick
// (a stall) then costs as little per tick with 4,095 positions as with one.
void SongPassTracker::clearPlayed() {
    for (const uint32_t index : touchedWords_) played_[index] = 0;
    touchedWords_.clear();
    playedElsewhere_.clear();
}

void SongPassTracker::reset() {
    clearPlayed();
    passesCompleted_ = 0;
}

bool SongPassTracker::markPlayed(int32_t position, int32_t row) {
    if (position >= 0 && position < positionCount_ && row >= 0 && row < kRowsPerPosition) {
        const size_t bit = static_cast<size_t>(position) * kRowsPerPosition + static_cast<size_t>(row);
        uint64_t& word = played_[bit / 64];
        const uint64_t mask = uint64_t{1} << (bit % 64);
        if (word & mask) return false;
        if (word == 0) touchedWords_.push_back(static_cast<uint32_t>(bit / 64));
        word |= mask;
        return true;
    }
    const std::pair<int32_t, int32_t> pair{position, row};
    if (std::find(playedElsewhere_.begin(), playedElsewhere_.end(), pair) != playedElsewhere_.end()) return false;
    playedElsewhere_.push_back(pair);
    return true;
}

bool SongPassTracker::passEndsBeforeTick(const Replayer& replayer) {
    if (replayer.rowTicksLeft > 0) return false;
    if (markPlayed(replayer.position, replayer.row)) return false;
    // A stream that never ends (a stalled song ends a pass on every tick) saturates the count.
    if (passesCompleted_ < std::numeric_limits<int32_t>::max()) ++passesCompleted_;
    clearPlayed();
    markPlayed(replayer.position, replayer.row);
    return true;
}

int32_t ticksPerSecondOf(const Module& module) {
    return kTicksPerSecond * std::max(module.speedMultiplier, 1);
}

SongLength measureSongLength(const Replayer& original, int32_t passes, int64_t tickLimit, int32_t subsong) {
    SongLength length;
    Replayer replayer(original);
    const bool started = startSubsong(replayer, subsong) == 1;
    if (started && !songIsEmpty(replayer.module)) {
        SongPassTracker tracker(replayer.module);
        const int32_t wanted = std::max(passes, 1);
        for (;;) {
            if (tracker.passEndsBeforeTick(replayer) && tracker.passesCompleted() >= wanted) break;
            if (length.ticks >= tickLimit) break;
            playTick(replayer);
            ++length.ticks;
        }
        length.passes = tracker.passesCompleted();
        length.reachedLimit = length.passes < wanted;
    }
    length.seconds = static_cast<double>(length.ticks) / ticksPerSecondOf(replayer.module);
    return length;
}

}  // namespace zirpel
