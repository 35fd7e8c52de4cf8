/*
 * Implements the device-less mixer and the offline renderer. RenderMixer's play and halt only set
 * the replayer and the atomic playing flag. SongRenderer::start resets every counter and
 * configures the mixer. It then sizes one PCM buffer and, when following the song, creates a pass
 * tracker and installs itself as the mixer's tick gate. read alternates between rendering one
 * mixer buffer into pcm_ and copying pieces of it out, until a limit, the last pass or an empty
 * song ends the render.
 */
#include "output/render.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "output/pcm.h"
#include "replay/engine.h"

namespace zirpel {

int RenderMixer::play(Replayer* newReplayer) {
    halt();
    if (newReplayer == nullptr) return 0;
    replayer = newReplayer;
    playing.store(1, std::memory_order_release);
    return 1;
}

int RenderMixer::halt() {
    playing.store(0, std::memory_order_release);
    return 1;
}

int RenderMixer::setOutputVolume(int32_t volume) {
    outputVolume = volume & 0xFF;
    return 0;
}

// At 44100 Hz and multiplier 1 a buffer is 1764 samples and a tick 882, so tick 5 starts at 2 *
// 1764 + 882 = 4410. At multiplier 4 a tick is 220 samples, and eight ticks fill only 1760 of
// 1764. Counting whole buffers skips those 4 trailing samples.
int64_t streamSamplesBeforeTick(int64_t ticks, int32_t sampleRate, int32_t speedMultiplier) {
    const int32_t multiplier = std::max(speedMultiplier, 1);
    const int64_t bufferSamples = int64_t{sampleRate} * kRenderTicksPerBuffer / kRenderTicksPerSecond;
    const int64_t ticksPerBuffer = int64_t{multiplier} * kRenderTicksPerBuffer;
    const int64_t tickSamples = sampleRate / kRenderTicksPerSecond / multiplier;
    return ticks / ticksPerBuffer * bufferSamples + ticks % ticksPerBuffer * tickSamples;
}

// The mixer's read positions live in this renderer.
SongRenderer::SongRenderer() { mixer_.samplePositions = positions_; }

// Unhooks this object as the mixer's tick gate before the members go.
SongRenderer::~SongRenderer() { mixer_.tickGate = nullptr; }

int SongRenderer::start(Replayer& replayer, const RenderSettings& settings) {
    end_ = RenderEnd::NotEnded;
    produced_ = 0;
    pcmValid_ = 0;
    pcmCursor_ = 0;
    lastPassDone_ = false;
    // All state is cleared and the replayer dropped before any check, so after a failed start read
    // returns 0.
    tracker_.reset();
    mixer_.tickGate = nullptr;
    mixer_.halt();
    mixer_.replayer = nullptr;
    settings_ = settings;
    if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) return 0;
    if (mixer_.configure(settings.sampleRate, settings.bitsPerSample, kRenderTicksPerBuffer, settings.amplification,
                         kRenderTicksPerSecond) != 1)
        return 0;
    mixer_.setIntParam(kInterpolationParam, settings.interpolate ? 1 : 0);
    mixer_.setOutputVolume(std::clamp(settings.outputVolume, 0, 255));
    const size_t pcmBytes = static_cast<size_t>(mixer_.mixBufferLength()) * static_cast<size_t>(bytesPerSample());
    try {
        pcm_.assign(pcmBytes, 0);
        // The tracker exists only when following the song. An allocation failure here makes start
        // return 0.
        if (settings.exactSamples < 0) tracker_ = std::make_unique<SongPassTracker>(replayer.module);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::fill(std::begin(positions_), std::end(positions_), 0);
    initSubsong(replayer);
    mixer_.play(&replayer);
    if (settings.exactSamples >= 0) {
        limit_ = settings.exactSamples;
    } else {
        limit_ = settings.sampleCap;
        // Only when following the song does the mixer ask allowTick before each tick. With
        // exactSamples the song plays on regardless. A negative sampleCap means no cap.
        mixer_.tickGate = this;
    }
    if (songIsEmpty(replayer.module)) end_ = RenderEnd::EmptySong;
    return 1;
}

// A tick that does not begin a new pass is always allowed. A loops value below 1 counts as 1. A
// refusal stops further buffers, and read ends once the samples already converted are handed out.
bool SongRenderer::allowTick(const Replayer& replayer) {
    if (!tracker_->passEndsBeforeTick(replayer)) return true;
    if (tracker_->passesCompleted() < std::max(settings_.loops, 1)) return true;
    lastPassDone_ = true;
    return false;
}

int32_t SongRenderer::read(uint8_t* out, int32_t maxSamples) {
    if (mixer_.replayer == nullptr) return 0;
    const int32_t sampleBytes = bytesPerSample();
    int32_t written = 0;
    // Order matters. A drained buffer after the last pass ends the render with SongEnd. The limit
    // is checked before any refill, so no buffer is rendered once the limit is reached.
    while (end_ == RenderEnd::NotEnded && written < maxSamples) {
        if (pcmCursor_ == pcmValid_ && lastPassDone_) {
            end_ = RenderEnd::SongEnd;
        } else if (limit_ >= 0 && produced_ >= limit_) {
            end_ = settings_.exactSamples >= 0 ? RenderEnd::ExactLength : RenderEnd::Cap;
        } else if (pcmCursor_ == pcmValid_) {
            mixer_.renderBuffer();
            pcmValid_ = mixer_.filledSamples();
            pcmCursor_ = 0;
            convertToPcm(mixer_.mixBuffer, pcmValid_, settings_.bitsPerSample, mixer_.outputVolume, pcm_.data());
        } else {
            // The copy is the smallest of what the caller still wants, what the buffer still holds
            // and what the limit still allows. For example, with 1000 wanted, cursor 1500 of 1764
            // and no limit, 264 samples are copied.
            int64_t count = std::min<int64_t>(maxSamples - written, pcmValid_ - pcmCursor_);
            if (limit_ >= 0) count = std::min(count, limit_ - produced_);
            std::memcpy(out + static_cast<size_t>(written) * sampleBytes,
                        pcm_.data() + static_cast<size_t>(pcmCursor_) * sampleBytes,
                        static_cast<size_t>(count) * sampleBytes);
            written += static_cast<int32_t>(count);
            pcmCursor_ += static_cast<int32_t>(count);
            produced_ += count;
        }
    }
    return written;
}

}  // namespace zirpel
