#include "audio/wave_out_device.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mix/pcm.h"

namespace zirpel {

namespace {

constexpr int32_t kPollTicks = 2;
// A tick at speed multiplier 1: the unit of the feeder's poll interval.
constexpr int32_t kTickMilliseconds = 1000 / kTicksPerSecond;
constexpr uint32_t kHeaderBytes = sizeof(WaveHeader);

bool headerDone(const WaveHeader* header) {
    return (header->flags.load(std::memory_order_acquire) & kWaveHeaderDone) != 0;
}

}  // namespace

WaveOutDevice::WaveOutDevice(WavePlatform& platform, std::string deviceName)
    : platform_(platform), deviceName_(std::move(deviceName)) {}

WaveOutDevice::~WaveOutDevice() {
    // A feeder left running would otherwise outlive the slots it writes.
    stopFeeder();
    shutdown();
}

int WaveOutDevice::openDevice(int32_t bitsPerSampleValue, int32_t sampleRateValue, int32_t count,
                              float amplificationValue, int32_t channels) {
    if (count > kMaxBufferSlots) return 0;
    // Opening over an earlier open (successful or not) would lose what it holds; shutdown first.
    if (hWaveOut != nullptr || mixer.mixBuffer != nullptr) return 0;
    for (const BufferSlot& slot : slots)
        if (slot.dataHandle != nullptr || slot.headerHandle != nullptr) return 0;

    slotCount = count;
    playing.store(0, std::memory_order_release);
    pollTicks = kPollTicks;
    mixer.channelCount = channels;
    if (mixer.configure(sampleRateValue, bitsPerSampleValue, kTicksPerBuffer, amplificationValue,
                        kTicksPerSecond) == 0)
        return 0;
    // A slot holds exactly the PCM of one mix buffer.
    bufferBytes = mixer.mixBufferLength() * (bitsPerSampleValue / 8) * channels;

    WaveFormat format;
    format.formatTag = 1;
    format.channels = static_cast<uint16_t>(channels);
    format.samplesPerSecond = static_cast<uint32_t>(sampleRateValue);
    format.averageBytesPerSecond =
        static_cast<uint32_t>(int64_t{sampleRateValue} * bitsPerSampleValue / 8 * channels);
    format.blockAlign = static_cast<uint16_t>(bitsPerSampleValue / 8 * channels);
    format.bitsPerSample = static_cast<uint16_t>(bitsPerSampleValue);
    format.extraSize = 0;
    WaveOutHandle handle = nullptr;
    openResult = platform_.waveOutOpen(&handle, deviceName_.c_str(), format);
    if (openResult != kWaveOk) {
        openFailure_ = platform_.waveOutErrorText(nullptr, openResult);
        return 0;
    }
    hWaveOut = handle;

    for (int32_t i = 0; i < slotCount; ++i) {
        BufferSlot& slot = slots[i];
        slot.dataHandle = platform_.memoryAlloc(static_cast<uint32_t>(bufferBytes));
        if (slot.dataHandle == nullptr) return 0;
        slot.data = static_cast<uint8_t*>(platform_.memoryLock(slot.dataHandle));
        if (slot.data == nullptr) return 0;
        slot.headerHandle = platform_.memoryAlloc(kHeaderBytes);
        if (slot.headerHandle == nullptr) return 0;
        void* headerBlock = platform_.memoryLock(slot.headerHandle);
        if (headerBlock == nullptr) return 0;
        slot.header = new (headerBlock) WaveHeader;
        slot.header->data = slot.data;
        slot.header->bufferLength = static_cast<uint32_t>(bufferBytes);
        // Marked done so that the first poll pass fills it.
        slot.header->flags.store(kWaveHeaderDone, std::memory_order_release);
        slot.header->loops = 0;
        slot.prepared = 0;
    }
    return 1;
}

int WaveOutDevice::shutdown() {
    if (hWaveOut != nullptr) {
        if (platform_.waveOutReset(hWaveOut) != kWaveOk) return 0;
        const int32_t settleMilliseconds = kTickMilliseconds;
        for (;;) {
            bool allDone = true;
            for (int32_t i = 0; i < slotCount; ++i)
                if (slots[i].header != nullptr && !headerDone(slots[i].header)) allDone = false;
            if (allDone) break;
            platform_.sleepMilliseconds(settleMilliseconds);
        }
        for (int32_t i = 0; i < slotCount; ++i) {
            BufferSlot& slot = slots[i];
            if (slot.prepared == 0) continue;
            if (platform_.waveOutUnprepareHeader(hWaveOut, slot.header, kHeaderBytes) != kWaveOk) return 0;
            slot.prepared = 0;
        }
        if (platform_.waveOutClose(hWaveOut) != kWaveOk) return 0;
        hWaveOut = nullptr;
        lostResult.store(kWaveOk, std::memory_order_release);
    }

    // An unlock that leaves the lock count at 0 also returns 0; only lastError tells a failure.
    auto unlock = [this](MemoryHandle block) {
        return platform_.memoryUnlock(block) != 0 || platform_.lastError() == 0;
    };
    for (BufferSlot& slot : slots) {
        if (slot.data != nullptr) {
            if (!unlock(slot.dataHandle)) return 0;
            slot.data = nullptr;
        }
        if (slot.dataHandle != nullptr) {
            if (platform_.memoryFree(slot.dataHandle) != nullptr) return 0;
            slot.dataHandle = nullptr;
        }
        if (slot.header != nullptr) {
            if (!unlock(slot.headerHandle)) return 0;
            slot.header = nullptr;
        }
        if (slot.headerHandle != nullptr) {
            if (platform_.memoryFree(slot.headerHandle) != nullptr) return 0;
            slot.headerHandle = nullptr;
        }
    }
    return mixer.shutdown();
}

int WaveOutDevice::startFeeder() {
    // A second thread on the same ring would race the first; and before openDevice there is
    // no poll interval to keep.
    if (feeder_.joinable() || pollTicks <= 0) return 0;
    stopRequest.store(0, std::memory_order_release);
    return platform_.startThread(feeder_, &WaveOutDevice::feederEntry, this) ? 1 : 0;
}

int WaveOutDevice::stopFeeder() {
    // Without a feeder nobody would ever acknowledge.
    if (!feeder_.joinable()) return 1;
    stopRequest.store(1, std::memory_order_release);
    const int32_t waitMilliseconds = kTickMilliseconds * pollTicks / 2;
    while (stopRequest.load(std::memory_order_acquire) != 0) platform_.sleepMilliseconds(waitMilliseconds);
    // The acknowledgement is the feeder's last act, so the join is immediate.
    feeder_.join();
    return 1;
}

int WaveOutDevice::play(Replayer* newReplayer) {
    if (halt() == 0) return 0;
    if (newReplayer == nullptr) return 0;
    // A pass begun before the halt may still be rendering from `replayer`; storing the same
    // pointer again would be a write racing its reads, so only a different one is stored.
    if (mixer.replayer != newReplayer) mixer.replayer = newReplayer;
    playing.store(1, std::memory_order_release);
    return 1;
}

int WaveOutDevice::halt() {
    playing.store(0, std::memory_order_release);
    return platform_.waveOutReset(hWaveOut) == kWaveOk ? 1 : 0;
}

int WaveOutDevice::pause() { return platform_.waveOutPause(hWaveOut) == kWaveOk ? 1 : 0; }

int WaveOutDevice::resume() { return platform_.waveOutRestart(hWaveOut) == kWaveOk ? 1 : 0; }

int WaveOutDevice::setOutputVolume(int32_t volume) {
    outputVolume.store(volume & 0xFF, std::memory_order_relaxed);
    return 0;
}

void WaveOutDevice::feederEntry(void* device) { feederThreadMain(static_cast<WaveOutDevice*>(device)); }

void WaveOutDevice::feederThreadMain(WaveOutDevice* device) {
    device->platform_.raiseThreadPriority();
    if (device->stopRequest.load(std::memory_order_acquire) == 0) {
        const int32_t pollMilliseconds = kTickMilliseconds * device->pollTicks;
        do {
            device->pollSlots();
            device->platform_.sleepMilliseconds(pollMilliseconds);
        } while (device->stopRequest.load(std::memory_order_acquire) == 0);
    }
    device->stopRequest.store(0, std::memory_order_release);
}

bool WaveOutDevice::streamFinished() const {
    if (framesLeft.load(std::memory_order_acquire) != 0) return false;
    for (int32_t i = 0; i < slotCount; ++i)
        if (slots[i].header != nullptr && !headerDone(slots[i].header)) return false;
    return true;
}

void WaveOutDevice::pollSlots() {
    // Read once per pass: a halt takes effect at the next pass, and the acquire makes the
    // Replayer that play stored before setting the flag visible here.
    if (playing.load(std::memory_order_acquire) == 0 || deviceLost()) return;
    for (int32_t i = 0; i < slotCount; ++i) {
        // The stream has ended: what is queued plays out, nothing more is rendered.
        if (framesLeft.load(std::memory_order_relaxed) == 0) return;
        BufferSlot& slot = slots[i];
        // A slot that a failed open never finished has nothing to play into.
        if (slot.header == nullptr || !headerDone(slot.header)) continue;
        if (slot.prepared != 0) {
            platform_.waveOutUnprepareHeader(hWaveOut, slot.header, kHeaderBytes);
            slot.prepared = 0;
        }
        if (observer != nullptr) observer->bufferStarting(mixer, i);
        mixer.renderBuffer();
        // A halt that came during this pass has already reset the device: a buffer queued
        // now would play after the gap the reset left, so the pass ends here and the slot
        // stays finished.
        if (playing.load(std::memory_order_acquire) == 0) return;
        fillAndQueueBuffer(i);
        if (deviceLost()) return;
    }
}

void WaveOutDevice::fillAndQueueBuffer(int32_t slotIndex) {
    BufferSlot& slot = slots[slotIndex];
    const int32_t leftOut = mixer.bufferOffset() * mixer.mixChannels();
    const int32_t bitsPerSample = mixer.bitsPerSample;
    int32_t sampleCount = (bitsPerSample == 16 ? bufferBytes / 2 : bufferBytes) - leftOut;
    const int64_t left = framesLeft.load(std::memory_order_relaxed);
    if (left >= 0) {
        // A stream with an end queues its last buffer only up to that end.
        const int32_t channels = std::max(mixer.mixChannels(), 1);
        sampleCount = static_cast<int32_t>(std::min<int64_t>(sampleCount, left * channels));
        framesLeft.store(left - sampleCount / channels, std::memory_order_release);
    }
    convertToPcm(mixer.mixBuffer + leftOut, sampleCount, bitsPerSample, outputVolume.load(std::memory_order_relaxed),
                 slot.data);
    WaveHeader* header = slot.header;
    header->data = slot.data;
    header->bufferLength = static_cast<uint32_t>(sampleCount * (bitsPerSample / 8));
    header->flags.store(0, std::memory_order_relaxed);
    header->loops = 0;
    platform_.waveOutPrepareHeader(hWaveOut, header, kHeaderBytes);
    slot.prepared = 1;
    const uint32_t written = platform_.waveOutWrite(hWaveOut, header, kHeaderBytes);
    if (written != kWaveOk) {
        // Not queued, so the slot is ours again; shutdown would otherwise wait for it forever.
        header->flags.fetch_or(kWaveHeaderDone, std::memory_order_release);
        uint32_t none = kWaveOk;
        lostResult.compare_exchange_strong(none, written, std::memory_order_acq_rel);
    }
}

std::string WaveOutDevice::openFailure() const { return openFailure_; }

std::string WaveOutDevice::lostReason() const {
    const uint32_t result = lostResult.load(std::memory_order_acquire);
    if (result == kWaveOk) return "";
    return platform_.waveOutErrorText(hWaveOut, result);
}

int64_t WaveOutDevice::pendingFrames() const {
    return hWaveOut != nullptr ? platform_.waveOutPendingFrames(hWaveOut) : 0;
}

uint32_t WaveOutDevice::underruns() const {
    return hWaveOut != nullptr ? platform_.waveOutUnderruns(hWaveOut) : 0;
}

}  // namespace zirpel
