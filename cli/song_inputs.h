// The songs a command line names: files as given, folders searched for modules, "-" for
// standard input; and loading one of them with the loader's own reason when it is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/module.h"
#include "replay/replayer.h"

namespace zirpel {

// One song of a run: a module file (or "-", standard input) and the subsong to play.
struct SongEntry {
    std::string path;      // as typed, or found in a folder ("-": standard input)
    int32_t subsong = 0;   // 0 the main song, 1..n the module's subsong list
};

// An input that could not be used, and why (the system's words for I/O).
struct InputFailure {
    std::string path;
    std::string reason;
};

// The module files the inputs name, in order: a file as given (whatever it holds: loading
// tells), a folder's modules (recognised by their first bytes) found at any depth and sorted
// by path, "-" as it is. A path that does not exist, or a folder that cannot be read, goes
// to `failures`.
std::vector<std::string> expandInputs(const std::vector<std::string>& inputs, std::vector<InputFailure>& failures);

// What standard input calls itself in messages.
std::string shownName(const std::string& path);

// A song of a run: its records and the play state over them. Loading another song replaces
// both in place, so a device that holds the Replayer keeps a valid pointer.
struct LoadedSong {
    Module module;              // the records, unchanged while the song plays
    Replayer replayer{module};  // the play state, ready to play (wave bank set) once loaded
};

// Loads the module at `path` ("-": standard input, read once and kept) into `song`, with a
// fresh play state: every song starts as it would alone. Returns false with the reason (the
// loader's, or the system's for I/O); the song is then empty.
bool loadSong(LoadedSong& song, const std::string& path, std::string& reason);

// Puts the noise generator back to its state in a fresh Replayer: a song (or subsong) played
// after another one starts as it would alone.
void restartNoise(Replayer& replayer);

// "<name>-<subsong>" style name for an output file: the input's file name without its
// extension (standard input: "stdin").
std::string songBaseName(const std::string& path);

}  // namespace zirpel
