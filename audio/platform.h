// The narrow platform layer under the wave-out device (ALSA on Linux, waveOut on Windows, and
// an in-memory one for tests): a wave output stream, movable memory blocks and the few thread
// services the feeder needs.
//
// The operations keep the shape of a classic wave-out interface, so that a system that has
// one maps onto it call for call and a system that does not (ALSA) emulates it: a buffer is
// described by a WaveHeader, prepared, written, played in the order written and handed back
// by setting the header's done bit; results are 0 for success and an error code otherwise.
// The device takes a WavePlatform by reference, so tests can run it on the in-memory one
// (platform_memory.h) and the program runs it on the system's (systemPlatform()).
//
// Threads: every operation may be called from any thread. The wave operations on one
// stream may overlap (the feeder writes while the main thread resets); an implementation
// serialises them itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zirpel {

// Results of the wave and memory operations.
constexpr uint32_t kWaveOk = 0;
constexpr uint32_t kWaveError = 1;            // unspecified failure of the system
constexpr uint32_t kWaveBadDevice = 2;        // no such output device
constexpr uint32_t kWaveInvalidHandle = 5;    // not an open stream
constexpr uint32_t kWaveDeviceLost = 6;       // the device went away or broke for good
constexpr uint32_t kWaveNoMemory = 7;
constexpr uint32_t kWaveBadFormat = 32;       // the device cannot play this format
constexpr uint32_t kWaveStillPlaying = 33;    // buffers are still queued
constexpr uint32_t kWaveUnprepared = 34;      // the header was not prepared
constexpr uint32_t kMemoryNotLocked = 158;    // lastError(): unlock of a block that was not locked

// Bits of WaveHeader::flags.
constexpr uint32_t kWaveHeaderDone = 0x01;      // the stream has finished with the buffer
constexpr uint32_t kWaveHeaderPrepared = 0x02;  // prepared, may be written
constexpr uint32_t kWaveHeaderInQueue = 0x10;   // written and not yet done

// Describes one output buffer. The owner fills data, bufferLength, flags and loops; the
// stream sets and clears the flag bits while it owns the buffer, from its own thread, so
// `flags` is atomic (the done bit is stored with release order: once a reader sees it with
// acquire order, the stream no longer touches the buffer).
struct WaveHeader {
    uint8_t* data = nullptr;              // PCM bytes
    uint32_t bufferLength = 0;            // bytes in data
    std::atomic<uint32_t> flags{0};       // kWaveHeader* bits
    uint32_t loops = 0;                   // repeat count; the device always passes 0
    WaveHeader* next = nullptr;           // reserved for the stream's queue
    uint32_t bytesDone = 0;               // reserved for the stream: bytes already played
};

// PCM format of a stream (mono or more channels of 8- or 16-bit integer samples).
struct WaveFormat {
    uint16_t formatTag = 1;               // 1 = integer PCM, the only tag supported
    uint16_t channels = 1;
    uint32_t samplesPerSecond = 0;        // Hz
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;              // bytes per frame
    uint16_t bitsPerSample = 0;           // 8 (unsigned, 128 = zero) or 16 (signed little-endian)
    uint16_t extraSize = 0;               // bytes of extra format data; always 0
};

using WaveOutHandle = void*;   // an open stream; null = none
using MemoryHandle = void*;    // a movable memory block; null = none

// An output device the system offers: the name to open it by and what it is.
struct WaveDeviceInfo {
    std::string name;
    std::string description;   // may span lines; empty when the system says nothing
};

class WavePlatform {
public:
    virtual ~WavePlatform() = default;

    // Opens a stream on the output device called `deviceName` ("" or null: the system's
    // default device) for `format`, storing it in *handle. The stream starts running and
    // plays buffers as they are written.
    virtual uint32_t waveOutOpen(WaveOutHandle* handle, const char* deviceName,
                                 const WaveFormat& format) = 0;
    // Readies a header (`headerBytes` = sizeof(WaveHeader)) for writing; sets the
    // prepared bit.
    virtual uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header,
                                          uint32_t headerBytes) = 0;
    // Queues a prepared buffer behind those already written; clears its done bit. Buffers
    // play in the order written, each one's done bit is set when it has played. Once the
    // device has failed for good (it is gone, its server died) every queued buffer is
    // handed back done and writes fail (kWaveDeviceLost, or the system's own code) without
    // queueing: the caller still owns the header.
    virtual uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerBytes) = 0;
    // Undoes the preparation; kWaveStillPlaying while the buffer is queued.
    virtual uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header,
                                            uint32_t headerBytes) = 0;
    // Stops the sound and hands every queued buffer back: when it returns, all of them
    // have their done bit set. A paused stream stays paused.
    virtual uint32_t waveOutReset(WaveOutHandle handle) = 0;
    // Stops and resumes the sound without losing queued buffers.
    virtual uint32_t waveOutPause(WaveOutHandle handle) = 0;
    virtual uint32_t waveOutRestart(WaveOutHandle handle) = 0;
    // Closes the stream; kWaveStillPlaying while buffers are queued.
    virtual uint32_t waveOutClose(WaveOutHandle handle) = 0;
    // Why a call failed with `result`, in the system's words: for a stream that failed for
    // good, what broke it; with a null handle, why the calling thread's last waveOutOpen
    // failed. Never empty. Not for the audio path (it allocates).
    virtual std::string waveOutErrorText(WaveOutHandle handle, uint32_t result) = 0;
    // How often the stream ran dry (an underrun: buffers came too late) and was restarted.
    // A pause is not an underrun.
    virtual uint32_t waveOutUnderruns(WaveOutHandle handle) = 0;
    // Frames of this stream that the system has taken (their buffers are done) and the
    // listener has not heard yet: what a sound server or the hardware still holds. 0 where
    // a buffer is done only once it has been heard. Not for the audio path.
    virtual int64_t waveOutPendingFrames(WaveOutHandle handle) = 0;
    // The output devices the system offers, in its order.
    virtual std::vector<WaveDeviceInfo> waveOutDevices() = 0;

    // Movable memory: a block is allocated, then locked to get its address, which stays
    // fixed until it is unlocked. alloc returns null on failure; lock returns null on
    // failure; unlock returns the remaining lock count, so 0 both when the block is now
    // unlocked (lastError() 0) and on an error (lastError() non-zero); free returns null
    // on success and the handle on failure.
    virtual MemoryHandle memoryAlloc(uint32_t bytes) = 0;
    virtual void* memoryLock(MemoryHandle block) = 0;
    virtual int32_t memoryUnlock(MemoryHandle block) = 0;
    virtual MemoryHandle memoryFree(MemoryHandle block) = 0;
    // The error code of the calling thread's last failed memory operation (0 = none).
    virtual uint32_t lastError() = 0;

    // Starts body(argument) on a new joinable thread stored in `thread`; false when the
    // system refuses.
    virtual bool startThread(std::thread& thread, void (*body)(void*), void* argument) = 0;
    // Raises the calling thread above normal priority where the system allows it; a
    // refusal is not an error.
    virtual void raiseThreadPriority() = 0;
    virtual void sleepMilliseconds(int32_t milliseconds) = 0;
};

// The system's implementation (ALSA on Linux). Lives as long as the program.
WavePlatform& systemPlatform();

}  // namespace zirpel
