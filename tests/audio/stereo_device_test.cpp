// The wave-out device in stereo and after a seek, on the in-memory platform: the format it
// opens, and that what it plays is the offline renderer's stream for the same choices, a
// seek's first buffer holding only its frames from the landing tick on.
#include <gtest/gtest.h>

#include <vector>

#include "support/platform_memory.h"
#include "mix/render.h"
#include "audio/wave_out_device.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "support/memory_device.h"
#include "support/songs.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

// A square lead on voice 0, a sawtooth on voice 1 and a noise hat on voice 3, so that both
// sides carry their own voices.
Song stereoSong(int32_t multiplier) {
    Song song;
    song.speedMultiplier = multiplier;
    song.trackLength = 16;
    song.instruments = {test::squareLead(false), test::bass(2), test::noiseHat()};
    song.tracks = {{},
                   {TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}, {}, {}, {}, TrackRow{32, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}},
                   {TrackRow{1, 3, 0, 0}, {}, TrackRow{1, 3, 0, 0}, {}, TrackRow{1, 3, 0, 0}}};
    song.positions = {PositionEntry{{1, 2, 0, 3}, {0, 0, 0, 0}}, PositionEntry{{1, 2, 0, 3}, {5, 5, 0, 0}}};
    return song;
}

struct Choice {
    int32_t bits, rate, multiplier, separation;
    int64_t startTick;  // 0: from the song's start
};

// The renderer's endless stream for the choice, from its start tick, `bytes` long.
std::vector<uint8_t> renderedStream(const Choice& c, size_t bytes) {
    Module module;
    EXPECT_TRUE(test::loadSong(module, stereoSong(c.multiplier)));
    Replayer replayer(module);
    initReplayer(replayer);
    RenderSettings settings;
    settings.bitsPerSample = c.bits;
    settings.sampleRate = c.rate;
    settings.channels = 2;
    settings.stereoSeparation = c.separation;
    settings.exactSamples = 1000000;
    SongRenderer renderer;
    EXPECT_EQ(renderer.start(replayer, settings), 1);
    renderer.seekToTick(c.startTick);
    std::vector<uint8_t> out(bytes);
    const int32_t frames = static_cast<int32_t>(bytes / static_cast<size_t>(renderer.bytesPerFrame()));
    EXPECT_EQ(renderer.read(out.data(), frames), frames);
    return out;
}

TEST(StereoDevice, OpensTwoChannelsAndPlaysTheRenderersStream) {
    const Choice choices[] = {{16, 44100, 1, 100, 0}, {8, 22050, 4, 30, 0}, {16, 44100, 4, 0, 13},
                              {8, 44100, 3, 55, 6}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.rate << " Hz, multiplier " << c.multiplier
                                        << ", separation " << c.separation << ", from tick " << c.startTick);
        Module module;
        ASSERT_TRUE(test::loadSong(module, stereoSong(c.multiplier)));
        Replayer replayer(module);
        initReplayer(replayer);
        MemoryPlatform platform;
        test::MemoryDevice owned(platform);
        WaveOutDevice& device = *owned.device;
        ASSERT_EQ(device.openDevice(c.bits, c.rate, 4, 1.0f, 2), 1);
        const WaveFormat format = platform.openedFormat();
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.blockAlign, c.bits / 8 * 2);
        EXPECT_EQ(format.averageBytesPerSecond, static_cast<uint32_t>(c.rate * c.bits / 8 * 2));
        const int32_t bufferBytes = c.rate * c.bits / 8 * 2 / 50 * 2;
        EXPECT_EQ(device.bufferBytes, bufferBytes);
        ASSERT_EQ(device.mixer.setIntParam(kStereoSeparationParam, c.separation), 1);

        ASSERT_GE(placeStream(device.mixer, replayer, 0, replayer.noiseSeed, c.startTick), 0);
        ASSERT_EQ(device.play(&replayer), 1);
        platform.autoPlay = true;
        for (int pass = 0; pass < 6; ++pass) device.pollSlots();
        const std::vector<uint8_t> played = platform.playedBytes();
        // The first buffer of a seek inside a buffer is short by the frames before the tick.
        const BufferLayout block = bufferLayoutFor(c.rate, c.multiplier);
        const size_t leftOut = static_cast<size_t>(block.tickStart(c.startTick % block.ticks)) *
                               static_cast<size_t>(c.bits / 8 * 2);
        ASSERT_EQ(played.size(), 24 * static_cast<size_t>(bufferBytes) - leftOut);
        EXPECT_TRUE(played == renderedStream(c, played.size()));
        device.halt();
    }
    MemoryPlatform platform;
    WaveOutDevice device(platform);
    EXPECT_EQ(device.openDevice(16, 44100, 4, 1.0f, 3), 0);
    EXPECT_FALSE(platform.isOpen());
}

}  // namespace
}  // namespace zirpel
