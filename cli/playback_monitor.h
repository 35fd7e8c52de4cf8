// Follows a playing song as it is heard, for a live display, and carries requests to the
// feeder thread that may only be applied between two buffers.
//
// The feeder renders ahead: with 16 buffers of 40 ms in the ring, what it renders now is
// heard up to 640 ms later, and a sound server may hold another half second behind the
// ring. So the monitor keeps a snapshot of where the song stood when each of the last
// buffers began (taken by the feeder through PlaybackObserver), and the display asks for
// the one being heard: the oldest buffer the device still has queued, moved back by the
// frames the system has taken and not yet played (WaveOutDevice::pendingFrames). Levels come
// from each voice's signal at the buffer's start (voiceLevel: the volume the mixer applies,
// scaled by the peak of the wave it plays).
//
// Threads: bufferStarting runs on the feeder thread only; requestInterpolation and heard
// may be called from any other thread while the feeder runs. No lock: each snapshot is
// published under a sequence counter, and a reader retries when it overlaps a write.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/playback_observer.h"
#include "audio/wave_out_device.h"
#include "replay/replayer.h"

namespace zirpel {

// Where the song stood when one output buffer began.
struct PlaybackSnapshot {
    int64_t buffer = -1;               // buffers rendered before this one; -1: nothing rendered yet
    int64_t ticks = 0;                 // replay ticks played before this buffer
    int32_t position = 0;              // song position about to play
    int32_t row = 0;                   // row about to play (or playing) in that position
    int32_t levels[kVoiceCount] = {};  // per voice: voiceLevel 0..64, 0 when silent
};

// How loud a voice sounds, 0..64: its mixer volume scaled by the peak of the wave it plays,
// so a voice at full volume on a quiet or empty wave shows little or nothing; 0 for a voice
// that does not sound (no period or no volume).
int32_t voiceLevel(const VoiceState& voice);

class PlaybackMonitor final : public PlaybackObserver {
public:
    PlaybackMonitor();
    PlaybackMonitor(const PlaybackMonitor&) = delete;
    PlaybackMonitor& operator=(const PlaybackMonitor&) = delete;

    // Feeder thread: records the snapshot for the buffer about to be rendered into slot
    // `slotIndex`, after applying a pending interpolation request to the Mixer.
    void bufferStarting(Mixer& mixer, int32_t slotIndex) override;

    // Takes where the song stands before the first buffer: `replayer` as play will hand it
    // to the device, and the ticks already played (more than 0 for a stream placed after the
    // song's start). Call before the device plays, or again after a seek while the feeder is
    // stopped (records of the earlier stream are dropped); without it the count starts at 0.
    void start(const Replayer& replayer, int64_t ticks);

    // Asks the feeder to switch linear interpolation on or off before its next buffer. A
    // later request replaces one not yet applied.
    void requestInterpolation(bool enabled);

    // The snapshot of the buffer being heard: the oldest one still queued on `device` (the
    // device this monitor observes), or the one after the last rendered when none is queued
    // (halted, ended, or the feeder fell behind), moved back by the buffers the system still
    // holds unplayed. Before the first buffer: what start took, with buffer -1.
    PlaybackSnapshot heard(const WaveOutDevice& device) const;

private:
    // Buffers whose snapshots are kept: the feeder's ring and a sound server's buffer behind
    // it, with room to spare (64 buffers are 2.56 s).
    static constexpr int32_t kHistoryBuffers = 64;

    // One buffer's snapshot. `version` is odd while the feeder writes the fields.
    struct SlotRecord {
        std::atomic<uint32_t> version{0};
        std::atomic<int64_t> buffer{-1};
        std::atomic<int64_t> ticks{0};
        std::atomic<int32_t> position{0};
        std::atomic<int32_t> row{0};
        std::atomic<int32_t> levels[kVoiceCount] = {};
    };

    // Copies the snapshot of buffer `buffer`; false when it is no longer (or not yet) kept, or
    // the feeder kept rewriting it meanwhile.
    bool read(int64_t buffer, PlaybackSnapshot& out) const;

    SlotRecord records_[kHistoryBuffers];                  // buffer n at n % kHistoryBuffers
    std::atomic<int64_t> slotBuffers_[kMaxBufferSlots];    // the buffer each slot holds; -1 none
    std::atomic<int64_t> lastBuffer_{-1};                  // the last buffer begun; -1 none
    std::atomic<int32_t> interpolationRequest_{-1};  // 0 or 1 pending; -1 none
    int64_t buffersRendered_ = 0;                    // feeder only
    int64_t ticksPlayed_ = 0;                        // feeder only (once playing)
    int64_t firstBuffer_ = 0;                        // the stream's first buffer; set by start
    PlaybackSnapshot beforeFirst_;                   // set by start, before playing
};

}  // namespace zirpel
