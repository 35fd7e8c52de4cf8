// Where renders land, end to end through the built program: the special paths users name
// (links, devices, pipes, read-only files), a WAV stream on standard output, tags, and whole
// folders rendered at once. Every file is compared with the program's own render of the
// same song (raw PCM on standard output), so the tests hold whatever the engine plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "module/module_writer.h"
#include "songs.h"
#include "sound_files.h"
#include "test_support.h"

namespace zirpel {
namespace {

constexpr size_t kWavHeaderBytes = 44;

Song shortSong(int32_t positions, const std::string& title) {
    test::BusySongShape shape;
    shape.positions = positions;
    shape.rows = 4;
    shape.named = true;
    Song song = test::busySong(shape);
    song.title = title;
    return song;
}

uint32_t little32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

class OutputPaths : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeModuleFile(shortSong(2, "paths"), song()));
        raw_ = test::runZirpel({"-o", "-", song()}).out;
        ASSERT_GT(raw_.size(), 1000u);
    }
    std::string song() const { return dir.file("song.ahx"); }
    // The samples of a WAV file the program wrote: its data as stored.
    std::string samplesOf(const std::string& path) const { return test::readSound(path).raw; }
    test::TempDir dir;
    std::string raw_;  // the song's render as raw PCM
};

// A link is followed: its target gets the render, the link stays a link.
TEST_F(OutputPaths, SymbolicLinkIsFollowed) {
    const std::string real = dir.file("real.wav");
    test::writeFile(real, "earlier");
    ASSERT_EQ(symlink("real.wav", dir.file("link.wav").c_str()), 0);
    const test::ProgramResult result = test::runZirpel({"-q", "-o", dir.file("link.wav"), song()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("link.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(samplesOf(real) == raw_);
    EXPECT_EQ(test::folderEntries(dir.path()).size(), 3u) << "song, real, link: nothing left over";
}

// Devices and links to them are written in place; a write error is a failure, never success.
TEST_F(OutputPaths, DevicesAreWrittenInPlace) {
    ASSERT_EQ(symlink("/dev/full", dir.file("full.wav").c_str()), 0);
    struct Case {
        std::string target;
        int exitStatus;
        std::string err;
    };
    const Case cases[] = {
        {"/dev/null", 0, ""},
        {dir.file("full.wav"), 1, "zirpel: " + dir.file("full.wav") + ": No space left on device\n"},
        {"/dev/full", 1, "zirpel: /dev/full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        const test::ProgramResult result = test::runZirpel({"-q", "-o", c.target, song()});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.target;
        EXPECT_EQ(result.err, c.err) << c.target;
    }
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("full.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link to /dev/full was replaced";
}

// A named pipe is written as a stream: its reader gets a WAV header with the exact sizes
// followed by the render (a raw target gets the render alone), and the pipe stays.
TEST_F(OutputPaths, NamedPipeWithAReader) {
    for (const std::string name : {"pipe.wav", "pipe"}) {
        const std::string fifo = dir.file(name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::string received;
        std::thread reader([&] { received = test::readFile(fifo); });
        const test::ProgramResult result = test::runZirpel({"-q", "-o", fifo, song()});
        reader.join();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        struct stat info {};
        ASSERT_EQ(stat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        const size_t header = name == "pipe.wav" ? kWavHeaderBytes : 0;
        ASSERT_EQ(received.size(), raw_.size() + header + raw_.size() % 2) << name;
        EXPECT_TRUE(received.compare(header, raw_.size(), raw_) == 0) << name;
        if (header > 0) {
            EXPECT_EQ(little32(received, 40), raw_.size());
        }
    }
}

// A file the user made read-only is still replaced by a render asked for by name, and keeps
// its permission bits.
TEST_F(OutputPaths, ReplacedFileKeepsItsPermissions) {
    const std::string target = dir.file("kept.wav");
    test::writeFile(target, "earlier");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const test::ProgramResult result = test::runZirpel({"-q", "-o", target, song()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_TRUE(samplesOf(target) == raw_);
}

// On standard output, --format=wav gives a WAV stream: the canonical header with the exact
// sizes when the length is known in advance, then the render as raw PCM would give it.
TEST_F(OutputPaths, WavStreamOnStandardOutput) {
    const test::ProgramResult result = test::runZirpel({"-o", "-", "--format=wav", song()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string& out = result.out;
    ASSERT_EQ(out.size(), kWavHeaderBytes + raw_.size() + raw_.size() % 2);
    EXPECT_EQ(out.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(little32(out, 4), out.size() - 8);
    EXPECT_EQ(little32(out, 40), raw_.size());
    EXPECT_TRUE(out.compare(kWavHeaderBytes, raw_.size(), raw_) == 0);
}

// A folder of songs rendered at once, two at a time: every file holds its song's single
// render and carries the tags; a broken input is reported, the rest still complete, and the
// status says that one failed.
TEST(BatchRender, FolderOfSongs) {
    test::TempDir dir;
    const std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((in + "/more").c_str(), 0755), 0);
    const std::vector<std::pair<std::string, Song>> songs = {
        {in + "/a.ahx", shortSong(2, "first")}, {in + "/b.thx", shortSong(3, "second")},
        {in + "/more/c.ahx", shortSong(1, "third")}};
    for (const auto& [path, song] : songs) ASSERT_TRUE(writeModuleFile(song, path));
    test::writeFile(in + "/notes.txt", "not a module, not picked from the folder");
    const std::string broken = dir.file("broken.ahx");
    test::writeFile(broken, "THX\x01 cut short");

    const std::string out = dir.file("out") + "/";
    const test::ProgramResult result = test::runZirpel({"-o", out, "--jobs=2", "--format=wav", in, broken});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("zirpel: " + broken + ": truncated module"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("zirpel: 1 song of 4 failed\n"), std::string::npos) << result.err;
    for (const auto& [path, song] : songs) {
        std::string name = path.substr(path.rfind('/') + 1);
        name = name.substr(0, name.find('.'));
        SCOPED_TRACE(name);
        const std::string single = dir.file(name + "-single.wav");
        ASSERT_EQ(test::runZirpel({"-q", "-o", single, path}).exitStatus, 0);
        EXPECT_TRUE(test::readFile(out + name + ".wav") == test::readFile(single)) << "not the single render";
        SNDFILE* file = nullptr;
        SF_INFO info{};
        file = sf_open((out + name + ".wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        const char* title = sf_get_string(file, SF_STR_TITLE);
        const char* comment = sf_get_string(file, SF_STR_COMMENT);
        const char* software = sf_get_string(file, SF_STR_SOFTWARE);
        EXPECT_EQ(std::string(title ? title : ""), song.title);
        std::string names;
        for (const SongInstrument& instrument : song.instruments) names += (names.empty() ? "" : "\n") + instrument.name;
        EXPECT_EQ(std::string(comment ? comment : ""), names);
        EXPECT_EQ(std::string(software ? software : "").rfind("Zirpel", 0), 0u);
        sf_close(file);
    }
    EXPECT_EQ(test::folderEntries(out).size(), 3u);
}

// Every subsong gets a file of its own, named after it; FLAC is the default type, and its
// tags read back too.
TEST(BatchRender, AllSubsongsIntoFlac) {
    test::TempDir dir;
    Song song = shortSong(3, "subsongs");
    song.subsongs = {1, 2};
    ASSERT_TRUE(writeModuleFile(song, dir.file("s.ahx")));
    const test::ProgramResult result = test::runZirpel({"-q", "-o", dir.file("out/"), "--all-subsongs", dir.file("s.ahx")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    for (int subsong = 0; subsong <= 2; ++subsong) {
        const std::string path = dir.file("out/s-" + std::to_string(subsong) + ".flac");
        const std::string raw =
            test::runZirpel({"-o", "-", "--subsong=" + std::to_string(subsong), dir.file("s.ahx")}).out;
        const test::SoundData sound = test::readSamples(path);
        ASSERT_TRUE(sound.opened) << path;
        ASSERT_EQ(sound.samples.size() * 2, raw.size()) << path;
        bool same = true;
        for (size_t i = 0; i < sound.samples.size() && same; ++i)
            same = sound.samples[i] == static_cast<short>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        EXPECT_TRUE(same) << path;
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        const char* title = sf_get_string(file, SF_STR_TITLE);
        EXPECT_EQ(std::string(title ? title : ""), "subsongs");
        sf_close(file);
    }
}

}  // namespace
}  // namespace zirpel
