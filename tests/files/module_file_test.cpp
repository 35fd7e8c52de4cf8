// Reading a module from a path: missing files, folders, files too short or too long, and
// named pipes with and without a writer.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/module_file.h"
#include "module/module_writer.h"
#include "test_support.h"

namespace zirpel {
namespace {

Song smallSong() {
    Song song;
    song.title = "small";
    song.trackLength = 4;
    song.positions.push_back(PositionEntry{});
    song.tracks.push_back(std::vector<TrackRow>(4, TrackRow{}));
    song.instruments.push_back(SongInstrument{});
    return song;
}

// Each failure says why: the system's reason when the file cannot be read, the loader's
// when its bytes are refused.
TEST(ModuleFile, LoadModuleFileFailuresSayWhy) {
    test::TempDir dir;
    test::writeFile(dir.file("short.ahx"), std::string("THX\0\0\x0d\x80\0\0\0\0\0\0", 13));
    test::writeFile(dir.file("text.ahx"), "this is not a module at all");
    // A file too long to be a module: the read stops at the limit and the load refuses it.
    test::writeFile(dir.file("large.ahx"), std::string(70000, 'T'));
    struct Case {
        std::string path;
        ModuleError refusal;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("none.ahx"), ModuleError::None, std::strerror(ENOENT)},
        {dir.path(), ModuleError::None, std::strerror(EISDIR)},
        {dir.file("short.ahx"), ModuleError::TooShort, moduleErrorText(ModuleError::TooShort)},
        {dir.file("text.ahx"), ModuleError::NoSignature, moduleErrorText(ModuleError::NoSignature)},
        {dir.file("large.ahx"), ModuleError::TooLong, moduleErrorText(ModuleError::TooLong)},
    };
    for (const Case& c : cases) {
        Module module;
        module.title = "left over";
        ModuleFileFailure failure;
        EXPECT_EQ(loadModuleFile(module, c.path.c_str(), failure), 0) << c.path;
        EXPECT_EQ(failure.refusal, c.refusal) << c.path;
        EXPECT_EQ(failure.reason, c.reason) << c.path;
        EXPECT_TRUE(module.title.empty()) << c.path;
        Module again;
        EXPECT_EQ(loadModuleFile(again, c.path.c_str()), 0) << c.path;
    }

    const std::vector<uint8_t> good = writeModule(smallSong());
    test::writeFile(dir.file("good.ahx"), std::string(good.begin(), good.end()));
    Module loaded;
    ModuleFileFailure failure;
    EXPECT_EQ(loadModuleFile(loaded, dir.file("good.ahx").c_str(), failure), 1);
    EXPECT_EQ(failure.reason, "");
    EXPECT_EQ(loaded.instrumentCount(), 1);
}

#if !defined(_WIN32)  // named pipes in the file system are POSIX's
// Named pipes: one without a writer is refused at once instead of blocking the program;
// one with a writer (as a shell's process substitution gives) is read to its end.
TEST(ModuleFile, NamedPipes) {
    test::TempDir dir;
    const std::string fifo = dir.file("song.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const auto started = std::chrono::steady_clock::now();
    Module unwritten;
    EXPECT_EQ(loadModuleFile(unwritten, fifo.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    const std::vector<uint8_t> bytes = writeModule(smallSong());
    // Opened read-write, the pipe has a writer before the loader comes, without blocking.
    const int writeEnd = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writeEnd, 0);
    ASSERT_EQ(write(writeEnd, bytes.data(), 20), 20);
    std::thread writer([&] {
        // The rest comes later: the loader must wait for it rather than stop at the gap.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(write(writeEnd, bytes.data() + 20, bytes.size() - 20), static_cast<ssize_t>(bytes.size() - 20));
        close(writeEnd);
    });
    Module piped;
    const int result = loadModuleFile(piped, fifo.c_str());
    writer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(piped.title, "small");
}
#endif

}  // namespace
}  // namespace zirpel
