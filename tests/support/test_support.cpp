/*
 * Provides the shared test helpers: throwaway folders, running a program while capturing its
 * output, plain file access, and turning a Song into a parsed Module or a started Replayer. On
 * POSIX, runProgram forks the program onto three pipes. One poll loop then feeds standard input
 * and drains both outputs together, so that no side stalls on a full pipe; it then closes the
 * input by the ProgramOptions rules and collects the exit status. startedReplayer keeps the Module
 * and its Replayer in one shared block, so the returned pointer keeps the module it plays alive.
 */
#include "test_support.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <filesystem>
#include <random>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "module/module_loader.h"
#include "replay/engine.h"
#include "replay/replayer.h"

#include <gtest/gtest.h>

namespace zirpel::test {

#if defined(_WIN32)
// Windows has no mkdtemp: a random name, taken only if the folder did not exist yet.
TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false for a name that already exists, so a clash just tries another
    // random name, up to 100 times.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("zirpel-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) path_ = candidate.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
#else
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zirpel-test-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // Make everything writable again first, so that tests that drop permissions clean up.
    std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
        // Nothing sensible to do in a destructor; a stale temporary folder is harmless.
    }
}
#endif

#if !defined(_WIN32)
namespace {

// How long a holdInputUntil condition may keep the input open: far more than any machine
// needs, so that only a program that never gets there is cut short.
constexpr double kLongestHoldSeconds = 60.0;

void closeIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

void execInChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
    // putenv keeps the given pointer as part of the environment, so each entry needs storage of
    // its own that outlives this loop.
    for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails.
    _exit(127);
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child keeps only descriptors 0, 1 and 2; a leftover copy of the input pipe's write
        // end would keep its standard input from ever reaching end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        // Exit status 126 tells a bad working directory apart from a failed exec (127).
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        execInChild(program, arguments, options.environment);
    }
    // The parent drops the child's ends, so its reads see end of file once the child and its
    // descendants have closed theirs.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // With SIGPIPE ignored, writing to a child that has closed its input makes write fail instead
    // of killing the test process.
    signal(SIGPIPE, SIG_IGN);

    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    size_t inputWritten = 0;
    const auto started = std::chrono::steady_clock::now();
    ProgramResult result;
    // The run ends only when both outputs reach end of file; the input's state never ends the
    // loop.
    while (outFd >= 0 || errFd >= 0) {
        bool inputDone = inputWritten >= options.input.size();
        if (inFd >= 0 && inputDone) {
            double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // For example, with closeInput false, holdInputSeconds 2 and holdInputUntil false
            // until 5 s, the input closes at about 5 s. A condition that never holds closes it at
            // 60 s.
            const bool heldLongEnough = held >= options.holdInputSeconds &&
                                        (!options.holdInputUntil || options.holdInputUntil() ||
                                         held >= kLongestHoldSeconds);
            if (options.closeInput || heldLongEnough) closeIfOpen(inFd);
        }
        pollfd fds[3];
        int count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        // Once all input is written, the descriptor is no longer polled, only held open until the
        // rule above closes it.
        if (inFd >= 0 && !inputDone) fds[count++] = {inFd, POLLOUT, 0};
        // The 20 ms timeout rechecks the hold rule while the child is silent; a failed poll, such
        // as one interrupted by a signal, just goes round again.
        if (poll(fds, count, 20) < 0) continue;
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t n = write(inFd, options.input.data() + inputWritten, options.input.size() - inputWritten);
                if (n > 0) inputWritten += static_cast<size_t>(n);
                else closeIfOpen(inFd);
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == outFd ? result.out : result.err;
            if (n > 0) {
                target.append(buffer, static_cast<size_t>(n));
            } else {
                if (fds[i].fd == outFd) closeIfOpen(outFd);
                else closeIfOpen(errFd);
            }
        }
    }
    // The input may still be open when both outputs closed before its hold ran out.
    closeIfOpen(inFd);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // A child ended by a signal keeps exitStatus at -1.
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProgramResult runZirpel(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    return runProgram(ZIRPEL_EXE, arguments, options);
}
#endif

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

#if !defined(_WIN32)
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}
#endif

bool loadSong(Module& module, const Song& song) {
    std::vector<uint8_t> bytes = writeModule(song);
    return parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size())) == ModuleError::None;
}

namespace {

struct SongAndPlayer {
    Module module;
    // The replayer is declared after the module, so it is built after the module exists and
    // destroyed before it.
    Replayer replayer{module};
};

}  // namespace

std::shared_ptr<Replayer> startedReplayer(const Song& song) {
    auto both = std::make_shared<SongAndPlayer>();
    EXPECT_TRUE(loadSong(both->module, song));
    initReplayer(both->replayer);
    initSubsong(both->replayer);
    // The aliasing constructor points at the replayer but shares ownership of the whole bundle.
    return std::shared_ptr<Replayer>(both, &both->replayer);
}

}  // namespace zirpel::test
