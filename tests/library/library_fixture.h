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
#include "songs.h"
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

// Four voices that sound on most ticks (noise, a modulated square with vibrato, a filtered
// sawtooth, a triangle) over `positionCount` positions of `rows` rows; every position gives
// the voices other tracks and transposes. The noise makes the noise generator's state part
// of the sound, and at multiplier 4 and 44,100 Hz the ticks of a block differ in length.
inline Song busySong(int32_t positionCount, int32_t rows, int32_t restart, int32_t multiplier = 1,
                     bool withNoise = true) {
    BusySongShape shape;
    shape.positions = positionCount;
    shape.rows = rows;
    shape.restart = restart;
    shape.multiplier = multiplier;
    shape.noise = withNoise;
    shape.triangle = true;
    shape.named = true;
    return busySong(shape);
}

}  // namespace zirpel::test
