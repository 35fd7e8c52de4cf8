// The program on a pseudo-terminal of its own: its controlling terminal, so that Ctrl-C and
// resizes arrive as they would from a real one, and keys can be typed at it. The terminal's
// modes can be read on our side before and after the run, to see that they come back
// unchanged however the run ends. The program can also start as a background job, as a
// job-control shell's "&" leaves it, and be brought forward later as its "fg" does. Used by
// the terminal tests on the file PCM (cli/) and on a real sound server (sound_server/).
// POSIX only.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

namespace zirpel::test {

bool sameModes(const termios& a, const termios& b);

// How the program starts on the terminal: in its foreground, or as a background job (a
// process group of its own that is not the terminal's foreground group).
enum class TerminalJob { Foreground, Background };

class TerminalRun {
public:
    // Runs the built program with `arguments`, HOME = `home` and TERM = `term` on a terminal
    // of `columns` x `rows`; `environment` (NAME=VALUE) is added over the inherited one.
    TerminalRun(const std::vector<std::string>& arguments, const std::string& home, const std::string& term = "xterm",
                int columns = 80, int rows = 24, const std::vector<std::string>& environment = {},
                TerminalJob job = TerminalJob::Foreground);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // The shell's "fg" for a program started as a background job.
    void bringForward();

    void type(const std::string& keys);
    // Sent to the process the run started: the program, or for a background job the
    // shell-like process that leads the terminal's session (which exits with the job's status).
    void signal(int number);
    // The kernel tells the terminal's foreground process with SIGWINCH.
    void resize(int columns, int rows);

    // Reads what the program prints until `done` holds (true) or `seconds` pass (false).
    bool readUntil(const std::function<bool()>& done, double seconds);
    bool waitForText(const std::string& text, size_t from, double seconds);

    // Waits for the program to end: its exit status, or -1 (and it is killed) after `seconds`.
    int finish(double seconds);
    // True when the program has stopped itself (Ctrl-Z), within `seconds`.
    bool waitUntilStopped(double seconds);

    termios modes() const;
    const termios& initialModes() const { return initialModes_; }
    bool ended() { return reap(0); }

    std::string output;

private:
    static constexpr int kRunning = -2;

    void drain();
    bool reap(int flags);

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int status_ = kRunning;
    termios initialModes_{};
};

}  // namespace zirpel::test
#endif
