// Checkpoints of one stream, so that a seek runs at most ten seconds of ticks.
//
// Building the index plays the stream from its start without mixing (the ticks and the read
// positions, as Mixer::skipTicks moves them) and keeps a checkpoint every ten seconds of
// song time: the play state (replay/play_state.h), the read positions and what the pass
// tracker knows. It also watches the ends of the song's passes: once the state at the end
// of a pass equals the state at an earlier pass end, the stream repeats from there with a
// period of whole buffers, only the read positions move on by the same amount in every
// period. The index then covers one period and answers for any later tick by counting
// periods. A seek restores the last checkpoint at or before its target and runs the ticks
// from there, exactly as an uninterrupted stream would have run them.
//
// An index belongs to one stream: a Replayer with its song, a subsong, the noise generator's
// start value and an output rate (which fixes the buffer layout and the read positions).
#pragma once

#include <cstdint>
#include <vector>

#include "mix/mixer.h"
#include "replay/play_state.h"
#include "replay/song_length.h"

namespace zirpel {

class SeekIndex {
public:
    // Ticks between checkpoints: ten seconds of song time.
    static int64_t checkpointInterval(int32_t speedMultiplier);

    // True when the index was built for this stream.
    bool covers(const Mixer& mixer, const Replayer& replayer, int32_t subsong, int32_t noiseSeed) const;

    // Plays the stream from its start (the Mixer must be configured, its tick gate is not
    // asked) and records the checkpoints, up to one period of a repeating stream or at most
    // `tickLimit` ticks. Leaves the Replayer and the read positions wherever the run ended.
    // False (and an empty index) when memory is short or the state cannot be copied.
    bool build(Mixer& mixer, Replayer& replayer, int32_t subsong, int32_t noiseSeed, int64_t tickLimit);

    // Puts the Replayer, the read positions and `tracker` (when given) where the stream stands
    // before the last checkpoint tick at or before `tick`, and `lastPosition`/`lastRow` at the
    // place of the tick before it. Returns that tick (a buffer boundary), or -1 when the index
    // is empty.
    int64_t restore(Mixer& mixer, Replayer& replayer, SongPassTracker* tracker, int64_t tick, int32_t& lastPosition,
                    int32_t& lastRow) const;

    // The tick before which pass `passes` ends (1 the first), or -1 when the index does not
    // know (an empty index, or a pass beyond what it covers of a stream that does not repeat).
    int64_t passEndTick(int32_t passes) const;

    void clear();
    bool empty() const { return checkpoints_.empty(); }
    // Whether the stream was found to repeat, and with how many ticks per period.
    bool repeats() const { return periodTicks_ > 0; }
    int64_t periodTicks() const { return periodTicks_; }

private:
    struct Checkpoint {
        int64_t tick;
        PlaySnapshot state;
        int32_t positions[kVoiceCount];
        SongPassTracker::Saved passes;
        int32_t lastPosition;
        int32_t lastRow;
    };

    // The stream the index belongs to.
    const Replayer* replayer_ = nullptr;
    const Module* song_ = nullptr;           // the records the checkpoints were taken of
    int32_t subsong_ = -1;
    int32_t noiseSeed_ = 0;
    int32_t sampleRate_ = 0;

    std::vector<Checkpoint> checkpoints_;  // by tick
    std::vector<int64_t> passEnds_;        // ticks before which a pass ended, in order
    // From periodStart_ on, every periodTicks_ ticks the stream is where it was, with the read
    // positions moved on by periodShift_ and periodPasses_ more passes completed.
    int64_t periodStart_ = 0;
    int64_t periodTicks_ = 0;
    int64_t periodShift_[kVoiceCount] = {};
    int64_t periodPasses_ = 0;
};

}  // namespace zirpel
