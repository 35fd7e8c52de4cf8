// An in-memory WavePlatform for tests: a wave stream that plays nothing until told to,
// memory blocks that are counted, thread services that can be held, and a log of every
// wave call. Any result can be made to fail.
//
// Buffers written to the stream wait in a queue until playQueued() (or, with autoPlay, the
// write itself) "plays" them: their bytes are appended to playedBytes() and their done bit
// is set. Sleeps last sleepScale times the requested time; the sleeps of threads started
// through startThread can be held at a gate so that a test can stop a feeder mid-wait.
//
// Threads: every operation and every query may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/platform.h"

namespace zirpel {

enum class WaveCall { Open, Prepare, Write, Unprepare, Reset, Pause, Restart, Close };

struct WaveEvent {
    WaveCall call;
    const WaveHeader* header;  // the header passed, or null
    uint32_t result;           // what the call returned
};

class MemoryPlatform : public WavePlatform {
public:
    MemoryPlatform() = default;
    ~MemoryPlatform() override;

    // Results the next calls give (kWaveOk = behave normally). A failing call changes nothing.
    uint32_t openResult = kWaveOk;
    uint32_t resetResult = kWaveOk;
    uint32_t pauseResult = kWaveOk;
    uint32_t restartResult = kWaveOk;
    uint32_t unprepareResult = kWaveOk;
    uint32_t closeResult = kWaveOk;
    int32_t failAllocAt = -1;    // the memoryAlloc call with this 0-based number returns null
    int32_t failLockAt = -1;     // the memoryLock call with this 0-based number returns null
    bool refuseThreads = false;  // startThread fails
    bool autoPlay = false;       // a written buffer plays at once
    double sleepScale = 0.05;    // real sleep = requested milliseconds x sleepScale
    std::atomic<int64_t> pendingFrames{0};  // what waveOutPendingFrames answers for an open stream

    uint32_t waveOutOpen(WaveOutHandle* handle, const char* deviceName, const WaveFormat& format) override;
    uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override;
    uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override;
    uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) override;
    uint32_t waveOutReset(WaveOutHandle handle) override;
    uint32_t waveOutPause(WaveOutHandle handle) override;
    uint32_t waveOutRestart(WaveOutHandle handle) override;
    uint32_t waveOutClose(WaveOutHandle handle) override;
    // The reason given to loseDevice for a lost stream, else a made-up text.
    std::string waveOutErrorText(WaveOutHandle handle, uint32_t result) override;
    // Writes that came after the stream ran dry (see playQueued).
    uint32_t waveOutUnderruns(WaveOutHandle handle) override;
    // What `pendingFrames` says: a test stands in for a sound server's own buffer with it.
    int64_t waveOutPendingFrames(WaveOutHandle handle) override;
    std::vector<WaveDeviceInfo> waveOutDevices() override;

    MemoryHandle memoryAlloc(uint32_t bytes) override;
    void* memoryLock(MemoryHandle block) override;
    int32_t memoryUnlock(MemoryHandle block) override;
    MemoryHandle memoryFree(MemoryHandle block) override;
    uint32_t lastError() override;

    bool startThread(std::thread& thread, void (*body)(void*), void* argument) override;
    void raiseThreadPriority() override;
    void sleepMilliseconds(int32_t milliseconds) override;

    // Plays up to `count` queued buffers in order; returns how many played. Asked for more
    // than is queued (after something played, not paused), the stream has run dry, as a
    // device does when its writer stalls: the next write restarts it and counts an underrun.
    int32_t playQueued(int32_t count);
    // The device fails for good, as when it is unplugged: every queued buffer is handed
    // back done, and writes fail with `result`; waveOutErrorText gives `reason`.
    void loseDevice(uint32_t result, const std::string& reason);
    // Holds (true) or releases (false) the sleeps of threads started by startThread.
    void holdThreadSleeps(bool hold);
    // Waits until a started thread is held at the gate (or timeoutMilliseconds pass).
    bool waitUntilThreadHeld(int32_t timeoutMilliseconds);

    std::vector<WaveEvent> events() const;
    std::vector<uint8_t> playedBytes() const;
    int32_t queuedCount() const;
    bool isOpen() const;
    bool isPaused() const;
    WaveFormat openedFormat() const;
    std::string openedDevice() const;
    int32_t liveBlocks() const;           // allocated and not freed
    int32_t lockedBlocks() const;         // with a lock count above 0
    int32_t threadsStarted() const;
    int32_t threadsFinished() const;      // started threads whose body has returned
    int32_t priorityRaises() const;
    std::vector<int32_t> threadSleeps() const;  // requests made by started threads, in ms

private:
    struct Block {
        std::vector<uint8_t> bytes;
        int32_t locks = 0;
    };
    struct ThreadStart {
        MemoryPlatform* platform;
        void (*body)(void*);
        void* argument;
    };
    static void threadTrampoline(ThreadStart start);
    uint32_t checkHandle(WaveOutHandle handle) const;
    void log(WaveCall call, const WaveHeader* header, uint32_t result);
    void playOne();

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    char streamToken_ = 0;             // its address is the open stream's handle
    bool open_ = false;
    bool paused_ = false;
    WaveFormat format_;
    std::string device_;
    std::vector<WaveHeader*> queue_;
    std::vector<uint8_t> played_;
    std::vector<WaveEvent> events_;
    std::set<Block*> blocks_;
    int32_t allocCalls_ = 0;
    int32_t lockCalls_ = 0;
    bool holdSleeps_ = false;
    int32_t heldThreads_ = 0;
    int32_t threadsStarted_ = 0;
    int32_t threadsFinished_ = 0;
    int32_t priorityRaises_ = 0;
    std::vector<int32_t> threadSleeps_;
    bool starved_ = false;             // ran dry; the next write counts an underrun
    uint32_t underruns_ = 0;
    uint32_t lostResult_ = kWaveOk;
    std::string lostReason_;
};

}  // namespace zirpel
