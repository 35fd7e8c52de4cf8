#include "cli/playback_monitor.h"

#include <algorithm>

#include "mix/mixer.h"

namespace zirpel {

namespace {

// A reader that keeps meeting a write gives up for this look; the next look succeeds.
constexpr int kReadAttempts = 4;

// The largest sample magnitude a wave can hold (-128).
constexpr int32_t kPeakSample = 128;

}  // namespace

int32_t voiceLevel(const VoiceState& voice) {
    if (voice.mixPeriod <= 0 || voice.mixVolume <= 0) return 0;
    int32_t peak = 0;
    for (int8_t sample : voice.waveBuffer) peak = std::max<int32_t>(peak, sample < 0 ? -sample : sample);
    // Rounded up: a voice that sounds at all shows at least one step.
    return (std::min(voice.mixVolume, 64) * peak + kPeakSample - 1) / kPeakSample;
}

PlaybackMonitor::PlaybackMonitor() {
    for (std::atomic<int64_t>& slot : slotBuffers_) slot.store(-1, std::memory_order_relaxed);
}

void PlaybackMonitor::bufferStarting(Mixer& mixer, int32_t slotIndex) {
    const int32_t request = interpolationRequest_.exchange(-1, std::memory_order_acq_rel);
    if (request >= 0) mixer.setIntParam(kInterpolationParam, request);
    if (slotIndex < 0 || slotIndex >= kMaxBufferSlots || mixer.replayer == nullptr) return;
    const Replayer& replayer = *mixer.replayer;

    // A reader that sees any of the new fields (acquire against these release stores) also
    // sees the odd version stored before them, and so knows the copy it made is torn.
    SlotRecord& record = records_[buffersRendered_ % kHistoryBuffers];
    const uint32_t version = record.version.load(std::memory_order_relaxed);
    record.version.store(version + 1, std::memory_order_relaxed);
    record.buffer.store(buffersRendered_, std::memory_order_release);
    record.ticks.store(ticksPlayed_, std::memory_order_release);
    record.position.store(replayer.position, std::memory_order_release);
    record.row.store(replayer.row, std::memory_order_release);
    for (int32_t v = 0; v < kVoiceCount; ++v)
        record.levels[v].store(voiceLevel(replayer.voices[v]), std::memory_order_release);
    record.version.store(version + 2, std::memory_order_release);
    slotBuffers_[slotIndex].store(buffersRendered_, std::memory_order_release);
    lastBuffer_.store(buffersRendered_, std::memory_order_release);

    // renderBuffer runs this many ticks (a multiplier of 0 renders as 1).
    ++buffersRendered_;
    ticksPlayed_ += int64_t{std::max(replayer.module.speedMultiplier, 1)} * mixer.ticksPerBuffer;
}

void PlaybackMonitor::start(const Replayer& replayer, int64_t ticks) {
    // The records of an earlier stream (before a seek) no longer tell what will be heard.
    for (SlotRecord& record : records_) {
        const uint32_t version = record.version.load(std::memory_order_relaxed);
        record.version.store(version + 1, std::memory_order_relaxed);
        record.buffer.store(-1, std::memory_order_release);
        record.version.store(version + 2, std::memory_order_release);
    }
    for (std::atomic<int64_t>& slot : slotBuffers_) slot.store(-1, std::memory_order_release);
    // Numbering goes on across streams, so that no record of the earlier one is taken for one
    // of the new one.
    lastBuffer_.store(buffersRendered_ - 1, std::memory_order_release);
    firstBuffer_ = buffersRendered_;
    ticksPlayed_ = ticks;
    beforeFirst_ = PlaybackSnapshot();
    beforeFirst_.ticks = ticks;
    beforeFirst_.position = replayer.position;
    beforeFirst_.row = replayer.row;
    for (int32_t v = 0; v < kVoiceCount; ++v) beforeFirst_.levels[v] = voiceLevel(replayer.voices[v]);
}

void PlaybackMonitor::requestInterpolation(bool enabled) {
    interpolationRequest_.store(enabled ? 1 : 0, std::memory_order_release);
}

bool PlaybackMonitor::read(int64_t buffer, PlaybackSnapshot& out) const {
    if (buffer < 0) return false;
    const SlotRecord& record = records_[buffer % kHistoryBuffers];
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const uint32_t before = record.version.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        out.buffer = record.buffer.load(std::memory_order_acquire);
        out.ticks = record.ticks.load(std::memory_order_acquire);
        out.position = record.position.load(std::memory_order_acquire);
        out.row = record.row.load(std::memory_order_acquire);
        for (int32_t v = 0; v < kVoiceCount; ++v) out.levels[v] = record.levels[v].load(std::memory_order_acquire);
        if (record.version.load(std::memory_order_relaxed) == before) return out.buffer == buffer;
    }
    return false;
}

PlaybackSnapshot PlaybackMonitor::heard(const WaveOutDevice& device) const {
    const int64_t last = lastBuffer_.load(std::memory_order_acquire);
    int64_t next = last + 1;  // the first buffer the system has not taken
    const int32_t slotCount = std::min(device.slotCount, kMaxBufferSlots);
    for (int32_t i = 0; i < slotCount; ++i) {
        const WaveHeader* header = device.slots[i].header;
        const int64_t buffer = slotBuffers_[i].load(std::memory_order_acquire);
        if (header == nullptr || buffer < 0) continue;
        // A slot whose done bit is clear is queued: still waiting or playing right now.
        const bool queued = (header->flags.load(std::memory_order_acquire) & kWaveHeaderDone) == 0;
        if (queued) next = std::min(next, buffer);
    }
    // The system plays what it took before `next`: the frame heard now lies `pending` frames
    // before next's start, in the buffer that many buffers back (rounded up).
    const int64_t pending = device.pendingFrames();
    const int64_t frames = std::max<int64_t>(device.mixer.mixBufferLength(), 1);
    int64_t buffer = pending > 0 ? next - (pending + frames - 1) / frames : next;
    // What the history no longer holds is shown as its oldest; before the stream's first
    // buffer nothing of it is heard yet.
    buffer = std::max(buffer, last - (kHistoryBuffers - 1));
    buffer = std::min(buffer, last);
    if (buffer < firstBuffer_) return beforeFirst_;
    PlaybackSnapshot snapshot;
    return read(buffer, snapshot) ? snapshot : beforeFirst_;
}
}  // namespace zirpel
