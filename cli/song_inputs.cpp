/*
 * Turns the command line's inputs into a list of songs and loads each one into a Module and a
 * fresh Replayer. expandInputs passes plain paths and "-" through unchanged, searches folders for
 * files that start with the module signature, and records each path it cannot use as an
 * InputFailure instead of stopping. loadSong reads a named file through the module loader, or
 * standard input through bytes read once and kept for the rest of the process. restartNoise and
 * songBaseName let each render of a batch start alike and get its own file name.
 */
#include "cli/song_inputs.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/module_file.h"
#include "module/module_loader.h"
#include "replay/engine.h"

namespace zirpel {

namespace {

constexpr char kStandardInput[] = "-";
// "THX" and a revision byte: enough to tell a module among a folder's other files.
constexpr size_t kSignatureBytes = 4;

// A file shorter than four bytes, or one that cannot be opened, counts as no module.
bool looksLikeModule(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char head[kSignatureBytes] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && head[0] == 'T' && head[1] == 'H' && head[2] == 'X' && head[3] <= 1;
}

#if defined(_WIN32)
void collectModules(const std::string& folder, std::vector<std::string>& found, std::vector<InputFailure>& failures) {
    // Folders are searched on POSIX systems only.
    failures.push_back({folder, "is a folder (searching folders is not available here)"});
    (void)found;
}
#else
// Names are gathered and the listing closed before any recursion, so only one folder is open at a
// time; a subfolder that cannot be listed adds a failure and the search goes on.
void collectModules(const std::string& folder, std::vector<std::string>& found, std::vector<InputFailure>& failures) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        failures.push_back({folder, std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) continue;  // a dangling link is no song
        if (S_ISDIR(info.st_mode)) collectModules(path, found, failures);
        else if (S_ISREG(info.st_mode) && looksLikeModule(path)) found.push_back(path);
    }
}
#endif

// Standard input, read to its end once: a second song from "-" gets the same bytes.
const std::vector<uint8_t>& standardInputBytes(int& error) {
    // These live for the whole process, so every later call returns the same bytes and the same
    // error without reading again.
    static std::vector<uint8_t> bytes;
    static bool read = false;
    static int readError = 0;
    if (!read) {
        read = true;
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        uint8_t chunk[4096];
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
            bytes.insert(bytes.end(), chunk, chunk + got);
            // A short read ends the loop, whether at end of input or on an error; ferror below
            // tells which.
            if (got < sizeof chunk) break;
            // Reading stops soon after the buffer size is passed; loadSong then parses only the
            // first kModuleReadBufferBytes.
            if (bytes.size() > static_cast<size_t>(kModuleReadBufferBytes)) break;  // too long anyway
        }
        // A stream error can leave errno at 0, so EIO is reported then, keeping a failed read from
        // passing as success.
        if (std::ferror(stdin)) readError = errno != 0 ? errno : EIO;
    }
    error = readError;
    return bytes;
}

}  // namespace

// Inputs keep their command-line order; only each folder's finds are sorted, so their order does
// not depend on the listing order.
std::vector<std::string> expandInputs(const std::vector<std::string>& inputs, std::vector<InputFailure>& failures) {
    std::vector<std::string> songs;
    for (const std::string& input : inputs) {
        if (input == kStandardInput) {
            songs.push_back(input);
            continue;
        }
        struct stat info {};
        if (stat(input.c_str(), &info) != 0) {
            failures.push_back({input, std::strerror(errno)});
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            songs.push_back(input);
            continue;
        }
        std::vector<std::string> found;
        collectModules(input, found, failures);
        std::sort(found.begin(), found.end());
        songs.insert(songs.end(), found.begin(), found.end());
    }
    return songs;
}

std::string shownName(const std::string& path) { return path == kStandardInput ? "standard input" : path; }

// The replayer is rebuilt from the module even on failure, so `song` never holds a replayer for an
// older module.
bool loadSong(LoadedSong& song, const std::string& path, std::string& reason) {
    bool loaded = false;
    if (path == kStandardInput) {
        int error = 0;
        const std::vector<uint8_t>& bytes = standardInputBytes(error);
        if (error != 0) {
            song.module = Module{};
            reason = std::strerror(error);
        } else {
            const int32_t count = static_cast<int32_t>(std::min<size_t>(bytes.size(), kModuleReadBufferBytes));
            const ModuleError refusal = parseModule(song.module, bytes.data(), count);
            loaded = refusal == ModuleError::None;
            if (!loaded) reason = moduleErrorText(refusal);
        }
    } else {
        ModuleFileFailure failure;
        loaded = loadModuleFile(song.module, path.c_str(), failure) == 1;
        if (!loaded) reason = failure.reason;
    }
    song.replayer = Replayer(song.module);
    initReplayer(song.replayer);
    return loaded;
}

void restartNoise(Replayer& replayer) {
    // Captured once from a default Replayer, so every render starts its noise from the same seed
    // however many songs this replayer played before.
    static const int32_t freshSeed = Replayer{}.noiseSeed;
    replayer.noiseSeed = freshSeed;
}

// "mods/a.b.thx" gives "a.b"; ".x" keeps its leading dot; a path ending in a slash gives "song".
std::string songBaseName(const std::string& path) {
    if (path == kStandardInput) return "stdin";
    size_t start = path.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    std::string name = path.substr(start);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "song" : name;
}

}  // namespace zirpel
