// Offline rendering: the PCM stream the wave-out device would be handed, pulled into memory.
//
// SongRenderer drives its own Mixer buffer after buffer from the song's start, converts every buffer
// with convertToPcm and hands the frames out in pieces of the caller's size, so a render
// is always a part of the endless stream the device would play (buffers of
// sampleRate * 2 / 50 frames, 2 * speedMultiplier ticks each, see mix/stream_layout.h).
// Where that part ends is either an exact frame count, or the end of the song's n-th pass
// (SongPassTracker), found before the tick that would start the next pass, with a cap on the
// length as a safety net.
//
// Seeking keeps that buffer layout, so that what follows a seek is the uninterrupted
// stream's own tail: the song restarts (with the noise generator and the read positions as
// they were at the render's start), the ticks of the whole buffers before the target tick
// run without mixing (Mixer::skipTicks moves the read positions as mixing would), and the
// buffer that holds the target tick is rendered whole from its first tick, of which only the
// frames from the target tick on are handed out. The stream, and every time and frame
// count here, is counted from the start of the song (or subsong), whatever was skipped.
//
// Threads: one SongRenderer is used by one thread at a time. After start, read neither
// allocates nor locks, so it may run on an audio callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mix/mixer.h"
#include "mix/seek_index.h"
#include "mix/stream_layout.h"
#include "replay/song_length.h"

namespace zirpel {

struct RenderSettings {
    int32_t sampleRate = 44100;    // Hz
    int32_t bitsPerSample = 16;    // 16 (signed little-endian) or 8 (unsigned)
    int32_t channels = 1;          // 1 mono; 2 stereo, each frame left then right
    int32_t stereoSeparation = 100;  // percent 0..100, with 2 channels (see mix/mixer.h)
    bool interpolate = false;      // linear interpolation instead of the nearest sample
    int32_t outputVolume = 255;    // 0..255
    float amplification = 1.0f;    // the Mixer's float parameter 0
    int32_t subsong = 0;           // 0 the main song from position 0; 1..n the subsong list's entries
    int32_t loops = 1;             // passes of the song to render (when exactSamples < 0); 0: no end
    int64_t exactSamples = -1;     // >= 0: exactly this many frames, whatever the song does
    int64_t sampleCap = -1;        // following the song: at most this many frames (< 0: none)
};

enum class RenderEnd {
    NotEnded,      // more samples to come
    SongEnd,       // the last pass asked for is complete
    ExactLength,   // exactSamples reached
    Cap,           // sampleCap reached before the song came round often enough
    EmptySong,     // the song has no position or no rows: nothing to render
};

// Puts the stream of `mixer` at tick `tick` of `subsong` of the song in `replayer`, exactly
// where an uninterrupted stream from the song's start would stand: the noise generator is
// set to `noiseSeed` (its value when that stream began) and the song restarted
// (startSubsong), the Mixer takes the Replayer and its read positions go to 0, the ticks of
// the whole buffers before `tick` run without mixing (Mixer::skipTicks, so the tick gate is
// asked as usual), and pendingBufferOffset is set to the frames of the next buffer that lie
// before `tick`: the next renderBuffer renders that buffer whole and marks them as left out.
// Returns the ticks run, fewer than the whole buffers' when the gate refused one (the stream
// ended there; no offset is set then), or -1 (nothing changed) for a subsong not in the
// list. The Mixer must be configured and not rendering.
int64_t placeStream(Mixer& mixer, Replayer& replayer, int32_t subsong, int32_t noiseSeed, int64_t tick);

class SongRenderer : private TickGate {
public:
    SongRenderer();
    ~SongRenderer();
    SongRenderer(const SongRenderer&) = delete;
    SongRenderer& operator=(const SongRenderer&) = delete;

    // Starts rendering the song loaded into `replayer` (initReplayer done, module loaded)
    // from the beginning of settings.subsong (startSubsong). The renderer borrows the
    // Replayer until the next start or its destruction. Its read positions start at 0, as
    // in a fresh program. Returns 1, or 0 when the settings are unusable (bits not 8 or 16,
    // a rate below 25 Hz, channels not 1 or 2, a separation outside 0..100, a subsong not in
    // the list) or memory is short.
    //
    // The seek checkpoints of an earlier stream are dropped: a song loaded where another was
    // (the same Module and Replayer objects, or new ones at the same addresses) must never
    // be sought through the other's checkpoints. `sameSong` says that the Replayer still
    // holds the song of the last start (only the settings changed): checkpoints that fit the
    // new settings are then kept.
    int start(Replayer& replayer, const RenderSettings& settings, bool sameSong = false);

    // Writes up to maxFrames frames of PCM (bytesPerFrame() bytes each) to `out`.
    // Returns the number written; 0 once the render has ended (and before start).
    int32_t read(uint8_t* out, int32_t maxFrames);

    // Goes to tick `tick` of the stream (see the top of this file); a tick beyond the end
    // of the render's passes goes to that end, where read gives 0. The exact length and the
    // cap keep counting the frames handed out. Returns the stream frame landed on, or -1
    // before a successful start.
    int64_t seekToTick(int64_t tick);
    // Goes to the first tick at or after `seconds` (tickAtOrAfter). Returns as seekToTick.
    int64_t seekToSeconds(double seconds);
    // Builds the checkpoints of the stream (mix/seek_index.h) unless they exist: plays up to
    // half an hour of song time without mixing, less when the song repeats. Seeks beyond ten
    // seconds build them on first use; afterwards a seek runs at most ten seconds of ticks.
    // The stream itself stays where it is. False when the checkpoints cannot be made.
    bool prepareSeeks();
    // Drops the checkpoints; for a Replayer whose song was replaced (start keeps them while
    // the Replayer, its song's records, the subsong, the rate and the noise start are the same).
    void forgetSeeks() { seekIndex_.clear(); }
    // Whether seeks use the checkpoints (the default); without, a seek runs every tick from
    // the song's start. For comparing the two.
    void useSeekCheckpoints(bool enabled) { useCheckpoints_ = enabled; }
    const SeekIndex& seekIndex() const { return seekIndex_; }

    // Changes for the buffers rendered from now on (the current one was converted already).
    void setInterpolation(bool interpolate);
    void setOutputVolume(int32_t volume);           // 0..255 (held to that range)
    int setStereoSeparation(int32_t percent);       // 0..100; returns 0 (no change) otherwise
    // Passes to render from now on (0: no end). Once the render has ended, a larger count
    // does not resume it: a seek does.
    void setLoops(int32_t loops);

    RenderEnd endReason() const { return end_; }
    bool ended() const { return end_ != RenderEnd::NotEnded; }
    // Frames handed out since start (seeks do not change it).
    int64_t samplesRendered() const { return produced_; }
    // Frames of the stream before the next frame that read hands out.
    int64_t streamFrame() const { return streamFrame_; }
    // Song position and row of the frame that read hands out next (after the end: of the
    // last frame handed out).
    int32_t currentPosition() const { return currentPlace().position; }
    int32_t currentRow() const { return currentPlace().row; }
    // Level (mixedVolumeOf, 0..64) of voice 0..3 at the frame read hands out next, as the
    // tick before that frame's tick left it.
    int32_t currentLevel(int32_t voice) const { return currentPlace().levels[voice]; }
    // Passes of the song completed so far (counted only when following the song).
    int32_t passesCompleted() const { return tracker_ ? tracker_->passesCompleted() : 0; }
    int32_t bytesPerSample() const { return settings_.bitsPerSample / 8; }
    int32_t bytesPerFrame() const { return settings_.bitsPerSample / 8 * settings_.channels; }
    const RenderSettings& settings() const { return settings_; }
    const Mixer& mixer() const { return mixer_; }

private:
    // Ticks of one buffer at most: 2 per buffer times the largest speed multiplier a module
    // can hold in its two bits.
    static constexpr int32_t kMaxTicksPerBuffer = 2 * 4;
    struct SongPlace {
        int32_t position;             // song position
        int32_t row;                  // row in that position's tracks
        int32_t levels[kVoiceCount];  // per voice: mixedVolumeOf as the previous tick left it
    };

    bool allowTick(const Replayer& replayer) override;
    // Renders and converts the next buffer; its first frames are those the mixer leaves out.
    void renderNextBuffer();
    // Where the song stands at the frame read hands out next.
    SongPlace currentPlace() const;
    static SongPlace placeOf(const Replayer& replayer);

    Mixer mixer_;                               // the mix of the borrowed Replayer
    SeekIndex seekIndex_;                       // checkpoints of the stream, built on demand
    bool useCheckpoints_ = true;                // seeks start from the checkpoints
    RenderSettings settings_;                   // as given to start (and changed since)
    std::unique_ptr<SongPassTracker> tracker_;  // present while following the song
    std::vector<uint8_t> pcm_;                  // the current buffer as PCM
    int32_t pcmValid_ = 0;                      // end of the stream's frames in pcm_
    int32_t pcmCursor_ = 0;                     // next frame of pcm_ to hand out
    bool lastPassDone_ = false;                 // the gate refused a tick: no more buffers
    int64_t limit_ = -1;                        // frames at which the render stops (< 0: none)
    int64_t produced_ = 0;                      // frames handed out
    int64_t streamFrame_ = 0;                   // stream frames before the next one handed out
    int32_t startNoiseSeed_ = 0;                // the noise generator's state at the start
    SongPlace tickPlaces_[kMaxTicksPerBuffer] = {};  // per tick of the current buffer
    int32_t ticksInBuffer_ = 0;                 // ticks of the current buffer in tickPlaces_
    SongPlace lastPlace_ = {};                  // the last tick that ran
    RenderEnd end_ = RenderEnd::NotEnded;       // why the render stopped
};

}  // namespace zirpel
