// The cost of listening: the program plays a song through ALSA's default PCM to a private
// PulseAudio server (tests/support/sound_server.h), which takes the sound in real time as
// a desktop's would, for a while in mono and in stereo at 44,100 Hz; the figures are the
// program's own CPU time (user + system) per minute played and its peak resident memory.
//
//   build/bench_listening [SECONDS]     (default 30 s of playing per format)
//
// Targets: at most 0.12 s of CPU per minute played and 6 MB resident. Beside each format it
// prints the peak memory of bench/sound_floor.c, which only opens the default device and
// plays a second of silence, and at the end what a thread waking every 40 ms (the feeder's
// poll) costs on this machine: floors that the player cannot go below.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "test_support.h"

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

// Runs `program` with `arguments` in `environment`, ENTER after `seconds`, and measures it.
Cost play(const char* program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          double seconds) {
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
        test::execInChild(program, arguments, environment);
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

// CPU seconds per minute of a thread that does nothing but wake every 40 ms: what the
// feeder's poll costs on this machine before it does any work. On a virtual machine a
// wake-up alone can cost tens of microseconds, which puts a floor under the figures above.
double bareWakeUpsPerMinute(double seconds) {
    double cpuSeconds = 0.0;
    std::thread sleeper([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpuSeconds = static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
    });
    sleeper.join();
    return cpuSeconds / seconds * 60.0;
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
        const Cost cost = play(ZIRPEL_EXE, arguments, server.environment(), seconds);
        if (!cost.ran) {
            std::fprintf(stderr, "bench_listening: the player failed\n");
            return 1;
        }
        const double perMinute = cost.cpuSeconds / seconds * 60.0;
        std::printf("%-8s %9.0fs %15.3f (%4.2f %%) %11.1f MB\n", channels == 1 ? "mono" : "stereo", seconds, perMinute,
                    perMinute / 60.0 * 100.0, cost.peakMegabytes);
        withinTargets = withinTargets && perMinute <= kCpuTargetPerMinute && cost.peakMegabytes <= kMemoryTargetMegabytes;
#ifdef SOUND_FLOOR_EXE
        const Cost floor = play(SOUND_FLOOR_EXE, {std::to_string(channels)}, server.environment(), 1.0);
        if (floor.ran)
            std::printf("%-8s %38s %11.1f MB  (a program that only opens the default device and plays)\n", "", "",
                        floor.peakMegabytes);
#endif
    }
    std::printf("targets: %.2f s CPU per minute, %.0f MB: %s\n", kCpuTargetPerMinute, kMemoryTargetMegabytes,
                withinTargets ? "met" : "NOT met");
    const double floor = bareWakeUpsPerMinute(std::min(seconds, 10.0));
    std::printf("on this machine a thread that only wakes every 40 ms costs %.3f s CPU per minute\n", floor);
    return 0;
}
