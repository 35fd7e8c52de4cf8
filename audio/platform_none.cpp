// The platform layer of a build without a sound system (ZIRPEL_WITH_ALSA off on Linux): no
// device can be opened, so the program says it cannot initialize the sound device and
// renders to files as usual. Nothing past the failed open is ever reached.
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/platform.h"

namespace zirpel {

namespace {

class NoSoundPlatform final : public WavePlatform {
public:
    uint32_t waveOutOpen(WaveOutHandle* handle, const char*, const WaveFormat&) override {
        if (handle != nullptr) *handle = nullptr;
        return kWaveBadDevice;
    }
    uint32_t waveOutPrepareHeader(WaveOutHandle, WaveHeader*, uint32_t) override { return kWaveInvalidHandle; }
    uint32_t waveOutWrite(WaveOutHandle, WaveHeader*, uint32_t) override { return kWaveInvalidHandle; }
    uint32_t waveOutUnprepareHeader(WaveOutHandle, WaveHeader*, uint32_t) override { return kWaveInvalidHandle; }
    uint32_t waveOutReset(WaveOutHandle) override { return kWaveInvalidHandle; }
    uint32_t waveOutPause(WaveOutHandle) override { return kWaveInvalidHandle; }
    uint32_t waveOutRestart(WaveOutHandle) override { return kWaveInvalidHandle; }
    uint32_t waveOutClose(WaveOutHandle) override { return kWaveInvalidHandle; }
    std::string waveOutErrorText(WaveOutHandle, uint32_t) override {
        return "this build plays on no sound system (built without ALSA)";
    }
    uint32_t waveOutUnderruns(WaveOutHandle) override { return 0; }
    int64_t waveOutPendingFrames(WaveOutHandle) override { return 0; }
    std::vector<WaveDeviceInfo> waveOutDevices() override { return {}; }
    MemoryHandle memoryAlloc(uint32_t) override { return nullptr; }
    void* memoryLock(MemoryHandle) override { return nullptr; }
    int32_t memoryUnlock(MemoryHandle) override { return 0; }
    MemoryHandle memoryFree(MemoryHandle block) override { return block; }
    uint32_t lastError() override { return kWaveNoMemory; }
    bool startThread(std::thread& thread, void (*body)(void*), void* argument) override {
        try {
            thread = std::thread(body, argument);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void raiseThreadPriority() override {}
    void sleepMilliseconds(int32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

WavePlatform& systemPlatform() {
    static NoSoundPlatform platform;
    return platform;
}

}  // namespace zirpel
