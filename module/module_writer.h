// Writing AHX module files: the inverse of the loader, from a readable song description
// to bytes. Tests build every fixture with it and tools/ composes the example songs.
//
// A Song is shaped for writing down in code: short tracks are padded with empty rows, the
// instrument list starts at instrument 1, and track 0 may be left out of the file. Values
// wider than their field in the file are cut to the field's bits (as the file would store them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/module.h"

namespace zirpel {

struct SongInstrument {
    std::string name;
    int32_t volume = 64;
    int32_t waveLength = 3;
    Envelope envelope{};
    int32_t filterLower = 0;
    int32_t filterUpper = 0;
    int32_t filterSpeed = 0;
    int32_t squareLower = 0;
    int32_t squareUpper = 0;
    int32_t squareSpeed = 0;
    int32_t vibratoDelay = 0;
    int32_t vibratoDepth = 0;
    int32_t vibratoSpeed = 0;
    int32_t hardCutRelease = 0;
    int32_t hardCutTicks = 0;
    int32_t sequenceSpeed = 1;
    std::vector<SequenceStep> steps;
};

struct Song {
    std::string title;
    int32_t revision = 1;
    int32_t speedMultiplier = 1;   // 1..4
    int32_t restartPosition = 0;
    int32_t trackLength = 64;      // rows per track, 0..255
    bool storeTrackZero = true;    // false: track 0 is all-zero rows and is not stored
    std::vector<int32_t> subsongs;
    std::vector<PositionEntry> positions;
    std::vector<std::vector<TrackRow>> tracks;  // track numbers 0..; short tracks are padded with empty rows
    std::vector<SongInstrument> instruments;    // instruments 1..n
};

// The bytes of a module file for `song`; the names block follows the last instrument.
std::vector<uint8_t> writeModule(const Song& song);

// The song description of a loaded module (the inverse of writeModule, for round trips).
Song songFromModule(const Module& module);

// Writes the module bytes to `path`. Returns true on success.
bool writeModuleFile(const Song& song, const std::string& path);

}  // namespace zirpel
