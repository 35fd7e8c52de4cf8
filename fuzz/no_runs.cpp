// The runs the driver can hand a command line to, for fuzzing the driver alone: parsing
// never calls them, so these only satisfy the linker.
#include <cstdlib>

#include "cli/runs.h"

namespace zirpel {

int runPlayback(const PlaybackSettings&, const RunOptions&) { std::abort(); }
int runRender(const PlaybackSettings&, const RunOptions&) { std::abort(); }
int runTrace(const PlaybackSettings&, const RunOptions&) { std::abort(); }
int runInfo(const PlaybackSettings&, const RunOptions&) { std::abort(); }
int runListDevices() { std::abort(); }

}  // namespace zirpel
