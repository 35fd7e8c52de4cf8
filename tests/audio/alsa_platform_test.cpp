// The system platform on ALSA, without a sound card: streams are opened on ALSA's "file"
// PCM, which writes every frame it is handed to a file (and discards it through "null"), so
// the order, the completeness and the pauses of the stream can be read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/platform.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

// Every header call in these tests passes this as the header size argument, so the platform always
// sees the size of the WaveHeader it is given.
constexpr uint32_t kHeaderBytes = sizeof(WaveHeader);

// Builds an ALSA device string for the "file" PCM, writing raw frames with no file header, so the
// file holds exactly the bytes that reached the stream.
std::string captureDevice(const std::string& file) { return "file:FILE=" + file + ",FORMAT=raw"; }

// One channel, so a block is one sample: 16 bits at 44100 Hz gives blockAlign 2 and 88,200 bytes
// per second, and 8 bits at 22050 Hz gives 1 and 22,050; formatTag is left as constructed.
WaveFormat monoFormat(uint16_t bits, uint32_t rate) {
    WaveFormat format;
    format.channels = 1;
    format.samplesPerSecond = rate;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<uint16_t>(bits / 8);
    format.averageBytesPerSecond = rate * format.blockAlign;
    return format;
}

// flags is read with load() because the tests poll it while the stream may be playing the buffer.
bool isDone(const WaveHeader& header) { return (header.flags.load() & kWaveHeaderDone) != 0; }

// Polls every millisecond until every header has its done bit; after 10 seconds it returns false,
// so the ASSERT_TRUE around it fails instead of hanging; an empty list returns true at once.
bool waitUntilDone(const std::vector<WaveHeader*>& headers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool all = true;
        for (const WaveHeader* header : headers) all = all && isDone(*header);
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One buffer with its own recognisable bytes.
struct Buffer {
    // Byte i is seed + 7i + (i >> 8), kept to 8 bits: with seed 40, byte 0 is 40, byte 1 is 47 and
    // byte 256 is 41, so the pattern does not repeat every 256 bytes and each buffer differs from
    // the others.
    Buffer(size_t bytes, uint8_t seed) : data(bytes) {
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        header.data = data.data();
        header.bufferLength = static_cast<uint32_t>(bytes);
    }
    // Copies the bytes into a string so the expected stream can be built by concatenation and
    // compared with the file read back.
    std::string bytes() const { return std::string(data.begin(), data.end()); }
    std::vector<uint8_t> data;
    WaveHeader header;
};

// Prepares, then writes; a failed prepare is returned as it is and the write is not attempted.
uint32_t queue(WavePlatform& platform, WaveOutHandle stream, Buffer& buffer) {
    uint32_t result = platform.waveOutPrepareHeader(stream, &buffer.header, kHeaderBytes);
    return result != kWaveOk ? result : platform.waveOutWrite(stream, &buffer.header, kHeaderBytes);
}

TEST(AlsaPlatform, PlaysBuffersCompletelyInTheOrderWritten) {
    struct Case {
        uint16_t bits;
        uint32_t rate;
    };
    // Runs once at 8 bits and 22050 Hz and once at 16 bits and 44100 Hz; SCOPED_TRACE tags each
    // failure with the bit depth.
    for (const Case& c : {Case{8, 22050}, Case{16, 44100}}) {
        SCOPED_TRACE(c.bits);
        test::TempDir folder;
        WavePlatform& platform = systemPlatform();
        WaveOutHandle stream = nullptr;
        ASSERT_EQ(platform.waveOutOpen(&stream, captureDevice(folder.file("out.raw")).c_str(), monoFormat(c.bits, c.rate)),
                  kWaveOk);
        // Sizes around the device's periods, the device's own buffer sizes among them.
        std::deque<Buffer> buffers;  // never moved: each header points into its own data
        // Seeds 0, 40, 80 and so on give each buffer its own bytes, and the 2-byte buffer is a
        // single 16-bit frame or two 8-bit frames.
        for (size_t bytes : {3528u, 1764u, 882u, 10000u, 2u, 3528u}) buffers.emplace_back(bytes, uint8_t(buffers.size() * 40));
        std::vector<WaveHeader*> headers;
        std::string expected;
        for (Buffer& buffer : buffers) {
            ASSERT_EQ(queue(platform, stream, buffer), kWaveOk);
            headers.push_back(&buffer.header);
            expected += buffer.bytes();
        }
        ASSERT_TRUE(waitUntilDone(headers));
        for (Buffer& buffer : buffers) {
            // Once done, a header must carry exactly done and prepared, so the in-queue bit is
            // cleared by then.
            EXPECT_EQ(buffer.header.flags.load(), kWaveHeaderDone | kWaveHeaderPrepared);
            EXPECT_EQ(platform.waveOutUnprepareHeader(stream, &buffer.header, kHeaderBytes), kWaveOk);
            EXPECT_EQ(buffer.header.flags.load(), kWaveHeaderDone);
        }
        // The same headers go round again, as the device's ring does.
        for (Buffer& buffer : buffers) {
            // Clearing the flags before queueing again makes waitUntilDone wait for the second
            // round instead of seeing the done bits of the first.
            buffer.header.flags.store(0);
            ASSERT_EQ(queue(platform, stream, buffer), kWaveOk);
            expected += buffer.bytes();
        }
        ASSERT_TRUE(waitUntilDone(headers));
        ASSERT_EQ(platform.waveOutClose(stream), kWaveOk);
        // The file must hold both rounds back to back, so any dropped, repeated or reordered
        // buffer fails the comparison.
        EXPECT_TRUE(test::readFile(folder.file("out.raw")) == expected);
    }
}

TEST(AlsaPlatform, PauseHoldsTheQueueAndResetHandsEverythingBackAtOnce) {
    test::TempDir folder;
    WavePlatform& platform = systemPlatform();
    WaveOutHandle stream = nullptr;
    ASSERT_EQ(platform.waveOutOpen(&stream, captureDevice(folder.file("out.raw")).c_str(), monoFormat(16, 44100)),
              kWaveOk);
    Buffer a(3528, 1), b(3528, 2), c(3528, 3), d(3528, 4), e(3528, 5);
    ASSERT_EQ(queue(platform, stream, a), kWaveOk);
    // a is played before the pause, so its bytes come first in the file.
    ASSERT_TRUE(waitUntilDone({&a.header}));

    ASSERT_EQ(platform.waveOutPause(stream), kWaveOk);
    ASSERT_EQ(queue(platform, stream, b), kWaveOk);
    ASSERT_EQ(queue(platform, stream, c), kWaveOk);
    // Each 3528-byte buffer is 1764 frames of 16-bit mono at 44100 Hz, 40 ms, so after 150 ms an
    // unpaused stream would have finished b and c.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(isDone(b.header));
    EXPECT_FALSE(isDone(c.header));
    // While b is queued the stream refuses to unprepare it, and it refuses to close while buffers
    // are queued, both with kWaveStillPlaying.
    EXPECT_EQ(platform.waveOutUnprepareHeader(stream, &b.header, kHeaderBytes), kWaveStillPlaying);
    EXPECT_EQ(platform.waveOutClose(stream), kWaveStillPlaying);
    ASSERT_EQ(platform.waveOutRestart(stream), kWaveOk);
    ASSERT_TRUE(waitUntilDone({&b.header, &c.header}));

    // Queued while paused and then reset: handed back unplayed, all done when reset returns.
    ASSERT_EQ(platform.waveOutPause(stream), kWaveOk);
    ASSERT_EQ(queue(platform, stream, d), kWaveOk);
    ASSERT_EQ(queue(platform, stream, e), kWaveOk);
    // The reset hands d and e back at once: both are done and d has left the queue, without a
    // wait.
    ASSERT_EQ(platform.waveOutReset(stream), kWaveOk);
    EXPECT_TRUE(isDone(d.header) && isDone(e.header));
    EXPECT_EQ(d.header.flags.load() & kWaveHeaderInQueue, 0u);
    ASSERT_EQ(platform.waveOutRestart(stream), kWaveOk);

    // After the reset the stream plays on.
    e.header.flags.store(0);
    // e's flags were cleared just above so it is queued anew; d never plays, so the file holds a,
    // b, c and e only.
    ASSERT_EQ(queue(platform, stream, e), kWaveOk);
    ASSERT_TRUE(waitUntilDone({&e.header}));
    ASSERT_EQ(platform.waveOutClose(stream), kWaveOk);
    EXPECT_TRUE(test::readFile(folder.file("out.raw")) == a.bytes() + b.bytes() + c.bytes() + e.bytes());
}

// Refusals come back as results, and ALSA's own diagnostics never reach standard error.
TEST(AlsaPlatform, RefusesWhatItCannotOpenSilently) {
    test::TempDir folder;
    WavePlatform& platform = systemPlatform();
    // Flushing before the redirect keeps earlier buffered output out of the capture file, and dup
    // keeps the real standard error to restore later.
    std::fflush(stderr);
    const int savedError = dup(2);
    const int errorFile = open(folder.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errorFile, 0);
    dup2(errorFile, 2);

    WaveOutHandle stream = nullptr;
    // An unknown PCM name must give kWaveBadDevice; an unknown "file" argument only has to be
    // refused with some error.
    const uint32_t unknown = platform.waveOutOpen(&stream, "nonexistent", monoFormat(16, 44100));
    const uint32_t badName = platform.waveOutOpen(&stream, "file:NOPE=1", monoFormat(16, 44100));
    const std::string device = captureDevice(folder.file("out.raw"));
    // 24-bit samples, zero channels and format tag 2 in place of PCM are each expected to be
    // refused with kWaveBadFormat.
    WaveFormat wide = monoFormat(24, 44100);
    const uint32_t tooWide = platform.waveOutOpen(&stream, device.c_str(), wide);
    WaveFormat noChannels = monoFormat(16, 44100);
    noChannels.channels = 0;
    const uint32_t silent = platform.waveOutOpen(&stream, device.c_str(), noChannels);
    WaveFormat compressed = monoFormat(16, 44100);
    compressed.formatTag = 2;
    const uint32_t notPcm = platform.waveOutOpen(&stream, device.c_str(), compressed);

    // Standard error is restored before any EXPECT runs, so gtest's own failure messages reach the
    // real stream and not the capture file.
    std::fflush(stderr);
    dup2(savedError, 2);
    close(savedError);
    close(errorFile);
    EXPECT_EQ(unknown, kWaveBadDevice);
    EXPECT_NE(badName, kWaveOk);
    EXPECT_EQ(tooWide, kWaveBadFormat);
    EXPECT_EQ(silent, kWaveBadFormat);
    EXPECT_EQ(notPcm, kWaveBadFormat);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(test::readFile(folder.file("stderr")), "");

    // This header is never prepared; every call with a null handle must return kWaveInvalidHandle,
    // before the header is looked at.
    Buffer buffer(16, 0);
    EXPECT_EQ(platform.waveOutPrepareHeader(nullptr, &buffer.header, kHeaderBytes), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutWrite(nullptr, &buffer.header, kHeaderBytes), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutUnprepareHeader(nullptr, &buffer.header, kHeaderBytes), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutReset(nullptr), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutPause(nullptr), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutRestart(nullptr), kWaveInvalidHandle);
    EXPECT_EQ(platform.waveOutClose(nullptr), kWaveInvalidHandle);

    ASSERT_EQ(platform.waveOutOpen(&stream, device.c_str(), monoFormat(8, 22050)), kWaveOk);
    // Writing an unprepared header to an open stream is refused with kWaveUnprepared.
    EXPECT_EQ(platform.waveOutWrite(stream, &buffer.header, kHeaderBytes), kWaveUnprepared);
    EXPECT_EQ(platform.waveOutClose(stream), kWaveOk);
}

TEST(AlsaPlatform, MemoryBlocksKeepTheirAddressWhileLocked) {
    WavePlatform& platform = systemPlatform();
    MemoryHandle block = platform.memoryAlloc(3528);
    ASSERT_NE(block, nullptr);
    void* address = platform.memoryLock(block);
    ASSERT_NE(address, nullptr);
    // The block must be aligned for a WaveHeader so one can be placed in it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % alignof(WaveHeader), 0u);
    std::fill_n(static_cast<uint8_t*>(address), 3528, uint8_t{0x5A});
    // Locking again returns the same address and adds a second lock.
    EXPECT_EQ(platform.memoryLock(block), address);
    // Unlocks count down: 1 while one lock remains, then 0 with lastError 0 when the block becomes
    // unlocked; one more unlock returns 0 with a nonzero lastError.
    EXPECT_EQ(platform.memoryUnlock(block), 1);
    EXPECT_EQ(platform.memoryUnlock(block), 0);
    EXPECT_EQ(platform.lastError(), 0u);  // now unlocked: not an error
    EXPECT_EQ(platform.memoryUnlock(block), 0);
    EXPECT_NE(platform.lastError(), 0u);  // was not locked
    // memoryFree is expected to return nullptr when it frees the block.
    EXPECT_EQ(platform.memoryFree(block), nullptr);
}

TEST(AlsaPlatform, ThreadServices) {
    WavePlatform& platform = systemPlatform();
    std::thread thread;
    int ran = 0;
    // The captureless lambda serves as the thread function, and &ran comes back to it as its void*
    // argument.
    ASSERT_TRUE(platform.startThread(
        thread,
        [](void* argument) {
            // Lowering the nice value may be refused; either way the thread runs on.
            systemPlatform().raiseThreadPriority();
            ++*static_cast<int*>(argument);
        },
        &ran));
    // The platform hands back a joinable std::thread, so joining it is left to the caller.
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_EQ(ran, 1);
    const auto start = std::chrono::steady_clock::now();
    // The sleep is measured on the steady clock and must last at least the 20 ms asked for.
    platform.sleepMilliseconds(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace zirpel
