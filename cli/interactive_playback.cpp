#include "cli/interactive_playback.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/terminal_session.h"
#include "module/text.h"
#include "replay/song_length.h"

namespace zirpel {

namespace {

constexpr int64_t kMeasureCapSeconds = 30 * 60;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Used when the terminal does not tell its width.
constexpr int32_t kDefaultColumns = 80;

constexpr int64_t kSeekStepSeconds = 10;

// How often a program started in the background looks whether it has been brought forward.
constexpr auto kBackgroundPoll = std::chrono::milliseconds(100);

enum class KeyAction {
    None, Quit, Pause, VolumeUp, VolumeDown, Interpolation, SeekBack, SeekForward, PreviousSubsong, NextSubsong,
    PreviousSong, NextSong
};

KeyAction actionOf(char key) {
    switch (key) {
        case 'q': case 'Q': case '\n': case '\r':
        case '\x04':  // Ctrl-D: the end of the input, typed
            return KeyAction::Quit;
        case ' ': return KeyAction::Pause;
        case '+': case '=': return KeyAction::VolumeUp;
        case '-': case '_': return KeyAction::VolumeDown;
        case 'i': case 'I': return KeyAction::Interpolation;
        case '<': case ',': return KeyAction::PreviousSubsong;
        case '>': case '.': return KeyAction::NextSubsong;
        case 'n': case 'N': return KeyAction::NextSong;
        case 'p': case 'P': return KeyAction::PreviousSong;
        default: return KeyAction::None;  // also the bytes of other function keys
    }
}

// The action of the key that starts at keys[i], and how many bytes it takes: the arrows
// come as escape sequences (ESC [ C, or ESC O C in application mode). A sequence cut off
// at the end of what was read takes 0 bytes: its rest comes with the next read.
std::pair<KeyAction, size_t> nextKey(const std::string& keys, size_t i) {
    if (keys[i] != '\033') return {actionOf(keys[i]), 1};
    if (i + 1 == keys.size()) return {KeyAction::None, 0};
    if (keys[i + 1] != '[' && keys[i + 1] != 'O') return {KeyAction::None, 1};  // a lone ESC
    if (i + 2 == keys.size()) return {KeyAction::None, 0};
    if (keys[i + 2] == 'C') return {KeyAction::SeekForward, 3};
    if (keys[i + 2] == 'D') return {KeyAction::SeekBack, 3};
    return {KeyAction::None, 3};
}

// Draws the status area in place: back to its first line, every line rewritten and cleared
// to its end, and whatever a taller area left below cleared. One write per frame, so the
// terminal never shows half a frame.
class StatusPainter {
public:
    explicit StatusPainter(TerminalSession& terminal) : terminal_(terminal) {}

    // Draws the area unless it would look exactly as it does (a frame is drawn anyway after
    // a resize or a suspension, which may have disturbed the screen).
    void paint(const SongFacts& facts, const PlayerState& state, bool force) {
        const int32_t columns = terminal_.columns() > 0 ? terminal_.columns() : kDefaultColumns;
        std::vector<std::string> lines = statusLines(facts, state, columns, terminal_.rows());
        if (!force && drawnLines_ > 0 && lines == shown_) return;
        std::string frame;
        if (drawnLines_ == 0) {
            frame = fresh_ ? "\r" : "\n";  // the first frame goes under the "playing:" line
        } else {
            frame = "\r";
            if (drawnLines_ > 1) frame += "\033[" + std::to_string(drawnLines_ - 1) + "A";
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            frame += lines[i];
            frame += "\033[K";
            if (i + 1 < lines.size()) frame += '\n';
        }
        frame += "\033[J";
        terminal_.write(frame);
        drawnLines_ = static_cast<int32_t>(lines.size());
        shown_ = std::move(lines);
    }

    // After the terminal was given away (Ctrl-Z), the old area is gone: start on the
    // current line.
    void startAfresh() {
        drawnLines_ = 0;
        fresh_ = true;
    }

    // After a resize the terminal may have rewrapped the old area over more or fewer lines
    // than were drawn, so going back over them would leave pieces behind: the screen is
    // cleared and the area starts again at its top.
    void startOnClearScreen() {
        terminal_.write("\033[H\033[2J");
        startAfresh();
    }

    // Leaves the cursor under the area, on a line of its own.
    void finish() {
        if (drawnLines_ > 0) terminal_.write("\n");
    }

private:
    TerminalSession& terminal_;
    int32_t drawnLines_ = 0;
    bool fresh_ = false;
    std::vector<std::string> shown_;  // the lines on the screen
};

}  // namespace

SongFacts collectSongFacts(const Replayer& replayer, int32_t subsong) {
    const Module& module = replayer.module;
    SongFacts facts;
    facts.title = latin1ToUtf8(module.title);
    facts.positionCount = module.positionCount();
    facts.trackLength = module.trackLength;
    facts.ticksPerSecond = ticksPerSecondOf(module);
    facts.subsong = subsong;
    if (songIsEmpty(module)) return facts;
    const int64_t cap = kMeasureCapSeconds * facts.ticksPerSecond;
    const SongLength first = measureSongLength(replayer, 1, cap, subsong);
    if (first.reachedLimit) return facts;
    facts.firstPassTicks = first.ticks;
    const SongLength two = measureSongLength(replayer, 2, first.ticks + cap, subsong);
    if (!two.reachedLimit) facts.loopTicks = two.ticks - first.ticks;
    return facts;
}

struct TerminalPlayer::Impl {
    Impl(WaveOutDevice& d, PlaybackMonitor& m) : device(d), monitor(m), painter(terminal) {}

    // Takes the terminal again once the program is in the foreground.
    void takeTerminalIfForeground() {
        if (terminal.active() || !terminalInForeground()) return;
        if (terminal.begin()) {
            painter.startAfresh();
            disturbed = true;
        }
    }

    WaveOutDevice& device;
    PlaybackMonitor& monitor;
    TerminalSession terminal;
    StatusPainter painter;
    PlayerState state;
    bool disturbed = false;   // the screen may no longer show the last frame
    std::string pendingKeys;  // the start of an escape sequence whose rest is still to come
    SongFacts shown;          // the facts of the last frame
    bool ended = false;
};

TerminalPlayer::TerminalPlayer(WaveOutDevice& device, PlaybackMonitor& monitor, const RunOptions& options)
    : impl_(std::make_unique<Impl>(device, monitor)) {
    impl_->state.outputVolume = std::clamp(options.outputVolume, 0, 255);
    impl_->state.interpolate = options.interpolate;
}

TerminalPlayer::~TerminalPlayer() { end(); }

bool TerminalPlayer::paused() const { return impl_->state.paused; }

bool TerminalPlayer::begin() {
    if (!terminalInForeground()) return true;  // a background job: taken when it comes forward
    return impl_->terminal.begin();
}

SongOutcome TerminalPlayer::playSong(SongFacts facts, int32_t subsongCount, const StreamPlacer& place,
                                     const std::function<bool()>& finished) {
    Impl& p = *impl_;
    PlayerState& state = p.state;
    WaveOutDevice& device = p.device;
    PlaybackMonitor& monitor = p.monitor;
    SongOutcome outcome;
    bool decided = false;
    auto nextFrame = std::chrono::steady_clock::now();
    while (!decided) {
        p.takeTerminalIfForeground();
        if (finished()) break;
        if (!p.terminal.active()) {
            // In the background: no keys, no drawing, the song plays on.
            std::this_thread::sleep_for(kBackgroundPoll);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextFrame) {
            state.heard = monitor.heard(device);
            p.painter.paint(facts, state, p.disturbed);
            p.shown = facts;
            p.disturbed = false;
            nextFrame = now + kRedrawInterval;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count();
        const TerminalSession::Wake wake = p.terminal.wait(static_cast<int32_t>(std::max<int64_t>(wait, 0)));

        bool changed = false;
        const std::string keys = p.pendingKeys + wake.keys;
        p.pendingKeys.clear();
        for (size_t i = 0; i < keys.size() && !decided;) {
            const auto [action, length] = nextKey(keys, i);
            if (length == 0) {
                p.pendingKeys = keys.substr(i);
                break;
            }
            i += length;
            switch (action) {
                case KeyAction::Quit:
                    outcome.kind = SongOutcome::Quit;
                    decided = true;
                    break;
                case KeyAction::NextSong:
                case KeyAction::PreviousSong:
                    outcome.kind = action == KeyAction::NextSong ? SongOutcome::Next : SongOutcome::Previous;
                    decided = true;
                    break;
                case KeyAction::Pause:
                    // A refused pause or resume leaves the state as it is.
                    if ((state.paused ? device.resume() : device.pause()) == 1) state.paused = !state.paused;
                    break;
                case KeyAction::VolumeUp:
                case KeyAction::VolumeDown:
                    state.outputVolume = steppedVolume(state.outputVolume, action == KeyAction::VolumeUp);
                    device.setOutputVolume(state.outputVolume);
                    break;
                case KeyAction::Interpolation:
                    state.interpolate = !state.interpolate;
                    monitor.requestInterpolation(state.interpolate);
                    break;
                case KeyAction::SeekBack:
                case KeyAction::SeekForward: {
                    // From what is heard, not from what the feeder has rendered ahead.
                    const int64_t step = kSeekStepSeconds * facts.ticksPerSecond;
                    const int64_t heard = monitor.heard(device).ticks;
                    const int64_t target = action == KeyAction::SeekForward ? heard + step : std::max<int64_t>(heard - step, 0);
                    place(facts.subsong, target, state.paused, facts);
                    break;
                }
                case KeyAction::PreviousSubsong:
                case KeyAction::NextSubsong: {
                    const int32_t subsong = facts.subsong + (action == KeyAction::NextSubsong ? 1 : -1);
                    if (subsong < 0 || subsong > subsongCount) continue;
                    place(subsong, 0, state.paused, facts);
                    break;
                }
                case KeyAction::None: continue;
            }
            changed = true;
        }
        if (wake.inputEnded && !decided) {
            outcome.kind = SongOutcome::Quit;
            decided = true;
        }
        if (wake.endSignal != 0) {
            outcome.kind = SongOutcome::Quit;
            outcome.status = 128 + wake.endSignal;
            decided = true;
        }
        if (wake.resized) {
            p.terminal.updateSize();
            p.painter.startOnClearScreen();
            changed = p.disturbed = true;
        }
        if (wake.suspendRequested && !decided) {
            // Silence while stopped rather than a device running dry.
            const bool wasPaused = state.paused;
            if (!wasPaused) device.pause();
            // Continued in the background (bg), the terminal stays with the shell.
            p.terminal.suspend();
            if (!wasPaused) device.resume();
            p.painter.startAfresh();
            changed = p.disturbed = true;
        }
        if (changed) nextFrame = std::chrono::steady_clock::now();
    }
    if (p.terminal.active()) {
        state.heard = monitor.heard(device);
        p.painter.paint(facts, state, p.disturbed);
        p.shown = facts;
    }
    return outcome;
}

void TerminalPlayer::end() {
    Impl& p = *impl_;
    if (p.ended) return;
    p.ended = true;
    if (!p.terminal.active()) return;
    p.painter.finish();
    p.terminal.restore();
}

}  // namespace zirpel
