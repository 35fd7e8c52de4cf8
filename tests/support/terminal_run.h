// The program on a pseudo-terminal of its own: its controlling terminal, so that Ctrl-C and
// resizes arrive as they would from a real one, and keys can be typed at it. The terminal's
// modes can be read on our side before and after the run, to see that they come back
// unchanged however the run ends. POSIX only.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

namespace zirpel::test {

bool sameModes(const termios& a, const termios& b);

class TerminalRun {
public:
    // Runs the built program with `arguments`, HOME = `home` and TERM = `term` on a terminal
    // of `columns` x `rows`; `environment` (NAME=VALUE) is added over the inherited one.
    TerminalRun(const std::vector<std::string>& arguments, const std::string& home, const std::string& term = "xterm",
                int columns = 80, int rows = 24, const std::vector<std::string>& environment = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    void type(const std::string& keys);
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
