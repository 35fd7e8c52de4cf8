// The wave-out device on the in-memory platform: opening and its failures, tear-down of
// whatever a failed open left, the poll pass that refills finished slots, play/halt, and
// the feeder thread's stop handshake. What the device plays is compared with a render made
// here from the Mixer and convertToPcm alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "mix/pcm.h"
#include "support/platform_memory.h"
#include "audio/wave_out_device.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "support/memory_device.h"
#include "support/songs.h"

namespace zirpel {
namespace {

// Two voices in a loop of one short position: a square lead and a triangle line below it.
Song deviceSong(int32_t speedMultiplier) {
    // Only rows 0, 4 and 8 of the first track and rows 0 and 8 of the second are set; the other
    // rows stay default-constructed.
    Song song;
    song.title = "device";
    song.speedMultiplier = speedMultiplier;
    song.trackLength = 16;
    song.instruments = {test::squareLead(false, "lead"), test::bass(1, "line")};
    song.tracks = {{TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}, {}, {}, {}, TrackRow{32, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}}};
    song.positions = {PositionEntry{{0, 1, 0, 0}, {0, 0, 0, 0}}};
    return song;
}

// Each call builds a new, started replayer from the same song, so a reference render and a device
// begin at the same point of the song.
std::shared_ptr<Replayer> loadedReplayer(int32_t speedMultiplier) {
    return test::startedReplayer(deviceSong(speedMultiplier));
}

// One playback configuration, shared by the reference render and the device under test.
struct Format {
    int32_t bits;
    int32_t rate;
    int32_t speedMultiplier;
    int32_t volume;
    bool interpolate;
};

// The first `buffers` buffers of the song's PCM stream.
std::vector<uint8_t> referencePcm(const Format& format, int32_t buffers) {
    // The reference gets its own replayer, so the device's replayer plays the song from its start
    // as well.
    auto replayer = loadedReplayer(format.speedMultiplier);
    Mixer mixer;
    // mixBufferLength then gives the samples per buffer, and bytes = samples * bits / 8 is the
    // size of one slice of the result.
    EXPECT_EQ(mixer.configure(format.rate, format.bits, 2, 1.0f, 50), 1);
    mixer.setIntParam(kInterpolationParam, format.interpolate ? 1 : 0);
    mixer.replayer = replayer.get();
    const int32_t samples = mixer.mixBufferLength();
    const int32_t bytes = samples * format.bits / 8;
    std::vector<uint8_t> pcm(static_cast<size_t>(bytes) * static_cast<size_t>(buffers));
    for (int32_t i = 0; i < buffers; ++i) {
        // Buffer i is rendered, then converted at the format's output volume into the slice that
        // begins at i * bytes.
        mixer.renderBuffer();
        convertToPcm(mixer.mixBuffer, samples, format.bits, format.volume, pcm.data() + i * bytes);
    }
    return pcm;
}

// Keeps the recorded platform events of one kind, in the order they were made.
std::vector<WaveEvent> eventsOf(const MemoryPlatform& platform, WaveCall call) {
    std::vector<WaveEvent> found;
    for (const WaveEvent& event : platform.events())
        if (event.call == call) found.push_back(event);
    return found;
}

// 33 slots are refused before any platform call, block allocation or mixer configuration: no
// events, no blocks, no mix buffer and no poll interval.
TEST(WaveOutDeviceOpen, RefusesMoreThan32SlotsWithoutTouchingAnything) {
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    EXPECT_EQ(test.device->openDevice(16, 44100, 33, 1.0f), 0);
    EXPECT_TRUE(platform.events().empty());
    EXPECT_EQ(platform.liveBlocks(), 0);
    EXPECT_EQ(test.device->slotCount, 0);
    EXPECT_EQ(test.device->mixer.mixBuffer, nullptr);
    EXPECT_EQ(test.device->pollTicks, 0);

    EXPECT_EQ(test.device->openDevice(16, 44100, 32, 1.0f), 1);
    // Each slot holds a data block and a header block, so 32 slots make 64 live blocks.
    EXPECT_EQ(platform.liveBlocks(), 64);
    // A second open would lose the first one's buffers.
    EXPECT_EQ(test.device->openDevice(16, 44100, 4, 1.0f), 0);
    EXPECT_EQ(test.device->slotCount, 32);
}

TEST(WaveOutDeviceOpen, OpensTheFormatAndReadiesEverySlotAsFinished) {
    struct Case {
        int32_t bits, rate, bufferBytes;
    };
    // Buffers last 40 ms: 44100 Hz at 16 bits is 88,200 bytes per second, and 88,200 / 25 = 3528;
    // 22050 Hz at 8 bits gives 882, and the other two cases give 1764.
    for (const Case& c : {Case{16, 44100, 3528}, Case{8, 44100, 1764}, Case{16, 22050, 1764}, Case{8, 22050, 882}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits at " << c.rate);
        MemoryPlatform platform;
        test::MemoryDevice test(platform, "hw:7");
        ASSERT_EQ(test.device->openDevice(c.bits, c.rate, 16, 1.0f), 1);
        // The platform must receive mono PCM (format tag 1) with averageBytesPerSecond = rate *
        // bits / 8 and no extra format bytes.
        const WaveFormat format = platform.openedFormat();
        EXPECT_EQ(format.formatTag, 1);
        EXPECT_EQ(format.channels, 1);
        EXPECT_EQ(format.samplesPerSecond, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(format.averageBytesPerSecond, static_cast<uint32_t>(c.rate * c.bits / 8));
        EXPECT_EQ(format.blockAlign, c.bits / 8);
        EXPECT_EQ(format.bitsPerSample, c.bits);
        EXPECT_EQ(format.extraSize, 0);
        EXPECT_EQ(platform.openedDevice(), "hw:7");
        EXPECT_EQ(test.device->bufferBytes, c.bufferBytes);
        EXPECT_EQ(test.device->mixer.mixBufferLength() * c.bits / 8, c.bufferBytes);
        // 2 ticks per buffer at 50 ticks per second is the same 40 ms that sets the buffer sizes.
        EXPECT_EQ(test.device->pollTicks, 2);
        EXPECT_EQ(test.device->mixer.ticksPerBuffer, 2);
        EXPECT_EQ(test.device->mixer.ticksPerSecond, 50);
        EXPECT_EQ(platform.liveBlocks(), 32);
        EXPECT_EQ(platform.lockedBlocks(), 32);
        // Each slot starts with its header pointing at its own data at full length and marked done
        // but not prepared, so the first poll pass fills every slot.
        for (int32_t i = 0; i < 16; ++i) {
            const BufferSlot& slot = test.device->slots[i];
            ASSERT_NE(slot.header, nullptr);
            EXPECT_EQ(slot.header->data, slot.data);
            EXPECT_EQ(slot.header->bufferLength, static_cast<uint32_t>(c.bufferBytes));
            EXPECT_EQ(slot.header->flags.load(), kWaveHeaderDone);
            EXPECT_EQ(slot.header->loops, 0u);
            EXPECT_EQ(slot.prepared, 0);
        }
        // Slots beyond slotCount are left untouched, with no data block.
        EXPECT_EQ(test.device->slots[16].dataHandle, nullptr);
    }
}

// Every step of openDevice that can fail, each followed by the destruction that the
// playback run performs: it must release exactly what exists and never touch the rest.
TEST(WaveOutDeviceOpen, DestroyingAfterAFailureAtAnyStepReleasesWhatExists) {
    constexpr int32_t kSlots = 3;
    struct Case {
        const char* step;
        uint32_t openResult;
        int32_t failAllocAt, failLockAt;
        int32_t blocksLeft;     // allocated when openDevice gave up
        int32_t completeSlots;  // slots with both blocks locked
    };
    // Each slot allocates and locks its data block, then its header block.
    std::vector<Case> cases = {{"open", kWaveBadDevice, -1, -1, 0, 0}};
    // A failing allocation number i leaves i blocks; slots whose two blocks both exist are i / 2,
    // so a failure at 3 (slot 1's header block) leaves 3 blocks and one complete slot.
    for (int32_t i = 0; i < 2 * kSlots; ++i) cases.push_back({"alloc", kWaveOk, i, -1, i, i / 2});
    // A failing lock number i comes after block i was allocated, so i + 1 blocks remain: a failure
    // at 4 (slot 2's data block) leaves 5 blocks and two complete slots.
    for (int32_t i = 0; i < 2 * kSlots; ++i) cases.push_back({"lock", kWaveOk, -1, i, i + 1, i / 2});
    auto replayer = loadedReplayer(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " " << c.failAllocAt << " " << c.failLockAt);
        MemoryPlatform platform;
        platform.openResult = c.openResult;
        platform.failAllocAt = c.failAllocAt;
        platform.failLockAt = c.failLockAt;
        test::MemoryDevice test(platform);
        EXPECT_EQ(test.device->openDevice(16, 44100, kSlots, 1.0f), 0);
        // slotCount keeps the requested count even when the open fails partway.
        EXPECT_EQ(test.device->slotCount, kSlots);
        EXPECT_EQ(platform.liveBlocks(), c.blocksLeft);
        EXPECT_EQ(platform.isOpen(), c.openResult == kWaveOk);
        // Even played, such a device queues only the slots it completed.
        if (c.openResult == kWaveOk) {
            // Playing and polling a partly built device must queue only the slots whose blocks all
            // exist.
            ASSERT_EQ(test.device->play(replayer.get()), 1);
            test.device->pollSlots();
            EXPECT_EQ(platform.queuedCount(), c.completeSlots);
        }
        test.device.reset();
        EXPECT_EQ(platform.liveBlocks(), 0);
        EXPECT_FALSE(platform.isOpen());
        const std::vector<WaveEvent> events = platform.events();
        // Events after the first must all succeed: the first may be the open that fails on
        // purpose, and tear-down may not call the platform on anything that does not exist.
        for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].result, kWaveOk) << int(events[i].call);
    }
}

TEST(WaveOutDeviceOpen, AFailedConfigurationOpensNothing) {
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    // A sample rate of 0 fails configuration before any platform call is made.
    EXPECT_EQ(test.device->openDevice(16, 0, 16, 1.0f), 0);
    EXPECT_TRUE(platform.events().empty());
    test.device.reset();
    EXPECT_EQ(platform.liveBlocks(), 0);
}

TEST(WaveOutDevicePlay, FailsWhenTheResetFailsOrThereIsNoReplayer) {
    auto replayer = loadedReplayer(1);
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(16, 44100, 16, 1.0f), 1);

    // With the platform's reset failing, play fails without starting or storing the replayer, and
    // halt fails as well.
    platform.resetResult = kWaveError;
    EXPECT_EQ(test.device->play(replayer.get()), 0);
    EXPECT_EQ(test.device->playing.load(), 0);
    EXPECT_EQ(test.device->mixer.replayer, nullptr);
    EXPECT_EQ(test.device->halt(), 0);

    platform.resetResult = kWaveOk;
    EXPECT_EQ(test.device->play(replayer.get()), 1);
    EXPECT_EQ(test.device->playing.load(), 1);
    EXPECT_EQ(test.device->mixer.replayer, replayer.get());

    // No Replayer: the device is halted (a reset) and stays halted.
    const size_t resets = eventsOf(platform, WaveCall::Reset).size();
    // play(nullptr) fails but still issues exactly one reset.
    EXPECT_EQ(test.device->play(nullptr), 0);
    EXPECT_EQ(test.device->playing.load(), 0);
    EXPECT_EQ(eventsOf(platform, WaveCall::Reset).size(), resets + 1);

    // A device that never opened has nothing to reset.
    MemoryPlatform unopened;
    // A device that was never opened refuses play and stays not playing.
    test::MemoryDevice closed(unopened);
    EXPECT_EQ(closed.device->play(replayer.get()), 0);
    EXPECT_EQ(closed.device->playing.load(), 0);
}

TEST(WaveOutDevicePlay, PauseResumeAndTheOtherOperationsReportThePlatform) {
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(16, 44100, 2, 1.0f), 1);
    EXPECT_EQ(test.device->pause(), 1);
    EXPECT_TRUE(platform.isPaused());
    EXPECT_EQ(test.device->resume(), 1);
    EXPECT_FALSE(platform.isPaused());
    // The platform's pause and restart results are passed on: both fail once the platform fails
    // them.
    platform.pauseResult = kWaveError;
    platform.restartResult = kWaveError;
    EXPECT_EQ(test.device->pause(), 0);
    EXPECT_EQ(test.device->resume(), 0);

    // Only the low 8 bits are kept: 0x1FF becomes 0xFF, and -256 + 7 = -249 becomes 7; the call
    // returns 0 in both cases.
    EXPECT_EQ(test.device->setOutputVolume(0x1FF), 0);
    EXPECT_EQ(test.device->outputVolume.load(), 0xFF);
    EXPECT_EQ(test.device->setOutputVolume(-256 + 7), 0);
    EXPECT_EQ(test.device->outputVolume.load(), 7);
}

// Poll passes driven by hand: what is queued, in which order, and that the stream played is
// exactly the song's PCM.
TEST(WaveOutDevicePoll, RefillsFinishedSlotsInOrderAndPlaysTheSongsStream) {
    const std::vector<Format> formats = {{16, 44100, 1, 255, false}, {8, 22050, 1, 255, false},
                                         {16, 22050, 4, 200, true}, {8, 44100, 3, 0, false},
                                         {16, 44100, 2, 255, true}};
    for (const Format& format : formats) {
        SCOPED_TRACE(testing::Message() << format.bits << " bits at " << format.rate << ", multiplier "
                                        << format.speedMultiplier << ", volume " << format.volume);
        // 24 buffers is what the test plays: 5, then 16, then 3.
        const std::vector<uint8_t> expected = referencePcm(format, 24);
        // Silence is 128 for 8-bit and 0 for 16-bit samples; the reference is all silence only at
        // volume 0, so the other formats really check audible sound.
        const uint8_t silence = format.bits == 8 ? 128 : 0;
        EXPECT_EQ(std::count(expected.begin(), expected.end(), silence) == std::ptrdiff_t(expected.size()),
                  format.volume == 0);
        auto replayer = loadedReplayer(format.speedMultiplier);
        MemoryPlatform platform;
        test::MemoryDevice test(platform);
        ASSERT_EQ(test.device->openDevice(format.bits, format.rate, 16, 1.0f), 1);
        test.device->mixer.setIntParam(kInterpolationParam, format.interpolate ? 1 : 0);
        test.device->setOutputVolume(format.volume);

        // A poll pass before play makes no platform call.
        test.device->pollSlots();  // not playing: nothing happens
        EXPECT_TRUE(eventsOf(platform, WaveCall::Write).empty());

        ASSERT_EQ(test.device->play(replayer.get()), 1);
        test.device->pollSlots();
        const std::vector<WaveEvent> first = platform.events();
        // After the open and the play's reset, the first pass prepares and writes each of the 16
        // slots in slot order.
        ASSERT_EQ(first.size(), 2u + 32u);  // open, the play's reset, then prepare + write per slot
        for (int32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(first[2 + 2 * i].call, WaveCall::Prepare);
            EXPECT_EQ(first[3 + 2 * i].call, WaveCall::Write);
            EXPECT_EQ(first[3 + 2 * i].header, test.device->slots[i].header);
            EXPECT_EQ(first[3 + 2 * i].result, kWaveOk);
        }
        // No slot has finished, so this pass makes no calls at all.
        test.device->pollSlots();  // everything is still queued
        EXPECT_EQ(platform.events().size(), first.size());

        // The stream plays five buffers; the next pass refills those five slots, unpreparing
        // each first, and the ring wraps without a seam.
        ASSERT_EQ(platform.playQueued(5), 5);
        test.device->pollSlots();
        const std::vector<WaveEvent> all = platform.events();
        // 15 events are the 5 finished slots times unprepare, prepare and write, taken from slot 0
        // onwards.
        ASSERT_EQ(all.size(), first.size() + 15u);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(all[first.size() + 3 * i].call, WaveCall::Unprepare);
            EXPECT_EQ(all[first.size() + 3 * i].header, test.device->slots[i].header);
            EXPECT_EQ(all[first.size() + 3 * i + 2].call, WaveCall::Write);
        }
        // Only 16 buffers are queued, so asking for 100 plays 16; the pass after it refills all 16
        // slots.
        ASSERT_EQ(platform.playQueued(100), 16);
        test.device->pollSlots();
        ASSERT_EQ(platform.playQueued(3), 3);
        // 5 + 16 + 3 buffers played in order must equal the first 24 reference buffers byte for
        // byte, so the refills carry on the stream across the wrap of the slots.
        EXPECT_EQ(platform.playedBytes(), expected);
    }
}

TEST(WaveOutDevicePoll, HaltThenPlayRefillsEverySlotUnpreparingFirst) {
    auto replayer = loadedReplayer(1);
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(16, 22050, 16, 1.0f), 1);
    ASSERT_EQ(test.device->play(replayer.get()), 1);
    test.device->pollSlots();
    // Slots are left in mixed states: some refilled after playing, some still queued and some
    // finished.
    platform.playQueued(6);
    test.device->pollSlots();
    platform.playQueued(2);

    // Halt empties the queue and leaves every header marked done.
    EXPECT_EQ(test.device->halt(), 1);
    EXPECT_EQ(test.device->playing.load(), 0);
    EXPECT_EQ(platform.queuedCount(), 0);
    for (int32_t i = 0; i < 16; ++i) EXPECT_NE(test.device->slots[i].header->flags.load() & kWaveHeaderDone, 0u);
    const size_t before = platform.events().size();
    test.device->pollSlots();  // halted: nothing
    EXPECT_EQ(platform.events().size(), before);

    ASSERT_EQ(test.device->play(replayer.get()), 1);
    test.device->pollSlots();
    const std::vector<WaveEvent> events = platform.events();
    // One reset, then unprepare, prepare and write for each slot, since every slot was prepared
    // before the halt.
    ASSERT_EQ(events.size(), before + 1 + 48);  // the play's reset, then three calls per slot
    for (int32_t i = 0; i < 16; ++i) {
        const WaveHeader* header = test.device->slots[i].header;
        for (int32_t k = 0; k < 3; ++k) {
            const WaveEvent& event = events[before + 1 + 3 * i + k];
            EXPECT_EQ(event.call, k == 0 ? WaveCall::Unprepare : k == 1 ? WaveCall::Prepare : WaveCall::Write);
            EXPECT_EQ(event.header, header);
            EXPECT_EQ(event.result, kWaveOk);
        }
    }
    EXPECT_EQ(platform.queuedCount(), 16);
}

TEST(WaveOutDeviceShutdown, ResetsUnpreparesClosesThenFreesAndStopsAtAFailure) {
    auto replayer = loadedReplayer(1);
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(8, 22050, 4, 1.0f), 1);
    ASSERT_EQ(test.device->play(replayer.get()), 1);
    test.device->pollSlots();
    // One buffer is played, so shutdown meets both finished and queued slots.
    platform.playQueued(1);

    platform.resetResult = kWaveError;
    // A failed reset stops shutdown at once: all 8 blocks of the 4 slots remain.
    EXPECT_EQ(test.device->shutdown(), 0);
    EXPECT_EQ(platform.liveBlocks(), 8);
    platform.resetResult = kWaveOk;
    platform.closeResult = kWaveError;
    // A failed close leaves the stream open and every block held.
    EXPECT_EQ(test.device->shutdown(), 0);
    EXPECT_TRUE(platform.isOpen());
    EXPECT_EQ(platform.liveBlocks(), 8);

    platform.closeResult = kWaveOk;
    const size_t before = platform.events().size();
    EXPECT_EQ(test.device->shutdown(), 1);
    const std::vector<WaveEvent> events = platform.events();
    // Only the reset and the close are repeated, since the unprepares happened in the attempt
    // whose close failed.
    ASSERT_EQ(events.size(), before + 2);  // the failed close already unprepared the slots
    EXPECT_EQ(events[before].call, WaveCall::Reset);
    EXPECT_EQ(events[before + 1].call, WaveCall::Close);
    EXPECT_EQ(platform.liveBlocks(), 0);
    // A completed shutdown drops the mix buffer and the stream handle as well as the blocks.
    EXPECT_EQ(test.device->mixer.mixBuffer, nullptr);
    EXPECT_EQ(test.device->hWaveOut, nullptr);
    // Destruction after the shutdown makes no further platform calls.
    test.device.reset();  // a second shutdown finds nothing left
    EXPECT_EQ(platform.events().size(), before + 2);
}

TEST(WaveOutDeviceShutdown, UnpreparesEveryPreparedSlotAfterTheReset) {
    auto replayer = loadedReplayer(1);
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(16, 44100, 3, 1.0f), 1);
    ASSERT_EQ(test.device->play(replayer.get()), 1);
    test.device->pollSlots();
    const size_t before = platform.events().size();
    test.device.reset();
    const std::vector<WaveEvent> events = platform.events();
    // Reset, one unprepare for each of the 3 slots, then close: 5 events.
    ASSERT_EQ(events.size(), before + 5);
    EXPECT_EQ(events[before].call, WaveCall::Reset);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[before + 1 + i].call, WaveCall::Unprepare);
        EXPECT_EQ(events[before + 1 + i].result, kWaveOk);
    }
    EXPECT_EQ(events[before + 4].call, WaveCall::Close);
    EXPECT_EQ(events[before + 4].result, kWaveOk);
    EXPECT_EQ(platform.liveBlocks(), 0);
}

// The feeder thread streams the song continuously; once halted and stopped, what played is
// a whole number of buffers of the song's stream, from its start.
TEST(WaveOutDeviceFeeder, StreamsTheSongAtAboveNormalPriorityEvery40Milliseconds) {
    // 16 bits at 22050 Hz gives 1764-byte buffers; 400 reference buffers bound how much may play
    // before the halt.
    const Format format{16, 22050, 2, 255, false};
    const std::vector<uint8_t> expected = referencePcm(format, 400);
    auto replayer = loadedReplayer(format.speedMultiplier);
    MemoryPlatform platform;
    // With autoPlay set the test makes no playQueued calls; it only waits for playedBytes to grow.
    platform.autoPlay = true;
    platform.sleepScale = 1.0;  // a real 40 ms between passes keeps the stream short
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(format.bits, format.rate, 16, 1.0f), 1);
    ASSERT_EQ(test.device->startFeeder(), 1);
    ASSERT_EQ(test.device->play(replayer.get()), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 48 buffers of 1764 bytes are 42,336 samples, about 1.9 s at 22050 Hz; the 20 s deadline
    // keeps the loop from running forever.
    while (platform.playedBytes().size() < 48u * 1764u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(test.device->halt(), 1);
    EXPECT_EQ(test.device->stopFeeder(), 1);

    const std::vector<uint8_t> played = platform.playedBytes();
    ASSERT_GE(played.size(), 48u * 1764u);
    ASSERT_LE(played.size(), expected.size());
    // The halt hands back whole buffers only, so the played length is a multiple of 1764.
    EXPECT_EQ(played.size() % 1764u, 0u);
    // What played must be the start of the reference stream, with no gap or repeat.
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
    // The feeder raised its priority once, slept 40 ms at every pass and finished once.
    EXPECT_EQ(platform.priorityRaises(), 1);
    for (int32_t sleep : platform.threadSleeps()) EXPECT_EQ(sleep, 40);
    EXPECT_EQ(platform.threadsFinished(), 1);
}

TEST(WaveOutDeviceFeeder, StopWaitsForTheAcknowledgementAndAStartAfterwardsRunsAFreshThread) {
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(16, 44100, 2, 1.0f), 1);
    for (int32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Holding sleeps parks the feeder inside its poll sleep, where it cannot see a stop
        // request.
        platform.holdThreadSleeps(true);
        ASSERT_EQ(test.device->startFeeder(), 1);
        // A second start while a feeder runs is refused.
        EXPECT_EQ(test.device->startFeeder(), 0);  // one feeder at a time
        ASSERT_TRUE(platform.waitUntilThreadHeld(5000));
        // The feeder is held in its poll sleep: it cannot acknowledge, so stopFeeder waits.
        std::future<int> stopped = std::async(std::launch::async, [&] { return test.device->stopFeeder(); });
        EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        // The request stays posted, and no thread of this round has finished.
        EXPECT_EQ(test.device->stopRequest.load(), 1);
        EXPECT_EQ(platform.threadsFinished(), round - 1);
        platform.holdThreadSleeps(false);
        // Once released, the feeder acknowledges: stopFeeder returns 1 and stopRequest is back to
        // 0.
        EXPECT_EQ(stopped.get(), 1);
        EXPECT_EQ(test.device->stopRequest.load(), 0);
        // Each round starts a new thread, which raises its priority once and finishes.
        EXPECT_EQ(platform.threadsStarted(), round);
        EXPECT_EQ(platform.threadsFinished(), round);
        EXPECT_EQ(platform.priorityRaises(), round);
    }
}

TEST(WaveOutDeviceFeeder, StartAndStopWithoutAThread) {
    MemoryPlatform platform;
    test::MemoryDevice test(platform);
    // Before openDevice there is no poll interval, and without a feeder nobody would answer.
    EXPECT_EQ(test.device->startFeeder(), 0);
    EXPECT_EQ(test.device->stopFeeder(), 1);
    ASSERT_EQ(test.device->openDevice(16, 44100, 2, 1.0f), 1);
    // When the platform refuses to create threads, start fails and stop still returns 1 without
    // blocking.
    platform.refuseThreads = true;
    EXPECT_EQ(test.device->startFeeder(), 0);
    EXPECT_EQ(test.device->stopFeeder(), 1);
    EXPECT_EQ(platform.threadsStarted(), 0);
}

// Destruction without halt or stopFeeder, while the feeder streams: it stops the feeder,
// then releases everything.
TEST(WaveOutDeviceFeeder, DestroyingARunningDeviceStopsTheFeederFirst) {
    auto replayer = loadedReplayer(1);
    MemoryPlatform platform;
    platform.autoPlay = true;
    test::MemoryDevice test(platform);
    ASSERT_EQ(test.device->openDevice(8, 44100, 16, 1.0f), 1);
    ASSERT_EQ(test.device->startFeeder(), 1);
    ASSERT_EQ(test.device->play(replayer.get()), 1);
    while (platform.playedBytes().size() < 20u * 1764u) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Destruction alone stops the feeder, then frees every block and closes the stream.
    test.device.reset();
    EXPECT_EQ(platform.threadsFinished(), 1);
    EXPECT_EQ(platform.liveBlocks(), 0);
    EXPECT_FALSE(platform.isOpen());
}

}  // namespace
}  // namespace zirpel
