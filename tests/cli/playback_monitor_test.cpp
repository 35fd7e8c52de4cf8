// The playback monitor on a device over the in-memory platform, driven one poll pass at a
// time: the snapshot it reports must be the state of the song at the start of the buffer
// being played, not of the one rendered last, and an interpolation request must change the
// rendering exactly from the next buffer on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "mix/pcm.h"
#include "support/platform_memory.h"
#include "cli/playback_monitor.h"
#include "audio/wave_out_device.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "support/memory_device.h"

namespace zirpel {
namespace {

// Three voices at different levels over short rows, so that position, row and levels all
// move from buffer to buffer; voice 3 never plays.
Song monitorSong() {
    Song song;
    song.title = "monitor";
    song.speedMultiplier = 3;
    song.trackLength = 4;
    song.restartPosition = 1;
    SongInstrument swell;
    swell.name = "swell";
    swell.waveLength = 3;
    swell.envelope = {12, 64, 10, 20, 4, 8, 0};
    swell.steps = {SequenceStep{0, 0, 3, {0, 0}, {0, 0}}};
    SongInstrument soft;
    soft.name = "soft";
    soft.volume = 30;
    soft.waveLength = 2;
    soft.envelope = {1, 64, 1, 64, 50, 1, 64};
    soft.steps = {SequenceStep{0, 0, 1, {0, 0}, {0, 0}}};
    song.instruments = {swell, soft};
    song.tracks = {{},
                   {TrackRow{25, 1, 0, 0}, {}, TrackRow{30, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, TrackRow{18, 2, 0xC, 0x20}}};
    song.positions = {PositionEntry{{1, 2, 1, 0}, {0, 0, 5, 0}}, PositionEntry{{2, 1, 0, 0}, {0, 0, 0, 0}},
                      PositionEntry{{1, 0, 2, 0}, {3, 0, 0, 0}}};
    return song;
}

std::shared_ptr<Replayer> loadedReplayer() { return test::startedReplayer(monitorSong()); }

// Snapshots taken by playing the song tick by tick on a Replayer of its own.
std::vector<PlaybackSnapshot> expectedSnapshots(int32_t buffers) {
    auto replayer = loadedReplayer();
    const int32_t ticksPerBuffer = 2 * replayer->module.speedMultiplier;
    std::vector<PlaybackSnapshot> snapshots;
    for (int32_t b = 0; b < buffers; ++b) {
        PlaybackSnapshot s;
        s.buffer = b;
        s.ticks = int64_t{b} * ticksPerBuffer;
        s.position = replayer->position;
        s.row = replayer->row;
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            const VoiceState& voice = replayer->voices[v];
            s.levels[v] = voiceLevel(voice);
        }
        snapshots.push_back(s);
        for (int32_t t = 0; t < ticksPerBuffer; ++t) playTick(*replayer);
    }
    return snapshots;
}

void expectSnapshot(const PlaybackSnapshot& actual, const PlaybackSnapshot& expected) {
    EXPECT_EQ(actual.buffer, expected.buffer);
    EXPECT_EQ(actual.ticks, expected.ticks);
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.row, expected.row);
    for (int32_t v = 0; v < kVoiceCount; ++v) EXPECT_EQ(actual.levels[v], expected.levels[v]) << "voice " << v;
}

// A device on the in-memory platform with a monitor attached and read positions of its own.
struct MonitoredDevice {
    explicit MonitoredDevice(int32_t slots) {
        device.observer = &monitor;
        EXPECT_EQ(device.openDevice(16, 22050, slots, 1.0f), 1);
    }
    MemoryPlatform platform;
    PlaybackMonitor monitor;
    test::MemoryDevice owned{platform};
    WaveOutDevice& device = *owned.device;
};

TEST(PlaybackMonitor, ReportsTheOldestQueuedBufferAndTheLatestWhenNoneIsQueued) {
    constexpr int32_t kSlots = 4;
    const std::vector<PlaybackSnapshot> expected = expectedSnapshots(40);
    // The song must give the test something to see.
    ASSERT_NE(expected[20].position, expected[0].position);
    ASSERT_GT(*std::max_element(expected[7].levels, expected[7].levels + kVoiceCount), 0);

    auto replayer = loadedReplayer();
    MonitoredDevice test(kSlots);
    EXPECT_EQ(test.monitor.heard(test.device).buffer, -1);
    ASSERT_EQ(test.device.play(replayer.get()), 1);
    test.device.pollSlots();
    expectSnapshot(test.monitor.heard(test.device), expected[0]);

    // One buffer played at a time, with the ring refilled after each: what is heard is the
    // buffer after it, though the feeder is always kSlots - 1 buffers further on.
    for (int32_t played = 1; played <= 30; ++played) {
        SCOPED_TRACE(played);
        ASSERT_EQ(test.platform.playQueued(1), 1);
        expectSnapshot(test.monitor.heard(test.device), expected[played]);
        test.device.pollSlots();
        expectSnapshot(test.monitor.heard(test.device), expected[played]);
    }
    // Everything played and nothing refilled (the feeder fell behind): the last rendered.
    ASSERT_EQ(test.platform.playQueued(kSlots), kSlots);
    expectSnapshot(test.monitor.heard(test.device), expected[30 + kSlots - 1]);
    // Refilled: the first of the new buffers is the one to be heard.
    test.device.pollSlots();
    expectSnapshot(test.monitor.heard(test.device), expected[30 + kSlots]);
}

// A system that holds frames of done buffers unplayed (a sound server's buffer): what is
// heard lies that many frames before the oldest queued buffer, in whichever earlier buffer
// they reach into, and the history keeps buffers whose slots were refilled long ago.
TEST(PlaybackMonitor, FramesTheSystemStillHoldsMoveWhatIsHeardBack) {
    constexpr int32_t kSlots = 4;
    const std::vector<PlaybackSnapshot> expected = expectedSnapshots(40);
    auto replayer = loadedReplayer();
    MonitoredDevice test(kSlots);
    const int64_t frames = test.device.mixer.mixBufferLength();
    ASSERT_EQ(test.device.play(replayer.get()), 1);
    test.device.pollSlots();
    // 20 buffers taken by the system; the 21st is the oldest queued.
    for (int32_t taken = 0; taken < 20; ++taken) {
        ASSERT_EQ(test.platform.playQueued(1), 1);
        test.device.pollSlots();
    }
    const struct {
        int64_t pending;
        int32_t heard;
    } cases[] = {{0, 20}, {1, 19}, {frames, 19}, {frames + 1, 18}, {10 * frames, 10}, {20 * frames, 0},
                 // More than was ever handed over: nothing of the stream is heard yet.
                 {21 * frames, -1}, {1000 * frames, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        test.platform.pendingFrames = c.pending;
        if (c.heard < 0) EXPECT_EQ(test.monitor.heard(test.device).buffer, -1);
        else expectSnapshot(test.monitor.heard(test.device), expected[static_cast<size_t>(c.heard)]);
    }
}

// A stream placed one buffer into the song: the count goes on from there, and before the
// first buffer the monitor already shows where the song stands.
TEST(PlaybackMonitor, StartTakesAStreamPlacedAfterTheSongsStart) {
    const std::vector<PlaybackSnapshot> expected = expectedSnapshots(6);
    auto replayer = loadedReplayer();
    const int64_t ticksPerBuffer = expected[1].ticks;
    for (int64_t t = 0; t < ticksPerBuffer; ++t) playTick(*replayer);

    MonitoredDevice test(2);
    test.monitor.start(*replayer, ticksPerBuffer);
    PlaybackSnapshot placed = expected[1];
    placed.buffer = -1;
    expectSnapshot(test.monitor.heard(test.device), placed);

    ASSERT_EQ(test.device.play(replayer.get()), 1);
    test.device.pollSlots();
    ASSERT_EQ(test.platform.playQueued(1), 1);
    for (int32_t b = 1; b <= 3; ++b) {
        SCOPED_TRACE(b);
        PlaybackSnapshot shifted = expected[static_cast<size_t>(b + 1)];
        shifted.buffer = b;
        expectSnapshot(test.monitor.heard(test.device), shifted);
        test.device.pollSlots();
        ASSERT_EQ(test.platform.playQueued(1), 1);
    }
}

// The PCM of `interpolated.size()` buffers, each rendered with or without interpolation.
std::vector<uint8_t> referencePcm(const std::vector<int>& interpolated) {
    auto replayer = loadedReplayer();
    Mixer mixer;
    EXPECT_EQ(mixer.configure(22050, 16, 2, 1.0f, 50), 1);
    mixer.replayer = replayer.get();
    const size_t bytes = static_cast<size_t>(mixer.mixBufferLength()) * 2;
    std::vector<uint8_t> pcm(bytes * interpolated.size());
    for (size_t i = 0; i < interpolated.size(); ++i) {
        mixer.setIntParam(kInterpolationParam, interpolated[i]);
        mixer.renderBuffer();
        convertToPcm(mixer.mixBuffer, mixer.mixBufferLength(), 16, 255, pcm.data() + i * bytes);
    }
    return pcm;
}

TEST(PlaybackMonitor, InterpolationRequestTakesEffectFromTheNextBufferOn) {
    auto replayer = loadedReplayer();
    MonitoredDevice test(4);
    ASSERT_EQ(test.device.play(replayer.get()), 1);
    test.device.pollSlots();  // buffers 0..3, nearest sample

    test.monitor.requestInterpolation(true);
    EXPECT_EQ(test.device.mixer.interpolate, 0);  // nothing changes outside the feeder
    ASSERT_EQ(test.platform.playQueued(2), 2);
    test.device.pollSlots();  // buffers 4 and 5
    EXPECT_NE(test.device.mixer.interpolate, 0);

    // Only the last of several requests counts.
    test.monitor.requestInterpolation(false);
    test.monitor.requestInterpolation(true);
    test.monitor.requestInterpolation(false);
    ASSERT_EQ(test.platform.playQueued(3), 3);
    test.device.pollSlots();  // buffers 6..8
    ASSERT_EQ(test.platform.playQueued(4), 4);
    test.device.pollSlots();  // buffers 9..12: no request pending, nothing changes
    ASSERT_EQ(test.platform.playQueued(4), 4);

    const std::vector<uint8_t> expected = referencePcm({0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(test.platform.playedBytes() == expected);
    EXPECT_NE(referencePcm({0, 0, 0, 0, 1, 1}), referencePcm({0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zirpel
