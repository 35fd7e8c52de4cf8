/*
 * Puts the terminal into key-at-a-time mode for an interactive run and turns the handled signals
 * into bytes on a nonblocking pipe, which wait polls together with standard input. begin saves the
 * terminal modes and the old handlers in globals that restore and suspend put back, so only one
 * session may be active at a time. Outside POSIX every call is a stub and no session ever begins.
 */
#include "cli/terminal_session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace zirpel {

#if defined(_WIN32)

// Without POSIX terminals nothing is interactive, and waitForInputLine only sleeps out its
// timeout, never reporting a line or an end.
bool terminalIsInteractive() { return false; }
bool terminalInForeground() { return false; }
bool waitForInputLine(int32_t timeoutMilliseconds, bool*) {
    Sleep(static_cast<DWORD>(timeoutMilliseconds));
    return false;
}

TerminalSession::~TerminalSession() = default;
bool TerminalSession::begin() { return false; }
void TerminalSession::restore() {}
TerminalSession::Wake TerminalSession::wait(int32_t) { return Wake{}; }
void TerminalSession::suspend() {}
void TerminalSession::updateSize() {}
void TerminalSession::write(const std::string&) {}

#else

namespace {

const char kHideCursor[] = "\033[?25l";
const char kShowCursor[] = "\033[?25h";

// Each of these arrives as a byte holding its number; wait sorts them into resize, suspend and end
// events.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP};
constexpr size_t kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// One session at a time owns these: the handler can reach nothing else.
int gWakePipe[2] = {-1, -1};
struct termios gSavedModes;
struct sigaction gSavedActions[kHandledCount];

// Touches only write and errno, and puts errno back so the interrupted code still sees its own
// error.
void onSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = gWakePipe[1];
    // A full pipe loses the byte; the loop is already awake then.
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = savedErrno;
}

// Handlers are installed without restart, so a write cut short by a signal fails with EINTR and is
// retried; a partial write carries on from where it stopped.
void writeAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do about a terminal that refuses output
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Close-on-exec keeps the pipe out of programs started later. Nonblocking means the handler never
// stalls on a full pipe, and the draining read in wait ends once the pipe is empty.
bool makeWakePipe() {
    if (pipe(gWakePipe) != 0) return false;
    for (int fd : gWakePipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void closeWakePipe() {
    const int readEnd = gWakePipe[0];
    const int writeEnd = gWakePipe[1];
    gWakePipe[0] = gWakePipe[1] = -1;
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
}

// Keys one at a time and no echo; signals from the keyboard stay on.
bool applyKeyMode() {
    // Starting from the saved modes means restore returns exactly what begin found. ISIG stays
    // set, and VMIN 1 with VTIME 0 lets a read return as soon as one byte is there.
    struct termios modes = gSavedModes;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

}  // namespace

bool terminalIsInteractive() {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

bool terminalInForeground() {
    if (isatty(STDIN_FILENO) != 1) return false;
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground == getpgrp();
}

bool waitForInputLine(int32_t timeoutMilliseconds, bool* inputEnded) {
    // A background read of the terminal would stop the process, so in that case, as after the
    // input's end, poll with no descriptors only sleeps.
    const bool readable = !*inputEnded && (isatty(STDIN_FILENO) != 1 || terminalInForeground());
    if (!readable) {
        poll(nullptr, 0, timeoutMilliseconds);
        return false;
    }
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, timeoutMilliseconds) <= 0) return false;
    char bytes[256];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    // End of input or a hard read error ends input for good; an interrupted or empty nonblocking
    // read is just no line.
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
        *inputEnded = true;
        return false;
    }
    // A line end anywhere in the bytes read counts once, however many lines came.
    return count > 0 && std::memchr(bytes, '\n', static_cast<size_t>(count)) != nullptr;
}

TerminalSession::~TerminalSession() { restore(); }

// The modes are saved before anything changes. When key mode cannot be set, the handlers and the
// pipe are undone, leaving the terminal as it was.
bool TerminalSession::begin() {
    if (active_) return true;
    if (tcgetattr(STDIN_FILENO, &gSavedModes) != 0) return false;
    if (!makeWakePipe()) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked write or poll returns and the loop looks
    for (size_t i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &action, &gSavedActions[i]);
    if (!applyKeyMode()) {
        for (size_t i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &gSavedActions[i], nullptr);
        closeWakePipe();
        return false;
    }
    active_ = true;
    writeAll(kHideCursor, sizeof kHideCursor - 1);
    updateSize();
    return true;
}

void TerminalSession::restore() {
    if (!active_) return;
    // Cleared first, so a second call, such as the destructor's after an explicit one, returns at
    // once.
    active_ = false;
    writeAll(kShowCursor, sizeof kShowCursor - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedModes);
    // Handlers first: once they are gone nothing writes into the pipe being closed.
    for (size_t i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &gSavedActions[i], nullptr);
    closeWakePipe();
}

TerminalSession::Wake TerminalSession::wait(int32_t timeoutMilliseconds) {
    Wake wake;
    if (!active_) return wake;
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    // A negative timeout becomes 0, a check without waiting, since poll would take -1 as forever.
    const int ready = poll(fds, 2, timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char keys[64];
        const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
        if (count > 0) wake.keys.assign(keys, static_cast<size_t>(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN)) wake.inputEnded = true;
    }
    // Signals are looked for even when poll was interrupted before it saw the pipe.
    unsigned char signals[32];
    ssize_t count = 0;
    // Drains every queued byte until the nonblocking pipe is empty; many resizes fold into one
    // flag, and only the first end signal is kept.
    while ((count = read(gWakePipe[0], signals, sizeof signals)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signal = signals[i];
            if (signal == SIGWINCH) wake.resized = true;
            else if (signal == SIGTSTP) wake.suspendRequested = true;
            else if (wake.endSignal == 0) wake.endSignal = signal;
        }
    }
    return wake;
}

void TerminalSession::suspend() {
    if (!active_) return;
    writeAll(kShowCursor, sizeof kShowCursor - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedModes);
    // Execution goes on here once the shell continues the process.
    kill(getpid(), SIGSTOP);
    if (!terminalInForeground()) {
        // Continued in the background: the modes and the cursor were given back above; the
        // handlers go too, and the session is over until the program comes forward again.
        active_ = false;
        for (size_t i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &gSavedActions[i], nullptr);
        closeWakePipe();
        return;
    }
    // Back in the foreground, key mode and the hidden cursor are taken again, and the size is read
    // again since it may have changed while stopped.
    applyKeyMode();
    writeAll(kHideCursor, sizeof kHideCursor - 1);
    updateSize();
}

void TerminalSession::updateSize() {
    struct winsize size {};
    // When standard output is not a terminal the ioctl fails and both sizes become 0, which
    // statusLines treats as unknown.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        columns_ = size.ws_col;
        rows_ = size.ws_row;
    } else {
        columns_ = rows_ = 0;
    }
}

void TerminalSession::write(const std::string& text) { writeAll(text.data(), text.size()); }

#endif

}  // namespace zirpel
