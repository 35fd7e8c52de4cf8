// The command-line driver: banner, argument checks and their messages, and the choice of
// what the run does (play, render, trace the engine, describe modules, show help or version).
//
// Two dialects share the program. A command line in which no argument begins with "-" is
// classic: one to three arguments (file, "freq=", "bits="), every message on standard output
// and status 0 for a usage problem, exactly as the first version had it; only what those
// rules would refuse (several existing files, or a folder) is read as a playlist. Any
// argument beginning with "-" makes the command line modern, in the GNU manner:
// "--name=value" and "--name value", short options (-o, -q, -h, -V), "--" ending the
// options, "-" naming standard input, the later of two settings winning. Then diagnostics go
// to standard error as "zirpel: <file>: <reason>", a usage error is one line and a hint with
// status 2, and an option that cannot act in the run chosen is refused, never ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zirpel {

// What the classic arguments chose, handed to the playback run.
struct PlaybackSettings {
    std::string path;             // the module file, exactly as typed (the first input)
    int32_t sampleRate = 44100;   // Hz
    int32_t bitsPerSample = 16;   // 8 or 16
};

// Everything the options add. Defaults reproduce the classic program.
struct RunOptions {
    std::vector<std::string> inputs; // files, folders, "-" (standard input), as typed
    bool modern = false;           // modern dialect: diagnostics on stderr, GNU statuses
    bool quiet = false;            // -q: nothing but errors
    std::string outputPath;        // --output=PATH: render instead of playing ("-" = standard output)
    std::string format;            // --format=flac|wav|aiff|raw ("" = from the path)
    int32_t jobs = 0;              // --jobs=N: renders at a time (0 = the number of processors)
    bool interpolate = false;      // --interpolate: linear interpolation
    int32_t outputVolume = 255;    // --volume=0..255
    int32_t loops = 1;             // --loops=N: passes of each song (0: forever)
    bool loopsGiven = false;       // --loops was on the command line
    double seconds = -1.0;         // --seconds=S: exact length of each song (< 0: not given)
    std::string device;            // --device=NAME: audio device ("" = the default)
    int64_t traceTicks = -1;       // --trace=TICKS: print the engine trace (< 0: not given)
    bool info = false;             // --info: describe the modules
    bool json = false;             // --json: with --info, one JSON object per line
    int32_t stereoSeparation = -1; // --stereo[=PERCENT]: stereo, separation 0..100 (< 0: mono)
    int32_t subsong = 0;           // --subsong=N: 0 the main song, 1..n the module's subsong list
    double startSeconds = 0.0;     // --start=S: begin S seconds into the song (0: at its start)
    bool shuffle = false;          // --shuffle: the playlist in a random order
    bool repeat = false;           // --repeat: the whole playlist again and again
    bool allSubsongs = false;      // --all-subsongs: every subsong is an entry of its own

    // The run ends by itself after each song's passes (a playlist, --loops or --seconds)
    // instead of waiting for ENTER. So does a song read from standard input, which leaves
    // no input to wait on.
    bool endsBySelf() const {
        for (const std::string& input : inputs)
            if (input == "-") return true;
        return inputs.size() > 1 || loopsGiven || seconds >= 0.0 || allSubsongs || repeat || shuffle;
    }
};

// What a checked command line asks for.
enum class Action {
    Exit,    // nothing more to do: usage, help, version or an argument error (see exitStatus)
    Play,    // play through the audio device
    Render,  // render to options.outputPath
    Trace,   // print the engine trace
    Info,    // describe the modules (options.json: as JSON Lines)
};

struct ParsedCommandLine {
    Action action = Action::Exit;
    int exitStatus = 0;          // the program's status when action is Exit
    PlaybackSettings settings;
    RunOptions options;
};

// Exit statuses of the modern dialect (the classic one keeps 0 and -1).
constexpr int kExitFailure = 1;   // an input, the device or an output failed
constexpr int kExitUsage = 2;     // the command line was refused

// Checks the arguments (argv[1..]) and prints the banner and any argument message.
// Classic messages go to `messages`, or when it is null to standard output (standard error
// when audio or the trace goes to standard output). Looks at the module file only to see
// that it can be opened.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, FILE* messages = nullptr);

// Where the program's messages for people go in this run (stdout, or stderr when standard
// output carries data; with -q a sink that drops them).
FILE* messageStream();

// Reports a failure about `subject` (a file, or "" for none): in the modern dialect as
// "zirpel: <subject>: <reason>" on standard error; in the classic one the caller's own text.
void reportError(const std::string& subject, const std::string& reason);

// The program's entry: parses the command line, runs what it asks and returns the exit status.
int runProgram(int argc, char** argv);

}  // namespace zirpel
