// Compiled, never run: zirpel.hpp's whole class at the C++ standard the header states.
#include <zirpel/zirpel.hpp>

#include <cstdint>
#include <utility>
#include <vector>

// The song is built, configured, read to its end, then moved before the queries, so they run on
// the moved-to object.
double renderedSeconds(const std::vector<std::uint8_t>& module) {
    try {
        zirpel::Song song(module);
        song.setChannels(2);
        song.setSampleRateHz(48000);
        song.setStereoSeparationPercent(50);
        std::vector<std::int16_t> frames(2 * 1024);
        // Each read asks for 1024 frames; with two channels that fills the 2 × 1024 samples.
        while (song.read(frames.data(), 1024) > 0) {
        }
        zirpel::Song moved(std::move(song));
        return moved.timeSeconds() + moved.durationSeconds(0) + moved.seekSeconds(1.0) +
               static_cast<double>(moved.instrumentNames().size());
    } catch (const zirpel::Error& error) {
        // A module too short to load gives -2, and any other refusal gives -1.
        return error.code() == ZIRPEL_ERROR_TOO_SHORT ? -2.0 : -1.0;
    }
}
