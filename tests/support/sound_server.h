// A private sound server for the tests that must hear the player at a person's pace: a
// PulseAudio daemon of the test's own (its own runtime folder and socket, one null sink,
// no D-Bus, no autospawn, no saved state), a home folder whose .asoundrc sends ALSA's
// default PCM to it through the `pulse` plugin (and the PCM "underruns" too, which reports
// underruns to the program), and a recorder (parec) on the sink's monitor, which hears
// exactly what the server plays, in real time.
//
// The server never outlives the test: it is stopped when the object goes away, it is
// killed when the test process dies (the parent-death signal), it leaves when no client
// has been connected for a while, and a hard time limit ends it in any case.
//
// POSIX only; needs pulseaudio, pulseaudio-utils (parec, pactl) and libasound2-plugins.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zirpel::test {

// A child process started in the background and stopped (SIGTERM, then SIGKILL) by stop()
// or the destructor.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Starts `program` with `arguments`, the extra `environment` entries and standard output
    // (and error) into `outputFile` ("" = /dev/null). False when it cannot start.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputFile = "");
    // Ends the process with `signal` and waits for it (SIGKILL after two seconds).
    void stop(int signal = 15);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class SoundServer : public TempDir {
public:
    static constexpr int32_t kRate = 44100;

    // Starts the server with a null sink of `channels` channels of 16-bit samples at kRate
    // Hz (the player's format, so that the server passes its samples unchanged). Check
    // ready() before use.
    explicit SoundServer(int32_t channels = 1);
    ~SoundServer();

    // The server answers and its sink exists. When not, why is in failure().
    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    // True when the programs are installed; a test skips itself without them.
    static bool available();

    // Kills the server at once, as a crash would (SIGKILL).
    void kill();

    // HOME, XDG_RUNTIME_DIR and the server's address for a child program.
    std::vector<std::string> environment() const;
    ProgramOptions programOptions() const;
    std::string home() const { return file("home"); }

    // Records the sink's monitor (16-bit signed little-endian, the sink's channels, kRate
    // Hz) into a file until stopRecording. Returns false when the recorder does not start.
    bool startRecording();
    // The frame of the recording the server plays now. The server's clock is the system's
    // monotonic clock, so this is read from the wall clock, counted from the moment the
    // recording began: the file's size would lag behind whenever a busy machine keeps the
    // recorder waiting.
    int64_t playingFrame() const;
    // Stops the recorder and returns all it recorded.
    std::string stopRecording();
    // Waits (at most `timeoutSeconds`) until the recording ends in `silentSeconds` of
    // silence, then stops it: all the sound played before has reached the file, however
    // far a busy machine lets the recorder fall behind the server.
    std::string stopRecordingOnceSilentFor(double silentSeconds, double timeoutSeconds = 5.0);
    // Waits (at most `timeoutSeconds`) until the recording holds a sound from frame `from`
    // on; the first sound's frame, or -1 when none came.
    int64_t waitForSound(int64_t from, double timeoutSeconds) const;
    int32_t frameBytes() const { return 2 * channels_; }

private:
    bool waitUntilAnswering(double seconds);
    int64_t recordedBytes() const;

    int32_t channels_;
    bool ready_ = false;
    std::string failure_;
    BackgroundProcess server_;
    BackgroundProcess recorder_;
    // When the recording first grew, and the frames it held then.
    std::chrono::steady_clock::time_point recordingSeenAt_;
    int64_t framesSeenAt_ = 0;
};

// The 16-bit samples of raw little-endian PCM bytes.
std::vector<int16_t> samplesOf(const std::string& bytes);

}  // namespace zirpel::test
