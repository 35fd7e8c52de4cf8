// The in-memory song records of an AHX module, as the loader builds them from a file.
//
// A song has four voices. It is a list of positions; each position names one track and
// one transpose per voice; a track is a list of rows; a row may start a note with an
// instrument and carry one command. Every number is stored as decoded from the file,
// without range checks: the replay engine states (and guards) the limits it needs.
// The replay engine reads these records while playing and never changes them.
#pragma once

#include <cstdint>

namespace zirpel {

// One entry of the position list: per voice, the track to play and its transpose.
struct PositionEntry {
    int32_t track[4];      // track number 0..255, per voice
    int32_t transpose[4];  // signed transpose -128..127 in notes, per voice
};

// One row of a track.
struct TrackRow {
    int32_t note;        // 0..63, 0 = no note
    int32_t instrument;  // 0..63, 0 = no instrument change
    int32_t command;     // 0..15
    int32_t parameter;   // 0..255
};

// Volume envelope of an instrument; lengths in replay ticks, levels on the 0..64 scale.
struct Envelope {
    int32_t attackTicks;
    int32_t attackVolume;   // level reached at the end of the attack
    int32_t decayTicks;
    int32_t decayVolume;    // level reached at the end of the decay
    int32_t sustainTicks;
    int32_t releaseTicks;
    int32_t releaseVolume;  // level reached at the end of the release
};

// One step of an instrument's step sequence.
struct SequenceStep {
    int32_t note;          // 0..63, 0 = no note
    int32_t fixedNote;     // 1: note is absolute; 0: added to the played note and transpose
    int32_t waveform;      // 0 = keep; 1..4 = triangle, sawtooth, square, noise (5..7 stored as read)
    int32_t command[2];    // 0..7: first and second command
    int32_t parameter[2];  // 0..255: their parameters
};

struct InstrumentSequence {
    int32_t speed;        // ticks each step lasts (0 acts like 1)
    int32_t length;       // number of steps, 0..255
    SequenceStep* steps;  // owned array of `length` steps, null when absent
};

struct Instrument {
    char* name;              // owned text (plain bytes as stored), null when absent
    int32_t volume;          // note volume on the 0..64 scale (may be stored above 64)
    int32_t waveLength;      // wave of 4 << waveLength samples; 0..5 defined, 6..7 stored as read
    Envelope envelope;
    int32_t filterLower;     // lower limit of the filter modulation, 0..127
    int32_t filterUpper;     // upper limit of the filter modulation, 0..127
    int32_t filterSpeed;     // 0..127
    int32_t squareLower;     // lower limit of the square modulation, 0..255
    int32_t squareUpper;     // upper limit of the square modulation, 0..255
    int32_t squareSpeed;     // ticks between two square modulation steps
    int32_t vibratoDelay;    // ticks before the vibrato starts
    int32_t vibratoDepth;    // 0..15
    int32_t vibratoSpeed;    // added to the vibrato position per tick
    int32_t hardCutRelease;  // 1: a hard cut starts a release instead of silencing
    int32_t hardCutTicks;    // 0..7, 0 = no hard cut
    InstrumentSequence sequence;
};

// A whole song. Owns every block the loader allocates; an empty Module has every count 0
// and every list null. Destruction releases whatever it owns (see releaseModule).
struct Module {
    char* title = nullptr;         // owned text, null when absent
    int32_t restartPosition = 0;   // where playing continues after the last position
    int32_t positionCount = 0;     // entries in `positions`, 0..4095
    int32_t trackLength = 0;       // rows per track, 0..255
    int32_t highestTrack = 0;      // `tracks` has highestTrack + 1 entries (when present)
    int32_t instrumentCount = 0;   // `instruments` has instrumentCount + 1 entries (when present)
    int32_t subsongCount = 0;      // entries in `subsongs`
    int32_t revision = 0;          // 0 or 1
    int32_t speedMultiplier = 0;   // 1..4 replay ticks per 1/50 s
    PositionEntry* positions = nullptr;  // owned, positionCount entries
    TrackRow** tracks = nullptr;         // owned table of owned row arrays
    Instrument* instruments = nullptr;   // owned; entry 0 is always empty
    int32_t* subsongs = nullptr;         // owned, subsongCount start positions

    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
};

}  // namespace zirpel
