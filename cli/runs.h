// The kinds of run the driver can hand a checked command line to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"

namespace zirpel {

// Plays the module through the audio device until ENTER (or the end of the input); on a
// terminal with a live status and keys. Returns the exit status: 0 after a normal stop, -1
// when the device or the module fails, 128 + the signal when SIGINT, SIGTERM or SIGHUP
// ended an interactive run.
int runPlayback(const PlaybackSettings& settings, const RunOptions& options);

// Renders to options.outputPath: one song into a file or onto standard output, or every
// song of the inputs into a folder, several at a time. Returns the exit status (0, or 1
// when anything failed; 130 after Ctrl-C).
int runRender(const PlaybackSettings& settings, const RunOptions& options);

// Prints the engine's per-tick trace for options.traceTicks ticks. Returns 0, or 2 when
// the module is refused.
int runTrace(const PlaybackSettings& settings, const RunOptions& options);

// Prints what the modules hold (options.json: JSON Lines on standard output). Returns 0, or
// 1 when any input could not be read.
int runInfo(const PlaybackSettings& settings, const RunOptions& options);

// Why --subsong cannot be played: the module's list (subsongCount entries) lacks it.
std::string missingSubsong(int32_t subsong, int32_t subsongCount);

}  // namespace zirpel
