// The system's WavePlatform on Linux: wave streams on ALSA, memory blocks on the heap,
// threads on std::thread with the nice value for priority.
//
// ALSA has no buffer queue of its own, so each stream keeps one: written headers are
// chained through WaveHeader::next, and a writer thread hands them to the PCM in order
// with blocking writes of at most one ALSA period each. A buffer is done once ALSA has
// taken all of it. Every call on the PCM after open is made by the writer thread; the
// other operations only post requests (reset, pause, restart, close) and wait until the
// writer has carried them out, which takes at most one period.
#include <alsa/asoundlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "audio/platform.h"

namespace zirpel {

namespace {

// The PCM's own ring: about 100 ms in four periods keeps the hardware fed between two of
// the feeder's 40 ms polls while a reset or pause waits at most one period.
constexpr unsigned kAlsaBufferMicroseconds = 100000;
constexpr unsigned kAlsaPeriodMicroseconds = 25000;
// How far the feeder's nice value is lowered: enough to win over ordinary work.
constexpr int kPriorityBoost = 5;

thread_local uint32_t tMemoryError = 0;

// The program writes nothing to standard error, and ALSA would print its own diagnostics
// there (a missing device, a refused configuration): they become results instead.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void markDone(WaveHeader* header) {
    header->next = nullptr;
    uint32_t flags = header->flags.load(std::memory_order_relaxed);
    header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
}

struct AlsaStream {
    snd_pcm_t* pcm = nullptr;
    uint32_t frameBytes = 0;
    snd_pcm_uframes_t chunkFrames = 0;   // frames per blocking write: one period
    bool canPause = false;               // the PCM pauses in place (else the writer just stops)

    std::mutex mutex;
    std::condition_variable work;        // the writer waits here for buffers and requests
    std::condition_variable settled;     // callers wait here for a request to be carried out
    WaveHeader* head = nullptr;          // written, not yet taken by the writer
    WaveHeader* tail = nullptr;
    WaveHeader* current = nullptr;       // being handed to ALSA by the writer
    bool pauseWanted = false;
    bool resetWanted = false;
    bool closing = false;
    uint64_t requested = 0;              // serial of the last request posted
    uint64_t carriedOut = 0;             // serial of the last request the writer finished
    std::thread writer;

    // Posts a request (the caller has set its fields under the lock) and waits for it.
    void request(std::unique_lock<std::mutex>& lock) {
        uint64_t serial = ++requested;
        work.notify_one();
        settled.wait(lock, [&] { return carriedOut >= serial; });
    }

    void writerMain();
};

void AlsaStream::writerMain() {
    bool pauseApplied = false;
    bool pcmPaused = false;   // snd_pcm_pause(1) is in effect
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (resetWanted) {
            resetWanted = false;
            if (current != nullptr) {
                markDone(current);
                current = nullptr;
            }
            lock.unlock();
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
            lock.lock();
            pcmPaused = false;
            continue;
        }
        if (pauseWanted != pauseApplied) {
            bool pausing = pauseWanted;
            lock.unlock();
            if (pausing) {
                if (canPause && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm, 1) == 0)
                    pcmPaused = true;
            } else if (pcmPaused) {
                if (snd_pcm_pause(pcm, 0) < 0) snd_pcm_prepare(pcm);
                pcmPaused = false;
            }
            // Without a pause in place the PCM runs dry and underruns; the next write
            // recovers from that.
            lock.lock();
            pauseApplied = pausing;
            continue;
        }
        if (carriedOut != requested) {
            carriedOut = requested;
            settled.notify_all();
        }
        if (closing) return;
        if (current == nullptr && !pauseWanted && head != nullptr) {
            current = head;
            head = head->next;
            if (head == nullptr) tail = nullptr;
        }
        if (current == nullptr || pauseWanted) {
            work.wait(lock);
            continue;
        }

        WaveHeader* header = current;
        const uint32_t offset = header->bytesDone;
        const snd_pcm_uframes_t frames =
            std::min<snd_pcm_uframes_t>(chunkFrames, (header->bufferLength - offset) / frameBytes);
        bool failed = false;
        snd_pcm_sframes_t written = 0;
        if (frames > 0) {
            lock.unlock();
            written = snd_pcm_writei(pcm, header->data + offset, frames);
            if (written < 0) {
                // Underruns and suspends are recovered and the same frames written again.
                failed = snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0;
                written = 0;
            }
            lock.lock();
        }
        header->bytesDone += static_cast<uint32_t>(written) * frameBytes;
        // A buffer that ALSA refuses for good is given up, so that the queue keeps moving.
        if (failed || frames == 0 || header->bufferLength - header->bytesDone < frameBytes) {
            markDone(header);
            current = nullptr;
        }
    }
}

AlsaStream* streamOf(WaveOutHandle handle) { return static_cast<AlsaStream*>(handle); }

struct HeapBlock {
    void* memory = nullptr;
    int32_t locks = 0;
};

// Configures the PCM for `format`: exactly its rate (the default device's plugins convert
// when the hardware cannot), interleaved writes, a ring of about 100 ms. Returns false
// when the device refuses.
bool configurePcm(AlsaStream& stream, const WaveFormat& format) {
    snd_pcm_t* pcm = stream.pcm;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    snd_pcm_format_t sampleFormat = format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, format.samplesPerSecond, 0) < 0) return false;
    unsigned bufferTime = kAlsaBufferMicroseconds;
    unsigned periodTime = kAlsaPeriodMicroseconds;
    int direction = 0;
    // Near values only: a device with other limits still opens with what it can do.
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &direction);
    direction = 0;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &direction);
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;

    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    direction = 0;
    if (snd_pcm_hw_params_get_period_size(hw, &periodFrames, &direction) < 0 || periodFrames == 0)
        return false;
    if (snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames) < 0 || bufferFrames == 0) return false;
    stream.chunkFrames = periodFrames;
    stream.canPause = snd_pcm_hw_params_can_pause(hw) != 0;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    // Start once the ring is full, so that the first periods do not underrun.
    if (snd_pcm_sw_params_set_start_threshold(pcm, sw, bufferFrames) < 0) return false;
    if (snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames) < 0) return false;
    if (snd_pcm_sw_params(pcm, sw) < 0) return false;
    return snd_pcm_prepare(pcm) >= 0;
}

class AlsaPlatform : public WavePlatform {
public:
    uint32_t waveOutOpen(WaveOutHandle* handle, const char* deviceName, const WaveFormat& format) override {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(&ignoreAlsaError); });
        if (format.formatTag != 1 || format.channels == 0 || format.samplesPerSecond == 0 ||
            (format.bitsPerSample != 8 && format.bitsPerSample != 16))
            return kWaveBadFormat;
        const char* name = deviceName != nullptr && deviceName[0] != '\0' ? deviceName : "default";

        AlsaStream* stream = new (std::nothrow) AlsaStream;
        if (stream == nullptr) return kWaveNoMemory;
        if (snd_pcm_open(&stream->pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            delete stream;
            return kWaveBadDevice;
        }
        stream->frameBytes = format.channels * (format.bitsPerSample / 8u);
        if (!configurePcm(*stream, format)) {
            snd_pcm_close(stream->pcm);
            delete stream;
            return kWaveBadFormat;
        }
        try {
            stream->writer = std::thread(&AlsaStream::writerMain, stream);
        } catch (const std::system_error&) {
            snd_pcm_close(stream->pcm);
            delete stream;
            return kWaveNoMemory;
        }
        *handle = stream;
        return kWaveOk;
    }

    uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        if (handle == nullptr) return kWaveInvalidHandle;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return kWaveError;
        header->flags.fetch_or(kWaveHeaderPrepared, std::memory_order_relaxed);
        return kWaveOk;
    }

    uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return kWaveInvalidHandle;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return kWaveError;
        std::lock_guard<std::mutex> lock(stream->mutex);
        uint32_t flags = header->flags.load(std::memory_order_relaxed);
        if ((flags & kWaveHeaderPrepared) == 0) return kWaveUnprepared;
        if ((flags & kWaveHeaderInQueue) != 0) return kWaveStillPlaying;
        header->flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_relaxed);
        header->next = nullptr;
        header->bytesDone = 0;
        if (stream->tail != nullptr) stream->tail->next = header;
        else stream->head = header;
        stream->tail = header;
        stream->work.notify_one();
        return kWaveOk;
    }

    uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        if (handle == nullptr) return kWaveInvalidHandle;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return kWaveError;
        if ((header->flags.load(std::memory_order_acquire) & kWaveHeaderInQueue) != 0) return kWaveStillPlaying;
        header->flags.fetch_and(~kWaveHeaderPrepared, std::memory_order_relaxed);
        return kWaveOk;
    }

    uint32_t waveOutReset(WaveOutHandle handle) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return kWaveInvalidHandle;
        std::unique_lock<std::mutex> lock(stream->mutex);
        for (WaveHeader* header = stream->head; header != nullptr;) {
            WaveHeader* next = header->next;
            markDone(header);
            header = next;
        }
        stream->head = stream->tail = nullptr;
        stream->resetWanted = true;
        stream->request(lock);
        return kWaveOk;
    }

    uint32_t waveOutPause(WaveOutHandle handle) override { return setPaused(handle, true); }
    uint32_t waveOutRestart(WaveOutHandle handle) override { return setPaused(handle, false); }

    uint32_t waveOutClose(WaveOutHandle handle) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return kWaveInvalidHandle;
        {
            std::unique_lock<std::mutex> lock(stream->mutex);
            if (stream->head != nullptr || stream->current != nullptr) return kWaveStillPlaying;
            stream->closing = true;
            stream->request(lock);
        }
        stream->writer.join();
        snd_pcm_close(stream->pcm);
        delete stream;
        return kWaveOk;
    }

    MemoryHandle memoryAlloc(uint32_t bytes) override {
        HeapBlock* block = new (std::nothrow) HeapBlock;
        // aligned_alloc wants a multiple of the alignment, and a header is placed in a block.
        size_t size = (std::max<size_t>(bytes, 1) + 15) & ~size_t{15};
        if (block != nullptr) block->memory = std::aligned_alloc(16, size);
        if (block == nullptr || block->memory == nullptr) {
            delete block;
            tMemoryError = kWaveNoMemory;
            return nullptr;
        }
        tMemoryError = 0;
        return block;
    }

    void* memoryLock(MemoryHandle handle) override {
        HeapBlock* block = static_cast<HeapBlock*>(handle);
        if (block == nullptr) {
            tMemoryError = kWaveInvalidHandle;
            return nullptr;
        }
        ++block->locks;
        tMemoryError = 0;
        return block->memory;
    }

    int32_t memoryUnlock(MemoryHandle handle) override {
        HeapBlock* block = static_cast<HeapBlock*>(handle);
        if (block == nullptr || block->locks == 0) {
            tMemoryError = block == nullptr ? kWaveInvalidHandle : kMemoryNotLocked;
            return 0;
        }
        tMemoryError = 0;
        return --block->locks;
    }

    MemoryHandle memoryFree(MemoryHandle handle) override {
        HeapBlock* block = static_cast<HeapBlock*>(handle);
        if (block == nullptr) {
            tMemoryError = kWaveInvalidHandle;
            return handle;
        }
        std::free(block->memory);
        delete block;
        tMemoryError = 0;
        return nullptr;
    }

    uint32_t lastError() override { return tMemoryError; }

    bool startThread(std::thread& thread, void (*body)(void*), void* argument) override {
        try {
            thread = std::thread(body, argument);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void raiseThreadPriority() override {
        // On Linux the nice value belongs to the thread when addressed by its thread id.
        const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, thread);
        if (nice == -1 && errno != 0) return;
        // Without the privilege to lower it the call fails, and the feeder runs as it is.
        (void)setpriority(PRIO_PROCESS, thread, nice - kPriorityBoost);
    }

    void sleepMilliseconds(int32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    static uint32_t setPaused(WaveOutHandle handle, bool paused) {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return kWaveInvalidHandle;
        std::unique_lock<std::mutex> lock(stream->mutex);
        stream->pauseWanted = paused;
        stream->request(lock);
        return kWaveOk;
    }
};

}  // namespace

WavePlatform& systemPlatform() {
    static AlsaPlatform platform;
    return platform;
}

}  // namespace zirpel
