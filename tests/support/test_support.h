// Helpers shared by the test programs: temporary folders, running the built program and
// capturing what it prints, and loading a song description into a Module and a Replayer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module/module_writer.h"

namespace zirpel {
struct Replayer;
}

namespace zirpel::test {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProgramResult {
    int exitStatus = -1;      // the process's exit status (0..255), or -1 if it did not exit
    int signal = 0;           // terminating signal, 0 if none
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
};

struct ProgramOptions {
    std::string input;                    // written to standard input, which is then closed
    bool closeInput = true;               // false: keep standard input open for holdInputSeconds
    double holdInputSeconds = 0.0;        // with closeInput false: close after this long
    std::function<bool()> holdInputUntil; // and, when set, not before this holds (or a minute has passed)
    std::vector<std::string> environment; // extra NAME=VALUE entries
    std::string workingDirectory;         // empty: the current one
};

#if !defined(_WIN32)
// Runs `program` with `arguments` (argv[1..]) and waits for it to end. (POSIX only: on
// Windows the program is run end to end by scripts/test-windows.)
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options = {});

// Runs the built zirpel program.
ProgramResult runZirpel(const std::vector<std::string>& arguments, const ProgramOptions& options = {});

// In a child after fork: adds `environment` (NAME=VALUE entries) and replaces the child with
// `program` and its `arguments`; exits with 127 when that fails.
[[noreturn]] void execInChild(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment);
#endif

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

#if !defined(_WIN32)
// The names in `folder` but "." and "..", in the order the system lists them; none when it
// cannot be read. For checking that a failed or abandoned write left nothing behind.
std::vector<std::string> folderEntries(const std::string& folder);
#endif

// Writes `song` with the module writer and parses it into `module`. Returns true when the
// loader accepted it.
bool loadSong(Module& module, const Song& song);

// A Replayer over `song` (loaded into a Module of its own, which the pointer keeps alive),
// with the wave bank and its main song started, as the playback run hands it to the
// device. Loading failures are reported as test failures.
std::shared_ptr<Replayer> startedReplayer(const Song& song);

}  // namespace zirpel::test
