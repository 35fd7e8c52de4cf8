// libsndfile only where a file needs it. A broken libsndfile.so.1 first on the library path
// stands for a system that cannot load it: the dynamic loader takes the first file of that
// name it finds and refuses it, at start-up as well as later. So the program does not link
// it: raw renders never look for it, WAV renders fall back on our own writer (the same
// samples, tags included), and a FLAC or AIFF render fails with one message and leaves
// nothing at the target. Playing is not tried here: ALSA's own configuration may load
// libsndfile (the PulseAudio plugins link it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "module/module_writer.h"
#include "songs.h"
#include "test_support.h"

namespace zirpel {
namespace {

class WithoutSndfile : public testing::Test {
protected:
    void SetUp() override {
        test::BusySongShape shape;
        shape.positions = 1;
        shape.rows = 4;
        ASSERT_TRUE(writeModuleFile(test::busySong(shape), song()));
        ASSERT_EQ(mkdir(dir.file("lib").c_str(), 0755), 0);
        test::writeFile(brokenLibrary(), "");
    }
    std::string song() const { return dir.file("song.ahx"); }
    std::string brokenLibrary() const { return dir.file("lib/libsndfile.so.1"); }
    std::string libraryPath() const { return "LD_LIBRARY_PATH=" + dir.file("lib"); }
    test::TempDir dir;
};

TEST_F(WithoutSndfile, WavAndRawRendersWorkWithoutIt) {
    test::ProgramOptions rendering;
    rendering.environment.push_back(libraryPath());
    const test::ProgramResult raw = test::runZirpel({"-o", "-", song()}, rendering);
    EXPECT_EQ(raw.exitStatus, 0) << raw.err;
    ASSERT_GT(raw.out.size(), 0u);
    // The WAV file holds the same samples as the raw stream, after its header and tags.
    const test::ProgramResult wav = test::runZirpel({"-q", "-o", dir.file("song.wav"), song()}, rendering);
    EXPECT_EQ(wav.exitStatus, 0) << wav.err;
    const std::string file = test::readFile(dir.file("song.wav"));
    ASSERT_GT(file.size(), raw.out.size());
    EXPECT_EQ(file.compare(file.size() - raw.out.size(), raw.out.size(), raw.out), 0);
    EXPECT_NE(file.find("ISFT"), std::string::npos) << "no software tag";
}

// A new target is not created; an earlier file at the target stays as it was.
TEST_F(WithoutSndfile, FlacAndAiffFailCleanly) {
    struct Case {
        const char* name;
        const char* type;
        const char* earlier;  // the file already there, or null
    };
    const Case cases[] = {{"new.flac", "FLAC", nullptr}, {"old.aiff", "AIFF", "earlier file"}};
    test::ProgramOptions rendering;
    rendering.environment.push_back(libraryPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir out;
        const std::string target = out.file(c.name);
        if (c.earlier != nullptr) test::writeFile(target, c.earlier);
        const test::ProgramResult result = test::runZirpel({"-q", "-o", target, song()}, rendering);
        EXPECT_EQ(result.exitStatus, 1);
        const std::string expected =
            "zirpel: " + target + ": " + c.type + " output needs libsndfile.so.1: " + brokenLibrary() + ": ";
        EXPECT_EQ(result.err.compare(0, expected.size(), expected), 0) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
        if (c.earlier != nullptr) {
            EXPECT_EQ(test::folderEntries(out.path()), std::vector<std::string>{c.name});
            EXPECT_EQ(test::readFile(target), c.earlier);
        } else {
            EXPECT_TRUE(test::folderEntries(out.path()).empty());
        }
    }
}

}  // namespace
}  // namespace zirpel
