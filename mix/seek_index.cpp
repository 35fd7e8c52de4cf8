#include "mix/seek_index.h"

#include <algorithm>
#include <deque>
#include <new>
#include <numeric>

#include "mix/render.h"
#include "mix/stream_layout.h"
#include "replay/engine.h"

namespace zirpel {

namespace {

constexpr int64_t kLoop = int64_t{kWaveBufferBytes} << 16;  // read positions repeat after one loop
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// A fuzzing build keeps a checkpoint every two buffers, so that the seeks of a moment of song
// that its inputs make go through checkpoints (and are compared with the stream they skip).
constexpr int64_t kTicksPerCheckpoint = 2 * kTicksPerBuffer;
#else
constexpr int64_t kTicksPerCheckpoint = 10 * kTicksPerSecond;  // ten seconds
#endif
// Pass ends whose states a new pass end is compared with.
constexpr size_t kRememberedPassEnds = 16;

int64_t loopOffset(int64_t value) { return ((value % kLoop) + kLoop) % kLoop; }

struct PassEndState {
    int64_t tick;
    int32_t passes;
    PlaySnapshot state;
};

}  // namespace

int64_t SeekIndex::checkpointInterval(int32_t speedMultiplier) {
    // A multiple of every buffer's ticks (2 x multiplier), so checkpoints lie on buffer boundaries.
    return kTicksPerCheckpoint * std::max(speedMultiplier, 1);
}

bool SeekIndex::covers(const Mixer& mixer, const Replayer& replayer, int32_t subsong, int32_t noiseSeed) const {
    return !checkpoints_.empty() && replayer_ == &replayer && song_ == &replayer.module &&
           subsong_ == subsong && noiseSeed_ == noiseSeed && sampleRate_ == mixer.sampleRate;
}

void SeekIndex::clear() {
    checkpoints_.clear();
    passEnds_.clear();
    replayer_ = nullptr;
    song_ = nullptr;
    periodStart_ = 0;
    periodTicks_ = 0;
    periodPasses_ = 0;
    std::fill(periodShift_, periodShift_ + kVoiceCount, 0);
}

bool SeekIndex::build(Mixer& mixer, Replayer& replayer, int32_t subsong, int32_t noiseSeed, int64_t tickLimit) {
    clear();
    TickGate* gate = mixer.tickGate;
    mixer.tickGate = nullptr;
    const bool built = [&]() -> bool {
        if (placeStream(mixer, replayer, subsong, noiseSeed, 0) != 0) return false;
        const BufferLayout layout = mixer.bufferLayout(replayer.module.speedMultiplier);
        const int64_t interval = checkpointInterval(replayer.module.speedMultiplier);
        try {
            SongPassTracker tracker(replayer.module);
            std::deque<PassEndState> passEnds;
            PlaySnapshot now;
            int64_t repeatStart = -1;   // periodStart_ once found, a buffer boundary
            int64_t repeatTicks = 0;
            int32_t startPositions[kVoiceCount] = {};
            int32_t startPasses = 0;
            int32_t lastPosition = replayer.position;
            int32_t lastRow = replayer.row;
            for (int64_t tick = 0;; ++tick) {
                if (repeatStart >= 0 && tick == repeatStart + repeatTicks) {
                    // One whole period has run: how far it moved the read positions.
                    for (int32_t v = 0; v < kVoiceCount; ++v)
                        periodShift_[v] = loopOffset(int64_t{mixer.samplePositions[v]} - startPositions[v]);
                    periodPasses_ = tracker.passesCompleted() - startPasses;
                    periodStart_ = repeatStart;
                    periodTicks_ = repeatTicks;
                    return true;
                }
                if (tick >= tickLimit) return true;  // no repeat found: the checkpoints so far
                if (tick % interval == 0 || tick == repeatStart) {
                    Checkpoint& point = checkpoints_.emplace_back();
                    point.tick = tick;
                    if (!capturePlayState(replayer, point.state)) return false;
                    std::copy(mixer.samplePositions, mixer.samplePositions + kVoiceCount, point.positions);
                    tracker.save(point.passes);
                    point.lastPosition = lastPosition;
                    point.lastRow = lastRow;
                }
                if (tick == repeatStart) {
                    std::copy(mixer.samplePositions, mixer.samplePositions + kVoiceCount, startPositions);
                    startPasses = tracker.passesCompleted();
                }
                if (tracker.passEndsBeforeTick(replayer)) {
                    passEnds_.push_back(tick);
                    if (repeatStart < 0) {
                        if (!capturePlayState(replayer, now)) return false;
                        for (const PassEndState& earlier : passEnds) {
                            if (!samePlayState(earlier.state, now)) continue;
                            // From the earlier pass end on, the stream repeats every
                            // (tick - earlier.tick) ticks; a period of whole buffers also
                            // repeats the frames each tick is mixed over. Any tick from there
                            // on can start the period: the next buffer boundary does.
                            repeatTicks = std::lcm(tick - earlier.tick, int64_t{layout.ticks});
                            repeatStart = (tick / layout.ticks + 1) * layout.ticks;
                            break;
                        }
                        passEnds.push_back({tick, tracker.passesCompleted(), now});
                        if (passEnds.size() > kRememberedPassEnds) passEnds.pop_front();
                    }
                }
                lastPosition = replayer.position;
                lastRow = replayer.row;
                playTickUnheard(replayer);
                mixer.skipVoices(layout.tickFrames(static_cast<int32_t>(tick % layout.ticks)));
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
    }();
    mixer.tickGate = gate;
    if (!built) {
        clear();
        return false;
    }
    replayer_ = &replayer;
    song_ = &replayer.module;
    subsong_ = subsong;
    noiseSeed_ = noiseSeed;
    sampleRate_ = mixer.sampleRate;
    return true;
}

int64_t SeekIndex::restore(Mixer& mixer, Replayer& replayer, SongPassTracker* tracker, int64_t tick,
                           int32_t& lastPosition, int32_t& lastRow) const {
    if (checkpoints_.empty()) return -1;
    int64_t periods = 0;
    int64_t within = tick;
    if (periodTicks_ > 0 && tick >= periodStart_ + periodTicks_) {
        periods = (tick - periodStart_) / periodTicks_;
        within = tick - periods * periodTicks_;
    }
    // The last checkpoint at or before `within`; with whole periods counted there is one at
    // the period's start, so it lies inside the period.
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), within,
                                  [](int64_t value, const Checkpoint& point) { return value < point.tick; });
    if (after == checkpoints_.begin()) return -1;
    const Checkpoint& point = *(after - 1);
    restorePlayState(replayer, point.state);
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const int64_t moved = int64_t{point.positions[v]} + periods % kLoop * periodShift_[v] % kLoop;
        mixer.samplePositions[v] = periods == 0 ? point.positions[v] : static_cast<int32_t>(loopOffset(moved));
    }
    mixer.replayer = &replayer;
    mixer.pendingBufferOffset = 0;
    if (tracker != nullptr) tracker->restore(point.passes, periods * periodPasses_);
    lastPosition = point.lastPosition;
    lastRow = point.lastRow;
    return point.tick + periods * periodTicks_;
}

int64_t SeekIndex::passEndTick(int32_t passes) const {
    if (passes <= 0) return -1;
    const size_t index = static_cast<size_t>(passes) - 1;
    const int64_t known = periodTicks_ > 0 ? periodStart_ + periodTicks_ : -1;
    if (index < passEnds_.size() && (known < 0 || passEnds_[index] < known)) return passEnds_[index];
    if (periodTicks_ <= 0 || periodPasses_ <= 0) return -1;
    // Pass ends from the period's start on repeat with the period.
    const auto first = std::lower_bound(passEnds_.begin(), passEnds_.end(), periodStart_);
    const int64_t before = first - passEnds_.begin();
    const int64_t later = static_cast<int64_t>(index) - before;
    if (later < 0) return -1;
    return passEnds_[static_cast<size_t>(before + later % periodPasses_)] + later / periodPasses_ * periodTicks_;
}

}  // namespace zirpel
