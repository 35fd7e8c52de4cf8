/*
 * Runs a private PulseAudio server and a parec recorder as background children of the test, each
 * held by a BackgroundProcess. That class forks, sends the child's standard streams to a log file,
 * and stops the child with a signal and a bounded wait. The SoundServer constructor writes the
 * folders and config files, starts the server under timeout, and polls pactl until the null sink
 * is listed. startRecording needs a ready server and waits until the recording file grows. The
 * later queries read that file (recording.raw) or the clock mark taken when it first grew, so they
 * are only meaningful after startRecording succeeds.
 */
#if !defined(_WIN32)
#include "sound_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zirpel::test {

namespace {

// available() checks these exact paths, so a program installed elsewhere counts as missing.
const char kServer[] = "/usr/bin/pulseaudio";
const char kRecorder[] = "/usr/bin/parec";
const char kControl[] = "/usr/bin/pactl";
const char kTimeout[] = "/usr/bin/timeout";
// The recorder records this sink's monitor, and waitUntilAnswering looks for this name in pactl's
// sink list.
const char kSinkName[] = "zirpel";

// A server nobody stopped (the test crashed past the parent-death signal) goes after this
// long without clients, and after the hard limit in any case.
constexpr int kIdleExitSeconds = 30;
// Handed to timeout, which sends SIGKILL to the server once this many seconds pass.
constexpr int kLifetimeSeconds = 600;
constexpr double kStartSeconds = 10.0;
// The recorder's latency: small, so that its file grows with the server's clock.
constexpr int kRecorderLatencyMilliseconds = 10;

}  // namespace

// Any previous child is stopped first, so one object holds at most one process. Success means only
// that fork worked: a failed open in the child shows up later as an exit, which running() notices.
bool BackgroundProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment, const std::string& outputFile) {
    stop();
    // Read before fork so the child can compare its parent against it.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Dies with the test rather than lingering after it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the child has already been reparented, so
        // it leaves with 126 instead of running unwatched.
        if (getppid() != parent) _exit(126);
        // A group of its own lets SoundServer::kill reach the child's own children through the
        // negative pid.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outputFile.empty() ? "/dev/null" : outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execInChild(program, arguments, environment);
    }
    return true;
}

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // Reaps a child that has exited, so no zombie remains, and clears pid_ so later stop() calls
    // do nothing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Polls every 5 ms after the signal, and after two seconds escalates to SIGKILL with a blocking
// wait, so a child that ignores the signal cannot hang the test.
void BackgroundProcess::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

bool SoundServer::available() {
    return access(kServer, X_OK) == 0 && access(kRecorder, X_OK) == 0 && access(kControl, X_OK) == 0;
}

// The folders and config files are written before the availability check, so they exist even when
// the server cannot run.
SoundServer::SoundServer(int32_t channels) : channels_(channels) {
    // The server wants its runtime folder private.
    mkdir(file("run").c_str(), 0700);
    mkdir(home().c_str(), 0700);
    mkdir((home() + "/.config").c_str(), 0700);
    const std::string socket = file("run") + "/native";
    // ALSA's default PCM is the server, as on a desktop. "underruns" is the same server with
    // its underruns passed on to the program, which a desktop's default hides (the server
    // just plays silence until data comes).
    writeFile(home() + "/.asoundrc",
              "pcm.!default { type pulse\n server \"unix:" + socket + "\" }\n"
              "ctl.!default { type pulse\n server \"unix:" + socket + "\" }\n"
              "pcm.underruns { type pulse\n server \"unix:" + socket + "\"\n handle_underrun true }\n");
    // A client must never start a server of its own when ours is gone.
    writeFile(file("client.conf"), "autospawn = no\n");

    if (!available()) {
        failure_ = "pulseaudio, parec or ALSA's pulse plugin is not installed";
        return;
    }
    // The program actually started is timeout, which runs pulseaudio. -n skips the default script,
    // so only the two modules loaded here exist: the native protocol on the private socket with
    // anonymous access, and the null sink in the player's format.
    const std::vector<std::string> arguments = {
        "-s", "KILL", std::to_string(kLifetimeSeconds), kServer,
        "-n", "--daemonize=no", "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=yes",
        "--exit-idle-time=" + std::to_string(kIdleExitSeconds), "--log-target=stderr",
        "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        "-L", std::string("module-null-sink sink_name=") + kSinkName + " rate=" + std::to_string(kRate) +
                  " format=s16le channels=" + std::to_string(channels_)};
    // The server's output goes to server.log, which the failure message quotes when the server
    // does not answer.
    if (!server_.start(kTimeout, arguments, environment(), file("server.log"))) {
        failure_ = "the server did not start";
        return;
    }
    ready_ = waitUntilAnswering(kStartSeconds);
    if (!ready_) failure_ = "the server did not answer: " + readFile(file("server.log"));
}

// The recorder goes first, so parec is stopped before its server disappears.
SoundServer::~SoundServer() {
    recorder_.stop();
    server_.stop();
}

// Gives up at once if the server process has exited. The socket file alone is not enough: pactl
// must also list the sink by name. Polls every 20 ms.
bool SoundServer::waitUntilAnswering(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ProgramOptions options = programOptions();
    while (std::chrono::steady_clock::now() < deadline) {
        if (!server_.running()) return false;
        if (fileExists(file("run") + "/native")) {
            const ProgramResult sinks = runProgram(kControl, {"list", "short", "sinks"}, options);
            if (sinks.exitStatus == 0 && sinks.out.find(kSinkName) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void SoundServer::kill() {
    // The time limit runs the server as its child in the same process group.
    if (server_.pid() > 0) ::kill(-server_.pid(), SIGKILL);
    // Then reaps timeout itself, with no two-second grace.
    server_.stop(SIGKILL);
}

std::vector<std::string> SoundServer::environment() const {
    // Every address and state path points into this object's temp folder, so client programs
    // started with it find only this server.
    return {"HOME=" + home(), "XDG_RUNTIME_DIR=" + file("run"), "PULSE_SERVER=unix:" + file("run") + "/native",
            "PULSE_CLIENTCONFIG=" + file("client.conf"), "PULSE_RUNTIME_PATH=" + file("run"),
            "PULSE_STATE_PATH=" + file("state"), "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY="};
}

ProgramOptions SoundServer::programOptions() const {
    ProgramOptions options;
    options.environment = environment();
    return options;
}

// recorder.log takes parec's output. The 5-second wait ends early with false if parec exits first.
bool SoundServer::startRecording() {
    const std::vector<std::string> arguments = {
        std::string("--device=") + kSinkName + ".monitor", "--raw", "--format=s16le",
        "--rate=" + std::to_string(kRate), "--channels=" + std::to_string(channels_),
        "--latency-msec=" + std::to_string(kRecorderLatencyMilliseconds), file("recording.raw")};
    if (!recorder_.start(kRecorder, arguments, environment(), file("recorder.log"))) return false;
    // The recorder is ready once the server streams to it: its file starts to grow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const int64_t bytes = recordedBytes(); bytes > 0) {
            recordingSeenAt_ = std::chrono::steady_clock::now();
            // For example, 882 bytes in mono are 441 frames at the moment the mark is taken.
            framesSeenAt_ = bytes / frameBytes();
            return true;
        }
        if (!recorder_.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int64_t SoundServer::recordedBytes() const {
    struct stat info {};
    if (stat(file("recording.raw").c_str(), &info) != 0) return 0;
    return info.st_size;
}

// Counts on from the mark taken in startRecording. For example, 441 frames at the mark plus 0.5 s
// since then gives 441 + 22050 = 22491.
int64_t SoundServer::playingFrame() const {
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingSeenAt_).count();
    return framesSeenAt_ + static_cast<int64_t>(since * kRate);
}

std::string SoundServer::stopRecording() {
    // SIGINT is tried first; stop() still escalates to SIGKILL after two seconds.
    recorder_.stop(SIGINT);
    return readFile(file("recording.raw"));
}

namespace {

constexpr auto kRecordingPoll = std::chrono::milliseconds(5);

// The last `count` bytes of the file at `path`, or fewer when it is shorter.
std::string fileTail(const std::string& path, size_t count) {
    // Opening at the end makes tellg the size. A missing file gives size 0 and an empty tail.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const std::streamoff from = std::max<std::streamoff>(size - static_cast<std::streamoff>(count), 0);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.seekg(from);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail;
}

}  // namespace

std::string SoundServer::stopRecordingOnceSilentFor(double silentSeconds, double timeoutSeconds) {
    // Silence means bytes that are exactly zero. For example, 0.5 s in mono needs the last 22050 ×
    // 2 = 44100 bytes to be zero.
    const size_t silentBytes = static_cast<size_t>(silentSeconds * kRate) * frameBytes();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Read only the end: the recording is megabytes long by now.
        const std::string tail = fileTail(file("recording.raw"), silentBytes);
        // A tail shorter than silentBytes means the file is not that long yet, which does not
        // count as silence.
        if (tail.size() == silentBytes && std::all_of(tail.begin(), tail.end(), [](char b) { return b == 0; })) break;
        std::this_thread::sleep_for(kRecordingPoll);
    }
    // Reached on timeout too, so the caller gets the recording either way.
    return stopRecording();
}

int64_t SoundServer::waitForSound(int64_t from, double timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    const size_t begin = static_cast<size_t>(from) * frameBytes();
    while (std::chrono::steady_clock::now() < deadline) {
        // Rereads the whole file on each poll. The first nonzero byte's offset divided by
        // frameBytes is its frame; for example, byte 1001 in mono gives frame 500.
        const std::string bytes = readFile(file("recording.raw"));
        if (bytes.size() > begin) {
            const auto sound = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.end(),
                                            [](char b) { return b != 0; });
            if (sound != bytes.end()) return (sound - bytes.begin()) / frameBytes();
        }
        std::this_thread::sleep_for(kRecordingPoll);
    }
    return -1;
}

// Builds each sample from the low byte and then the high byte, whatever the host's byte order, and
// drops a trailing odd byte. For example, 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
std::vector<int16_t> samplesOf(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

}  // namespace zirpel::test
#endif
