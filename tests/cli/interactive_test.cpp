// The playback run on a terminal, end to end: the program runs on a pseudo-terminal (its
// controlling terminal, so Ctrl-C and resizes arrive as they would from a real one) and
// plays through ALSA's file PCM, as in the playback tests, so that what the keys do to the
// sound can be seen in the bytes played. The terminal's modes are read on our side of the
// pseudo-terminal before and after the run: they must come back unchanged however the run
// ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alsa_capture.h"
#include "module/module_writer.h"
#include "test_support.h"

extern char** environ;

namespace zirpel {
namespace {

using Clock = std::chrono::steady_clock;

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

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The program on a pseudo-terminal of its own.
class TerminalRun {
public:
    // With `background`, the program runs as a background job: a process group of its own
    // that is not the terminal's foreground group, as a shell's "&" leaves it; bringForward()
    // then does what the shell's "fg" does.
    TerminalRun(const std::vector<std::string>& arguments, const std::string& home, const std::string& term = "xterm",
                int columns = 80, int rows = 24, bool background = false) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        const std::string slaveName = ptsname(master_);
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) throw std::runtime_error("no pty slave");
        resize(columns, rows);
        tcgetattr(slave_, &initialModes_);

        std::vector<std::string> environment = {"HOME=" + home, "TERM=" + term};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "HOME=", 5) != 0 && std::strncmp(*entry, "TERM=", 5) != 0)
                environment.push_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvStrings = {ZIRPEL_EXE};
        argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : argvStrings) argv.push_back(argument.data());
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A session of its own with the pseudo-terminal as controlling terminal.
            setsid();
            const int tty = open(slaveName.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
            for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
            if (tty > 2) close(tty);
            close(master_);
            close(slave_);
            if (background) runAsJob(argv, envp);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~TerminalRun() {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // The shell's "fg" for a program started with `background`.
    void bringForward() { kill(pid_, SIGUSR1); }

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    void signal(int number) { kill(pid_, number); }
    // The kernel tells the terminal's foreground process with SIGWINCH.
    void resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Reads what the program prints until `done` holds (true) or `seconds` pass (false).
    bool readUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 10) > 0) drain();
        }
        return true;
    }
    bool waitForText(const std::string& text, size_t from, double seconds) {
        return readUntil([&] { return output.find(text, from) != std::string::npos; }, seconds);
    }

    // Waits for the program to end: its exit status, or -1 (and it is killed) after `seconds`.
    int finish(double seconds) {
        readUntil([&] { return reap(0); }, seconds);
        drain();
        return status_ >= 0 ? status_ : -1;
    }
    // True when the program has stopped itself (Ctrl-Z), within `seconds`.
    bool waitUntilStopped(double seconds) {
        return readUntil(
            [&] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
            },
            seconds);
    }

    termios modes() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    const termios& initialModes() const { return initialModes_; }
    bool ended() { return reap(0); }

    std::string output;

private:
    static constexpr int kRunning = -2;

    // In the child that leads the terminal's session, as a job-control shell does: the
    // program goes into a process group of its own in the background, SIGUSR1 brings that
    // group to the foreground, and the program's exit status becomes this process's.
    [[noreturn]] static void runAsJob(std::vector<char*>& argv, std::vector<char*>& envp) {
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        setpgid(job, job);
        ::signal(SIGTTOU, SIG_IGN);
        sigset_t forward;
        sigemptyset(&forward);
        sigaddset(&forward, SIGUSR1);
        sigprocmask(SIG_BLOCK, &forward, nullptr);
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WNOHANG) == job)
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            const timespec tick{0, 10 * 1000 * 1000};
            if (sigtimedwait(&forward, nullptr, &tick) == SIGUSR1) {
                tcsetpgrp(STDIN_FILENO, job);
                kill(-job, SIGCONT);
            }
        }
    }

    void drain() {
        char buffer[65536];
        ssize_t count;
        while ((count = read(master_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(count));
    }
    bool reap(int flags) {
        if (status_ != kRunning) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG | flags) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int status_ = kRunning;
    termios initialModes_{};
};

struct TerminalHome {
    TerminalHome() { EXPECT_TRUE(writeModuleFile(terminalSong(), module())); }
    std::string capture() const { return home.capture(); }
    std::string module() const { return home.file("song.ahx"); }
    size_t captured() const { return test::readFile(capture()).size(); }
    test::AlsaCaptureHome home;
};

constexpr size_t kBufferBytes = 3528;  // 44100 Hz, 16 bits, 2/50 s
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
    // The stream has stopped once the state shows; give the file's last write time to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t paused = home.captured();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(home.captured(), paused);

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

TEST(TerminalPlayback, VolumeKeysScaleTheBuffersConvertedAfterThem) {
    TerminalHome home;
    TerminalRun run({home.module()}, home.home.path());
    ASSERT_TRUE(run.readUntil([&] { return home.captured() >= 8 * kBufferBytes; }, 5.0));
    // 255 -> 240 -> 224, and once at least 20 buffers have played (of which at most 16 were
    // converted before the keys) back to 240.
    run.type("--");
    ASSERT_TRUE(run.waitForText("volume 224", 0, 2.0)) << run.output;
    const size_t lowered = home.captured();
    ASSERT_TRUE(run.readUntil([&] { return home.captured() >= lowered + 20 * kBufferBytes; }, 5.0));
    const size_t shown = run.output.size();
    run.type("+");
    ASSERT_TRUE(run.waitForText("volume 240", shown, 2.0)) << run.output;
    const size_t raised = home.captured();
    ASSERT_TRUE(run.readUntil([&] { return home.captured() >= raised + 20 * kBufferBytes; }, 5.0));
    run.type("q");
    ASSERT_EQ(run.finish(5.0), 0);
    expectTerminalGivenBack(run);

    const std::string capture = test::readFile(home.capture());
    auto render = [&](const std::string& volume) {
        const test::ProgramResult rendered =
            test::runZirpel({home.module(), "--output=-", "--seconds=120", "--volume=" + volume});
        EXPECT_EQ(rendered.exitStatus, 0);
        return rendered.out;
    };
    const std::string full = render("255");
    const std::string lower = render("240");
    const std::string lowest = render("224");
    ASSERT_LT(capture.size(), full.size());

    // Buffer by buffer, the capture is the render at 255, at 240 (when the two keys were
    // read apart), at 224 and at 240 again, in that order: each switch falls on a buffer's
    // edge and none comes before its key.
    ASSERT_EQ(capture.size() % kBufferBytes, 0u);
    const std::vector<const std::string*> stages = {&full, &lower, &lowest, &lower};
    std::vector<size_t> buffersIn(stages.size(), 0);
    size_t stage = 0;
    for (size_t at = 0; at < capture.size(); at += kBufferBytes) {
        while (stage < stages.size() && capture.compare(at, kBufferBytes, *stages[stage], at, kBufferBytes) != 0) ++stage;
        ASSERT_LT(stage, stages.size()) << "the buffer at byte " << at << " is out of order or matches no render";
        ++buffersIn[stage];
    }
    EXPECT_GE(buffersIn[0], 8u);  // heard before the keys
    EXPECT_GE(buffersIn[2], 4u);
    EXPECT_GE(buffersIn[3], 4u);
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
        TerminalRun run({"--loops=1", home.module()}, home.home.path(), "xterm", 80, 24, true);
        EXPECT_EQ(run.finish(10.0), 0) << run.output;
        EXPECT_TRUE(sameModes(run.modes(), run.initialModes()));
        EXPECT_EQ(run.output.find("\033[?25l"), std::string::npos) << "a status area was drawn";
        EXPECT_NE(run.output.find("playing: " + home.module()), std::string::npos) << run.output;
        const test::ProgramResult render = test::runZirpel({"-o", "-", home.module()});
        EXPECT_TRUE(test::readFile(home.capture()) == render.out);
    }
    TerminalHome home;
    TerminalRun run({"--loops=0", home.module()}, home.home.path(), "xterm", 80, 24, true);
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
