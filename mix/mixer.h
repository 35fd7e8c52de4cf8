// The Mixer: mixes the four voices of a Replayer into 32-bit accumulators.
//
// To fill one output buffer the Mixer drives the replay engine itself: it runs one tick
// (playTick) and resamples the voices' looped 640-byte wave buffers for that tick's span of
// the buffer, again and again until the buffer is full (see mix/stream_layout.h). It is a
// plain value: whatever delivers the buffers (the wave-out device, the offline renderer)
// owns one and converts its accumulators to PCM. Each Mixer has its own read positions,
// which start at 0, so every song played through a new Mixer sounds as its own render.
//
// Stereo (channelCount 2) places the voices as the Amiga does: voices 0 and 3 left, voices 1
// and 2 right. The two pairs are mixed into accumulators of their own, then each side gets
// the other pair's sum scaled by (100 - stereoSeparation) / 100, per accumulator in integers
// with truncation toward zero: left = pairA + pairB * (100 - s) / 100, right mirrored. So a
// separation of 0 gives the mono accumulators on both sides (integer sums do not depend on
// their order) and 100 hard panning. The mono path is not touched by any of this.
//
// Threads: configure and the parameter operations run before rendering starts (or between
// buffers); mixVoices, renderBuffer and skipTicks run on the rendering thread only. The
// Mixer takes no lock and allocates only in configure.
#pragma once

#include <cstdint>

#include "mix/mix_kernels.h"

#include "mix/stream_layout.h"

namespace zirpel {

struct Replayer;
struct VoiceState;

// Lets an offline output end the stream at a tick boundary: renderBuffer asks before every
// tick, and a refusal stops the buffer right there (see Mixer::filledSamples).
class TickGate {
public:
    // Called before each playTick with the Replayer as the previous tick left it. Returns
    // false to end the stream before this tick.
    virtual bool allowTick(const Replayer& replayer) = 0;

protected:
    ~TickGate() = default;
};

constexpr int32_t kVolumeRows = 65;       // voice volumes 0..64
constexpr int32_t kVolumeColumns = 256;   // signed samples -128..127
constexpr int32_t kAmplificationParam = 0;  // float parameter id
constexpr int32_t kInterpolationParam = 1;  // int parameter id
constexpr int32_t kStereoSeparationParam = 2;  // int parameter id: percent 0..100

// The volume (0..64) at which mixVoices plays `voice` as it stands: 0 for a silent voice,
// 64 for a volume above it. What level meters show: the envelope and volume commands as
// the mix applies them, not a measurement of the wave.
int32_t mixedVolumeOf(const VoiceState& voice);

class Mixer {
public:
    Mixer() = default;
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Stores the format, sets nearest-sample mixing, allocates the mix buffer of
    // sampleRate * ticksPerBuffer / ticksPerSecond frames of channelCount accumulators each
    // and builds the volume table for `amplification`. Returns 1, or 0 when the mix buffer
    // cannot be allocated (or the rate or a tick count is not positive, or channelCount is
    // neither 1 nor 2). A second call replaces the first one's buffer, or keeps it when it
    // has the same frames and channels.
    int configure(int32_t sampleRate, int32_t bitsPerSample, int32_t ticksPerBuffer, float amplification,
                  int32_t ticksPerSecond);
    // Releases the mix buffer. Returns 1.
    int shutdown();
    // Parameter 0: amplification (the volume table follows it; it is rebuilt only when the
    // amplification differs from the one it was built for). Other ids return 0.
    int setFloatParam(int32_t id, float value);
    // Parameter 1: interpolation (0 nearest sample, other values linear). Parameter 2: stereo
    // separation in percent (0..100; other values return 0 and change nothing). Other ids
    // return 0.
    int setIntParam(int32_t id, int32_t value);
    // Write parameter 0 (amplification), 1 (interpolation) or 2 (stereo separation) to *out;
    // other ids return 0 and leave *out alone.
    int getFloatParam(int32_t id, float* out) const;
    int getIntParam(int32_t id, int32_t* out) const;
    // Adds every audible voice into sampleCount accumulators at *cursor, then advances
    // *cursor by sampleCount entries. A voice with mixVolume 0 (or below) or mixPeriod 0
    // (or below) is silent and its read position stays; a volume above 64 plays at 64.
    // Configured for stereo, voices 1 and 2 go to the accumulators mixBufferLength()
    // entries after the cursor's (the second voice pair's half of the pair buffer).
    void mixVoices(int32_t sampleCount, int32_t** cursor);
    // Fills the whole mix buffer: speedMultiplier * ticksPerBuffer times playTick, then
    // mixVoices for that tick's span of the buffer (bufferLayout), so the ticks share every
    // frame between them. In stereo the buffer then holds interleaved left, right
    // accumulators. Requires `replayer`.
    void renderBuffer();

    // Runs `ticks` replay ticks from a buffer boundary without mixing them, exactly as
    // renderBuffer would run them: the tick gate is asked before each tick, then playTick,
    // then every voice's read position moves as mixVoices would have moved it over that
    // tick's frames (in O(1) per voice and tick). Skipping whole buffers therefore leaves the
    // Mixer where an uninterrupted render would be. Returns the ticks run (fewer when the
    // gate refused one). Requires `replayer`.
    int64_t skipTicks(int64_t ticks);
    // Advances the read positions as mixVoices(sampleCount) would, without mixing.
    void skipVoices(int32_t sampleCount);

    // Frames in the mix buffer (0 before configure); each frame is mixChannels()
    // accumulators.
    int32_t mixBufferLength() const { return mixBufferLength_; }
    // Channels the mix buffer was configured for (1 or 2; 0 before configure).
    int32_t mixChannels() const { return mixChannels_; }
    // Frames of the last renderBuffer that belong to the stream end here: the whole buffer,
    // or the frames before the tick that `tickGate` refused.
    int32_t filledSamples() const { return filledSamples_; }
    // Frames at the start of the last renderBuffer that the stream leaves out (a seek landed
    // inside that buffer): the stream's part of the buffer is [bufferOffset(), filledSamples()).
    int32_t bufferOffset() const { return bufferOffset_; }
    // How a buffer's frames are shared by the ticks of a song at `speedMultiplier`.
    BufferLayout bufferLayout(int32_t speedMultiplier) const;

    int32_t bitsPerSample = 0;             // 8 or 16, for the output's PCM conversion
    int32_t sampleRate = 0;                // Hz
    int32_t ticksPerBuffer = 0;            // replay ticks per buffer at speed multiplier 1
    int32_t ticksPerSecond = 0;            // 50: replay ticks per second at multiplier 1
    Replayer* replayer = nullptr;          // borrowed; the song renderBuffer plays
    int32_t interpolate = 0;               // 0 nearest sample, other values linear
    float amplification = 0.0f;            // scale built into the volume table
    int32_t* mixBuffer = nullptr;          // owned accumulators of one output buffer
    int32_t samplePositions[4] = {};       // read positions of the four voices, 16.16
    int32_t volumeTable[kVolumeRows][kVolumeColumns] = {};  // T[v][c], c = sample + 128
    TickGate* tickGate = nullptr;          // borrowed; null: every tick runs (the device)
    int32_t channelCount = 1;              // 1 mono, 2 stereo; read by configure
    int32_t stereoSeparation = 100;        // percent 0..100 (parameter 2), used in stereo
    int32_t pendingBufferOffset = 0;       // frames the next renderBuffer leaves out at its start

private:
    // Stereo: turns the two pair sums of the pair buffer into interleaved left, right.
    void spreadVoicePairs();

    int32_t mixBufferLength_ = 0;          // frames in mixBuffer
    int32_t mixChannels_ = 0;              // accumulators per frame, as configured
    int32_t filledSamples_ = 0;            // end of the stream's frames in the last renderBuffer
    int32_t bufferOffset_ = 0;             // start of the stream's frames in the last renderBuffer
    int32_t* pairBuffer_ = nullptr;        // owned, stereo only: 2 x mixBufferLength_ pair sums

private:
    // A voice's wave scaled for its volume (amplification 1.0, see mix/mix_kernels.h), kept
    // while the voice's wave block and volume stay as they were: most ticks change neither.
    struct ScaledWave {
        alignas(32) int8_t scaled[kScaledWaveBytes];
        int8_t source[kWaveBlockBytes];    // the wave block it was scaled from
        int32_t volume = 0;                // 0: nothing scaled yet
    };
    // The scaled wave of voice `index` with `volume` (1..64) and block `wave`.
    const int8_t* scaledWave(int32_t index, const int8_t* wave, int32_t volume);

    ScaledWave scaledWaves_[4] = {};
    bool volumeTableBuilt_ = false;        // volumeTable holds the table for volumeTableAmplification_
    float volumeTableAmplification_ = 0.0f;
};

}  // namespace zirpel
