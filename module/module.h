// The in-memory song records of an AHX module, as the loader builds them from a file.
//
// A song has four voices. It is a list of positions; each position names one track and
// one transpose per voice; a track is a list of rows; a row may start a note with an
// instrument and carry one command. Every number is stored as decoded from the file,
// without range checks: the replay engine states (and guards) the limits it needs.
// The replay engine reads these records while playing and never changes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    int32_t speed = 0;                 // ticks each step lasts (0 acts like 1)
    std::vector<SequenceStep> steps;   // 0..255 steps

    int32_t length() const { return static_cast<int32_t>(steps.size()); }
};

struct Instrument {
    std::string name;            // plain bytes as stored (module/text.h turns them into UTF-8)
    int32_t volume = 0;          // note volume on the 0..64 scale (may be stored above 64)
    int32_t waveLength = 0;      // wave of 4 << waveLength samples; 0..5 defined, 6..7 stored as read
    Envelope envelope{};
    int32_t filterLower = 0;     // lower limit of the filter modulation, 0..127
    int32_t filterUpper = 0;     // upper limit of the filter modulation, 0..127
    int32_t filterSpeed = 0;     // 0..127
    int32_t squareLower = 0;     // lower limit of the square modulation, 0..255
    int32_t squareUpper = 0;     // upper limit of the square modulation, 0..255
    int32_t squareSpeed = 0;     // ticks between two square modulation steps
    int32_t vibratoDelay = 0;    // ticks before the vibrato starts
    int32_t vibratoDepth = 0;    // 0..15
    int32_t vibratoSpeed = 0;    // added to the vibrato position per tick
    int32_t hardCutRelease = 0;  // 1: a hard cut starts a release instead of silencing
    int32_t hardCutTicks = 0;    // 0..7, 0 = no hard cut
    InstrumentSequence sequence;
};

// A whole song: plain values that copy, move and release themselves. An empty Module (as
// constructed, or after a refused parse) has no positions, tracks, instruments or subsongs.
// The counts the file stores are the sizes of the lists.
struct Module {
    std::string title;                         // plain bytes as stored
    int32_t restartPosition = 0;               // where playing continues after the last position
    int32_t trackLength = 0;                   // rows per track, 0..255
    int32_t revision = 0;                      // 0 or 1
    int32_t speedMultiplier = 0;               // 1..4 replay ticks per 1/50 s
    std::vector<PositionEntry> positions;      // 0..4095 entries
    std::vector<std::vector<TrackRow>> tracks; // tracks 0..255, each of trackLength rows
    std::vector<Instrument> instruments;       // entry 0 is always empty; instruments 1..255
    std::vector<int32_t> subsongs;             // start positions of subsongs 1..255

    int32_t positionCount() const { return static_cast<int32_t>(positions.size()); }
    int32_t trackCount() const { return static_cast<int32_t>(tracks.size()); }
    // Instruments 1..instrumentCount() exist.
    int32_t instrumentCount() const { return instruments.empty() ? 0 : static_cast<int32_t>(instruments.size()) - 1; }
    int32_t subsongCount() const { return static_cast<int32_t>(subsongs.size()); }
};

}  // namespace zirpel
