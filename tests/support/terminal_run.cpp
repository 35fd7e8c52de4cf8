/*
 * Runs the player executable on a fresh pseudo-terminal so that tests can type keys, resize the
 * window, send signals and read everything it prints. The constructor opens the pty pair, builds
 * the child's environment and argv, and forks a child that makes the slave its controlling
 * terminal. That child either executes the program directly or, for a background job, leads the
 * session through runAsJob. All reading goes through readUntil, which polls the nonblocking master
 * and appends to `output` until a condition holds. waitForText, finish and waitUntilStopped are
 * conditions on it, and reap stores the exit status once.
 */
#if !defined(_WIN32)
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.h"

extern char** environ;

namespace zirpel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the '=' ("HOME=/x" gives "HOME="), so HOME does not match HOMEDIR. An entry without '='
// gives the empty string, since npos + 1 wraps to 0.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

// In the child that leads the terminal's session, as a job-control shell does: the program
// goes into a process group of its own in the background, SIGUSR1 brings that group to the
// foreground, and the program's exit status becomes this process's. The program dies with
// this process: a test that ends early kills only this one, and a job left playing in the
// background would play on forever.
[[noreturn]] void runAsJob(std::vector<char*>& argv, std::vector<char*>& envp) {
    // Read before fork for the job's parent-death check.
    const pid_t leader = getpid();
    const pid_t job = fork();
    if (job == 0) {
        // Both sides set the group, as shells do, so the group exists before tcsetpgrp whichever
        // process runs first.
        setpgid(0, 0);
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != leader) _exit(127);
#endif
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(job, job);
    ::signal(SIGTTOU, SIG_IGN);
    sigset_t forward;
    sigemptyset(&forward);
    sigaddset(&forward, SIGUSR1);
    // Blocking SIGUSR1 keeps it pending for sigtimedwait instead of letting its default action end
    // the leader.
    sigprocmask(SIG_BLOCK, &forward, nullptr);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WNOHANG) == job)
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        const timespec tick{0, 10 * 1000 * 1000};
        if (sigtimedwait(&forward, nullptr, &tick) == SIGUSR1) {
            tcsetpgrp(STDIN_FILENO, job);
            // SIGCONT resumes the job if it stopped on the terminal while in the background.
            kill(-job, SIGCONT);
        }
    }
}

}  // namespace

// Compares the four flag words and the control characters but not the line speeds.
bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TerminalRun::TerminalRun(const std::vector<std::string>& arguments, const std::string& home, const std::string& term,
                         int columns, int rows, const std::vector<std::string>& extra, TerminalJob job) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const std::string slaveName = ptsname(master_);
    slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("no pty slave");
    // Set before fork so the program sees its size from the start.
    resize(columns, rows);
    tcgetattr(slave_, &initialModes_);

    std::vector<std::string> environment = {"HOME=" + home, "TERM=" + term};
    environment.insert(environment.end(), extra.begin(), extra.end());
    // Given entries come first, and an inherited entry is added only when no given one has its
    // name, so HOME, TERM and `extra` win.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& given : environment)
            if (std::strncmp(*entry, nameOf(given).c_str(), nameOf(given).size()) == 0) replaced = true;
        if (!replaced) environment.push_back(*entry);
    }
    std::vector<char*> envp;
    // envp points into `environment`'s strings, which must not change before execve.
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
        // 126 marks a failure to set up the terminal; 127 marks a failed exec.
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
        for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
        if (tty > 2) close(tty);
        close(master_);
        close(slave_);
        if (job == TerminalJob::Background) runAsJob(argv, envp);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Nonblocking, so drain's read loop ends when no output is waiting.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// Kills only a child that reap has not yet recorded.
TerminalRun::~TerminalRun() {
    if (pid_ > 0 && status_ == kRunning) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
}

// Only a Background job has the runAsJob leader catch SIGUSR1; a foreground program receives it
// itself.
void TerminalRun::bringForward() { kill(pid_, SIGUSR1); }

void TerminalRun::type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalRun::signal(int number) { kill(pid_, number); }

void TerminalRun::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
}

// The condition is checked before the deadline, so one that already holds returns true even with
// zero seconds. Waits in 10 ms polls.
bool TerminalRun::readUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 10) > 0) drain();
    }
    return true;
}

bool TerminalRun::waitForText(const std::string& text, size_t from, double seconds) {
    // `from` skips earlier output, so text printed before it cannot satisfy the wait.
    return readUntil([&] { return output.find(text, from) != std::string::npos; }, seconds);
}

int TerminalRun::finish(double seconds) {
    readUntil([&] { return reap(0); }, seconds);
    drain();
    // Still running gives -1; a death by signal gives 1000 plus the signal number.
    return status_ >= 0 ? status_ : -1;
}

bool TerminalRun::waitUntilStopped(double seconds) {
    return readUntil(
        [&] {
            int status = 0;
            // WUNTRACED reports a stop; that report is consumed here.
            return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
        },
        seconds);
}

termios TerminalRun::modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void TerminalRun::drain() {
    char buffer[65536];
    ssize_t count;
    while ((count = read(master_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(count));
}

// WNOHANG is always added to `flags`. 1000 + signal keeps signal deaths apart from exit codes
// 0..255; for example, SIGKILL gives 1009.
bool TerminalRun::reap(int flags) {
    if (status_ != kRunning) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG | flags) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return true;
}

}  // namespace zirpel::test
#endif
