// The numbers a song's data and the voices carry, named: waveforms, the commands of track
// rows (with the sub-commands of E) and of instrument sequence steps, and the ranges the
// engine keeps notes, periods and volumes in. The values are fixed by the module format;
// the names are the engine's.
#pragma once

#include <cstdint>

#include "synth/wave_bank.h"

namespace zirpel {

// What a voice plays (VoiceState::waveform). A sequence step stores it plus one, 0 meaning
// "keep the voice's waveform".
enum Waveform : int32_t {
    kTriangle = 0,
    kSawtooth = 1,
    kSquare = 2,
    kNoise = 3,
};
constexpr int32_t kWaveformCount = 4;

// Commands of a track row (TrackRow::command); "up" and "down" name the pitch.
enum RowCommand : int32_t {
    kRowJumpHundreds = 0x0,        // 1..9: hundreds digit of the next position jump
    kRowSlideUp = 0x1,             // period falls by the parameter per tick
    kRowSlideDown = 0x2,           // period rises by the parameter per tick
    kRowSlideToNote = 0x3,         // tone portamento toward the row's note at the parameter's speed
    kRowFilterPosition = 0x4,      // revision 1: filter position (see kDirectFilterPosition)
    kRowSlideToNoteVolume = 0x5,   // tone portamento going on, with a volume slide
    kRowSquarePosition = 0x9,      // pulse width of the square
    kRowVolumeSlide = 0xA,         // high nibble up, low nibble down, per tick
    kRowPositionJump = 0xB,        // jump to a position (decimal digits) at the end of the row
    kRowVolume = 0xC,              // note volume, all voices' or this voice's track volume
    kRowTrackBreak = 0xD,          // next position, at a row given in decimal digits
    kRowExtended = 0xE,            // the high nibble selects an ExtendedCommand
    kRowTempo = 0xF,               // ticks per row
};

// Sub-commands of row command E (high nibble of the parameter; the low nibble is the value).
enum ExtendedCommand : int32_t {
    kFineSlideUp = 0x1,            // period offset set to minus the value
    kFineSlideDown = 0x2,          // period offset set to the value
    kVibratoDepth = 0x4,
    kFineVolumeUp = 0xA,
    kFineVolumeDown = 0xB,
    kNoteCut = 0xC,                // cut the note after the value's ticks
    kNoteDelay = 0xD,              // process the row after the value's ticks
};

// Commands of an instrument's sequence step (SequenceStep::command[0..1]).
enum StepCommand : int32_t {
    kStepFilterPosition = 0,       // revision 1: filter position 1..63
    kStepSlideUp = 1,              // sequence slide, period falls by the parameter per tick
    kStepSlideDown = 2,            // sequence slide, period rises by the parameter per tick
    kStepSquarePosition = 3,       // pulse width of the square
    kStepModulations = 4,          // toggles square (low nibble) and filter (high nibble) modulation
    kStepJump = 5,                 // continue at the step the parameter names
    kStepVolume = 6,               // note volume, sub-volume or track volume
    kStepSpeed = 7,                // ticks per step
};

// Notes 1..kHighestNote index periodTable; 0 is "no note".
constexpr int32_t kHighestNote = 60;
// The periods of the highest and the lowest note: the range every period is kept in.
constexpr int32_t kShortestPeriod = 113;
constexpr int32_t kLongestPeriod = 3424;

// Volumes (note, sub, track, master and output) run 0..kMaxVolume; a product of two is
// scaled back by kVolumeBits.
constexpr int32_t kMaxVolume = 64;
constexpr int32_t kVolumeBits = 6;
static_assert(kMaxVolume == 1 << kVolumeBits, "volume products are scaled by a shift");
// Envelope levels are volumes in fixed point with kEnvelopeFractionBits fraction bits.
constexpr int32_t kEnvelopeFractionBits = 8;
constexpr int32_t kEnvelopeUnit = 1 << kEnvelopeFractionBits;
// Volume parameters of row command C and step command 6: 0x00..0x40 the note volume;
// kAllTracksVolume + 0..64 (row) or kSubVolume + 0..64 (step); kTrackVolume + 0..64.
constexpr int32_t kAllTracksVolume = 0x50;
constexpr int32_t kSubVolume = 0x50;
constexpr int32_t kTrackVolume = 0xA0;

// Row command 4 with a parameter from here on sets the filter position (parameter minus
// this) at once; below, it holds a position for the next step command 0.
constexpr int32_t kDirectFilterPosition = 0x40;

// A step's modulation nibble of all ones (0xF) runs the modulation downward.
constexpr int32_t kModulationDownward = 0x0F;

// Wave lengths 0..kLongestWaveLength exist in the bank (waves of 4 << w samples).
constexpr int32_t kLongestWaveLength = kWaveLengthCount - 1;

// The noise buffer starts at an even offset below 1,280 into the noise run: a whole wave
// buffer always fits behind it.
constexpr uint32_t kNoiseOffsetMask = 0x4FE;

// Ticks per row when a song starts.
constexpr int32_t kStartTempo = 6;

}  // namespace zirpel
