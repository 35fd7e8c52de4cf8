// The playback run on a terminal, end to end: the program runs on a pseudo-terminal (its
// controlling terminal, so Ctrl-C and resizes arrive as they would from a real one:
// tests/support/terminal_run.h) and plays through ALSA's file PCM, as in the playback tests,
// so that what the keys do to the sound can be seen in the bytes played. The terminal's
// modes are read on our side of the pseudo-terminal before and after the run: they must
// come back unchanged however the run ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alsa_capture.h"
#include "module/module_writer.h"
#include "terminal_run.h"
#include "test_support.h"

namespace zirpel {
namespace {

using test::sameModes;
using test::TerminalJob;
using test::TerminalRun;

// Two voices over two positions, looping, loud enough throughout that a volume change
// shows in every buffer.
Song terminalSong() {
    Song song;
    song.title = "on the terminal";
    song.trackLength = 8;
    song.restartPosition = 1;
    song.subsongs = {1};
    SongInstrument lead;
    lead.name = "lead";
    lead.waveLength = 3;
    lead.envelope = {1, 64, 4, 48, 200, 4, 0};
    lead.steps = {SequenceStep{0, 0, 3, {0, 0}, {0, 0}}};
    SongInstrument bass;
    bass.name = "bass";
    bass.waveLength = 4;
    bass.envelope = {1, 64, 2, 56, 200, 2, 0};
    bass.steps = {SequenceStep{0, 0, 1, {0, 0}, {0, 0}}};
    song.instruments = {lead, bass};
    song.tracks = {{TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}}};
    song.positions = {PositionEntry{{0, 1, 0, 0}, {0, 0, 0, 0}}, PositionEntry{{0, 1, 0, 0}, {3, 5, 0, 0}}};
    return song;
}

struct TerminalHome {
    TerminalHome() { EXPECT_TRUE(writeModuleFile(terminalSong(), module())); }
    std::string capture() const { return home.capture(); }
    std::string module() const { return home.file("song.ahx"); }
    size_t captured() const { return home.captured(); }
    test::AlsaCaptureHome home;
};

constexpr size_t kBytesPerSecond = 44100 * 2;           // 16-bit mono
constexpr size_t kBufferBytes = kBytesPerSecond * 2 / 50;  // 3528: 2/50 s
const char kPlaying[] = " bits per sample...(ENTER to stop)";
const char kShowCursor[] = "\033[?25h";

// The run ended cleanly: the terminal as before, the cursor shown again at the very end.
void expectTerminalGivenBack(TerminalRun& run) {
    EXPECT_TRUE(sameModes(run.modes(), run.initialModes()));
    const size_t shown = run.output.rfind(kShowCursor);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_EQ(run.output.find("\033[?25l", shown), std::string::npos);
}

TEST(TerminalPlayback, ShowsALiveStatusAndQuitsOnQOrEnter) {
    for (const std::string quit : {"q", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(quit));
        TerminalHome home;
        TerminalRun run({home.module()}, home.home.path());
        ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
        // While playing, the keys work without ENTER and are not echoed.
        const termios playing = run.modes();
        EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(playing.c_lflag & ISIG, 0u);

        const size_t playingLine = run.output.find("playing: " + home.module() + " at 44100Hz with 16" + kPlaying);
        ASSERT_NE(playingLine, std::string::npos) << run.output;
        EXPECT_NE(run.output.find("  on the terminal\033[K\r\n", playingLine), std::string::npos);
        // Redrawn in place (back up over the area) as the song plays on into its second pass
        // (the null device takes the sound far faster than it would play).
        ASSERT_TRUE(run.waitForText("   pass ", playingLine, 5.0)) << run.output;
        EXPECT_NE(run.output.find("\r\033[8A  on the terminal"), std::string::npos);

        run.type("i");
        ASSERT_TRUE(run.waitForText("interpolation on", playingLine, 2.0));
        run.type(quit);
        EXPECT_EQ(run.finish(5.0), 0) << run.output;
        expectTerminalGivenBack(run);
        EXPECT_EQ(run.output.substr(run.output.size() - 2 - std::strlen(kShowCursor)), std::string("\r\n") + kShowCursor);
    }
}

TEST(TerminalPlayback, SpacePausesTheSoundAndResumesIt) {
    TerminalHome home;
    TerminalRun run({home.module(), "bits=8", "freq=22050"}, home.home.path());
    ASSERT_TRUE(run.readUntil([&] { return home.captured() > 20 * 882; }, 5.0));
    run.type(" ");
    ASSERT_TRUE(run.waitForText("paused ", 0, 2.0)) << run.output;
    // The device takes a playing stream far faster than it would play, so a capture that
    // stays the same for half a second has stopped; a busy machine may take a while to land
    // the last write.
    size_t paused = home.captured();
    auto lastGrowth = std::chrono::steady_clock::now();
    const bool settled = run.readUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (home.captured() != paused) {
                paused = home.captured();
                lastGrowth = now;
            }
            return now - lastGrowth >= std::chrono::milliseconds(500);
        },
        5.0);
    ASSERT_TRUE(settled) << "the capture still grows while paused";

    const size_t shown = run.output.size();
    run.type(" ");
    ASSERT_TRUE(run.waitForText("playing ", shown, 2.0)) << run.output;
    EXPECT_TRUE(run.readUntil([&] { return home.captured() > paused + 10 * 882; }, 3.0));
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    expectTerminalGivenBack(run);
}

// The first byte at which `a` and `b` differ (the shorter one's size when one is a prefix).
size_t firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// Buffer by buffer, which of the renders in `stages` each whole buffer of `capture` is: the
// walk only moves on through the stages, so a buffer that matches no render at or after the
// current one (out of order, or none) ends it.
struct StageWalk {
    std::vector<size_t> buffersIn;  // whole buffers matched, per stage
    size_t unmatchedAt = std::string::npos;  // byte offset of the buffer that ended the walk
};

StageWalk walkStages(const std::string& capture, const std::vector<const std::string*>& stages) {
    StageWalk walk;
    walk.buffersIn.assign(stages.size(), 0);
    size_t stage = 0;
    for (size_t at = 0; at + kBufferBytes <= capture.size(); at += kBufferBytes) {
        while (stage < stages.size() && (at + kBufferBytes > stages[stage]->size() ||
                                         capture.compare(at, kBufferBytes, *stages[stage], at, kBufferBytes) != 0))
            ++stage;
        if (stage == stages.size()) {
            walk.unmatchedAt = at;
            break;
        }
        ++walk.buffersIn[stage];
    }
    return walk;
}

// The capture file as it grows, read a piece at a time.
struct GrowingCapture {
    explicit GrowingCapture(std::string path) : path(std::move(path)) {}
    // Reads what was added since the last call; true when anything was.
    bool update() {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(bytes.size()));
        const size_t before = bytes.size();
        char piece[65536];
        while (in.read(piece, sizeof piece) || in.gcount() > 0) bytes.append(piece, static_cast<size_t>(in.gcount()));
        return bytes.size() > before;
    }
    std::string path;
    std::string bytes;
};

TEST(TerminalPlayback, VolumeKeysScaleTheBuffersConvertedAfterThem) {
    TerminalHome home;
    auto render = [&](const std::string& volume, size_t seconds) {
        const test::ProgramResult rendered = test::runZirpel(
            {home.module(), "--output=-", "--seconds=" + std::to_string(seconds), "--volume=" + volume});
        EXPECT_EQ(rendered.exitStatus, 0);
        return rendered.out;
    };
    // The device takes the sound far faster than it would play, and the faster the busier
    // this process is: the renders are made again whenever the capture outgrows them.
    std::string full, lower, lowest;
    auto renderPast = [&](size_t bytes) {
        if (bytes < full.size()) return;
        const size_t seconds = bytes / kBytesPerSecond + 60;
        full = render("255", seconds);
        lower = render("240", seconds);
        lowest = render("224", seconds);
    };
    renderPast(0);
    // The capture goes through the render at 255, at 240 (when the two keys were read apart),
    // at 224 and at 240 again, in that order.
    const std::vector<const std::string*> stages = {&full, &lower, &lowest, &lower};
    constexpr size_t kLowest = 2, kRaisedAgain = 3;
    GrowingCapture heard(home.capture());
    StageWalk walk = walkStages("", stages);
    TerminalRun run({home.module()}, home.home.path());
    // Waits (generously: a busy machine is slow, not wrong) until the capture holds at least
    // `buffers` of `stage`, or until it has left the order the checks below report on.
    auto waitForBuffers = [&](size_t stage, size_t buffers) {
        return run.readUntil(
            [&] {
                if (heard.update()) {
                    renderPast(heard.bytes.size());
                    walk = walkStages(heard.bytes, stages);
                }
                return walk.unmatchedAt != std::string::npos || walk.buffersIn[stage] >= buffers;
            },
            30.0);
    };

    ASSERT_TRUE(run.readUntil([&] { return home.captured() >= 8 * kBufferBytes; }, 30.0));
    // 255 -> 240 -> 224, and once some buffers at 224 were played, back to 240.
    run.type("--");
    ASSERT_TRUE(run.waitForText("volume 224", 0, 10.0)) << run.output;
    ASSERT_TRUE(waitForBuffers(kLowest, 4));
    const size_t shown = run.output.size();
    run.type("+");
    ASSERT_TRUE(run.waitForText("volume 240", shown, 10.0)) << run.output;
    ASSERT_TRUE(waitForBuffers(kRaisedAgain, 4));
    run.type("q");
    ASSERT_EQ(run.finish(10.0), 0);
    expectTerminalGivenBack(run);

    const std::string capture = test::readFile(home.capture());
    renderPast(capture.size());
    ASSERT_LT(capture.size(), full.size());

    // Buffer by buffer, the capture is the stages in order: each switch falls on a buffer's
    // edge and none comes before its key.
    ASSERT_EQ(capture.size() % kBufferBytes, 0u);
    walk = walkStages(capture, stages);
    ASSERT_EQ(walk.unmatchedAt, std::string::npos)
        << "the buffer at byte " << walk.unmatchedAt << " is out of order or matches no render";
    EXPECT_GE(walk.buffersIn[0], 8u);  // heard before the keys
    EXPECT_GE(walk.buffersIn[kLowest], 4u);
    EXPECT_GE(walk.buffersIn[kRaisedAgain], 4u);
    EXPECT_LT(firstDifference(capture, full), capture.size());
}

TEST(TerminalPlayback, SignalsEndTheRunInOrderAndGiveTheTerminalBack) {
    struct Case {
        const char* what;
        int signal;       // 0: Ctrl-C typed on the terminal
        int exitStatus;
    };
    for (const Case& c : {Case{"Ctrl-C", 0, 130}, Case{"SIGTERM", SIGTERM, 143}, Case{"SIGHUP", SIGHUP, 129}}) {
        SCOPED_TRACE(c.what);
        TerminalHome home;
        TerminalRun run({home.module()}, home.home.path());
        ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
        if (c.signal == 0) run.type("\x03");
        else run.signal(c.signal);
        EXPECT_EQ(run.finish(5.0), c.exitStatus) << run.output;
        expectTerminalGivenBack(run);
    }
}

TEST(TerminalPlayback, CtrlZGivesTheTerminalBackUntilTheRunContinues) {
    TerminalHome home;
    TerminalRun run({home.module()}, home.home.path());
    ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
    run.type("\x1a");
    ASSERT_TRUE(run.waitUntilStopped(3.0));
    EXPECT_TRUE(sameModes(run.modes(), run.initialModes()));
    run.signal(SIGCONT);
    ASSERT_TRUE(run.readUntil([&] { return (run.modes().c_lflag & ICANON) == 0; }, 3.0));
    const size_t continued = run.output.size();
    ASSERT_TRUE(run.waitForText("position ", continued, 3.0)) << run.output;
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    expectTerminalGivenBack(run);
}

TEST(TerminalPlayback, AResizeRedrawsForTheNewSize) {
    TerminalHome home;
    TerminalRun run({home.module()}, home.home.path());
    ASSERT_TRUE(run.waitForText("  voice 4  [", 0, 5.0)) << run.output;
    const size_t before = run.output.size();
    run.resize(30, 8);
    // A low, narrow terminal gets the three-line area with lines of at most 29 columns.
    ASSERT_TRUE(run.waitForText(" playing vol 255", before, 3.0)) << run.output.substr(before);
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    expectTerminalGivenBack(run);
    // Every frame from the first narrow one on, without its control sequences.
    const size_t narrow = run.output.find(" playing vol 255", before);
    const size_t frameStart = run.output.rfind("\033[J", narrow);
    ASSERT_NE(frameStart, std::string::npos);
    std::string text;
    const std::string frames = run.output.substr(frameStart);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == '\033') {
            while (i < frames.size() && !std::isalpha(static_cast<unsigned char>(frames[i]))) ++i;
            continue;
        }
        text += frames[i] == '\r' ? '\n' : frames[i];
    }
    size_t lines = 0;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        EXPECT_LE(end - start, 29u) << text.substr(start, end - start);
        ++lines;
    }
    EXPECT_GT(lines, 3u);
}

// A subsong started part of the way in: the status counts from the subsong's start, and
// from the start asked for, not from the main song's first buffer.
TEST(TerminalPlayback, ASubsongPlacedLaterShowsItsOwnPlace) {
    TerminalHome home;
    TerminalRun run({home.module(), "--subsong=1", "--start=1.5"}, home.home.path());
    ASSERT_TRUE(run.waitForText("  voice 4  [", 0, 5.0)) << run.output;
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    const size_t first = run.output.find(kPlaying);
    ASSERT_NE(first, std::string::npos);
    const std::string frames = run.output.substr(first);
    EXPECT_NE(frames.find("  on the terminal   subsong 1\033[K"), std::string::npos) << frames;
    // One pass of the subsong is position 1 alone: 48 ticks, so 1.5 s (75 ticks) in is 27
    // ticks into its second pass, and the first frame drawn shows the second pass or a later
    // one (the captured device may have taken more by then); the clock shows the time in the
    // pass.
    EXPECT_NE(frames.find("   pass "), std::string::npos) << frames;
    EXPECT_EQ(frames.find("   pass 1\033[K"), std::string::npos) << frames;
    EXPECT_NE(frames.find("  0:00 / 0:00  ["), std::string::npos) << frames;
    EXPECT_EQ(frames.find("position 0/"), std::string::npos) << frames;
}

// The arrows seek 10 s from what is heard and < > switch subsongs; a paused player stays
// paused where it lands, so the places shown are exact.
TEST(TerminalPlayback, ArrowsSeekAndAngleBracketsSwitchSubsongs) {
    TerminalHome home;
    TerminalRun run({home.module()}, home.home.path());
    ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
    run.type(" ");
    ASSERT_TRUE(run.waitForText("paused ", 0, 2.0)) << run.output;

    size_t from = run.output.size();
    run.type(">");
    ASSERT_TRUE(run.waitForText("  on the terminal   subsong 1\033[K", from, 3.0)) << run.output.substr(from);
    ASSERT_TRUE(run.waitForText("  0:00 / ", from, 3.0)) << run.output.substr(from);
    // The subsong's passes last 48 ticks (0.96 s): 10 s on is its eleventh pass or so.
    from = run.output.size();
    run.type("\033[C");  // right arrow
    ASSERT_TRUE(run.waitForText("   pass 1", from, 3.0)) << run.output.substr(from);
    from = run.output.size();
    run.type("\033[C\033[D\033[D");  // forward and back twice: at the start again
    ASSERT_TRUE(run.waitForText("row 0/8\033[K", from, 3.0)) << run.output.substr(from);
    from = run.output.size();
    run.type(">");  // there is no subsong 2: nothing changes
    run.type("<");
    ASSERT_TRUE(run.waitForText("  on the terminal\033[K", from, 3.0)) << run.output.substr(from);
    EXPECT_NE(run.output.find("paused ", from), std::string::npos);

    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0) << run.output;
    expectTerminalGivenBack(run);
}

// Where cursor movement cannot be trusted the run behaves as on a pipe: it waits for ENTER
// in the terminal's own line mode and prints nothing else.
TEST(TerminalPlayback, ADumbTerminalGetsThePlainRun) {
    TerminalHome home;
    TerminalRun run({home.module()}, home.home.path(), "dumb");
    ASSERT_TRUE(run.waitForText(kPlaying, 0, 5.0)) << run.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(run.modes().c_lflag & ICANON, 0u);
    run.type("q");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(run.ended());  // a line is needed
    run.type("\r");
    EXPECT_EQ(run.finish(5.0), 0);
    EXPECT_EQ(run.output.find('\033'), std::string::npos);
}

// Started with "&", the program takes no terminal modes and draws nothing while it plays;
// with an end (--loops) it plays to the end by itself; brought to the foreground ("fg") it
// takes the terminal and its keys, and gives both back at the end.
TEST(TerminalPlayback, ABackgroundJobPlaysUntilBroughtForward) {
    {
        TerminalHome home;
        TerminalRun run({"--loops=1", home.module()}, home.home.path(), "xterm", 80, 24, {}, TerminalJob::Background);
        EXPECT_EQ(run.finish(10.0), 0) << run.output;
        EXPECT_TRUE(sameModes(run.modes(), run.initialModes()));
        EXPECT_EQ(run.output.find("\033[?25l"), std::string::npos) << "a status area was drawn";
        EXPECT_NE(run.output.find("playing: " + home.module()), std::string::npos) << run.output;
        const test::ProgramResult render = test::runZirpel({"-o", "-", home.module()});
        EXPECT_TRUE(test::readFile(home.capture()) == render.out);
    }
    TerminalHome home;
    TerminalRun run({"--loops=0", home.module()}, home.home.path(), "xterm", 80, 24, {}, TerminalJob::Background);
    ASSERT_TRUE(run.readUntil([&] { return home.captured() > 20 * kBufferBytes; }, 5.0));
    EXPECT_TRUE(sameModes(run.modes(), run.initialModes()));
    EXPECT_EQ(run.output.find("\033[?25l"), std::string::npos);
    run.bringForward();
    ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
    EXPECT_EQ(run.modes().c_lflag & (ICANON | ECHO), 0u);
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0) << run.output;
    expectTerminalGivenBack(run);
}

// In a list, n goes on to the next song and p back to the one before, each from its start;
// the status says which song of how many plays.
TEST(TerminalPlayback, NAndPMoveThroughTheList) {
    TerminalHome home;
    Song second = terminalSong();
    second.title = "second song";
    second.positions[0].transpose[0] = 12;
    const std::string other = home.home.file("second.ahx");
    ASSERT_TRUE(writeModuleFile(second, other));
    TerminalRun run({"--loops=0", home.module(), other}, home.home.path());
    ASSERT_TRUE(run.waitForText("song 1 of 2", 0, 5.0)) << run.output;
    ASSERT_TRUE(run.readUntil([&] { return home.captured() > 20 * kBufferBytes; }, 5.0));
    run.type("n");
    size_t at = run.output.size();
    ASSERT_TRUE(run.waitForText("second song   song 2 of 2", at, 5.0)) << run.output.substr(at);
    const size_t secondStarted = home.captured();
    ASSERT_TRUE(run.readUntil([&] { return home.captured() > secondStarted + 20 * kBufferBytes; }, 5.0));
    at = run.output.size();
    run.type("p");
    ASSERT_TRUE(run.waitForText("on the terminal   song 1 of 2", at, 5.0)) << run.output.substr(at);
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0) << run.output;
    expectTerminalGivenBack(run);
    // The second song was heard from its start.
    const std::string start = test::runZirpel({"-o", "-", "--seconds=0.2", other}).out;
    EXPECT_NE(test::readFile(home.capture()).find(start), std::string::npos);
}

}  // namespace
}  // namespace zirpel
