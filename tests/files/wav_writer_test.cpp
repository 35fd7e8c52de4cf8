// Our own WAV writer, read back with libsndfile: the header it fills in, the samples it
// stores, and that only a finished file ever appears at the target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/wav_writer.h"
#include "support/sound_files.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

uint32_t read32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Counts around the pad byte of an odd data chunk (8 bits) and across several writes.
TEST(WavWriter, LibsndfileReadsBackTheFormatAndTheExactBytes) {
    struct Case {
        int32_t bits;
        int32_t rate;
        int32_t samples;
    };
    const Case cases[] = {{8, 22050, 0}, {8, 44100, 1}, {8, 22050, 4097}, {16, 44100, 0}, {16, 22050, 1},
                          {16, 44100, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples");
        test::TempDir folder;
        const std::string path = folder.file("song.wav");
        const int32_t bytesPerSample = c.bits / 8;
        std::vector<uint8_t> pcm(static_cast<size_t>(c.samples * bytesPerSample));
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37 + (i >> 7));

        std::string error;
        std::unique_ptr<PcmWriter> writer = openWavFile(path, c.rate, c.bits, &error);
        ASSERT_TRUE(writer) << error;
        // In two writes of uneven size, the way the render run hands over its chunks.
        const int32_t first = c.samples / 3;
        ASSERT_TRUE(writer->write(pcm.data(), first));
        ASSERT_TRUE(writer->write(pcm.data() + first * bytesPerSample, c.samples - first));
        ASSERT_TRUE(writer->finish()) << writer->error();

        const std::string file = test::readFile(path);
        const uint32_t dataBytes = static_cast<uint32_t>(pcm.size());
        ASSERT_EQ(file.size(), 44 + dataBytes + (dataBytes & 1));
        EXPECT_EQ(read32(file, 4), file.size() - 8);
        EXPECT_EQ(read32(file, 40), dataBytes);

        const test::SoundData sound = test::readSound(path);
        ASSERT_TRUE(sound.opened) << sound.error;
        const SF_INFO& info = sound.info;
        EXPECT_EQ(info.format, SF_FORMAT_WAV | (c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8));
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.frames, c.samples);
        EXPECT_EQ(sound.raw.size(), pcm.size());
        EXPECT_EQ(std::vector<uint8_t>(sound.raw.begin(), sound.raw.end()), pcm);
        EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"song.wav"});
    }
}

// Until finish an earlier file at the target stays as it was, and a writer given up or
// destroyed takes its temporary file with it.
TEST(WavWriter, OnlyAFinishedFileReplacesTheTarget) {
    test::TempDir folder;
    const std::string path = folder.file("song.wav");
    test::writeFile(path, "earlier");
    const uint8_t pcm[4] = {1, 2, 3, 4};
    std::string error;
    for (int ending = 0; ending < 2; ++ending) {
        std::unique_ptr<PcmWriter> writer = openWavFile(path, 44100, 16, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->write(pcm, 2));
        EXPECT_EQ(test::folderEntries(folder.path()).size(), 2u);
        if (ending == 0) writer->abandon();
        writer.reset();
        EXPECT_EQ(test::readFile(path), "earlier");
        EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"song.wav"});
    }
    std::unique_ptr<PcmWriter> writer = openWavFile(path, 44100, 16, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->write(pcm, 2));
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(test::readFile(path).size(), 48u);
    EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"song.wav"});
}

TEST(WavWriter, RefusesFoldersAndUnreachablePlaces) {
    test::TempDir folder;
    for (const std::string& path : {folder.path(), folder.file("sub/"), folder.file("missing/song.wav")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(openWavFile(path, 44100, 16, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(test::folderEntries(folder.path()).empty());
}

}  // namespace
}  // namespace zirpel
