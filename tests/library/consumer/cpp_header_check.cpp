// Compiled, never run: zirpel.hpp's whole class at the C++ standard the header states.
#include <zirpel/zirpel.hpp>

#include <cstdint>
#include <utility>
#include <vector>

double renderedSeconds(const std::vector<std::uint8_t>& module) {
    zirpel::Player song(module);
    song.setChannels(2);
    std::vector<std::int16_t> frames(2 * 1024);
    while (song.read(frames.data(), 1024) > 0) {
    }
    zirpel::Player moved(std::move(song));
    return moved.time() + moved.duration(0) + static_cast<double>(moved.instrumentNames().size());
}
