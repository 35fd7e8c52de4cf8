// Offline rendering: the PCM stream the wave-out device would be handed, pulled into memory.
//
// RenderMixer is the Mixer without a device: its device operations only keep the state.
// SongRenderer drives it buffer after buffer from the song's start, converts every buffer
// with convertToPcm and hands the samples out in pieces of the caller's size, so a render
// is always a prefix of the endless stream the device would play (buffers of
// sampleRate * 2 / 50 samples, 2 * speedMultiplier ticks each, trailing zero samples when the
// tick length does not divide the buffer). Where that prefix ends is either an exact
// sample count, or the end of the song's n-th pass (SongPassTracker), found before the
// tick that would start the next pass, with a cap on the length as a safety net.
//
// Threads: one SongRenderer is used by one thread at a time. After start, read neither
// allocates nor locks, so it may run on an audio callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "output/mixer.h"
#include "replay/song_length.h"

namespace zirpel {

// The device's buffer layout: 2 ticks (times the speed multiplier) per buffer, 50 per second.
constexpr int32_t kRenderTicksPerBuffer = 2;
constexpr int32_t kRenderTicksPerSecond = 50;

// A Mixer that plays into memory: the device operations keep state and never fail.
class RenderMixer final : public Mixer {
public:
    int startFeeder() override { return 1; }
    int stopFeeder() override { return 1; }
    // Halts, then takes `replayer`; 0 when it is null.
    int play(Replayer* newReplayer) override;
    int halt() override;
    int pause() override { return 1; }
    int resume() override { return 1; }
    // Keeps the value's low byte as the output volume; returns 0.
    int setOutputVolume(int32_t volume) override;
    int reservedOperation(int32_t, int32_t) override { return 0; }

    int32_t outputVolume = 255;   // 0..255, scale of the PCM conversion
};

struct RenderSettings {
    int32_t sampleRate = 44100;    // Hz
    int32_t bitsPerSample = 16;    // 16 (signed little-endian) or 8 (unsigned)
    bool interpolate = false;      // linear interpolation instead of the nearest sample
    int32_t outputVolume = 255;    // 0..255
    float amplification = 1.0f;    // the Mixer's float parameter 0
    int32_t loops = 1;             // passes of the song to render (when exactSamples < 0)
    int64_t exactSamples = -1;     // >= 0: exactly this many samples, whatever the song does
    int64_t sampleCap = -1;        // following the song: at most this many samples (< 0: none)
};

enum class RenderEnd {
    NotEnded,      // more samples to come
    SongEnd,       // the last pass asked for is complete
    ExactLength,   // exactSamples reached
    Cap,           // sampleCap reached before the song came round often enough
    EmptySong,     // the song has no position or no rows: nothing to render
};

// Samples of the stream that lie before tick `ticks` (counted from the song's start).
int64_t streamSamplesBeforeTick(int64_t ticks, int32_t sampleRate, int32_t speedMultiplier);

class SongRenderer : private TickGate {
public:
    SongRenderer();
    ~SongRenderer();
    SongRenderer(const SongRenderer&) = delete;
    SongRenderer& operator=(const SongRenderer&) = delete;

    // Starts rendering the song loaded into `replayer` (initReplayer done, module loaded)
    // from its beginning (initSubsong). The renderer borrows the Replayer until the next
    // start or its destruction. Its read positions start at 0, as in a fresh program.
    // Returns 1, or 0 when the settings are unusable (bits not 8 or 16, a rate below 25 Hz)
    // or memory is short.
    int start(Replayer& replayer, const RenderSettings& settings);

    // Writes up to maxSamples samples of PCM (bytesPerSample() bytes each) to `out`.
    // Returns the number written; 0 once the render has ended (and before start).
    int32_t read(uint8_t* out, int32_t maxSamples);

    RenderEnd endReason() const { return end_; }
    bool ended() const { return end_ != RenderEnd::NotEnded; }
    int64_t samplesRendered() const { return produced_; }
    // Passes of the song completed so far (counted only when following the song).
    int32_t passesCompleted() const { return tracker_ ? tracker_->passesCompleted() : 0; }
    int32_t bytesPerSample() const { return settings_.bitsPerSample / 8; }
    const RenderMixer& mixer() const { return mixer_; }

private:
    bool allowTick(const Replayer& replayer) override;

    RenderMixer mixer_;                         // the mix of the borrowed Replayer
    int32_t positions_[4] = {0, 0, 0, 0};       // the mixer's read positions, 16.16
    RenderSettings settings_;                   // as given to start
    std::unique_ptr<SongPassTracker> tracker_;  // present while following the song
    std::vector<uint8_t> pcm_;                  // the current buffer as PCM
    int32_t pcmValid_ = 0;                      // samples of pcm_ in the stream
    int32_t pcmCursor_ = 0;                     // samples of pcm_ already handed out
    bool lastPassDone_ = false;                 // the gate refused a tick: no more buffers
    int64_t limit_ = -1;                        // samples at which the render stops (< 0: none)
    int64_t produced_ = 0;                      // samples handed out
    RenderEnd end_ = RenderEnd::NotEnded;       // why the render stopped
};

}  // namespace zirpel
