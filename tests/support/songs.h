// Songs and instruments that several test programs play. The busy song keeps voices
// sounding on most ticks with noise, pulse-width and filter modulation, so that the engine
// and every mixer voice do their full work; the band (lead, bass, hat) fills the smaller
// songs of the playback tests. Tests pin exact lengths and streams on these, each on its own
// variant, so every knob below defaults to one of them and changes one thing.
#pragma once

#include <cstdint>
#include <string>

#include "module/module_writer.h"

namespace zirpel::test {

struct BusySongShape {
    int32_t positions = 3;        // entries in the position list
    int32_t rows = 8;             // rows per track
    int32_t restart = 0;          // restart position
    int32_t multiplier = 1;       // speed multiplier (1..4)
    bool vibrato = true;          // the square's vibrato: depth 3, speed 6
    bool noise = true;            // false: the first instrument starts on a triangle, not noise
    bool triangle = false;        // a fourth instrument, a plain triangle
    bool named = false;           // the title "busy" and a name for every instrument
    bool rotateLastVoice = true;  // false: voice 3 plays track 3 at every position
};

// Four tracks with a note on every other row, each track on its own instrument (track t on
// instrument t modulo the instrument count, plus 1); every position hands the voices other
// tracks and transposes. The instruments, in order: noise, a modulated square, a filtered
// sawtooth, and with `triangle` a triangle.
Song busySong(const BusySongShape& shape);

// A square lead (3 of wave length), pulse-width modulated between 32 and 96 when
// `modulated`.
SongInstrument squareLead(bool modulated, const std::string& name = "");
// A bass (4 of wave length) on `waveform`: 1 triangle, 2 sawtooth.
SongInstrument bass(int32_t waveform, const std::string& name = "");
// A short noise hit on a fixed note.
SongInstrument noiseHat(const std::string& name = "");

}  // namespace zirpel::test
