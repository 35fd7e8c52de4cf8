#include "output/pcm.h"

#include <algorithm>

namespace zirpel {

void convertToPcm(const int32_t* accumulators, int32_t sampleCount, int32_t bitsPerSample,
                  int32_t outputVolume, uint8_t* out) {
    // The device only ever holds a byte's worth of volume; anything else is held to that
    // range so that the product below cannot overflow.
    const int32_t volume = std::clamp(outputVolume, 0, 255);
    if (bitsPerSample == 16) {
        for (int32_t i = 0; i < sampleCount; ++i) {
            // In 64 bits: a raised amplification can take acc * 64 past the int32 range, and
            // it must saturate like any other loud sample.
            const int64_t scaled = std::clamp<int64_t>(static_cast<int64_t>(accumulators[i]) * 64, -32768, 32767);
            const int32_t sample = (static_cast<int32_t>(scaled) * volume) >> 8;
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
