// Pieces for the tests that drive a wave-out device on the in-memory platform and compare
// what it plays with a stream rendered beside it: a Replayer ready to play, the device with
// read positions of its own, and a Mixer with inert device operations for the reference.
// Every mixer here reads from its own positions, so one render never shifts another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/module_writer.h"
#include "mix/mixer.h"
#include "support/platform_memory.h"
#include "audio/wave_out_device.h"
#include "replay/replayer.h"

namespace zirpel::test {

// A Replayer (on the heap: it is large) with `song` loaded and its main song started, as
// the playback run hands it to the device. Loading failures are reported as test failures.
std::unique_ptr<Replayer> startedReplayer(const Song& song);

// The Mixer alone: renderBuffer and the conversions, every device operation a no-op.
class ReferenceMixer : public Mixer {
public:
    ReferenceMixer() { samplePositions = positions; }
    int startFeeder() override { return 0; }
    int stopFeeder() override { return 0; }
    int play(Replayer*) override { return 0; }
    int halt() override { return 0; }
    int pause() override { return 0; }
    int resume() override { return 0; }
    int setOutputVolume(int32_t) override { return 0; }
    int reservedOperation(int32_t, int32_t) override { return 0; }
    int32_t positions[4] = {};  // 16.16 read positions, one per voice
};

// A wave-out device on `platform`. It is held by pointer so that a test can destroy it
// (device.reset()) and then look at what the platform saw of the tear-down.
struct MemoryDevice {
    explicit MemoryDevice(MemoryPlatform& platform, std::string name = "");
    int32_t positions[4] = {};  // 16.16 read positions, one per voice
    std::unique_ptr<WaveOutDevice> device;
};

}  // namespace zirpel::test
