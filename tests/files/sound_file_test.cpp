// The file writer: which paths name which type, that each file stores the device's samples,
// and that a failed or abandoned write leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "files/sndfile_library.h"
#include "files/sound_file.h"
#include "support/sound_files.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

TEST(SoundFileTest, TypeFollowsTheExtension) {
    struct Case {
        const char* path;
        bool known;
        SoundFileType type;
    };
    const Case cases[] = {
        {"-", true, SoundFileType::Raw},         {"song.wav", true, SoundFileType::Wav},
        {"dir.x/SONG.WAV", true, SoundFileType::Wav}, {"a.Flac", true, SoundFileType::Flac},
        {"a.aiff", true, SoundFileType::Aiff},   {"a.AIF", true, SoundFileType::Aiff},
        {"a.mp3", false, SoundFileType::Raw},    {"wav", false, SoundFileType::Raw},
        {"a.wav.txt", false, SoundFileType::Raw}, {"--", false, SoundFileType::Raw},
        {"", false, SoundFileType::Raw},
    };
    for (const Case& c : cases) {
        SoundFileType type = SoundFileType::Raw;
        EXPECT_EQ(soundFileTypeFor(c.path, &type), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(type, c.type) << c.path;
        }
    }
}

// Every 8-bit value, and 16-bit values across the range, survive the trip into each file
// type and back: 16-bit and 8-bit WAV data equal the device's bytes; 8-bit AIFF and FLAC
// hold the same samples as signed bytes.
TEST(SoundFileTest, StoresTheDevicePcm) {
    std::vector<uint8_t> bytes8;
    for (int i = 0; i < 256; ++i) bytes8.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> bytes16;
    for (int v = -32768; v <= 32767; v += 257) {
        bytes16.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes16.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    struct Case {
        const char* name;
        SoundFileType type;
        int32_t bits;
        int container, subtype;
    };
    const Case cases[] = {
        {"a.wav", SoundFileType::Wav, 16, SF_FORMAT_WAV, SF_FORMAT_PCM_16},
        {"b.wav", SoundFileType::Wav, 8, SF_FORMAT_WAV, SF_FORMAT_PCM_U8},
        {"c.aiff", SoundFileType::Aiff, 16, SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
        {"d.aiff", SoundFileType::Aiff, 8, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8},
        {"e.flac", SoundFileType::Flac, 16, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
        {"f.flac", SoundFileType::Flac, 8, SF_FORMAT_FLAC, SF_FORMAT_PCM_S8},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::vector<uint8_t>& pcm = c.bits == 16 ? bytes16 : bytes8;
        const int32_t samples = static_cast<int32_t>(pcm.size()) / (c.bits / 8);
        std::string error;
        auto writer = openSoundFile(dir.file(c.name), c.type, 22050, c.bits, &error);
        ASSERT_TRUE(writer) << c.name << ": " << error;
        ASSERT_TRUE(writer->write(pcm.data(), samples / 2));
        ASSERT_TRUE(writer->write(pcm.data() + pcm.size() / 2, samples - samples / 2));
        ASSERT_TRUE(writer->finish()) << writer->error();

        const test::SoundData sound = test::readSamples(dir.file(c.name));
        ASSERT_TRUE(sound.opened) << c.name;
        const SF_INFO& info = sound.info;
        EXPECT_EQ(info.samplerate, 22050);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.frames, samples) << c.name;
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << c.name;
        const std::vector<short>& read = sound.samples;
        ASSERT_EQ(read.size(), static_cast<size_t>(samples));
        for (int32_t i = 0; i < samples; ++i) {
            const int expected = c.bits == 16 ? static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)
                                              : (pcm[i] - 128) * 256;
            ASSERT_EQ(read[i], expected) << c.name << " sample " << i;
        }
    }
    // Nothing but the six files: no temporary file stays behind.
    EXPECT_EQ(test::folderEntries(dir.path()).size(), 6u);
}

TEST(SoundFileTest, UnfinishedFileLeavesNothing) {
    test::TempDir dir;
    test::writeFile(dir.file("old.wav"), "earlier file");
    const uint8_t pcm[4] = {1, 2, 3, 4};
    std::string error;
    {
        auto writer = openSoundFile(dir.file("old.wav"), SoundFileType::Wav, 44100, 16, &error);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(pcm, 2));
        EXPECT_EQ(test::folderEntries(dir.path()).size(), 2u);  // the temporary file sits beside it
    }
    auto abandoned = openSoundFile(dir.file("new.flac"), SoundFileType::Flac, 44100, 8, &error);
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->write(pcm, 4));
    abandoned->abandon();
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"old.wav"});
    EXPECT_EQ(test::readFile(dir.file("old.wav")), "earlier file");
}

TEST(SoundFileTest, RefusesFolders) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(openSoundFile(dir.path(), SoundFileType::Wav, 44100, 16, &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_FALSE(openSoundFile(dir.file("missing/a.wav"), SoundFileType::Wav, 44100, 16, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_TRUE(test::folderEntries(dir.path()).empty());
}

// A write that the system refuses part way (here: the file size limit) fails the writer,
// in the middle of the samples or only when an encoder flushes at the end, and removes the
// temporary file; the earlier file at the target stays.
TEST(SoundFileTest, FailedWriteRemovesTheTemporaryFile) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);

    std::vector<uint8_t> pcm(200000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7919 >> 3);
    for (SoundFileType type : {SoundFileType::Wav, SoundFileType::Flac, SoundFileType::Aiff}) {
        test::TempDir dir;
        test::writeFile(dir.file("target"), "earlier file");
        rlimit limited = saved;
        limited.rlim_cur = 65536;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::string error;
        auto writer = openSoundFile(dir.file("target"), type, 44100, 16, &error);
        bool ok = writer != nullptr;
        for (int round = 0; ok && round < 4; ++round) ok = writer->write(pcm.data(), 50000);
        if (ok) ok = writer->finish();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(ok);
        EXPECT_EQ(writer ? writer->error() : error, "File too large");
        EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"target"});
        EXPECT_EQ(test::readFile(dir.file("target")), "earlier file");
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

// The loader takes a library only when every call resolves: a library without them (the C
// library's maths) and one that is not there are refused with the loader's reason.
TEST(SndfileLibrary, LoadsOnlyALibraryWithEveryCall) {
    struct Case {
        const char* soname;
        bool loads;
        const char* reason;  // part of the reason when it does not load
    };
    const Case cases[] = {
        {kSndfileSoname, true, ""},
        {"libm.so.6", false, "sf_format_check"},
        {"libzirpel-no-such-library.so.1", false, "libzirpel-no-such-library.so.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        SndfileCalls calls;
        std::string error;
        EXPECT_EQ(loadSndfileCalls(c.soname, &calls, &error), c.loads);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        if (c.loads) {
            EXPECT_TRUE(calls.formatCheck && calls.openVirtual && calls.setString && calls.command &&
                        calls.writeShort && calls.close && calls.strerror && calls.errorNumber);
        } else {
            EXPECT_EQ(calls.openVirtual, nullptr) << "a refused library left calls behind";
        }
    }
    std::string error;
    EXPECT_NE(sndfileCalls(&error), nullptr) << error;
}

}  // namespace
}  // namespace zirpel
