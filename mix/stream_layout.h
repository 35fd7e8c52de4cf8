// The shape of the sample stream, defined once for the device, the renderer and the library.
//
// The stream is cut into buffers of 2/50 s: N = sampleRate * 2 / 50 frames (integer
// division). Each buffer holds T = 2 * speedMultiplier replay ticks, and the ticks share the
// buffer's frames between them: tick k (0 <= k < T) runs first and is then heard on frames
// floor(k * N / T) up to, not including, floor((k + 1) * N / T). So every frame of a buffer
// belongs to exactly one tick, and where T divides N every tick gets N / T frames. Anything
// that turns ticks into frames or frames into ticks (seeking, song lengths, the place shown
// while playing) goes through the functions here, so that it agrees with what is mixed.
#pragma once

#include <cstdint>

namespace zirpel {

// Replay ticks per buffer at speed multiplier 1, and per second of song time.
constexpr int32_t kTicksPerBuffer = 2;
constexpr int32_t kTicksPerSecond = 50;

// Frames in one buffer at `sampleRate`; 0 for a rate too low to fill one frame.
constexpr int32_t bufferFramesFor(int32_t sampleRate) {
    return static_cast<int32_t>(int64_t{sampleRate} * kTicksPerBuffer / kTicksPerSecond);
}

// Ticks in one buffer of a song at `speedMultiplier` (a multiplier below 1 counts as 1).
constexpr int32_t ticksPerBufferFor(int32_t speedMultiplier) {
    return (speedMultiplier > 1 ? speedMultiplier : 1) * kTicksPerBuffer;
}

// One buffer's split into tick spans.
struct BufferLayout {
    int32_t frames = 0;   // N
    int32_t ticks = 1;    // T

    // First frame of tick `tick` (0..ticks; tickStart(ticks) is the buffer's end).
    constexpr int32_t tickStart(int32_t tick) const {
        return static_cast<int32_t>(int64_t{tick} * frames / ticks);
    }
    // Frames that tick `tick` is heard on.
    constexpr int32_t tickFrames(int32_t tick) const { return tickStart(tick + 1) - tickStart(tick); }
    // The tick heard on frame `frame` (0 <= frame < frames).
    constexpr int32_t tickAt(int32_t frame) const {
        return static_cast<int32_t>((int64_t{frame + 1} * ticks - 1) / frames);
    }
    // The first tick that starts at or after `frame` (ticks when none of this buffer does).
    constexpr int32_t firstTickFrom(int32_t frame) const {
        return static_cast<int32_t>((int64_t{frame} * ticks + frames - 1) / frames);
    }
};

constexpr BufferLayout bufferLayoutFor(int32_t sampleRate, int32_t speedMultiplier) {
    return BufferLayout{bufferFramesFor(sampleRate), ticksPerBufferFor(speedMultiplier)};
}

// Frames of the stream that lie before tick `ticks` (counted from the song's start).
int64_t streamSamplesBeforeTick(int64_t ticks, int32_t sampleRate, int32_t speedMultiplier);

// The first tick whose start in the stream lies at or after `seconds` (frames / sampleRate);
// 0 for a time at or below 0 and for NaN.
int64_t tickAtOrAfter(double seconds, int32_t sampleRate, int32_t speedMultiplier);

}  // namespace zirpel
