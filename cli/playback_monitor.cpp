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

void PlaybackMonitor::bufferStarting(Mixer& mixer, int32_t slotIndex) {
    const int32_t request = interpolationRequest_.exchange(-1, std::memory_order_acq_rel);
    if (request >= 0) mixer.setIntParam(kInterpolationParam, request);
    if (slotIndex < 0 || slotIndex >= kMaxBufferSlots || mixer.replayer == nullptr) return;
    const Replayer& replayer = *mixer.replayer;

    // A reader that sees any of the new fields (acquire against these release stores) also
    // sees the odd version stored before them, and so knows the copy it made is torn.
    SlotRecord& record = records_[slotIndex];
    const uint32_t version = record.version.load(std::memory_order_relaxed);
    record.version.store(version + 1, std::memory_order_relaxed);
    record.buffer.store(buffersRendered_, std::memory_order_release);
    record.ticks.store(ticksPlayed_, std::memory_order_release);
    record.position.store(replayer.position, std::memory_order_release);
    record.row.store(replayer.row, std::memory_order_release);
    for (int32_t v = 0; v < kVoiceCount; ++v)
        record.levels[v].store(voiceLevel(replayer.voices[v]), std::memory_order_release);
    record.version.store(version + 2, std::memory_order_release);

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

bool PlaybackMonitor::read(int32_t slotIndex, PlaybackSnapshot& out) const {
    const SlotRecord& record = records_[slotIndex];
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const uint32_t before = record.version.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        out.buffer = record.buffer.load(std::memory_order_acquire);
        out.ticks = record.ticks.load(std::memory_order_acquire);
        out.position = record.position.load(std::memory_order_acquire);
        out.row = record.row.load(std::memory_order_acquire);
        for (int32_t v = 0; v < kVoiceCount; ++v) out.levels[v] = record.levels[v].load(std::memory_order_acquire);
        if (record.version.load(std::memory_order_relaxed) == before) return true;
    }
    return false;
}

PlaybackSnapshot PlaybackMonitor::heard(const WaveOutDevice& device) const {
    PlaybackSnapshot oldestQueued;
    PlaybackSnapshot latest = beforeFirst_;
    const int32_t slotCount = std::min(device.slotCount, kMaxBufferSlots);
    for (int32_t i = 0; i < slotCount; ++i) {
        const WaveHeader* header = device.slots[i].header;
        PlaybackSnapshot snapshot;
        if (header == nullptr || !read(i, snapshot) || snapshot.buffer < 0) continue;
        if (snapshot.buffer > latest.buffer) latest = snapshot;
        // A slot whose done bit is clear is queued: still waiting or playing right now.
        const bool queued = (header->flags.load(std::memory_order_acquire) & kWaveHeaderDone) == 0;
        if (queued && (oldestQueued.buffer < 0 || snapshot.buffer < oldestQueued.buffer)) oldestQueued = snapshot;
    }
    return oldestQueued.buffer >= 0 ? oldestQueued : latest;
}

}  // namespace zirpel
