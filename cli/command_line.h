// The command-line driver: banner, argument checks and their messages, and the choice of
// what the run does (play, render to a file, trace the engine, describe the module, show
// help or version).
//
// Arguments that begin with "--" are our long options; they are taken out first, and the
// classic rules (one to three arguments: file, "freq=", "bits=") then apply unchanged to
// the rest. Every message goes to standard output, except when the audio, the trace or the
// JSON of --info --json goes to standard output: then messages go to standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zirpel {

// What the classic arguments chose, handed to the playback run.
struct PlaybackSettings {
    std::string path;             // the module file, exactly as typed
    int32_t sampleRate = 44100;   // Hz
    int32_t bitsPerSample = 16;   // 8 or 16
};

// Everything the long options add. Defaults reproduce the classic program.
struct RunOptions {
    std::string outputPath;        // --output=PATH: render instead of playing ("-" = raw PCM to stdout)
    bool interpolate = false;      // --interpolate: linear interpolation
    int32_t outputVolume = 255;    // --volume=0..255
    int32_t loops = 1;             // --loops=N: passes to render
    double seconds = -1.0;         // --seconds=S: exact length to render (< 0: not given)
    std::string device;            // --device=NAME: audio device ("" = the default)
    int64_t traceTicks = -1;       // --trace=TICKS: print the engine trace (< 0: not given)
    bool info = false;             // --info: describe the module
    bool json = false;             // --json: with --info, as one JSON object
    int32_t stereoSeparation = -1; // --stereo[=PERCENT]: stereo, separation 0..100 (< 0: mono)
    int32_t subsong = 0;           // --subsong=N: 0 the main song, 1..n the module's subsong list
    double startSeconds = 0.0;     // --start=S: begin S seconds into the song (0: at its start)
    bool modern = false;           // an argument begins with "-": the run may say more than the classic one
};

// What a checked command line asks for.
enum class Action {
    Exit,    // nothing more to do: usage, help, version or an argument error (see exitStatus)
    Play,    // play through the audio device
    Render,  // render to options.outputPath
    Trace,   // print the engine trace
    Info,    // describe the module (options.json: as JSON)
    ListDevices,  // list the audio devices
};

struct ParsedCommandLine {
    Action action = Action::Exit;
    int exitStatus = 0;          // the program's status when action is Exit
    PlaybackSettings settings;
    RunOptions options;
};

// Checks the arguments (argv[1..]) and prints the banner and any argument message.
// Messages go to `messages`, or when it is null to standard output (standard error when
// audio or the trace goes to standard output). Looks at the module file only to see that
// it can be opened.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, FILE* messages = nullptr);

// Where the program's messages go for this run (stdout, or stderr when audio goes to stdout).
FILE* messageStream();

// The program's entry: parses the command line, runs what it asks and returns the exit status.
int runProgram(int argc, char** argv);

}  // namespace zirpel
