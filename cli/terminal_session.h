// The terminal while a song plays interactively: keys arrive one by one (no ENTER, no echo),
// the cursor is hidden, and the signals that end or disturb the run (Ctrl-C, termination,
// hang-up, resize, Ctrl-Z) become events for the main loop instead of acting at once.
//
// A signal handler only writes the signal's number into a pipe that the main loop waits on
// together with the keyboard, so whatever thread the signal lands on, the main thread
// wakes and acts. Everything the session changed (terminal modes, cursor, handlers) is
// undone by restore(), which the destructor calls: every way out of the run restores the
// terminal. POSIX only; elsewhere no terminal is ever interactive.
#pragma once

#include <cstdint>
#include <string>

namespace zirpel {

// Standard input and standard output are both terminals that understand cursor movement
// (TERM is set and not "dumb").
bool terminalIsInteractive();

// The program belongs to the terminal's foreground process group: it may change the
// terminal's modes and read keys (a job started with & or continued with bg may not).
bool terminalInForeground();

// Waits up to timeoutMilliseconds for a line on standard input when it is no interactive
// terminal (a pipe, a file, a terminal whose status area is off). Returns true when a line
// end arrived. Its end sets *inputEnded and is no line: after it, the call only waits. A
// terminal that the program is in the background of is not read (reading would stop it).
bool waitForInputLine(int32_t timeoutMilliseconds, bool* inputEnded);

class TerminalSession {
public:
    TerminalSession() = default;
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Takes the terminal: keys without ENTER and echo (Ctrl-C still interrupts), cursor
    // hidden, handlers installed. Returns false, with nothing changed, when it cannot.
    bool begin();
    // Gives everything back as it was before begin. Safe to call more than once.
    void restore();
    // Between begin and restore (or a suspension that ended in the background).
    bool active() const { return active_; }

    // What woke the main loop.
    struct Wake {
        std::string keys;            // bytes typed, in order
        bool inputEnded = false;     // standard input reached its end (the terminal is gone)
        int endSignal = 0;           // SIGINT, SIGTERM or SIGHUP arrived (the first one); 0 none
        bool resized = false;        // the terminal's size changed
        bool suspendRequested = false;  // Ctrl-Z: the run should stop itself (see suspend)
    };
    // Waits up to timeoutMilliseconds for keys or signals.
    Wake wait(int32_t timeoutMilliseconds);

    // Stops the process as Ctrl-Z would, with the terminal given back meanwhile; returns
    // once the process has been continued: in the foreground with the terminal taken again,
    // in the background (bg) with the session ended (not active), everything given back.
    void suspend();

    // The terminal's size (standard output); 0 for what is not known.
    int32_t columns() const { return columns_; }
    int32_t rows() const { return rows_; }
    void updateSize();

    // Writes all of `text` to standard output in one call where the system allows it.
    void write(const std::string& text);

private:
    bool active_ = false;
    int32_t columns_ = 0;
    int32_t rows_ = 0;
};

}  // namespace zirpel
