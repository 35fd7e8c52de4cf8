/*
 * Implements the in-memory platform behind one mutex, which every wave call, memory call and query
 * takes before touching state. A wave call checks the handle against the single open stream, then
 * the test's injected result, then its own rules, and logs one event with whatever it returns.
 * Headers enter queue_ on write and leave with their done bit set through playOne (from
 * playQueued, an autoPlay write or restart), reset or loseDevice. Blocks stay in blocks_ until
 * freed or the platform dies. Started threads run through threadTrampoline so that their sleeps
 * can be held at gate_.
 */
#include "support/platform_memory.h"

#include <chrono>
#include <system_error>

namespace zirpel {

namespace {

// Like the system's, the error of a memory call belongs to the thread that made it.
thread_local uint32_t tMemoryError = 0;
// Set on threads started through startThread: only their sleeps can be held.
thread_local bool tStartedThread = false;

}  // namespace

// Blocks never passed to memoryFree are still owned here and deleted with the platform.
MemoryPlatform::~MemoryPlatform() {
    for (Block* block : blocks_) delete block;
}

// A handle is valid only while the stream is open and equals streamToken_'s address; after close
// that same address is rejected.
uint32_t MemoryPlatform::checkHandle(WaveOutHandle handle) const {
    return open_ && handle == &streamToken_ ? kWaveOk : kWaveInvalidHandle;
}

void MemoryPlatform::log(WaveCall call, const WaveHeader* header, uint32_t result) {
    events_.push_back({call, header, result});
}

uint32_t MemoryPlatform::waveOutOpen(WaveOutHandle* handle, const char* deviceName,
                                     const WaveFormat& format) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The injected openResult comes first; any failure leaves open_, format_ and *handle
    // untouched.
    uint32_t result = openResult;
    if (result == kWaveOk && open_) result = kWaveBadDevice;  // one stream at a time
    // Only format tag 1 with 1 or 2 channels and 8 or 16 bits passes; for example 24-bit stereo
    // gives kWaveBadFormat.
    if (result == kWaveOk && (format.formatTag != 1 || (format.channels != 1 && format.channels != 2) ||
                              (format.bitsPerSample != 8 && format.bitsPerSample != 16)))
        result = kWaveBadFormat;
    if (result == kWaveOk) {
        open_ = true;
        paused_ = false;
        format_ = format;
        device_ = deviceName != nullptr ? deviceName : "";
        *handle = &streamToken_;
    }
    log(WaveCall::Open, nullptr, result);
    return result;
}

uint32_t MemoryPlatform::waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) header->flags.fetch_or(kWaveHeaderPrepared, std::memory_order_relaxed);
    log(WaveCall::Prepare, header, result);
    return result;
}

uint32_t MemoryPlatform::waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    // Checks run handle, prepared bit, then a lost device's stored result, so after loseDevice
    // even well-formed writes fail.
    if (result == kWaveOk && (header->flags.load(std::memory_order_relaxed) & kWaveHeaderPrepared) == 0)
        result = kWaveUnprepared;
    if (result == kWaveOk) result = lostResult_;
    if (result == kWaveOk) {
        // The first buffer after the stream ran dry restarts it.
        if (starved_) ++underruns_;
        starved_ = false;
        uint32_t flags = header->flags.load(std::memory_order_relaxed);
        header->flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_relaxed);
        queue_.push_back(header);
        // With autoPlay each write plays one buffer, the front of the queue; while paused it waits
        // for waveOutRestart or playQueued.
        if (autoPlay && !paused_) playOne();
    }
    log(WaveCall::Write, header, result);
    return result;
}

uint32_t MemoryPlatform::waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) result = unprepareResult;
    // A queued buffer cannot be unprepared until it is played, reset, or handed back by
    // loseDevice.
    if (result == kWaveOk && (header->flags.load(std::memory_order_relaxed) & kWaveHeaderInQueue) != 0)
        result = kWaveStillPlaying;
    if (result == kWaveOk) header->flags.fetch_and(~kWaveHeaderPrepared, std::memory_order_relaxed);
    log(WaveCall::Unprepare, header, result);
    return result;
}

uint32_t MemoryPlatform::waveOutReset(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) result = resetResult;
    if (result == kWaveOk) {
        // Reset hands every queued buffer back done without appending its bytes to played_.
        for (WaveHeader* header : queue_) {
            uint32_t flags = header->flags.load(std::memory_order_relaxed);
            header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
        }
        queue_.clear();
        // After a reset the next write records no underrun.
        starved_ = false;
    }
    log(WaveCall::Reset, nullptr, result);
    return result;
}

uint32_t MemoryPlatform::waveOutPause(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) result = pauseResult;
    // Pausing only stops autoPlay; playQueued still plays while paused, but a paused stream never
    // becomes starved.
    if (result == kWaveOk) paused_ = true;
    log(WaveCall::Pause, nullptr, result);
    return result;
}

uint32_t MemoryPlatform::waveOutRestart(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) result = restartResult;
    if (result == kWaveOk) {
        paused_ = false;
        // With autoPlay, restart drains the whole queue, including buffers written while paused.
        if (autoPlay)
            while (!queue_.empty()) playOne();
    }
    log(WaveCall::Restart, nullptr, result);
    return result;
}

uint32_t MemoryPlatform::waveOutClose(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t result = checkHandle(handle);
    if (result == kWaveOk) result = closeResult;
    // Close fails while buffers are queued, and on any failure the stream stays open.
    if (result == kWaveOk && !queue_.empty()) result = kWaveStillPlaying;
    if (result == kWaveOk) open_ = false;
    log(WaveCall::Close, nullptr, result);
    return result;
}

void MemoryPlatform::playOne() {
    // Precondition: mutex_ is held and queue_ is not empty.
    WaveHeader* header = queue_.front();
    queue_.erase(queue_.begin());
    played_.insert(played_.end(), header->data, header->data + header->bufferLength);
    uint32_t flags = header->flags.load(std::memory_order_relaxed);
    // The done bit is stored with release, unlike the relaxed in-queue stores, so an acquire read
    // of flags outside mutex_ also sees the buffer's earlier updates.
    header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
}

int32_t MemoryPlatform::playQueued(int32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t played = 0;
    while (played < count && !queue_.empty()) {
        playOne();
        ++played;
    }
    // Asked for more than was written: the stream ran dry.
    if (played < count && open_ && !paused_ && !played_.empty()) starved_ = true;
    return played;
}

void MemoryPlatform::loseDevice(uint32_t result, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // lostResult_ is never cleared and only writes and waveOutErrorText read it, so prepare and
    // close still succeed while open gives kWaveBadDevice because open_ stays set.
    lostResult_ = result;
    lostReason_ = reason;
    for (WaveHeader* header : queue_) {
        uint32_t flags = header->flags.load(std::memory_order_relaxed);
        header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
    }
    queue_.clear();
}

std::string MemoryPlatform::waveOutErrorText(WaveOutHandle handle, uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lost reason is given only for a non-null handle; otherwise result 4 gives "memory stream
    // error 4".
    if (handle != nullptr && lostResult_ != kWaveOk) return lostReason_;
    return "memory stream error " + std::to_string(result);
}

uint32_t MemoryPlatform::waveOutUnderruns(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkHandle(handle) == kWaveOk ? underruns_ : 0;
}

int64_t MemoryPlatform::waveOutPendingFrames(WaveOutHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkHandle(handle) == kWaveOk ? pendingFrames.load() : 0;
}

std::vector<WaveDeviceInfo> MemoryPlatform::waveOutDevices() { return {{"memory", "the in-memory stream"}}; }

MemoryHandle MemoryPlatform::memoryAlloc(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is counted, failed ones too: with failAllocAt 2 the third call fails and the
    // fourth succeeds.
    if (allocCalls_++ == failAllocAt) {
        tMemoryError = kWaveNoMemory;
        return nullptr;
    }
    Block* block = new Block;
    // Whole 16-byte units, so that a header placed in the block is aligned.
    block->bytes.resize((bytes + 15u) & ~15u);
    blocks_.insert(block);
    tMemoryError = 0;
    return block;
}

void* MemoryPlatform::memoryLock(MemoryHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* block = static_cast<Block*>(handle);
    // An injected failure and a handle not in blocks_ both give kWaveInvalidHandle and leave the
    // lock count unchanged.
    if (lockCalls_++ == failLockAt || blocks_.count(block) == 0) {
        tMemoryError = kWaveInvalidHandle;
        return nullptr;
    }
    ++block->locks;
    tMemoryError = 0;
    return block->bytes.data();
}

int32_t MemoryPlatform::memoryUnlock(MemoryHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* block = static_cast<Block*>(handle);
    if (blocks_.count(block) == 0) {
        tMemoryError = kWaveInvalidHandle;
        return 0;
    }
    // This failure returns 0, the same value as a last successful unlock, so only lastError()
    // tells them apart.
    if (block->locks == 0) {
        tMemoryError = kMemoryNotLocked;
        return 0;
    }
    tMemoryError = 0;
    return --block->locks;
}

MemoryHandle MemoryPlatform::memoryFree(MemoryHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* block = static_cast<Block*>(handle);
    // Erasing decides validity: an unknown or freed handle comes back unchanged, and a locked
    // block is freed all the same.
    if (blocks_.erase(block) == 0) {
        tMemoryError = kWaveInvalidHandle;
        return handle;
    }
    delete block;
    tMemoryError = 0;
    return nullptr;
}

uint32_t MemoryPlatform::lastError() { return tMemoryError; }

void MemoryPlatform::threadTrampoline(ThreadStart start) {
    // Set before the body runs so that every sleep the body makes can be held.
    tStartedThread = true;
    start.body(start.argument);
    std::lock_guard<std::mutex> lock(start.platform->mutex_);
    ++start.platform->threadsFinished_;
}

bool MemoryPlatform::startThread(std::thread& thread, void (*body)(void*), void* argument) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refuseThreads) return false;
        // Counted before the thread exists so that a quick body never shows more finished than
        // started; undone below if std::thread throws.
        ++threadsStarted_;
    }
    try {
        thread = std::thread(&MemoryPlatform::threadTrampoline, ThreadStart{this, body, argument});
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        --threadsStarted_;
        return false;
    }
    return true;
}

void MemoryPlatform::raiseThreadPriority() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++priorityRaises_;
}

void MemoryPlatform::sleepMilliseconds(int32_t milliseconds) {
    // Only started threads are recorded and gated; other threads sleep straight through.
    if (tStartedThread) {
        std::unique_lock<std::mutex> lock(mutex_);
        threadSleeps_.push_back(milliseconds);
        ++heldThreads_;
        gate_.notify_all();
        // With no hold this returns at once without releasing mutex_, so heldThreads_ is never
        // seen above 0; held threads park here until holdThreadSleeps(false).
        gate_.wait(lock, [this] { return !holdSleeps_; });
        --heldThreads_;
    }
    // The real sleep runs after mutex_ is released: with sleepScale 0.05 a 20 ms request sleeps 1
    // ms.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * sleepScale));
}

void MemoryPlatform::holdThreadSleeps(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdSleeps_ = hold;
    gate_.notify_all();
}

bool MemoryPlatform::waitUntilThreadHeld(int32_t timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True only while a thread is parked and the hold is still on.
    return gate_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                          [this] { return heldThreads_ > 0 && holdSleeps_; });
}

std::vector<WaveEvent> MemoryPlatform::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<uint8_t> MemoryPlatform::playedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

int32_t MemoryPlatform::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(queue_.size());
}

bool MemoryPlatform::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool MemoryPlatform::isPaused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

WaveFormat MemoryPlatform::openedFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return format_;
}

std::string MemoryPlatform::openedDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
}

int32_t MemoryPlatform::liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(blocks_.size());
}

int32_t MemoryPlatform::lockedBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t count = 0;
    // A block counts once however many nested locks it holds.
    for (const Block* block : blocks_) count += block->locks > 0 ? 1 : 0;
    return count;
}

int32_t MemoryPlatform::threadsStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadsStarted_;
}

int32_t MemoryPlatform::threadsFinished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadsFinished_;
}

int32_t MemoryPlatform::priorityRaises() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return priorityRaises_;
}

std::vector<int32_t> MemoryPlatform::threadSleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadSleeps_;
}

}  // namespace zirpel
