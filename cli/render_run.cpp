// Placeholder until this run is built.
#include <cstdio>

#include "cli/runs.h"

namespace zirpel {

int runRender(const PlaybackSettings&, const RunOptions&) {
    std::fprintf(messageStream(), "this build of zirpel cannot do that yet\n");
    return -1;
}

}  // namespace zirpel
