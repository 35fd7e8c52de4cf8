#include "mix/stream_layout.h"

#include <algorithm>
#include <cmath>

namespace zirpel {

int64_t streamSamplesBeforeTick(int64_t ticks, int32_t sampleRate, int32_t speedMultiplier) {
    const BufferLayout layout = bufferLayoutFor(sampleRate, speedMultiplier);
    return ticks / layout.ticks * layout.frames + layout.tickStart(static_cast<int32_t>(ticks % layout.ticks));
}

int64_t tickAtOrAfter(double seconds, int32_t sampleRate, int32_t speedMultiplier) {
    if (!(seconds > 0.0) || sampleRate <= 0) return 0;
    const BufferLayout layout = bufferLayoutFor(sampleRate, speedMultiplier);
    if (layout.frames <= 0) return 0;
    // Far beyond any song (about 30 years at 192 kHz), and safe from overflow below. The
    // small allowance keeps a time given as a whole number of frames on that frame.
    const double frames = std::min(seconds * sampleRate, 1e17);
    const int64_t target = static_cast<int64_t>(std::ceil(frames - 1e-6));
    const int64_t buffer = target / layout.frames;
    const int32_t within = static_cast<int32_t>(target % layout.frames);
    return buffer * layout.ticks + layout.firstTickFrom(within);
}

}  // namespace zirpel
