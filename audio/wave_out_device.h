// The wave-out device: plays the buffers of its Mixer through the system's audio output.
//
// It owns a Mixer and keeps a ring of up to 32 output buffers of 2/50 s each. A feeder thread polls the ring
// every 40 ms and, for every buffer the stream has finished, renders a new one
// (renderBuffer), converts it to PCM (convertToPcm) and queues it; 16 buffers keep about
// 640 ms of sound in flight. The device reaches the system only through a WavePlatform.
//
// Threads: the main thread calls openDevice, startFeeder, play, halt, pause, resume,
// setOutputVolume, stopFeeder and shutdown (in that kind of order); the feeder thread alone
// renders, converts and queues while `playing` is set. They share no lock, only two flags:
// `playing` (Mixer) and `stopRequest`, each written by one side and polled by the other.
// shutdown must run after stopFeeder (destruction stops a running feeder first).
//
// A device that fails for good while playing (a write refused: the card is gone, the sound
// server died) is lost: the feeder stops rendering into it and records why, and the main
// thread, which polls deviceLost(), tells the user and ends the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "mix/mixer.h"
#include "audio/platform.h"
#include "audio/playback_observer.h"

namespace zirpel {

constexpr int32_t kMaxBufferSlots = 32;

// One output buffer of the ring. A null handle or pointer means that step of openDevice
// never succeeded, so shutdown releases exactly what exists.
struct BufferSlot {
    MemoryHandle dataHandle = nullptr;    // movable block of bufferBytes bytes
    uint8_t* data = nullptr;              // dataHandle, locked for the device's lifetime
    MemoryHandle headerHandle = nullptr;  // movable block holding one WaveHeader
    WaveHeader* header = nullptr;         // headerHandle, locked for the device's lifetime
    int32_t prepared = 0;                 // the header is prepared with the stream
};

class WaveOutDevice {
public:
    // `deviceName` picks the output device ("" = the system's default).
    explicit WaveOutDevice(WavePlatform& platform = systemPlatform(), std::string deviceName = "");
    ~WaveOutDevice();
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    // Configures the Mixer for the stream layout (2 ticks per buffer at 50 ticks per second),
    // opens a stream of `channels` (1 mono, 2 stereo) channels of bitsPerSample (8 or
    // 16) at sampleRate Hz and allocates slotCount buffers. Returns 1, or 0 for more than 32
    // slots (nothing changed), a second open, or when the configuration, the stream or a
    // buffer cannot be had (what exists stays for shutdown).
    int openDevice(int32_t bitsPerSample, int32_t sampleRate, int32_t slotCount, float amplification,
                   int32_t channels = 1);

    // Resets and closes the stream, then frees the buffers and the mix buffer. Returns 0 at
    // the first failing step (leaving the rest), else 1. Safe after any failed open.
    int shutdown();
    // Starts the feeder thread (returns 1), or returns 0 when the system refuses a thread or
    // a feeder is already running.
    int startFeeder();
    // Asks the feeder to end and returns 1 once it has acknowledged and ended. Returns 1 at
    // once when no feeder runs.
    int stopFeeder();
    // Halts, then hands `replayer` to the feeder and starts rendering. Returns 0 when the halt
    // fails or replayer is null (the device stays halted). The Replayer must be fully loaded.
    // A halt lets a poll pass already under way finish, so right after one, play again only
    // with the same Replayer (a different one may be given once the feeder has slept).
    int play(Replayer* replayer);
    // Stops rendering (from the feeder's next poll pass) and resets the stream, which hands
    // back every queued buffer. Returns 1 when the reset succeeded.
    int halt();
    // Pause and resume the sound; 1 on success.
    int pause();
    int resume();
    // Output volume 0..255 (the value's low byte) for the buffers converted from now on.
    // Returns 0.
    int setOutputVolume(int32_t volume);

    // The feeder's body: raises its priority, then polls the ring every
    // 1000 / 50 * pollTicks ms until stopRequest is set, and acknowledges.
    static void feederThreadMain(WaveOutDevice* device);
    // One poll pass: when playing, refills and queues every finished slot in slot order.
    void pollSlots();
    // Converts the mix buffer into the slot's PCM block and queues it; frames the Mixer left
    // out at the buffer's start (a seek landed inside it, see bufferOffset) are not queued.
    // A refused write loses the device (the slot stays finished).
    void fillAndQueueBuffer(int32_t slotIndex);

    // Why the last openDevice failed at the stream, in the system's words ("" when the
    // stream opened, or failed for another reason).
    std::string openFailure() const;
    // The stream failed for good while playing; lostReason() tells why, in the system's words.
    bool deviceLost() const { return lostResult.load(std::memory_order_acquire) != kWaveOk; }
    std::string lostReason() const;
    // How often the stream ran dry and was restarted since it was opened.
    uint32_t underruns() const;
    // Frames the system has taken from done buffers and not yet played (0 when closed).
    // Not for the feeder thread.
    int64_t pendingFrames() const;

    Mixer mixer;                          // renders every buffer; configured by openDevice
    std::atomic<int32_t> playing{0};      // written by play/halt, read by the feeder
    WaveOutHandle hWaveOut = nullptr;     // the open stream; null until openDevice opens it
    BufferSlot slots[kMaxBufferSlots];    // the ring; the first slotCount are in use
    int32_t slotCount = 0;                // slots in use, at most 32
    int32_t pollTicks = 0;                // feeder poll interval in ticks (2 after openDevice)
    int32_t bufferBytes = 0;              // PCM bytes per buffer
    std::atomic<int32_t> stopRequest{0};  // 1 asks the feeder to end; it answers with 0
    std::atomic<int32_t> outputVolume{255};  // 0..255, final scale of the PCM
    PlaybackObserver* observer = nullptr;    // borrowed; told before each buffer (set before play)
    // Frames of the stream still to queue; -1 for an endless one. Set by the main thread while
    // no feeder runs; the feeder counts it down and renders nothing more once it is 0, while
    // the buffers already queued play on: that is how a song with an end ends, and how the
    // next song follows it without a gap (stop the feeder, place the next, start it again).
    std::atomic<int64_t> framesLeft{-1};

    // True once a stream with an end has queued its last frame and the system has taken
    // every buffer queued. Any thread.
    bool streamFinished() const;
    std::atomic<uint32_t> lostResult{kWaveOk};  // the refused write's result; set once, by the feeder
    uint32_t openResult = kWaveOk;           // the stream's answer to the last openDevice

    WavePlatform& platform() const { return platform_; }
    const std::string& deviceName() const { return deviceName_; }

private:
    static void feederEntry(void* device);

    WavePlatform& platform_;
    std::string deviceName_;
    std::string openFailure_;
    std::thread feeder_;                  // joinable from startFeeder to stopFeeder
};

}  // namespace zirpel
