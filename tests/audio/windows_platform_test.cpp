// The system platform on Windows, on the real waveOut calls (under Wine the default device
// is ALSA's, which the test build turns into a "file" PCM over "null": what the stream plays
// lands in the file named by ZIRPEL_TEST_CAPTURE).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "audio/platform.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

constexpr uint32_t kHeaderBytes = sizeof(WaveHeader);
constexpr uint32_t kBufferBytes = 3528;  // the device's buffer at 44100 Hz and 16 bits

WaveFormat monoFormat() {
    WaveFormat format;
    format.channels = 1;
    format.samplesPerSecond = 44100;
    format.bitsPerSample = 16;
    format.blockAlign = 2;
    format.averageBytesPerSecond = 88200;
    return format;
}

bool isDone(const WaveHeader& header) { return (header.flags.load() & kWaveHeaderDone) != 0; }

// Waits (up to 10 s) until every header is done, checking on the way that no buffer is
// handed back before one written earlier.
testing::AssertionResult doneInOrder(const std::deque<WaveHeader*>& headers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        size_t done = 0;
        while (done < headers.size() && isDone(*headers[done])) ++done;
        for (size_t i = done; i < headers.size(); ++i)
            if (isDone(*headers[i])) return testing::AssertionFailure() << "buffer " << i << " done before " << done;
        if (done == headers.size()) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline)
            return testing::AssertionFailure() << "only " << done << " of " << headers.size() << " done";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One buffer with its own recognisable bytes.
struct Buffer {
    explicit Buffer(uint8_t seed) : data(kBufferBytes) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        header.data = data.data();
        header.bufferLength = kBufferBytes;
    }
    std::vector<uint8_t> data;
    WaveHeader header;
};

struct WindowsPlatform : testing::Test {
    void SetUp() override { ASSERT_EQ(platform.waveOutOpen(&stream, "", monoFormat()), kWaveOk); }
    void TearDown() override {
        if (stream == nullptr) return;
        platform.waveOutReset(stream);
        for (Buffer& buffer : buffers) platform.waveOutUnprepareHeader(stream, &buffer.header, kHeaderBytes);
        EXPECT_EQ(platform.waveOutClose(stream), kWaveOk);
    }
    Buffer& queue() {
        buffers.emplace_back(static_cast<uint8_t>(buffers.size() * 41 + 3));
        Buffer& buffer = buffers.back();
        EXPECT_EQ(platform.waveOutPrepareHeader(stream, &buffer.header, kHeaderBytes), kWaveOk);
        EXPECT_EQ(platform.waveOutWrite(stream, &buffer.header, kHeaderBytes), kWaveOk);
        return buffer;
    }
    std::deque<WaveHeader*> headers() {
        std::deque<WaveHeader*> all;
        for (Buffer& buffer : buffers) all.push_back(&buffer.header);
        return all;
    }

    WavePlatform& platform = systemPlatform();
    WaveOutHandle stream = nullptr;
    std::deque<Buffer> buffers;  // never moved: each header points into its own data
};

// The system's done bits reach our headers in order, and the stream played every byte of
// every buffer in the order written. Wine adds silence whenever its queue runs dry, also
// after the last buffer: the capture must be the buffers and then nothing but silence. A
// run in which Wine ran dry before the end (silence where the next buffer belongs) is
// made again.
TEST_F(WindowsPlatform, HandsBuffersBackInOrderAfterPlayingThem) {
    const char* capture = std::getenv("ZIRPEL_TEST_CAPTURE");
    ASSERT_NE(capture, nullptr) << "the test build sets ZIRPEL_TEST_CAPTURE";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (stream == nullptr) {
            ASSERT_EQ(platform.waveOutOpen(&stream, "", monoFormat()), kWaveOk);
        }
        buffers.clear();
        // Queued while paused, so that the stream starts with all of them at hand.
        ASSERT_EQ(platform.waveOutPause(stream), kWaveOk);
        for (int i = 0; i < 12; ++i) {
            Buffer& buffer = queue();
            EXPECT_EQ(buffer.header.flags.load() & (kWaveHeaderDone | kWaveHeaderInQueue | kWaveHeaderPrepared),
                      kWaveHeaderInQueue | kWaveHeaderPrepared);
        }
        ASSERT_EQ(platform.waveOutRestart(stream), kWaveOk);
        ASSERT_TRUE(doneInOrder(headers()));
        for (Buffer& buffer : buffers) {
            EXPECT_EQ(buffer.header.flags.load() & kWaveHeaderInQueue, 0u);
            EXPECT_EQ(platform.waveOutUnprepareHeader(stream, &buffer.header, kHeaderBytes), kWaveOk);
            EXPECT_EQ(buffer.header.flags.load() & kWaveHeaderPrepared, 0u);
        }
        std::string written;
        for (const Buffer& buffer : buffers) written.append(buffer.data.begin(), buffer.data.end());
        // A buffer handed back has been taken by the system, not yet played: wait until the
        // capture holds as much (a busy machine may take seconds) before closing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::readFile(capture).size() < written.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(platform.waveOutClose(stream), kWaveOk);
        stream = nullptr;

        const std::string played = test::readFile(capture);
        size_t same = 0;
        while (same < played.size() && same < written.size() && played[same] == written[same]) ++same;
        if (same < written.size() && played.compare(same, 64, std::string(64, '\0')) == 0) continue;
        ASSERT_GE(played.size(), written.size());
        EXPECT_EQ(same, written.size());
        EXPECT_EQ(played.find_first_not_of('\0', written.size()), std::string::npos);
        return;
    }
    FAIL() << "Wine ran dry in every run";
}

// While paused nothing plays: the buffers stay queued, so the system refuses to unprepare
// them or to close; a reset hands every one back before it returns.
TEST_F(WindowsPlatform, ResetHandsBackWhatPauseHeld) {
    ASSERT_EQ(platform.waveOutPause(stream), kWaveOk);
    for (int i = 0; i < 4; ++i) queue();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (Buffer& buffer : buffers) {
        EXPECT_FALSE(isDone(buffer.header));
        EXPECT_EQ(platform.waveOutUnprepareHeader(stream, &buffer.header, kHeaderBytes), kWaveStillPlaying);
    }
    EXPECT_EQ(platform.waveOutWrite(stream, &buffers.front().header, kHeaderBytes), kWaveStillPlaying);
    EXPECT_EQ(platform.waveOutClose(stream), kWaveStillPlaying);

    ASSERT_EQ(platform.waveOutReset(stream), kWaveOk);
    for (Buffer& buffer : buffers) {
        EXPECT_TRUE(isDone(buffer.header));
        EXPECT_EQ(platform.waveOutUnprepareHeader(stream, &buffer.header, kHeaderBytes), kWaveOk);
    }
    // The same headers go round again once the stream runs.
    ASSERT_EQ(platform.waveOutRestart(stream), kWaveOk);
    for (Buffer& buffer : buffers) {
        EXPECT_EQ(platform.waveOutPrepareHeader(stream, &buffer.header, kHeaderBytes), kWaveOk);
        EXPECT_EQ(platform.waveOutWrite(stream, &buffer.header, kHeaderBytes), kWaveOk);
    }
    EXPECT_TRUE(doneInOrder(headers()));
}

TEST(WindowsPlatformOpen, UnknownDeviceNameAndUnpreparedHeaders) {
    WavePlatform& platform = systemPlatform();
    WaveOutHandle stream = nullptr;
    EXPECT_EQ(platform.waveOutOpen(&stream, "no such device", monoFormat()), kWaveBadDevice);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(platform.waveOutErrorText(nullptr, kWaveBadDevice), "no output device is called \"no such device\"");
    // Every device the system lists opens by the name listed.
    for (const WaveDeviceInfo& device : platform.waveOutDevices()) {
        SCOPED_TRACE(device.name);
        ASSERT_EQ(platform.waveOutOpen(&stream, device.name.c_str(), monoFormat()), kWaveOk);
        EXPECT_EQ(platform.waveOutUnderruns(stream), 0u);
        EXPECT_EQ(platform.waveOutClose(stream), kWaveOk);
    }
    ASSERT_EQ(platform.waveOutOpen(&stream, nullptr, monoFormat()), kWaveOk);
    Buffer buffer(1);
    EXPECT_EQ(platform.waveOutWrite(stream, &buffer.header, kHeaderBytes), kWaveUnprepared);
    EXPECT_EQ(platform.waveOutClose(stream), kWaveOk);
}

// Movable global memory: a block keeps its address while locked, unlock tells the last
// unlock from an error only through lastError, and free hands back null.
TEST(WindowsPlatformMemory, LockCountsAndErrors) {
    WavePlatform& platform = systemPlatform();
    MemoryHandle block = platform.memoryAlloc(3528);
    ASSERT_NE(block, nullptr);
    void* first = platform.memoryLock(block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform.memoryLock(block), first);
    EXPECT_EQ(platform.memoryUnlock(block), 1);
    EXPECT_EQ(platform.memoryUnlock(block), 0);
    EXPECT_EQ(platform.lastError(), 0u);
    EXPECT_EQ(platform.memoryUnlock(block), 0);
    EXPECT_EQ(platform.lastError(), kMemoryNotLocked);
    EXPECT_EQ(platform.memoryFree(block), nullptr);
}

TEST(WindowsPlatformThreads, StartedThreadRunsAboveNormalPriority) {
    WavePlatform& platform = systemPlatform();
    struct Seen {
        WavePlatform* platform;
        int before = 0;
        int after = 0;
    } seen{&platform};
    std::thread thread;
    ASSERT_TRUE(platform.startThread(
        thread,
        [](void* argument) {
            Seen& s = *static_cast<Seen*>(argument);
            s.before = GetThreadPriority(GetCurrentThread());
            s.platform->raiseThreadPriority();
            s.after = GetThreadPriority(GetCurrentThread());
        },
        &seen));
    thread.join();
    EXPECT_EQ(seen.before, THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(seen.after, THREAD_PRIORITY_ABOVE_NORMAL);
}

}  // namespace
}  // namespace zirpel
