// The system's WavePlatform on Windows: wave streams on the waveOut calls, memory blocks in
// movable global memory, thread priority and sleeps of Win32.
//
// Our WaveHeader and the system's WAVEHDR carry the same information (data, length, flag
// bits of the same values, loops) but not in the same layout, so the device's headers never
// reach the system. Each stream keeps one WAVEHDR of its own for every WaveHeader it is
// given, created at that header's first prepare and kept until the stream closes, so that
// the steady ring of buffers costs no allocation:
//   - prepare copies data, length and loops into the WAVEHDR and prepares it; write and
//     unprepare act on it; their results are the system's own (our result codes are its
//     codes), and the prepared and queued bits are copied back into the WaveHeader.
//   - The stream is opened with CALLBACK_NULL: the system tells nobody when a buffer has
//     played, it only sets WHDR_DONE in the WAVEHDR. A watcher thread per stream therefore
//     looks at the queued WAVEHDRs every few milliseconds and, for each one the system has
//     marked done, stores the done bit into its WaveHeader with release order, the last
//     thing the layer does with that buffer. The device's poll thus sees WHDR_DONE within a
//     few milliseconds of the system setting it, far inside its own 40 ms poll interval.
//   - A reset copies the done bits at once, so every buffer the reset handed back is done
//     when waveOutReset returns, as the device relies on.
//   - A write the system refuses (the device was unplugged, its driver failed) means the
//     stream is lost: its queued buffers are handed back done, since the system may never
//     finish them, and every later write fails with the same code.
//   - A write that finds every earlier buffer played (and the stream neither paused nor
//     just reset) comes after the device ran dry: an underrun, counted.
// All calls on a stream, the watcher's included, are serialised by the stream's mutex; the
// system makes no callback into the layer, so holding it across a waveOut call is safe.
#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/platform.h"

namespace zirpel {

namespace {

// How often the watcher looks for played buffers: well below the device's 40 ms poll.
constexpr auto kWatchInterval = std::chrono::milliseconds(2);
// The device's ring holds at most 32 buffers: room for all of them from the start.
constexpr size_t kExpectedHeaders = 32;
constexpr UINT kMemoryFlags = GMEM_MOVEABLE | GMEM_DDESHARE;

// One of the device's headers and the system's record that stands for it.
struct HeaderLink {
    WaveHeader* header = nullptr;  // the device's header
    HGLOBAL block = nullptr;       // movable global memory holding `system`
    WAVEHDR* system = nullptr;     // `block`, locked while the stream is open
    bool queued = false;           // written, and its done bit not yet copied back
};

// The system writes dwFlags from its own thread while a buffer is queued.
DWORD systemFlags(const WAVEHDR* header) { return *static_cast<const volatile DWORD*>(&header->dwFlags); }

struct WindowsStream {
    HWAVEOUT device = nullptr;
    std::mutex mutex;
    std::condition_variable wake;      // the watcher waits here for written buffers
    std::vector<HeaderLink> links;     // one per header ever prepared on this stream
    int32_t queued = 0;                // links with `queued` set
    bool closing = false;
    bool started = false;              // a buffer was written since the open or the last reset
    bool paused = false;
    MMRESULT failure = MMSYSERR_NOERROR;  // the refused write that lost the stream
    uint32_t underruns = 0;
    std::thread watcher;

    // Returns the link of `header`, or null.
    HeaderLink* find(const WaveHeader* header) {
        for (HeaderLink& link : links)
            if (link.header == header) return &link;
        return nullptr;
    }

    // Copies the done bit of every queued buffer the system has finished. Under the mutex.
    void copyDoneBits() {
        if (queued == 0) return;
        for (HeaderLink& link : links) {
            if (!link.queued || (systemFlags(link.system) & WHDR_DONE) == 0) continue;
            link.queued = false;
            --queued;
            const uint32_t flags = link.header->flags.load(std::memory_order_relaxed);
            link.header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
        }
    }

    void watcherMain() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!closing) {
            if (queued == 0) wake.wait(lock, [this] { return queued > 0 || closing; });
            else wake.wait_for(lock, kWatchInterval, [this] { return closing; });
            copyDoneBits();
        }
    }

    // Hands back every queued buffer as done. Under the mutex.
    void giveAllBack() {
        for (HeaderLink& link : links) {
            if (!link.queued) continue;
            link.queued = false;
            const uint32_t flags = link.header->flags.load(std::memory_order_relaxed);
            link.header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
        }
        queued = 0;
    }

    void releaseLinks() {
        for (HeaderLink& link : links) {
            GlobalUnlock(link.block);
            GlobalFree(link.block);
        }
        links.clear();
    }
};

WindowsStream* streamOf(WaveOutHandle handle) { return static_cast<WindowsStream*>(handle); }

// Why the calling thread's last open failed, when the system's code alone does not say it.
thread_local std::string tOpenFailure;

std::string systemErrorText(uint32_t result) {
    char text[MAXERRORLENGTH] = {};
    if (::waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0')
        return "waveOut error " + std::to_string(result);
    return text;
}

// The device whose name is `name` ("" or null: any device that takes the format).
bool findDevice(const char* name, UINT* id) {
    if (name == nullptr || *name == '\0') {
        *id = WAVE_MAPPER;
        return true;
    }
    const UINT count = waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strcmp(caps.szPname, name) == 0) {
            *id = i;
            return true;
        }
    }
    return false;
}

class WindowsPlatform : public WavePlatform {
public:
    uint32_t waveOutOpen(WaveOutHandle* handle, const char* deviceName, const WaveFormat& format) override {
        UINT id = 0;
        tOpenFailure.clear();
        if (!findDevice(deviceName, &id)) {
            tOpenFailure = std::string("no output device is called \"") + deviceName + "\"";
            return MMSYSERR_BADDEVICEID;
        }
        WAVEFORMATEX system{};
        system.wFormatTag = format.formatTag;
        system.nChannels = format.channels;
        system.nSamplesPerSec = format.samplesPerSecond;
        system.nAvgBytesPerSec = format.averageBytesPerSecond;
        system.nBlockAlign = format.blockAlign;
        system.wBitsPerSample = format.bitsPerSample;
        system.cbSize = format.extraSize;
        HWAVEOUT device = nullptr;
        const MMRESULT result = ::waveOutOpen(&device, id, &system, 0, 0, CALLBACK_NULL);
        if (result != MMSYSERR_NOERROR) return result;

        WindowsStream* stream = new (std::nothrow) WindowsStream;
        if (stream != nullptr) {
            stream->device = device;
            try {
                stream->links.reserve(kExpectedHeaders);
                stream->watcher = std::thread(&WindowsStream::watcherMain, stream);
            } catch (const std::exception&) {
                delete stream;
                stream = nullptr;
            }
        }
        if (stream == nullptr) {
            ::waveOutClose(device);
            return MMSYSERR_NOMEM;
        }
        *handle = stream;
        return MMSYSERR_NOERROR;
    }

    uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(stream->mutex);
        HeaderLink* link = stream->find(header);
        if (link == nullptr) {
            link = newLink(*stream, header);
            if (link == nullptr) return MMSYSERR_NOMEM;
        }
        // A second prepare changes nothing, as the system's own does.
        if ((systemFlags(link->system) & WHDR_PREPARED) != 0) return MMSYSERR_NOERROR;
        WAVEHDR* system = link->system;
        system->lpData = reinterpret_cast<LPSTR>(header->data);
        system->dwBufferLength = header->bufferLength;
        system->dwBytesRecorded = 0;
        system->dwUser = 0;
        system->dwFlags = 0;
        system->dwLoops = header->loops;
        const MMRESULT result = ::waveOutPrepareHeader(stream->device, system, sizeof(WAVEHDR));
        if (result == MMSYSERR_NOERROR) header->flags.fetch_or(kWaveHeaderPrepared, std::memory_order_relaxed);
        return result;
    }

    uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(stream->mutex);
        HeaderLink* link = stream->find(header);
        if (link == nullptr) return WAVERR_UNPREPARED;
        if (stream->failure != MMSYSERR_NOERROR) return stream->failure;
        stream->copyDoneBits();
        if (link->queued) return WAVERR_STILLPLAYING;
        if (stream->started && stream->queued == 0 && !stream->paused) ++stream->underruns;
        const MMRESULT result = ::waveOutWrite(stream->device, link->system, sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR) {
            if (result == WAVERR_UNPREPARED || result == MMSYSERR_INVALPARAM) return result;
            stream->failure = result;
            ::waveOutReset(stream->device);
            stream->giveAllBack();
            return result;
        }
        stream->started = true;
        // The watcher cannot look before the mutex is released, so the bits set here come
        // before any done bit it copies.
        const uint32_t flags = header->flags.load(std::memory_order_relaxed);
        header->flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_relaxed);
        link->queued = true;
        if (stream->queued++ == 0) stream->wake.notify_one();
        return MMSYSERR_NOERROR;
    }

    uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        if (header == nullptr || headerBytes < sizeof(WaveHeader)) return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(stream->mutex);
        HeaderLink* link = stream->find(header);
        // Never prepared here: nothing to undo, as for the system's own headers.
        if (link == nullptr) return MMSYSERR_NOERROR;
        stream->copyDoneBits();
        const MMRESULT result = ::waveOutUnprepareHeader(stream->device, link->system, sizeof(WAVEHDR));
        if (result == MMSYSERR_NOERROR) header->flags.fetch_and(~kWaveHeaderPrepared, std::memory_order_relaxed);
        return result;
    }

    uint32_t waveOutReset(WaveOutHandle handle) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::mutex> lock(stream->mutex);
        const MMRESULT result = ::waveOutReset(stream->device);
        stream->copyDoneBits();
        // A lost device may never finish its buffers: they are the caller's again.
        if (stream->failure != MMSYSERR_NOERROR) stream->giveAllBack();
        stream->started = false;
        return result;
    }

    uint32_t waveOutPause(WaveOutHandle handle) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::mutex> lock(stream->mutex);
        const MMRESULT result = ::waveOutPause(stream->device);
        if (result == MMSYSERR_NOERROR) stream->paused = true;
        return result;
    }

    uint32_t waveOutRestart(WaveOutHandle handle) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::mutex> lock(stream->mutex);
        const MMRESULT result = ::waveOutRestart(stream->device);
        if (result == MMSYSERR_NOERROR) stream->paused = false;
        return result;
    }

    uint32_t waveOutClose(WaveOutHandle handle) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard<std::mutex> lock(stream->mutex);
            // The system refuses while buffers are queued (WAVERR_STILLPLAYING).
            const MMRESULT result = ::waveOutClose(stream->device);
            if (result != MMSYSERR_NOERROR) return result;
            stream->copyDoneBits();
            stream->closing = true;
            stream->wake.notify_one();
        }
        stream->watcher.join();
        stream->releaseLinks();
        delete stream;
        return MMSYSERR_NOERROR;
    }

    std::string waveOutErrorText(WaveOutHandle handle, uint32_t result) override {
        if (handle == nullptr && !tOpenFailure.empty()) return tOpenFailure;
        return systemErrorText(result);
    }

    // waveOut hands a buffer back once it has played.
    int64_t waveOutPendingFrames(WaveOutHandle) override { return 0; }

    uint32_t waveOutUnderruns(WaveOutHandle handle) override {
        WindowsStream* stream = streamOf(handle);
        if (stream == nullptr) return 0;
        std::lock_guard<std::mutex> lock(stream->mutex);
        return stream->underruns;
    }

    std::vector<WaveDeviceInfo> waveOutDevices() override {
        std::vector<WaveDeviceInfo> devices;
        const UINT count = waveOutGetNumDevs();
        for (UINT i = 0; i < count; ++i) {
            WAVEOUTCAPSA caps{};
            if (waveOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
            const char* channels = caps.wChannels == 1 ? "mono" : "stereo";
            devices.push_back({caps.szPname, std::string("waveOut device ") + std::to_string(i) + ", " + channels});
        }
        return devices;
    }

    MemoryHandle memoryAlloc(uint32_t bytes) override { return GlobalAlloc(kMemoryFlags, bytes); }

    void* memoryLock(MemoryHandle block) override { return GlobalLock(static_cast<HGLOBAL>(block)); }

    int32_t memoryUnlock(MemoryHandle block) override {
        // GlobalUnlock answers 0 both for "now unlocked" and for an error, and only the
        // error code tells them apart: it must not be one left from an earlier call.
        SetLastError(NO_ERROR);
        if (GlobalUnlock(static_cast<HGLOBAL>(block)) == FALSE) return 0;
        const int32_t locks = static_cast<int32_t>(GlobalFlags(static_cast<HGLOBAL>(block)) & GMEM_LOCKCOUNT);
        return locks > 0 ? locks : 1;
    }

    MemoryHandle memoryFree(MemoryHandle block) override { return GlobalFree(static_cast<HGLOBAL>(block)); }

    uint32_t lastError() override { return GetLastError(); }

    bool startThread(std::thread& thread, void (*body)(void*), void* argument) override {
        try {
            thread = std::thread(body, argument);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void raiseThreadPriority() override { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

    void sleepMilliseconds(int32_t milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

private:
    // A new link for `header`, its WAVEHDR in locked movable global memory; null when the
    // memory cannot be had. Under the stream's mutex.
    static HeaderLink* newLink(WindowsStream& stream, WaveHeader* header) {
        HeaderLink link;
        link.header = header;
        link.block = GlobalAlloc(kMemoryFlags | GMEM_ZEROINIT, sizeof(WAVEHDR));
        if (link.block == nullptr) return nullptr;
        link.system = static_cast<WAVEHDR*>(GlobalLock(link.block));
        if (link.system == nullptr) {
            GlobalFree(link.block);
            return nullptr;
        }
        try {
            stream.links.push_back(link);
        } catch (const std::bad_alloc&) {
            GlobalUnlock(link.block);
            GlobalFree(link.block);
            return nullptr;
        }
        return &stream.links.back();
    }
};

}  // namespace

WavePlatform& systemPlatform() {
    static WindowsPlatform platform;
    return platform;
}

}  // namespace zirpel
