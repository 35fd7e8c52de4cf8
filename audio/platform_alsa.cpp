// The system's WavePlatform on Linux: wave streams on ALSA, memory blocks on the heap,
// threads on std::thread with the nice value for priority.
//
// ALSA has no buffer queue of its own, so each stream keeps one: written headers are
// chained through WaveHeader::next, and a writer thread hands them to the PCM in order. A
// buffer is done once ALSA has taken all of it; what ALSA (or the sound server behind it)
// still holds unheard is told by waveOutPendingFrames, from the PCM's delay. Every other
// call on the PCM after open is made by the writer thread; the other operations only post
// requests (reset, pause, restart, close), wake the writer and wait until it has carried
// them out.
//
// The writer sleeps in the driver and wakes as seldom as the sound allows: the PCM is
// non-blocking, and while it has no room for a period the writer waits in poll() on the
// PCM's descriptors together with an eventfd that writes and requests signal. Once a
// period has room it gathers the queued buffers into one block and writes them with one
// call, so a sound server's client thread is woken once per period too. So while playing
// the writer wakes once per ALSA period (160 ms), at once for a request, and never while
// there is nothing to do.
//
// Underruns (the ring ran dry) are recovered and counted. Any other failure of the PCM (the
// card was unplugged, the sound server died) loses the stream for good: the writer hands
// every queued buffer back done and waits for the close, and writes fail with
// kWaveDeviceLost, so the device learns of it at its next refill.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/platform.h"

namespace zirpel {

namespace {

// The PCM's own ring, on top of the feeder's buffers: three periods of 160 ms. The writer
// wakes once per period, so the period is as long as the feeder's ring allows: a buffer is
// done (and refilled) only once the PCM has taken it, so of the ring's 640 ms at most
// 640 - 480 = 160 ms wait behind a full PCM, which is what a wake-up then writes.
// Requests do not wait for a period (the eventfd wakes the writer).
constexpr unsigned kAlsaBufferMicroseconds = 480000;
constexpr unsigned kAlsaPeriodMicroseconds = 160000;
// A PCM starts once its ring is full. A stream shorter than that (or the end of one, after
// a reset) is started when nothing more has come for this long.
constexpr int kStartShortStreamMilliseconds = 100;
// How far the feeder's nice value is lowered: enough to win over ordinary work.
constexpr int kPriorityBoost = 5;

thread_local uint32_t tMemoryError = 0;

// ALSA would print its diagnostics on standard error; the first one of an open is kept
// instead, as the reason the open failed (e.g. "Unknown PCM x", or the sound server's
// "Unable to connect").
thread_local char tAlsaMessage[256];
thread_local int tOpenError = 0;   // the failed open's ALSA error (negative errno), 0 = none

void keepAlsaMessage(const char*, int, const char*, int error, const char* format, ...) {
    if (tAlsaMessage[0] != '\0') return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(tAlsaMessage, sizeof tAlsaMessage, format, arguments);
    va_end(arguments);
    size_t used = std::char_traits<char>::length(tAlsaMessage);
    while (used > 0 && (tAlsaMessage[used - 1] == '\n' || tAlsaMessage[used - 1] == ' ')) tAlsaMessage[--used] = '\0';
    if (error != 0) {
        std::snprintf(tAlsaMessage + used, sizeof tAlsaMessage - used, ": %s", snd_strerror(error));
    }
}

// Lowers the calling thread's nice value: the feeder's, and the writer's, which must hand
// the PCM its next period in time however busy the machine is.
void raiseCallingThread() {
    // On Linux the nice value belongs to the thread when addressed by its thread id.
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    // Without the privilege to lower it the call fails, and the thread runs as it is.
    (void)setpriority(PRIO_PROCESS, thread, nice - kPriorityBoost);
}

void markDone(WaveHeader* header) {
    header->next = nullptr;
    uint32_t flags = header->flags.load(std::memory_order_relaxed);
    header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
}

struct AlsaStream {
    snd_pcm_t* pcm = nullptr;
    uint32_t frameBytes = 0;
    bool canPause = false;               // the PCM pauses in place (else the writer just stops)
    snd_pcm_uframes_t periodFrames = 0;  // the writer writes once this much has room
    std::vector<uint8_t> block;          // one ring of frames: queued buffers, gathered for one write
    int wakeFd = -1;                     // eventfd: a write or a request for the writer
    std::vector<pollfd> pollFds;         // the PCM's descriptors, then wakeFd; sized at open

    std::mutex mutex;
    std::condition_variable settled;     // callers wait here for a request to be carried out
    WaveHeader* head = nullptr;          // written and not yet all taken, in order; head may be partly taken
    WaveHeader* tail = nullptr;
    uint64_t resets = 0;                 // counts resets: a write that spans one hands nothing back
    bool pauseWanted = false;
    bool resetWanted = false;
    bool closing = false;
    bool writerIdle = false;             // asleep for want of buffers: a write must wake it
    int failure = 0;                     // the error that lost the PCM (negative errno); 0 = none
    uint32_t underruns = 0;
    uint64_t requested = 0;              // serial of the last request posted
    uint64_t carriedOut = 0;             // serial of the last request the writer finished
    std::thread writer;

    ~AlsaStream() {
        if (wakeFd >= 0) close(wakeFd);
    }

    void wake() {
        const uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    // Posts a request (the caller has set its fields under the lock) and waits for it.
    void request(std::unique_lock<std::mutex>& lock) {
        uint64_t serial = ++requested;
        wake();
        settled.wait(lock, [&] { return carriedOut >= serial; });
    }

    // Hands every buffer back as done. Under the lock.
    void giveAllBack() {
        for (WaveHeader* header = head; header != nullptr;) {
            WaveHeader* next = header->next;
            markDone(header);
            header = next;
        }
        head = tail = nullptr;
    }

    // Frames written and not yet taken. Under the lock.
    snd_pcm_uframes_t queuedFrames() const {
        snd_pcm_uframes_t frames = 0;
        for (const WaveHeader* header = head; header != nullptr; header = header->next)
            frames += (header->bufferLength - header->bytesDone) / frameBytes;
        return frames;
    }

    // Copies up to `frames` queued frames, in order, into `block`; returns how many. Under
    // the lock (the headers stay queued until taken).
    snd_pcm_uframes_t gather(snd_pcm_uframes_t frames) {
        const size_t wanted = std::min<size_t>(frames * frameBytes, block.size());
        size_t filled = 0;
        for (const WaveHeader* header = head; header != nullptr && filled < wanted; header = header->next) {
            const size_t available = (header->bufferLength - header->bytesDone) / frameBytes * frameBytes;
            const size_t piece = std::min(available, wanted - filled);
            std::memcpy(block.data() + filled, header->data + header->bytesDone, piece);
            filled += piece;
        }
        return filled / frameBytes;
    }

    // The PCM took `frames` of the queued frames: their buffers move on, the whole ones are
    // done. Under the lock.
    void taken(snd_pcm_uframes_t frames) {
        size_t bytes = frames * frameBytes;
        while (head != nullptr) {
            // Whole frames only, as gather copied them (a ragged end is never played).
            const size_t whole = (head->bufferLength - head->bytesDone) / frameBytes * frameBytes;
            const size_t piece = std::min<size_t>(bytes, whole);
            head->bytesDone += static_cast<uint32_t>(piece);
            bytes -= piece;
            if (head->bufferLength - head->bytesDone >= frameBytes) break;
            WaveHeader* done = head;
            head = head->next;
            if (head == nullptr) tail = nullptr;
            markDone(done);
        }
    }

    // Sleeps, with the lock released, until the eventfd is signalled, or (forPcm) the PCM
    // has room, or `timeoutMilliseconds` (-1: none) pass. Returns a PCM error (negative),
    // else 0; *timedOut tells whether the time ran out.
    int sleep(std::unique_lock<std::mutex>& lock, bool forPcm, int timeoutMilliseconds = -1,
              bool* timedOut = nullptr);

    void writerMain();
};

int AlsaStream::sleep(std::unique_lock<std::mutex>& lock, bool forPcm, int timeoutMilliseconds, bool* timedOut) {
    const size_t pcmCount = pollFds.size() - 1;
    pollfd* fds = forPcm ? pollFds.data() : &pollFds[pcmCount];
    const nfds_t count = forPcm ? pollFds.size() : 1;
    if (forPcm) snd_pcm_poll_descriptors(pcm, pollFds.data(), static_cast<unsigned>(pcmCount));
    pollFds[pcmCount] = pollfd{wakeFd, POLLIN, 0};
    lock.unlock();
    int error = 0;
    const int ready = poll(fds, count, timeoutMilliseconds);
    if (timedOut != nullptr) *timedOut = ready == 0;
    if (ready < 0) {
        if (errno != EINTR) error = -errno;
    } else if (ready > 0) {
        if (pollFds[pcmCount].revents != 0) {
            uint64_t signals = 0;
            (void)!::read(wakeFd, &signals, sizeof signals);
        }
        unsigned short events = 0;
        // A PCM that fails shows it here or in the next write.
        if (forPcm && snd_pcm_poll_descriptors_revents(pcm, pollFds.data(), static_cast<unsigned>(pcmCount), &events) < 0)
            error = -EIO;
    }
    lock.lock();
    return error;
}

void AlsaStream::writerMain() {
    raiseCallingThread();
    bool pauseApplied = false;
    bool pcmPaused = false;      // snd_pcm_pause(1) is in effect
    bool drainedByPause = false; // paused without snd_pcm_pause: the coming underrun is ours
    bool unstartedFrames = false;  // frames written to a PCM that has not started yet
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (resetWanted) {
            resetWanted = false;
            lock.unlock();
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
            lock.lock();
            pcmPaused = false;
            drainedByPause = false;
            unstartedFrames = false;
            continue;
        }
        if (pauseWanted != pauseApplied) {
            bool pausing = pauseWanted;
            lock.unlock();
            if (pausing) {
                if (canPause && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm, 1) == 0)
                    pcmPaused = true;
                else
                    drainedByPause = true;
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
        if (failure != 0) giveAllBack();
        if (head == nullptr || pauseWanted) {
            // A stream that stops short of a full ring never starts by itself: start it once
            // nothing more comes.
            const bool unstarted = !pauseWanted && failure == 0 && unstartedFrames;
            bool timedOut = false;
            writerIdle = true;
            sleep(lock, false, unstarted ? kStartShortStreamMilliseconds : -1, &timedOut);
            writerIdle = false;
            if (timedOut && head == nullptr && !pauseWanted && !resetWanted && carriedOut == requested) {
                lock.unlock();
                snd_pcm_start(pcm);
                lock.lock();
                unstartedFrames = false;
            }
            continue;
        }

        lock.unlock();
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        lock.lock();
        int error = 0;
        if (room == -EPIPE || room == -ESTRPIPE) {
            // Ran dry (or the system suspended): restart, then write again.
            lock.unlock();
            error = snd_pcm_recover(pcm, static_cast<int>(room), 1);
            lock.lock();
            if (error == 0 && room == -EPIPE && !drainedByPause) ++underruns;
            drainedByPause = false;
            if (error < 0 && failure == 0) failure = error;
            continue;
        }
        if (room < 0) {
            if (failure == 0) failure = static_cast<int>(room);
            continue;
        }
        const snd_pcm_uframes_t queued = queuedFrames();
        const snd_pcm_uframes_t space = static_cast<snd_pcm_uframes_t>(room);
        if (space < periodFrames && space < queued) {
            // Not yet a period of room for what waits: sleep in the driver until there is.
            // (A PCM not yet started fills up to its start first.)
            lock.unlock();
            const bool running = space == 0 || snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
            lock.lock();
            if (running) {
                error = sleep(lock, true);
                if (error < 0 && failure == 0) failure = error;
                continue;
            }
        }
        const snd_pcm_uframes_t frames = gather(std::min(space, queued));
        const uint64_t resetsBefore = resets;
        lock.unlock();
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, block.data(), frames);
        if (written == -EPIPE || written == -ESTRPIPE) {
            error = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            if (error == 0 && written == -EPIPE && !drainedByPause) {
                lock.lock();
                ++underruns;
                lock.unlock();
            }
            drainedByPause = false;
            written = 0;
        } else if (written == -EAGAIN || written == -EINTR) {
            written = 0;
        } else if (written < 0) {
            error = static_cast<int>(written);
            written = 0;
        }
        // A write that filled the ring has started the PCM; after a shorter one, ask.
        const bool started = written <= 0 || written == static_cast<snd_pcm_sframes_t>(space) ||
                             snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED;
        lock.lock();
        if (written > 0) unstartedFrames = !started;
        // A reset while the frames went out handed their buffers back already.
        if (resets == resetsBefore) taken(static_cast<snd_pcm_uframes_t>(written));
        // The PCM took nothing although it said it had room: wait for it rather than ask again.
        if (error == 0 && written == 0 && frames > 0) error = sleep(lock, true);
        if (error < 0 && failure == 0) failure = error;
    }
}

AlsaStream* streamOf(WaveOutHandle handle) { return static_cast<AlsaStream*>(handle); }

struct HeapBlock {
    void* memory = nullptr;
    int32_t locks = 0;
};

// Configures the PCM for `format`: exactly its rate (the default device's plugins convert
// when the hardware cannot), interleaved writes, a ring of about 400 ms. Returns false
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
    stream.canPause = snd_pcm_hw_params_can_pause(hw) != 0;
    stream.periodFrames = periodFrames;
    try {
        stream.block.assign(bufferFrames * stream.frameBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }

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
        std::call_once(quiet, [] { snd_lib_error_set_handler(&keepAlsaMessage); });
        tAlsaMessage[0] = '\0';
        tOpenError = 0;
        if (format.formatTag != 1 || format.channels == 0 || format.samplesPerSecond == 0 ||
            (format.bitsPerSample != 8 && format.bitsPerSample != 16))
            return kWaveBadFormat;
        const char* name = deviceName != nullptr && deviceName[0] != '\0' ? deviceName : "default";

        AlsaStream* stream = new (std::nothrow) AlsaStream;
        if (stream == nullptr) return kWaveNoMemory;
        const int opened = snd_pcm_open(&stream->pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (opened < 0) {
            tOpenError = opened;
            delete stream;
            return kWaveBadDevice;
        }
        stream->frameBytes = format.channels * (format.bitsPerSample / 8u);
        if (!configurePcm(*stream, format)) {
            snd_pcm_close(stream->pcm);
            delete stream;
            return kWaveBadFormat;
        }
        stream->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        const int descriptors = snd_pcm_poll_descriptors_count(stream->pcm);
        try {
            if (stream->wakeFd < 0 || descriptors < 0) throw std::system_error(errno, std::generic_category());
            stream->pollFds.resize(static_cast<size_t>(descriptors) + 1);
            stream->writer = std::thread(&AlsaStream::writerMain, stream);
        } catch (const std::exception&) {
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
        if (stream->failure != 0) return kWaveDeviceLost;
        uint32_t flags = header->flags.load(std::memory_order_relaxed);
        if ((flags & kWaveHeaderPrepared) == 0) return kWaveUnprepared;
        if ((flags & kWaveHeaderInQueue) != 0) return kWaveStillPlaying;
        header->flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_relaxed);
        header->next = nullptr;
        header->bytesDone = 0;
        if (stream->tail != nullptr) stream->tail->next = header;
        else stream->head = header;
        stream->tail = header;
        if (stream->writerIdle) stream->wake();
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
        ++stream->resets;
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
            if (stream->head != nullptr) return kWaveStillPlaying;
            stream->closing = true;
            stream->request(lock);
        }
        stream->writer.join();
        snd_pcm_close(stream->pcm);
        delete stream;
        return kWaveOk;
    }

    std::string waveOutErrorText(WaveOutHandle handle, uint32_t result) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) {
            if (tAlsaMessage[0] != '\0') return tAlsaMessage;
            if (tOpenError != 0) return snd_strerror(tOpenError);
        } else {
            std::lock_guard<std::mutex> lock(stream->mutex);
            if (stream->failure != 0) return snd_strerror(stream->failure);
        }
        switch (result) {
            case kWaveBadDevice: return "no such device";
            case kWaveBadFormat: return "the device cannot play this format";
            case kWaveNoMemory: return "out of memory";
            case kWaveDeviceLost: return "the device stopped working";
            default: return "error " + std::to_string(result);
        }
    }

    int64_t waveOutPendingFrames(WaveOutHandle handle) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return 0;
        // The PCM's delay: its ring and what a server behind it holds. (alsa-lib serialises
        // calls on a PCM, so this one may come from any thread.)
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(stream->pcm, &delay) < 0 || delay < 0) return 0;
        return delay;
    }

    uint32_t waveOutUnderruns(WaveOutHandle handle) override {
        AlsaStream* stream = streamOf(handle);
        if (stream == nullptr) return 0;
        std::lock_guard<std::mutex> lock(stream->mutex);
        return stream->underruns;
    }

    std::vector<WaveDeviceInfo> waveOutDevices() override {
        std::vector<WaveDeviceInfo> devices;
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
        for (void** hint = hints; *hint != nullptr; ++hint) {
            char* name = snd_device_name_get_hint(*hint, "NAME");
            char* description = snd_device_name_get_hint(*hint, "DESC");
            char* direction = snd_device_name_get_hint(*hint, "IOID");
            // No direction means both; capture-only devices cannot play.
            if (name != nullptr && (direction == nullptr || std::string(direction) != "Input"))
                devices.push_back({name, description != nullptr ? description : ""});
            std::free(name);
            std::free(description);
            std::free(direction);
        }
        snd_device_name_free_hint(hints);
        return devices;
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

    void raiseThreadPriority() override { raiseCallingThread(); }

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
