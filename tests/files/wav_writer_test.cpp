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

// The tags go into a LIST chunk before the data, where libsndfile reads them; the sizes
// still add up. Texts of odd and even length (with the zero byte, padded), UTF-8, none.
TEST(WavWriter, TagsReadBackWithLibsndfile) {
    const SoundTags cases[] = {
        {"Odd", "lead\nbass", "Zirpel 0.1"},
        {"\xC3\xBC" "ber", "", "Zirpel"},  // über
        {"", "", ""},
    };
    const uint8_t pcm[6] = {1, 2, 3, 4, 5, 6};
    for (const SoundTags& tags : cases) {
        SCOPED_TRACE(tags.title);
        test::TempDir folder;
        const std::string path = folder.file("tagged.wav");
        std::string error;
        std::unique_ptr<PcmWriter> writer = openWavFile(path, 22050, 8, &error, 2, &tags);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->write(pcm, 3));
        ASSERT_TRUE(writer->finish()) << writer->error();

        const std::string file = test::readFile(path);
        EXPECT_EQ(read32(file, 4), file.size() - 8);
        EXPECT_EQ(file.compare(file.size() - 14, 8, std::string("data\x06\0\0\0", 8)), 0);
        if (tags.title.empty()) {
            EXPECT_EQ(file.size(), 44u + 6u) << "a LIST chunk with nothing in it";
        }
        SF_INFO info{};
        SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, 3);
        EXPECT_EQ(info.channels, 2);
        auto text = [sound](int field) {
            const char* value = sf_get_string(sound, field);
            return std::string(value != nullptr ? value : "");
        };
        EXPECT_EQ(text(SF_STR_TITLE), tags.title);
        EXPECT_EQ(text(SF_STR_COMMENT), tags.comment);
        EXPECT_EQ(text(SF_STR_SOFTWARE), tags.software);
        short samples[6] = {};
        EXPECT_EQ(sf_read_short(sound, samples, 6), 6);
        EXPECT_EQ(samples[5], (6 - 128) * 256);
        sf_close(sound);
    }
}

// A text too long for the file is cut where a character starts, so the data keeps its room.
TEST(WavWriter, LongTagIsCutAtACharacter) {
    SoundTags tags;
    tags.title = "x";
    while (tags.title.size() < kWavMaxTagText + 10) tags.title += "\xC3\xA9";  // é from byte 1 on
    test::TempDir folder;
    const std::string path = folder.file("long.wav");
    std::string error;
    std::unique_ptr<PcmWriter> writer = openWavFile(path, 44100, 16, &error, 1, &tags);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->finish()) << writer->error();
    const std::string file = test::readFile(path);
    const size_t name = file.find("INAM");
    ASSERT_NE(name, std::string::npos);
    const size_t kept = kWavMaxTagText - 1;  // byte kWavMaxTagText is inside an é
    EXPECT_EQ(read32(file, name + 4), kept + 1);
    EXPECT_EQ(file.compare(name + 8, kept + 1, tags.title.substr(0, kept) + '\0'), 0);
    EXPECT_EQ(read32(file, 4), file.size() - 8);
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
