// Conversion of the mixer's accumulators to the PCM that the device plays and files store.
//
// One function serves the wave-out device and every file or stream output, so that a
// render is exactly what the device would have been handed.
#pragma once

#include <cstdint>

namespace zirpel {

// Converts `sampleCount` accumulators to PCM in `out`:
//  16 bits: v = acc * 64 clamped to -32768..32767, stored (v * outputVolume) >> 8 as a
//           signed 16-bit little-endian value (2 bytes per sample);
//   8 bits: v = acc >> 2 clamped to -128..127, v = (v * outputVolume) >> 8, stored v + 128.
// outputVolume is 0..255.
void convertToPcm(const int32_t* accumulators, int32_t sampleCount, int32_t bitsPerSample,
                  int32_t outputVolume, uint8_t* out);

}  // namespace zirpel
