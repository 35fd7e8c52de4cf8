// The cost of listening: the program plays a song through ALSA's default PCM to a private
// PulseAudio server (tests/support/sound_server.h), which takes the sound in real time as
// a desktop's would, for a while in mono and in stereo at 44,100 Hz; the figures are the
// program's own CPU time (user + system) per minute played and its peak resident memory.
//
//   build/bench_listening [SECONDS]     (default 30 s of playing per format)
//
// Targets: at most 0.12 s of CPU per minute played and 6 MB resident.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module/module_writer.h"
#include "songs.h"
#include "sound_server.h"

namespace {

using namespace zirpel;

constexpr double kDefaultSeconds = 30.0;
constexpr double kCpuTargetPerMinute = 0.12;
constexpr double kMemoryTargetMegabytes = 6.0;

struct Cost {
    bool ran = false;
    double cpuSeconds = 0.0;
    double peakMegabytes = 0.0;
};

// Runs the program with `arguments` in `environment`, ENTER after `seconds`, and measures it.
Cost play(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, double seconds) {
    Cost cost;
    int input[2];
    if (pipe(input) != 0) return cost;
    const pid_t child = fork();
    if (child < 0) return cost;
    if (child == 0) {
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
        std::vector<char*> argv = {const_cast<char*>(ZIRPEL_EXE)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(ZIRPEL_EXE, argv.data());
        _exit(127);
    }
    close(input[0]);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    (void)!write(input[1], "\n", 1);
    close(input[1]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return cost;
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cost.ran = true;
    cost.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    cost.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
    if (seconds <= 0.0) {
        std::fprintf(stderr, "usage: bench_listening [SECONDS]\n");
        return 2;
    }
    if (!test::SoundServer::available()) {
        std::fprintf(stderr, "bench_listening: needs pulseaudio, pulseaudio-utils and libasound2-plugins\n");
        return 1;
    }
    const std::string module = ZIRPEL_SOURCE_DIR "/examples/zirpel-theme.ahx";
    std::printf("%-8s %10s %22s %14s\n", "format", "played", "CPU s per minute", "peak RSS");
    bool withinTargets = true;
    for (const int32_t channels : {1, 2}) {
        test::SoundServer server(channels);
        if (!server.ready()) {
            std::fprintf(stderr, "bench_listening: %s\n", server.failure().c_str());
            return 1;
        }
        std::vector<std::string> arguments = {module, "freq=44100"};
        if (channels == 2) arguments.push_back("--stereo");
        const Cost cost = play(arguments, server.environment(), seconds);
        if (!cost.ran) {
            std::fprintf(stderr, "bench_listening: the player failed\n");
            return 1;
        }
        const double perMinute = cost.cpuSeconds / seconds * 60.0;
        std::printf("%-8s %9.0fs %15.3f (%4.2f %%) %11.1f MB\n", channels == 1 ? "mono" : "stereo", seconds, perMinute,
                    perMinute / 60.0 * 100.0, cost.peakMegabytes);
        withinTargets = withinTargets && perMinute <= kCpuTargetPerMinute && cost.peakMegabytes <= kMemoryTargetMegabytes;
    }
    std::printf("targets: %.2f s CPU per minute, %.0f MB: %s\n", kCpuTargetPerMinute, kMemoryTargetMegabytes,
                withinTargets ? "met" : "NOT met");
    return 0;
}
