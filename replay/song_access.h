// Guarded reads of the song records and the engine's shared arithmetic helpers.
//
// The module may come from a hostile file: lists can be empty, track and
// instrument numbers can name entries that do not exist, wave lengths and filter positions
// can leave the ranges the wave bank is laid out for. Every engine operation reads the song
// through these helpers, so a bad number turns into a defined, harmless value instead of
// an access outside the module's arrays. Internal to the replay engine.
#pragma once

#include <cstdint>

#include "module/module.h"
#include "replay/commands.h"
#include "synth/wave_bank.h"

namespace zirpel::replay_detail {

// Fields that accumulate without bound (slides, modulation positions, jump digits) wrap
// around in 32 bits, like the machine arithmetic the engine is defined by.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int32_t clampTo(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Wave lengths 6 and 7 can be stored but the bank holds nothing longer than 128 samples:
// they play as 5 wherever the length sizes a copy or a shift.
inline int32_t usableWaveLength(int32_t waveLength) { return clampTo(waveLength, 0, kLongestWaveLength); }

// A filter position outside 1..63 would address a wave set that does not exist.
inline int32_t usableFilterPosition(int32_t filterPosition) {
    return clampTo(filterPosition, kLowestFilterPosition, kHighestFilterPosition);
}

// A track that does not exist (number beyond the track list, or no rows at all) reads as a
// track of empty rows.
inline const TrackRow& trackRowAt(const Module& module, int32_t track, int32_t row) {
    static const TrackRow emptyRow{};
    if (track < 0 || track >= module.trackCount()) return emptyRow;
    const std::vector<TrackRow>& rows = module.tracks[static_cast<size_t>(track)];
    if (row < 0 || row >= module.trackLength || static_cast<size_t>(row) >= rows.size()) return emptyRow;
    return rows[static_cast<size_t>(row)];
}

// A position outside the list reads as one that plays track 0 everywhere, untransposed.
inline const PositionEntry& positionAt(const Module& module, int32_t position) {
    static const PositionEntry emptyEntry{};
    if (position < 0 || position >= module.positionCount()) return emptyEntry;
    return module.positions[static_cast<size_t>(position)];
}

// The instrument a row number names, or null for 0 and for numbers beyond the instrument
// list (those rows start no instrument).
inline const Instrument* instrumentAt(const Module& module, int32_t number) {
    if (number <= 0 || number > module.instrumentCount()) return nullptr;
    return &module.instruments[static_cast<size_t>(number)];
}

// An instrument number beyond the list counts as no instrument.
inline int32_t usableInstrumentNumber(const Module& module, int32_t number) {
    return instrumentAt(module, number) != nullptr ? number : 0;
}

// Number of steps a sequence can supply (none without a sequence).
inline int32_t usableStepCount(const InstrumentSequence* sequence) {
    return sequence != nullptr ? sequence->length() : 0;
}

}  // namespace zirpel::replay_detail
