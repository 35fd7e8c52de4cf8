// The replay engine's records: the Replayer (the play state of one song) and its four voices.
//
// What never changes while a song plays lives outside the Replayer: the Module (which the
// Replayer borrows and never changes) and the wave bank (one per process, shared read-only,
// synth/wave_bank.h). The Replayer holds only the play state, so copying it is cheap (a few
// KiB, no allocation) and gives an independent play state of the same song: a copy played
// on sounds exactly as the original played on, and measuring a song's length on a copy
// leaves the original where it was.
//
// Plain records of signed 32-bit fields; every engine operation takes the Replayer and,
// where it works on one voice, a voice index 0..3. A flag holds 0 or 1, a direction +1
// or -1. Envelope levels are 8.8 fixed point (volume x 256); periods are Amiga period
// units; volumes run 0..64. Nothing here is allocated: the voices, their wave buffers and
// square buffers are embedded. The Mixer reads mixVolume, mixPeriod and waveBuffer (+ guard)
// of each voice and the module's speedMultiplier.
#pragma once

#include <cstdint>

#include "module/module.h"
#include "replay/commands.h"

namespace zirpel {

constexpr int32_t kVoiceCount = 4;
constexpr int32_t kWaveBufferBytes = 640;   // 5 x 128: every wave length divides it
constexpr int32_t kSquareBufferBytes = 128;

struct VoiceState {
    // Hand-over to the mixer (written by updateVoiceWave).
    int32_t mixVolume;             // 0..64, volume the mixer plays the voice at
    int32_t mixPeriod;             // period the mixer steps at; 0 until the first period
    int8_t waveBuffer[kWaveBufferBytes];  // whole periods of the current wave, played in a loop
    int8_t waveBufferGuard;        // copy of waveBuffer[0]: interpolation reads one past the loop end

    // Track assignment of the current position.
    int32_t trackIndex;            // track the current position gives this voice
    int32_t trackTranspose;        // signed transpose of the current position
    int32_t nextTrackIndex;        // track of the position after the current one (list order)

    // Volume envelope, 8.8 fixed point.
    int32_t envelopeVolume;        // current level
    int32_t attackTicks;           // ticks left in the attack
    int32_t attackStep;            // added per attack tick
    int32_t decayTicks;
    int32_t decayStep;
    int32_t sustainTicks;
    int32_t releaseTicks;
    int32_t releaseStep;

    const Instrument* instrument;  // instrument being played; null until the first one
    int32_t sequenceNote;          // note of the last sequence step that had one
    int32_t rowNote;               // note of the last track row that set one
    int32_t vibratoOffset;         // signed period offset from the vibrato
    int32_t noteVolume;            // first volume factor, 0..64
    int32_t subVolume;             // second volume factor, 0..64 (sequence command 6)
    int32_t trackVolume;           // third volume factor, 0..64 (row command C, sequence 6)
    int32_t waveChanged;           // wave source to be chosen again and buffer refilled
    int32_t waveform;              // a Waveform: 0 triangle, 1 sawtooth, 2 square, 3 noise
    int32_t squareRebuild;         // squareBuffer to be rebuilt
    int32_t periodChanged;         // outputPeriod to be handed to mixPeriod
    int32_t squareHold;            // row command 9 set the square position: skip next seq. command 3
    int32_t fixedNote;             // sequenceNote is absolute
    int32_t volumeSlideUp;         // added to noteVolume per tick, 0..15
    int32_t volumeSlideDown;       // subtracted from noteVolume per tick, 0..15
    int32_t hardCutTicks;          // instrument's hard cut time, 0 = none
    int32_t hardCutRelease;        // a cut releases instead of silencing
    int32_t hardCutReleaseTicks;   // length of that release
    int32_t slideSpeed;            // signed change of slidePeriod per tick
    int32_t slidePeriod;           // signed period offset from the row slides
    int32_t slideTarget;           // slidePeriod at which a tone portamento stops
    int32_t slideActive;           // a row slide runs during the current row
    int32_t slideToTarget;         // the row slide is a tone portamento
    int32_t seqSlideSpeed;         // signed change of seqSlidePeriod per tick
    int32_t seqSlidePeriod;        // signed period offset from the sequence slide
    int32_t seqSlideActive;        // the sequence slide runs
    int32_t vibratoDelay;          // ticks before the vibrato starts
    int32_t vibratoPosition;       // index into vibratoTable, 0..63
    int32_t vibratoDepth;          // 0..15
    int32_t vibratoSpeed;          // added to vibratoPosition per vibrato tick
    int32_t squareModActive;       // square (pulse width) modulation runs
    int32_t squareModInit;         // next square step chooses its direction from the position
    int32_t squareModWait;         // ticks until the next square step
    int32_t squareLower;           // square limits, in units of the voice's wave length
    int32_t squareUpper;
    int32_t squarePosition;        // current pulse width, same units
    int32_t squareDirection;       // +1 or -1
    int32_t squareEnteringRange;   // square position started outside its limits
    int32_t filterModActive;       // filter modulation runs
    int32_t filterModInit;         // next filter step chooses its direction from the position
    int32_t filterModWait;         // ticks until the next filter step
    int32_t filterLower;           // filter limits
    int32_t filterUpper;
    int32_t filterPosition;        // 1..63 selects wave set filterPosition - 1; 32 unfiltered
    int32_t filterDirection;       // +1 or -1
    int32_t filterSpeed;           // speed of the filter modulation
    int32_t filterEnteringRange;   // filter position started outside its limits
    int32_t filterOverride;        // position stored by row command 4 for the next seq. command 0
    int32_t sequencePosition;      // index of the next sequence step
    int32_t sequenceSpeed;         // ticks per sequence step
    int32_t sequenceWait;          // ticks until the next sequence step
    int32_t waveLength;            // waves are 4 << waveLength samples
    const InstrumentSequence* sequence;  // steps the voice runs through (of `instrument`)
    int32_t noteDelayWait;         // ticks until a delayed row is processed
    int32_t noteDelayActive;       // a delayed row is pending
    int32_t noteCutWait;           // ticks until the note is cut
    int32_t noteCutActive;         // a cut is pending
    const int8_t* waveSource;      // where waveBuffer is refilled from
    int32_t outputPeriod;          // period computed by the voice's tick, 113..3424
    int32_t outputVolume;          // volume computed by the voice's tick, 0..64
    int8_t squareBuffer[kSquareBufferBytes];  // the voice's current square wave
};

// Everything of a Replayer but the song it plays. Pointers into the voices' own square
// buffers (waveSource, waveSources[kSquare]) are why a Replayer copies through its own
// constructor: the copy's must point into the copy.
struct PlayState {
    const int8_t* waveBank = nullptr;  // the shared wave bank once initReplayer has run
    VoiceState voices[kVoiceCount];
    int32_t rowTicksLeft = 0;      // ticks left until the next row is processed
    int32_t fetchPosition = 0;     // load the track assignment before the next row
    int32_t patternBreak = 0;      // a jump or break is pending for the end of the row
    int32_t masterVolume = 0;      // song-wide volume factor, 64
    int32_t tempo = 0;             // ticks per row, 0..255
    int32_t position = 0;          // index into module.positions
    int32_t jumpPosition = 0;      // target position of the pending jump (and B's hundreds digit)
    int32_t row = 0;               // index of the current row in the four tracks
    int32_t jumpRow = 0;           // target row of the pending jump or break
    const int8_t* waveSources[kWaveformCount] = {};  // bases per Waveform: triangle, sawtooth, square, noise
    int32_t noiseSeed = 0;         // state of the noise offset generator (starts at 0)
};

struct Replayer : PlayState {
    const Module& module;          // the song; must outlive the Replayer and stay unchanged

    Replayer();                    // plays the empty song (silence); four cleared voices
    explicit Replayer(const Module& song);  // four cleared voices, no wave bank yet
    // An independent play state of the same song, standing exactly where `other` stands.
    Replayer(const Replayer& other);
    // Takes over the play state of `other`, which must play the same Module.
    Replayer& operator=(const Replayer& other);

private:
    // Points what `other` pointed into its own voices' square buffers at ours.
    void rebaseSquareBuffers(const Replayer& other);
};

}  // namespace zirpel
