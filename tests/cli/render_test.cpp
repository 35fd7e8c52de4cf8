// Rendering end to end through the built program: what lands in the file (or on standard
// output) for each option, where the song ends, and that failures leave nothing behind.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "songs.h"
#include "sound_files.h"
#include "test_support.h"

namespace zirpel {
namespace {

// Four voices (noise, modulated square, filtered sawtooth) over three positions of 8 rows,
// continuing at position 1 after the last one; voice 3 keeps track 3 throughout.
Song busySong(int32_t rows = 8) {
    test::BusySongShape shape;
    shape.rows = rows;
    shape.restart = 1;
    shape.vibrato = false;
    shape.rotateLastVoice = false;
    return test::busySong(shape);
}

// What the renderer gives in-process for the same song and settings.
std::string expectedRender(const Song& song, const RenderSettings& settings) {
    Module module;
    EXPECT_TRUE(test::loadSong(module, song));
    Replayer replayer(module);
    initReplayer(replayer);
    SongRenderer renderer;
    EXPECT_EQ(renderer.start(replayer, settings), 1);
    std::string out;
    std::vector<uint8_t> chunk(8192);
    while (int32_t count = renderer.read(chunk.data(), 4096))
        out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(count) * renderer.bytesPerSample());
    return out;
}

int64_t songTicks(const Song& song, int32_t passes) {
    Module module;
    EXPECT_TRUE(test::loadSong(module, song));
    Replayer replayer(module);
    initReplayer(replayer);
    return measureSongLength(replayer, passes, 1000000).ticks;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeModuleFile(busySong(), song())); }
    std::string song() const { return dir.file("song.ahx"); }
    test::ProgramResult run(const std::vector<std::string>& arguments) { return test::runZirpel(arguments); }
    // Runs the program under a shell line, "$0" standing for the program and "$@" for the arguments.
    test::ProgramResult runInShell(const std::string& line, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-c", line, ZIRPEL_EXE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return test::runProgram("/bin/bash", all);
    }
    test::TempDir dir;
};

// The options reach the renderer as they should: each file holds exactly what the renderer
// gives for those settings, and a second run gives the same bytes.
TEST_F(Render, FileHoldsTheRendererOutput) {
    struct Case {
        std::vector<std::string> options;
        const char* file;
        RenderSettings settings;
    };
    RenderSettings plain;
    plain.sampleCap = 30 * 60 * 44100;
    RenderSettings low = plain;
    low.sampleRate = 22050;
    low.bitsPerSample = 8;
    low.sampleCap = 30 * 60 * 22050;
    RenderSettings shaped = plain;
    shaped.sampleRate = 11025;
    shaped.sampleCap = 30 * 60 * 11025;
    shaped.interpolate = true;
    shaped.outputVolume = 100;
    shaped.loops = 3;
    const Case cases[] = {
        {{}, "plain.wav", plain},
        {{"freq=22050", "bits=8"}, "low.wav", low},
        {{"--rate=11025", "--interpolate", "--volume=100", "--loops=3"}, "shaped.wav", shaped},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--output=" + dir.file(c.file), song()};
        const size_t insertAt = c.options.empty() || c.options[0].rfind("--", 0) == 0 ? 0 : arguments.size();
        arguments.insert(arguments.begin() + static_cast<long>(insertAt), c.options.begin(), c.options.end());
        const test::ProgramResult first = run(arguments);
        ASSERT_EQ(first.exitStatus, 0) << c.file << first.out;
        const test::SoundData data = test::readSound(dir.file(c.file));
        ASSERT_TRUE(data.opened) << c.file;
        EXPECT_EQ(data.info.samplerate, c.settings.sampleRate);
        const std::string expected = expectedRender(busySong(), c.settings);
        EXPECT_EQ(data.raw.size(), expected.size()) << c.file;
        EXPECT_TRUE(data.raw == expected) << c.file;
        const std::string bytes = test::readFile(dir.file(c.file));
        ASSERT_EQ(run(arguments).exitStatus, 0);
        EXPECT_TRUE(test::readFile(dir.file(c.file)) == bytes) << c.file << " differs between runs";
        EXPECT_NE(first.out.find("rendered " + dir.file(c.file) + ": "), std::string::npos) << first.out;
    }
}

TEST_F(Render, SecondsGiveExactSampleCounts) {
    struct Case {
        const char* rate;
        const char* seconds;
        const char* type;
        int64_t frames;
    };
    // (FLAC records a length of 0 as "unknown", so the empty render is checked in WAV.)
    const Case cases[] = {{"8000", "1.5", ".flac", 12000},   {"44100", "0.0001", ".flac", 4},
                          {"22050", "2.5", ".aiff", 55125},  {"192000", "0.3", ".flac", 57600},
                          {"44100", "0", ".wav", 0},         {"48000", "7", ".wav", 336000}};
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string("s") + c.rate + "-" + c.seconds + c.type);
        const test::ProgramResult result =
            run({"--output=" + file, std::string("--rate=") + c.rate, std::string("--seconds=") + c.seconds, "--loops=5", song()});
        ASSERT_EQ(result.exitStatus, 0) << result.out;
        const test::SoundData data = test::readSound(file);
        ASSERT_TRUE(data.opened);
        EXPECT_EQ(data.info.frames, c.frames) << c.rate << " Hz, " << c.seconds << " s";
    }
}

TEST_F(Render, EachLoopAddsOnePassFromTheRestartPosition) {
    ASSERT_EQ(run({"--output=" + dir.file("one.wav"), song()}).exitStatus, 0);
    ASSERT_EQ(run({"--output=" + dir.file("two.wav"), "--loops=2", song()}).exitStatus, 0);
    const test::SoundData one = test::readSound(dir.file("one.wav"));
    const test::SoundData two = test::readSound(dir.file("two.wav"));
    // Pass 1 plays positions 0..2; pass 2 starts over at the restart position 1.
    EXPECT_EQ(songTicks(busySong(), 1), 3 * 8 * 6);
    EXPECT_EQ(songTicks(busySong(), 2), 5 * 8 * 6);
    EXPECT_EQ(one.info.frames, streamSamplesBeforeTick(3 * 8 * 6, 44100, 1));
    EXPECT_EQ(two.info.frames, streamSamplesBeforeTick(5 * 8 * 6, 44100, 1));
    EXPECT_EQ(two.raw.compare(0, one.raw.size(), one.raw), 0);
}

TEST_F(Render, RawOutputEqualsTheWaveData) {
    for (const char* bits : {"16", "8"}) {
        const std::string wav = dir.file(std::string("raw") + bits + ".wav");
        ASSERT_EQ(run({"--output=" + wav, std::string("--bits=") + bits, song()}).exitStatus, 0);
        const test::ProgramResult raw = run({"--output=-", std::string("--bits=") + bits, song()});
        ASSERT_EQ(raw.exitStatus, 0) << raw.err;
        const test::SoundData data = test::readSound(wav);
        EXPECT_GT(raw.out.size(), 0u);
        EXPECT_TRUE(raw.out == data.raw) << bits << " bits";
        EXPECT_NE(raw.err.find("rendered standard output: "), std::string::npos) << raw.err;
    }
}

TEST_F(Render, ClosedStandardOutputEndsQuietly) {
    const test::ProgramResult result =
        runInShell("set -o pipefail; \"$0\" \"$@\" | head -c 100 | wc -c", {"--output=-", "--loops=20", song()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "100\n");
    EXPECT_EQ(result.err.find("can't"), std::string::npos) << result.err;
}

TEST_F(Render, StallsAndEmptySongsEnd) {
    Song stalled = busySong();
    stalled.tracks[0][2].command = 0xF;  // F00 on row 2 of position 0
    stalled.tracks[0][2].parameter = 0;
    ASSERT_TRUE(writeModuleFile(stalled, dir.file("stalled.ahx")));
    const test::ProgramResult stall = run({"--output=" + dir.file("stalled.wav"), "--loops=3", dir.file("stalled.ahx")});
    ASSERT_EQ(stall.exitStatus, 0) << stall.out;
    EXPECT_EQ(test::readSound(dir.file("stalled.wav")).info.frames, streamSamplesBeforeTick(2 * 6 + 1 + 2, 44100, 1));

    Song empty = busySong();
    empty.trackLength = 0;
    ASSERT_TRUE(writeModuleFile(empty, dir.file("empty.ahx")));
    const test::ProgramResult nothing = run({"--output=" + dir.file("empty.wav"), dir.file("empty.ahx")});
    EXPECT_EQ(nothing.exitStatus, 0) << nothing.out;
    EXPECT_NE(nothing.out.find("empty"), std::string::npos) << nothing.out;
    const test::SoundData data = test::readSound(dir.file("empty.wav"));
    EXPECT_TRUE(data.opened);
    EXPECT_EQ(data.info.frames, 0);

    // Asked for a length, an empty song plays silence for exactly that long.
    const test::ProgramResult silence =
        run({"--output=" + dir.file("silence.wav"), "--seconds=6", "--rate=22050", dir.file("empty.ahx")});
    ASSERT_EQ(silence.exitStatus, 0) << silence.out;
    const test::SoundData quiet = test::readSound(dir.file("silence.wav"));
    ASSERT_EQ(quiet.info.frames, 6 * 22050);
    EXPECT_EQ(quiet.raw, std::string(quiet.raw.size(), '\0'));
}

// A start at or past the end of the passes asked for would render nothing: refused with the
// song's length, and no file is written. With --seconds the stream has no end to pass.
TEST_F(Render, StartPastTheEndIsRefused) {
    // One pass of the song lasts 144 ticks (2.88 s); two passes 240 ticks (4.8 s).
    struct Case {
        std::vector<std::string> options;
        int exitStatus;
        const char* message;
    };
    const Case cases[] = {
        {{"--start=2.88"}, 2, "can't start at 0:02.880: the song lasts 0:02.880"},
        {{"--start=60"}, 2, "can't start at 1:00.000: the song lasts 0:02.880"},
        {{"--start=4.8", "--loops=2"}, 2, "can't start at 0:04.800: 2 passes of the song last 0:04.800"},
        {{"--start=4.7", "--loops=2"}, 0, "rendered"},
        {{"--start=60", "--seconds=1"}, 0, "rendered"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("start.wav");
        std::vector<std::string> arguments = {"--output=" + out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(song());
        const test::ProgramResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.options[0] << ": " << result.err;
        // A refusal is a diagnostic about the module ("zirpel: <file>: ..."), a render says so.
        const std::string expected = c.exitStatus == 0 ? c.message : "zirpel: " + song() + ": " + c.message;
        EXPECT_NE((c.exitStatus == 0 ? result.out : result.err).find(expected), std::string::npos) << result.err;
        EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.exitStatus == 0) << c.options[0];
        unlink(out.c_str());
    }
}

// A small file system of our own for the failure cases; skipped where mounting is not allowed.
class ScratchMount {
public:
    ScratchMount(const std::string& path, unsigned long flags, const char* options) : path_(path) {
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
    }
    ~ScratchMount() {
        if (mounted_) umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Every failure names the target and the cause on standard error ("zirpel: <file>:
// <reason>"), exits with status 1 and leaves the folder as it was: no file at the target (or
// the earlier one untouched), no temporary file.
TEST_F(Render, FailuresLeaveNothingBehind) {
    test::writeFile(dir.file("broken.ahx"), "THX but not really a module");
    struct Case {
        const char* name;
        std::string shell;        // empty: run directly
        std::string target;       // file name inside `folder`
        std::string module;
        std::string message;
        std::string option = "--loops=4";
    };
    const std::string folder = dir.file("out");
    const Case cases[] = {
        {"unknown type", "", "song.mp3", song(), "zirpel: " + folder + "/song.mp3: unknown file type"},
        {"module refused", "", "song.wav", dir.file("broken.ahx"),
         "zirpel: " + dir.file("broken.ahx") + ": unsupported module revision (0 and 1 are known)\n"},
        {"missing folder", "", "missing/song.wav", song(), "zirpel: " + folder + "/missing/song.wav: No such file"},
        {"file size limit", "ulimit -f 64; exec \"$0\" \"$@\"", "song.wav", song(),
         "zirpel: " + folder + "/song.wav: File too large"},
        {"file size limit, flac", "ulimit -f 32; exec \"$0\" \"$@\"", "song.flac", song(),
         "zirpel: " + folder + "/song.flac: File too large"},
        {"longer than a WAV file can be", "", "song.wav", song(), "zirpel: " + folder + "/song.wav: too long",
         "--seconds=50000"},
    };
    for (const Case& c : cases) {
        test::TempDir scratch;
        const std::string out = scratch.file("out");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/sub.wav").c_str(), 0755), 0);
        test::writeFile(out + "/song.wav", "earlier file");
        const std::vector<std::string> before = test::folderEntries(out);
        const std::vector<std::string> arguments = {"--output=" + out + "/" + c.target, c.option, c.module};
        const test::ProgramResult result = c.shell.empty() ? run(arguments) : runInShell(c.shell, arguments);
        std::string message = c.message;
        const size_t at = message.find(folder);
        if (at != std::string::npos) message.replace(at, folder.size(), out);
        EXPECT_EQ(result.exitStatus, 1) << c.name;
        EXPECT_NE(result.err.find(message), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(test::folderEntries(out), before) << c.name;
        EXPECT_EQ(test::readFile(out + "/song.wav"), "earlier file") << c.name;
    }
}

TEST_F(Render, FullOrReadOnlyFileSystem) {
    const std::string mountPoint = dir.file("mnt");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    {
        ScratchMount small(mountPoint, 0, "size=64k");
        if (!small.mounted()) GTEST_SKIP() << "cannot mount a scratch file system here";
        const test::ProgramResult result = run({"--output=" + mountPoint + "/song.aiff", "--loops=4", song()});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("zirpel: " + mountPoint + "/song.aiff: No space left on device"), std::string::npos)
            << result.err;
        EXPECT_TRUE(test::folderEntries(mountPoint).empty());
    }
    {
        ScratchMount readOnly(mountPoint, MS_RDONLY, "size=64k");
        ASSERT_TRUE(readOnly.mounted());
        const test::ProgramResult result = run({"--output=" + mountPoint + "/song.wav", song()});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("zirpel: " + mountPoint + "/song.wav: Read-only file system"), std::string::npos)
            << result.err;
    }
}

// The live progress line appears on a terminal only; a pipe gets the summary line alone.
TEST_F(Render, ProgressOnlyOnATerminal) {
    const std::string target = dir.file("progress.wav");
    const test::ProgramResult piped = run({"--output=" + target, "--loops=3", song()});
    ASSERT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.out.find('%'), std::string::npos);

    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give the program a terminal";
    const std::string command = std::string(ZIRPEL_EXE) + " --output=" + target + " --loops=3 " + song();
    const test::ProgramResult terminal = test::runProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(terminal.exitStatus, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("%  0:0"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("  " + target + "\033[K"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("rendered " + target), std::string::npos);
}

// A termination request mid-render stops it and removes the unfinished file.
TEST_F(Render, InterruptedRenderLeavesNothing) {
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const test::ProgramResult result =
        runInShell("\"$0\" \"$@\" & sleep 0.5; kill -TERM $!; wait $!",
                   {"--output=" + out + "/long.wav", "--seconds=86400", "--rate=8000", "--bits=8", song()});
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
    EXPECT_NE(result.err.find("zirpel: " + out + "/long.wav: interrupted, not written"), std::string::npos) << result.err;
    EXPECT_TRUE(test::folderEntries(out).empty());
}

// The safety cap is for songs that never come round: a song whose first pass lasts longer
// than half an hour is cut at 30 minutes, said plainly on standard error, with a failing
// status; the file keeps what was rendered. Many passes of
// a song that does come round are rendered in full, even past half an hour.
TEST_F(Render, SafetyCapStopsOnlySongsThatNeverComeRound) {
    Song slow = busySong(255);
    slow.tracks[0][0].command = 0xF;  // 255 ticks per row: 21 minutes per position
    slow.tracks[0][0].parameter = 255;
    ASSERT_TRUE(writeModuleFile(slow, dir.file("slow.ahx")));
    const test::ProgramResult result =
        run({"--output=" + dir.file("slow.wav"), "--rate=8000", "--bits=8", "--loops=3", dir.file("slow.ahx")});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.err, "zirpel: " + dir.file("slow.wav") + ": stopped at the 30:00 limit after 0 of 3 passes\n");
    EXPECT_EQ(test::readSound(dir.file("slow.wav")).info.frames, 30 * 60 * 8000);

    Song longPass = busySong(8);
    longPass.positions.resize(9, longPass.positions.back());
    longPass.tracks[0][0].command = 0xF;  // 255 ticks per row: 9 positions of 8 rows last 6:07
    longPass.tracks[0][0].parameter = 255;
    longPass.restartPosition = 0;
    ASSERT_TRUE(writeModuleFile(longPass, dir.file("long.ahx")));
    const int64_t sixPasses = songTicks(longPass, 6);
    ASSERT_GT(sixPasses, 30 * 60 * 50);
    const test::ProgramResult full =
        runInShell("\"$0\" \"$@\" | wc -c", {"--output=-", "--rate=8000", "--bits=8", "--loops=6", dir.file("long.ahx")});
    EXPECT_EQ(full.exitStatus, 0) << full.err;
    EXPECT_EQ(full.out, std::to_string(streamSamplesBeforeTick(sixPasses, 8000, 1)) + "\n");
    EXPECT_EQ(full.err.find("limit"), std::string::npos) << full.err;
}

TEST_F(Render, FailingStandardOutput) {
    const test::ProgramResult full = runInShell("exec \"$0\" \"$@\" > /dev/full", {"--output=-", song()});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_NE(full.err.find("zirpel: standard output: No space left on device"), std::string::npos)
        << full.err;
}

}  // namespace
}  // namespace zirpel
