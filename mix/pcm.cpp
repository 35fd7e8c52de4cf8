#include "mix/pcm.h"

#include <algorithm>

#include "mix/mix_kernels.h"

namespace zirpel {

void convertToPcm(const int32_t* accumulators, int32_t sampleCount, int32_t bitsPerSample,
                  int32_t outputVolume, uint8_t* out) {
    // The device only ever holds a byte's worth of volume; anything else is held to that
    // range so that the products below cannot overflow.
    const int32_t volume = std::clamp(outputVolume, 0, 255);
    const MixKernels& kernels = mixKernels();
    if (sampleCount <= 0) return;
    if (bitsPerSample == 16) {
        kernels.convert16(accumulators, sampleCount, volume, out);
    } else {
        kernels.convert8(accumulators, sampleCount, volume, out);
    }
}

}  // namespace zirpel
