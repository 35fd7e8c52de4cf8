// The kinds of run the driver can hand a checked command line to.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/command_line.h"

namespace zirpel {

// Plays the module through the audio device until ENTER (or the end of the input); on a
// terminal with a live status and keys. Returns the exit status: 0 after a normal stop, -1
// when the device or the module fails, 128 + the signal when SIGINT, SIGTERM or SIGHUP
// ended an interactive run.
int runPlayback(const PlaybackSettings& settings, const RunOptions& options);

// Renders the module to options.outputPath. Returns the exit status (0, or -1 on failure).
int runRender(const PlaybackSettings& settings, const RunOptions& options);

// Prints the engine's per-tick trace for options.traceTicks ticks. Returns 0, or 2 when
// the module is refused.
int runTrace(const PlaybackSettings& settings, const RunOptions& options);

// Prints what the module holds (options.json: as one JSON object on standard output).
// Returns 0, or -1 when the module cannot be loaded.
int runInfo(const PlaybackSettings& settings, const RunOptions& options);

// Lists the audio devices that can play, with their descriptions, on standard output.
// Returns 0.
int runListDevices();

// Tells `messages` that --subsong named a subsong the module's list (subsongCount entries)
// does not have.
void reportMissingSubsong(FILE* messages, int32_t subsong, int32_t subsongCount);

}  // namespace zirpel
