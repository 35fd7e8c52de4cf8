/*
 * Builds the test songs and instruments that the header declares, by filling Song and
 * SongInstrument fields directly. busySong fixes its instrument list first, then builds tracks
 * that name instruments by 1-based index, then positions that name tracks by index, so the
 * instrument count must be final before any track is made. Each small factory returns one fresh
 * SongInstrument with a single sequence step.
 */
#include "songs.h"

#include <cstddef>
#include <vector>

namespace zirpel::test {
namespace {

// Fills only the note, the fixed flag and the waveform, and zeroes both trailing pairs; with the
// defaults the step just selects a waveform.
SequenceStep step(int32_t waveform, int32_t note = 0, int32_t fixed = 0) { return {note, fixed, waveform, {0, 0}, {0, 0}}; }

}  // namespace

Song busySong(const BusySongShape& shape) {
    Song song;
    if (shape.named) song.title = "busy";
    song.speedMultiplier = shape.multiplier;
    song.trackLength = shape.rows;
    song.restartPosition = shape.restart;
    SongInstrument first;
    first.envelope = {1, 64, 6, 20, 4, 6, 0};
    // The first step plays fixed note 30 on noise (waveform 4) or on a triangle (waveform 1); the
    // second switches to waveform 1 with note 0.
    first.steps = {step(shape.noise ? 4 : 1, 30, 1), step(1, 0)};
    SongInstrument square;
    square.waveLength = 4;
    square.envelope = {2, 64, 8, 40, 20, 10, 10};
    square.squareLower = 8;
    square.squareUpper = 100;
    square.squareSpeed = 1;
    if (shape.vibrato) {
        square.vibratoDepth = 3;
        square.vibratoSpeed = 6;
    }
    square.steps = {{0, 0, 3, {4, 0}, {0x01, 0}}};
    SongInstrument saw;
    saw.waveLength = 2;
    saw.envelope = {1, 60, 4, 50, 30, 8, 0};
    saw.filterLower = 10;
    saw.filterUpper = 50;
    saw.filterSpeed = 3;
    saw.steps = {{0, 0, 2, {4, 0}, {0x10, 0}}};
    song.instruments = {first, square, saw};
    if (shape.triangle) {
        SongInstrument triangle;
        triangle.waveLength = 1;
        triangle.envelope = {1, 64, 4, 60, 200, 10, 50};
        triangle.steps = {step(1, 0)};
        song.instruments.push_back(triangle);
    }
    if (shape.named) {
        // Four names cover the longest list busySong builds (with `triangle`), so the loop never
        // indexes past the array.
        const char* names[] = {"first", "square", "saw", "triangle"};
        for (size_t i = 0; i < song.instruments.size(); ++i) song.instruments[i].name = names[i];
    }
    // Counted after the optional triangle, so with it, track 3 plays instrument 4 instead of
    // instrument 1.
    const int32_t instrumentCount = static_cast<int32_t>(song.instruments.size());
    for (int32_t t = 0; t < 4; ++t) {
        std::vector<TrackRow> track(static_cast<size_t>(shape.rows), TrackRow{0, 0, 0, 0});
        // Only even rows get a note. For example, track 1, row 2 gives note 13 + (10 + 7) % 36 =
        // 30 on instrument 1 % 3 + 1 = 2, so notes stay within 13..48.
        for (int32_t r = 0; r < shape.rows; r += 2)
            track[static_cast<size_t>(r)] = {13 + (r * 5 + t * 7) % 36, t % instrumentCount + 1, 0, 0};
        song.tracks.push_back(track);
    }
    for (int32_t p = 0; p < shape.positions; ++p) {
        // With rotation, position 1 gives voices tracks {1, 2, 3, 0}, all different; without it,
        // voice 3 keeps track 3 and shares it with voice 2 there.
        const int32_t last = shape.rotateLastVoice ? (p + 3) % 4 : 3;
        // The transposes grow with the position: position 2 gets {4, -2, 0, 2}.
        song.positions.push_back({{p % 4, (p + 1) % 4, (p + 2) % 4, last}, {p * 2, -p, 0, p}});
    }
    return song;
}

SongInstrument squareLead(bool modulated, const std::string& name) {
    SongInstrument lead;
    lead.name = name;
    lead.waveLength = 3;
    lead.envelope = {1, 64, 6, 40, 10, 6, 8};
    if (modulated) {
        lead.squareLower = 32;
        lead.squareUpper = 96;
        lead.squareSpeed = 2;
        // Unlike step(), this step fills the trailing pairs, as busySong's modulated square does.
        lead.steps = {SequenceStep{0, 0, 3, {4, 0}, {0x01, 0}}};
    } else {
        lead.steps = {step(3)};
    }
    return lead;
}

SongInstrument bass(int32_t waveform, const std::string& name) {
    SongInstrument bass;
    bass.name = name;
    bass.waveLength = 4;
    bass.envelope = {2, 64, 4, 48, 20, 4, 0};
    bass.steps = {step(waveform)};
    return bass;
}

SongInstrument noiseHat(const std::string& name) {
    SongInstrument hat;
    hat.name = name;
    hat.waveLength = 1;
    hat.envelope = {1, 48, 2, 0, 0, 1, 0};
    hat.steps = {step(4, 40, 1)};
    return hat;
}

}  // namespace zirpel::test
