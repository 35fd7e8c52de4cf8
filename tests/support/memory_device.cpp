#include "memory_device.h"

#include <gtest/gtest.h>

#include <utility>

#include "replay/engine.h"
#include "test_support.h"

namespace zirpel::test {

std::unique_ptr<Replayer> startedReplayer(const Song& song) {
    auto replayer = std::make_unique<Replayer>();
    EXPECT_EQ(initReplayer(*replayer), 1);
    EXPECT_TRUE(loadSong(*replayer, song));
    initSubsong(*replayer);
    return replayer;
}

MemoryDevice::MemoryDevice(MemoryPlatform& platform, std::string name)
    : device(std::make_unique<WaveOutDevice>(platform, std::move(name))) {}

}  // namespace zirpel::test
