// A hook into the wave-out device's feeder thread, between two buffers.
//
// The feeder renders up to 640 ms ahead of what is heard, and while it plays only the feeder
// may touch the Replayer and the Mixer's parameters. An observer is how the rest of the
// program follows the song anyway: the feeder calls it right before it renders each buffer,
// when the Replayer stands exactly at that buffer's start and no renderBuffer is running.
#pragma once

#include <cstdint>

namespace zirpel {

class Mixer;

class PlaybackObserver {
public:
    // Called on the feeder thread just before the buffer for ring slot `slotIndex` is
    // rendered; mixer.replayer is the Replayer about to be advanced. May change the Mixer's
    // parameters (they apply to this buffer on). Must not block, lock or allocate.
    virtual void bufferStarting(Mixer& mixer, int32_t slotIndex) = 0;

protected:
    ~PlaybackObserver() = default;
};

}  // namespace zirpel
