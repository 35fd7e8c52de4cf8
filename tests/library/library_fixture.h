// Songs and helpers shared by the library's tests: modules written with our module writer,
// handles that free themselves, and reading a whole stream through the C interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "zirpel/zirpel.h"

namespace zirpel::test {

struct SongDeleter {
    void operator()(zirpel_song* song) const { zirpel_destroy(song); }
};
using SongHandle = std::unique_ptr<zirpel_song, SongDeleter>;

inline SongHandle createSong(const std::vector<uint8_t>& bytes) {
    return SongHandle(zirpel_create(bytes.data(), bytes.size(), nullptr));
}

inline SongHandle createSong(const Song& song) { return createSong(writeModule(song)); }

// Every remaining frame (interleaved samples), read `chunk` frames at a time; stops after
// `maxFrames` frames for endless streams.
inline std::vector<int16_t> readAll(zirpel_song* song, size_t chunk = 1000, size_t maxFrames = 50000000) {
    const size_t channels = static_cast<size_t>(zirpel_get_channels(song));
    std::vector<int16_t> samples;
    std::vector<int16_t> buffer(chunk * channels);
    size_t frames = 0;
    while (frames < maxFrames) {
        const size_t got = zirpel_read_int16(song, buffer.data(), std::min(chunk, maxFrames - frames));
        if (got == 0) break;
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
        frames += got;
    }
    return samples;
}

inline SequenceStep step(int32_t waveform, int32_t note = 0, int32_t fixed = 0) {
    return {note, fixed, waveform, {0, 0}, {0, 0}};
}

// Four voices that sound on most ticks (noise, a modulated square with vibrato, a filtered
// sawtooth, a triangle) over `positionCount` positions of `rows` rows; every position gives
// the voices other tracks and transposes. The noise makes the noise generator's state part
// of the sound, and multiplier 4 at 44,100 Hz leaves trailing zero frames in every block.
inline Song busySong(int32_t positionCount, int32_t rows, int32_t restart, int32_t multiplier = 1,
                     bool withNoise = true) {
    Song song;
    song.title = "busy";
    song.speedMultiplier = multiplier;
    song.trackLength = rows;
    song.restartPosition = restart;
    SongInstrument first;
    first.name = "first";
    first.envelope = {1, 64, 6, 20, 4, 6, 0};
    first.steps = {step(withNoise ? 4 : 1, 30, 1), step(1, 0)};
    SongInstrument square;
    square.name = "square";
    square.waveLength = 4;
    square.envelope = {2, 64, 8, 40, 20, 10, 10};
    square.squareLower = 8;
    square.squareUpper = 100;
    square.squareSpeed = 1;
    square.vibratoDepth = 3;
    square.vibratoSpeed = 6;
    square.steps = {{0, 0, 3, {4, 0}, {0x01, 0}}};
    SongInstrument saw;
    saw.name = "saw";
    saw.waveLength = 2;
    saw.envelope = {1, 60, 4, 50, 30, 8, 0};
    saw.filterLower = 10;
    saw.filterUpper = 50;
    saw.filterSpeed = 3;
    saw.steps = {{0, 0, 2, {4, 0}, {0x10, 0}}};
    SongInstrument triangle;
    triangle.name = "triangle";
    triangle.waveLength = 1;
    triangle.envelope = {1, 64, 4, 60, 200, 10, 50};
    triangle.steps = {step(1, 0)};
    song.instruments = {first, square, saw, triangle};
    for (int32_t t = 0; t < 4; ++t) {
        std::vector<TrackRow> track(static_cast<size_t>(rows), TrackRow{0, 0, 0, 0});
        for (int32_t r = 0; r < rows; r += 2) track[static_cast<size_t>(r)] = {13 + (r * 5 + t * 7) % 36, t + 1, 0, 0};
        song.tracks.push_back(track);
    }
    for (int32_t p = 0; p < positionCount; ++p)
        song.positions.push_back({{p % 4, (p + 1) % 4, (p + 2) % 4, (p + 3) % 4}, {p * 2, -p, 0, p}});
    return song;
}

}  // namespace zirpel::test
