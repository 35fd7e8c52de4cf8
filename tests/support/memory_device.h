// Pieces for the tests that drive a wave-out device on the in-memory platform and compare
// what it plays with a stream rendered beside it (through a Mixer of its own): the device
// (a Replayer ready to play is test_support.h's startedReplayer). Every Mixer has its own read positions, so one render never
// shifts another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/module_writer.h"
#include "mix/mixer.h"
#include "support/platform_memory.h"
#include "audio/wave_out_device.h"
#include "replay/replayer.h"
#include "test_support.h"

namespace zirpel::test {

// A wave-out device on `platform`. It is held by pointer so that a test can destroy it
// (device.reset()) and then look at what the platform saw of the tear-down.
struct MemoryDevice {
    explicit MemoryDevice(MemoryPlatform& platform, std::string name = "");
    std::unique_ptr<WaveOutDevice> device;
};

}  // namespace zirpel::test
