// Hostile files and streams, end to end through the built program: module paths that name
// no readable file or a stream that stops short, targets that cannot take the render, and
// a reader of standard output that goes away. Each ends at once with its message and exit
// status, without a signal, and leaves the user's files as they were.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "alsa_capture.h"
#include "module/module_writer.h"
#include "test_support.h"

namespace zirpel {
namespace {

const char kUsageStart[] = "usage: ZIRPEL <file> [<freq> <bits>]\n";
const char kNotAModule[] = "can't handle sound file!\n";
// Anything that ends at once ends well within this; a wait for a writer would not.
constexpr double kPromptSeconds = 5.0;

// Two positions of eight rows on three voices: short, but every voice sounds.
Song shortSong() {
    Song song;
    song.title = "robust";
    song.trackLength = 8;
    SongInstrument lead;
    lead.name = "lead";
    lead.envelope = {1, 64, 4, 40, 8, 4, 0};
    lead.steps = {SequenceStep{0, 0, 3, {0, 0}, {0, 0}}};
    SongInstrument saw;
    saw.name = "saw";
    saw.waveLength = 4;
    saw.envelope = {2, 60, 2, 30, 4, 4, 0};
    saw.steps = {SequenceStep{0, 0, 2, {0, 0}, {0, 0}}};
    song.instruments = {lead, saw};
    song.tracks = {{}, {TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}}, {TrackRow{13, 2, 0, 0}}};
    song.positions = {PositionEntry{{1, 2, 1, 0}, {0, 0, 7, 0}}, PositionEntry{{2, 1, 2, 0}, {3, 0, 0, 0}}};
    return song;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Timed {
    test::ProgramResult result;
    double seconds = 0.0;
};

Timed timed(const std::function<test::ProgramResult()>& run) {
    const auto started = std::chrono::steady_clock::now();
    Timed t;
    t.result = run();
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return t;
}

// The test program ignores SIGPIPE for itself, and an ignored signal stays ignored in every
// program it starts; env puts it back to its default, as a user's shell has it, so that a
// write to a pipe nobody reads would kill the program as it would there.
test::ProgramResult runInShell(const std::string& line, const std::vector<std::string>& arguments,
                               const test::ProgramOptions& options = {}) {
    std::vector<std::string> all = {"--default-signal=PIPE", "/bin/bash", "-c", line, ZIRPEL_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::runProgram("/usr/bin/env", all, options);
}

// Root reads any file whatever its permissions: to see a refusal, the program then runs as
// the unprivileged user "nobody" (when setpriv is there to do that).
bool permissionsApply() { return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0; }

test::ProgramResult runWithoutPrivileges(const std::vector<std::string>& arguments,
                                         const test::ProgramOptions& options = {}) {
    if (geteuid() != 0) return test::runZirpel(arguments, options);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", ZIRPEL_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::runProgram("/usr/bin/setpriv", all, options);
}

// The capture home of the other playback tests, readable for "nobody" too, with ENTER as
// the default input.
class Home {
public:
    Home() { chmod(home_.path().c_str(), 0755); }
    std::string capture() const { return home_.capture(); }
    test::ProgramOptions options(const std::string& input = "\n") const {
        test::ProgramOptions options = home_.programOptions();
        options.input = input;
        return options;
    }

private:
    test::AlsaCaptureHome home_;
};

enum class Road { Render, Playback };

// Module paths that cannot be played, on the road of a render and of playback alike. Played
// by the classic command line, what cannot be opened is a usage error (status 0) and what
// opens but yields no module is refused (status 255); rendered, each is named with its
// reason and status 1. Nothing waits for a writer, and nothing is written or played.
class UnplayableModule : public testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_TRUE(writeModuleFile(shortSong(), song()));
        ASSERT_EQ(mkdir(out().c_str(), 0777), 0);
        ASSERT_EQ(chmod(out().c_str(), 0777), 0);
    }
    std::string song() const { return dir.file("song.ahx"); }
    std::string out() const { return dir.file("out"); }
    // The arguments for this road, the module path last.
    std::vector<std::string> arguments(const std::string& module) const {
        if (GetParam() == Road::Render) return {"--output=" + out() + "/song.wav", module};
        return {module};
    }
    void expectNothingWrittenOrPlayed(const char* what) const {
        EXPECT_TRUE(test::folderEntries(out()).empty()) << what;
        EXPECT_EQ(test::readFile(home.capture()), "") << what;
    }
    test::TempDir dir;
    Home home;
};

TEST_P(UnplayableModule, OpensButHoldsNoModule) {
    const std::string folder = dir.file("folder.ahx");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.file("fifo.ahx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The names follow the last instrument's steps (where the title offset points); a cut
    // two bytes before them ends the module inside its last step.
    const std::string module = test::readFile(song());
    const int namesStart = (static_cast<uint8_t>(module[4]) << 8) | static_cast<uint8_t>(module[5]);
    const bool render = GetParam() == Road::Render;
    struct Case {
        const char* what;
        std::string shell;  // empty: run the program on `path` directly
        std::string path;
        int exitStatus;     // on this road
        std::string said;   // the end of standard output (playback) or of standard error (render)
    };
    // Played, a lone module path keeps the classic message and status; a folder is a list
    // (here of no song). Rendered, the loader's own reason is given.
    const Case cases[] = {
        {"a folder", "", folder, render ? 2 : 1,
         render ? "zirpel: several songs need a folder to render into: -o DIR/\nTry 'zirpel --help'.\n"
                : "zirpel: " + folder + ": no module files found\n"},
        {"a named pipe that nobody writes to", "", fifo, render ? 1 : 255,
         render ? "zirpel: " + fifo + ": too short for a module (less than 14 bytes)\n" : std::string("\n\n") + kNotAModule},
        // A download cut short, streamed in: the pipe ends inside the last instrument.
        {"a pipe that ends inside the module", "\"$0\" \"${@:2}\" <(head -c " + std::to_string(namesStart - 2) + " \"$1\")",
         "", render ? 1 : 255,
         render ? ": truncated module: the data end inside an instrument's step sequence\n" : std::string("\n\n") + kNotAModule},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = arguments(c.path);
        if (!c.shell.empty()) {
            args.pop_back();
            args.insert(args.begin(), song());
        }
        const Timed run = timed([&] {
            return c.shell.empty() ? test::runZirpel(args, home.options()) : runInShell(c.shell, args, home.options());
        });
        EXPECT_LT(run.seconds, kPromptSeconds) << c.what;
        EXPECT_EQ(run.result.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(run.result.signal, 0) << c.what;
        const std::string& said = render || c.path == folder ? run.result.err : run.result.out;
        EXPECT_TRUE(endsWith(said, c.said)) << c.what << ": " << said;
        expectNothingWrittenOrPlayed(c.what);
    }
}

TEST_P(UnplayableModule, CannotBeOpened) {
    if (!permissionsApply()) GTEST_SKIP() << "running as root without setpriv: permissions do not stop reads";
    ASSERT_EQ(chmod(song().c_str(), 0), 0);
    const Timed run = timed([&] { return runWithoutPrivileges(arguments(song()), home.options()); });
    EXPECT_LT(run.seconds, kPromptSeconds);
    EXPECT_EQ(run.result.signal, 0);
    if (GetParam() == Road::Render) {
        // The modern command line names the file and the system's reason.
        EXPECT_EQ(run.result.exitStatus, 1);
        EXPECT_EQ(run.result.err, "zirpel: " + song() + ": Permission denied\n");
    } else {
        EXPECT_EQ(run.result.exitStatus, 0);
        EXPECT_NE(run.result.out.find(std::string("couldn't find file \"") + song() + "\"\n" + kUsageStart),
                  std::string::npos)
            << run.result.out;
        EXPECT_TRUE(endsWith(run.result.out, "\t\tstandard is bits=16\n")) << "the usage text ends the output";
    }
    expectNothingWrittenOrPlayed("unreadable module");
}

INSTANTIATE_TEST_SUITE_P(Roads, UnplayableModule, testing::Values(Road::Render, Road::Playback),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param == Road::Render ? "Render" : "Playback";
                         });

// A small file system of our own; skipped where mounting is not allowed.
class ScratchMount {
public:
    ScratchMount(const std::string& path, const char* options) : path_(path) {
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~ScratchMount() {
        if (mounted_) umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }
    bool makeReadOnly() { return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string path_;
    bool mounted_ = false;
};

// A render that cannot be stored fails with the cause, status 1, and keeps the file that
// was at the target before: a full disk, a read-only file system, a folder the user may
// not write to.
class UnwritableTarget : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_TRUE(writeModuleFile(shortSong(), song()));
        ASSERT_EQ(chmod(song().c_str(), 0644), 0);
        ASSERT_EQ(mkdir(target().c_str(), 0755), 0);
    }
    std::string song() const { return dir.file("song.ahx"); }
    std::string target() const { return dir.file("target"); }
    void expectRefusedAndKept(const test::ProgramResult& result, const std::string& cause) const {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.err.find("zirpel: " + target() + "/song.wav: " + cause), std::string::npos) << result.err;
        EXPECT_EQ(test::folderEntries(target()), std::vector<std::string>{"song.wav"});
        EXPECT_EQ(test::readFile(target() + "/song.wav"), kEarlier);
    }
    const std::string kEarlier = "the user's earlier render";
    test::TempDir dir;
};

TEST_F(UnwritableTarget, FullOrReadOnlyFileSystemKeepsTheEarlierFile) {
    ScratchMount scratch(target(), "size=64k");
    if (!scratch.mounted()) GTEST_SKIP() << "cannot mount a scratch file system here";
    test::writeFile(target() + "/song.wav", kEarlier);
    // Two passes of the song at 44.1 kHz need far more than 64 KiB.
    expectRefusedAndKept(test::runZirpel({"--output=" + target() + "/song.wav", "--loops=2", song()}),
                         "No space left on device");
    ASSERT_TRUE(scratch.makeReadOnly());
    expectRefusedAndKept(test::runZirpel({"--output=" + target() + "/song.wav", song()}), "Read-only file system");
}

// A writable file in a folder the user may not change cannot be replaced by a rename: it
// is rewritten in place, and nothing else appears in the folder.
TEST_F(UnwritableTarget, WritableFileInAFolderWithoutWritePermission) {
    if (!permissionsApply()) GTEST_SKIP() << "running as root without setpriv: permissions do not stop writes";
    test::writeFile(target() + "/song.wav", kEarlier);
    ASSERT_EQ(chmod((target() + "/song.wav").c_str(), 0666), 0);
    ASSERT_EQ(chmod(target().c_str(), 0555), 0);
    const test::ProgramResult result = runWithoutPrivileges({"--output=" + target() + "/song.wav", song()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(test::folderEntries(target()), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(test::readFile(target() + "/song.wav").compare(0, 4, "RIFF"), 0);
    chmod(target().c_str(), 0755);
}

// A module whose name says .wav, rendered onto itself (under any of its names), would be
// replaced by its own render: refused before anything is written.
TEST_F(UnwritableTarget, TheModuleItself) {
    const std::string module = target() + "/song.wav";
    ASSERT_TRUE(writeModuleFile(shortSong(), module));
    const std::string bytes = test::readFile(module);
    ASSERT_EQ(link(module.c_str(), (target() + "/also.wav").c_str()), 0);
    for (const std::string& output : {module, target() + "/./song.wav", target() + "/also.wav"}) {
        const test::ProgramResult result = test::runZirpel({"--output=" + output, module});
        EXPECT_EQ(result.exitStatus, 1) << output;
        EXPECT_NE(result.err.find("zirpel: " + output + ": it is the module being rendered"), std::string::npos)
            << result.err;
        EXPECT_TRUE(test::readFile(module) == bytes) << output;
        EXPECT_EQ(test::folderEntries(target()).size(), 2u) << output;
    }
}

// A reader of standard output that has gone away (zirpel ... | head) ends the output
// quietly: no signal, no error noise, status 0; a render to a file still completes.
TEST(ClosedStandardOutput, EndsQuietly) {
    test::TempDir dir;
    Home home;
    ASSERT_TRUE(writeModuleFile(shortSong(), dir.file("song.ahx")));
    const std::string song = dir.file("song.ahx");
    ASSERT_EQ(test::runZirpel({"--output=" + dir.file("reference.wav"), song}).exitStatus, 0);
    // Standard output is a pipe whose reader has already ended.
    const std::string closedPipe = "exec 4> >(exit 0); sleep 0.3; \"$0\" \"$@\" >&4";
    struct Case {
        const char* what;
        std::string shell;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"raw PCM, read in part", "set -o pipefail; \"$0\" \"$@\" | head -c 100 >/dev/null", {"--output=-", "--loops=50", song}},
        {"raw PCM, never read", closedPipe, {"--output=-", song}},
        {"the trace, read in part", "set -o pipefail; \"$0\" \"$@\" | head -c 100 >/dev/null", {"--trace=100000", song}},
        {"messages of a render to a file", closedPipe, {"--output=" + dir.file("song.wav"), song}},
        {"messages of playback", closedPipe, {song}},
        {"the usage text", closedPipe, {}},
    };
    for (const Case& c : cases) {
        const Timed run = timed([&] { return runInShell(c.shell, c.arguments, home.options()); });
        EXPECT_LT(run.seconds, kPromptSeconds) << c.what;
        EXPECT_EQ(run.result.exitStatus, 0) << c.what << ": " << run.result.err;
        EXPECT_EQ(run.result.signal, 0) << c.what;
        for (const char* noise : {"Broken pipe", "can't", "cannot", "error", "ERROR"})
            EXPECT_EQ(run.result.err.find(noise), std::string::npos) << c.what << ": " << run.result.err;
    }
    EXPECT_TRUE(test::readFile(dir.file("song.wav")) == test::readFile(dir.file("reference.wav")))
        << "the render to a file is incomplete";
}

}  // namespace
}  // namespace zirpel
