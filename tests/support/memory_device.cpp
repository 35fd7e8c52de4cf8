/*
 * Builds the MemoryDevice's wave-out device on the given platform, moving the name into it.
 */
#include "memory_device.h"

#include <gtest/gtest.h>

#include <utility>

#include "replay/engine.h"
#include "test_support.h"

namespace zirpel::test {

MemoryDevice::MemoryDevice(MemoryPlatform& platform, std::string name)
    : device(std::make_unique<WaveOutDevice>(platform, std::move(name))) {}

}  // namespace zirpel::test
