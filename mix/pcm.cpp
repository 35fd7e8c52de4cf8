#include "mix/pcm.h"

#include <algorithm>

namespace zirpel {

void convertToPcm(const int32_t* accumulators, int32_t sampleCount, int32_t bitsPerSample,
                  int32_t outputVolume, uint8_t* out) {
    // The device only ever holds a byte's worth of volume; anything else is held to that
    // range so that the products below cannot overflow.
    const int32_t volume = std::clamp(outputVolume, 0, 255);
    if (bitsPerSample == 16) {
        for (int32_t i = 0; i < sampleCount; ++i) {
            // An accumulator beyond -512..512 saturates anyway once it is scaled by 64, so it
            // is limited first: the product then stays in range whatever the amplification.
            const int32_t limited = std::clamp(accumulators[i], -512, 512);
            const int32_t scaled = std::min(limited * 64, 32767);
            const int32_t sample = (scaled * volume) >> 8;
            out[2 * i] = static_cast<uint8_t>(sample & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
        }
    } else {
        for (int32_t i = 0; i < sampleCount; ++i) {
            const int32_t clamped = std::clamp(accumulators[i] >> 2, -128, 127);
            out[i] = static_cast<uint8_t>(((clamped * volume) >> 8) + 128);
        }
    }
}

}  // namespace zirpel
