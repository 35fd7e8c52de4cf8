// PCM conversion: the accumulators become the device's 16-bit or 8-bit samples.
#include <gtest/gtest.h>

#include <vector>

#include "mix/pcm.h"

namespace zirpel {
namespace {

// The sample field holds the signed 16-bit value rebuilt from the two output bytes, or the single
// unsigned byte for 8-bit output.
struct PcmCase {
    int32_t bits, volume, accumulator, sample;  // sample: signed 16-bit value, or the unsigned byte
};

TEST(PcmTest, ConvertsLikeTheDevice) {
    // The table expects accumulator * volume / 4 rounded down: 508*255/4 = 32385, and -1*255/4
    // gives -64. Results clamp to -32640..32639. An 8-bit output is that value shifted right by 8
    // plus 128: -3 gives -192, then -1, then 127; -512 at volume 100 gives -12800, then -50, then
    // 78.
    const PcmCase cases[] = {
        {16, 255, 508, 32385}, {16, 255, -512, -32640}, {16, 255, 1, 63},     {16, 255, -1, -64},
        {16, 255, 600, 32639}, {16, 255, -600, -32640}, {16, 255, 0, 0},      {16, 128, -1, -32},
        {16, 255, 40000000, 32639},                    // saturates instead of overflowing acc * 64
        {8, 255, 0, 128},      {8, 255, -512, 0},       {8, 255, 508, 254},   {8, 255, -3, 127},
        {8, 255, 3, 128},      {8, 255, 1000, 254},     {8, 255, -1000, 0},   {8, 100, -512, 78},
        {16, 0, 508, 0},       {16, 0, -512, 0},        {8, 0, 508, 128},     {8, 0, -512, 128},
    };
    for (const PcmCase& c : cases) {
        // Both bytes start as 0xEE, so an 8-bit conversion that writes a second byte shows up in
        // out[1].
        uint8_t out[2] = {0xEE, 0xEE};
        convertToPcm(&c.accumulator, 1, c.bits, c.volume, out);
        if (c.bits == 16) {
            // The low byte comes first; the cast to int16_t restores the sign of the value.
            EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), c.sample)
                << c.accumulator << " at volume " << c.volume;
        } else {
            EXPECT_EQ(out[0], c.sample) << c.accumulator << " at volume " << c.volume;
            EXPECT_EQ(out[1], 0xEE) << "8-bit conversion wrote past its sample";
        }
    }
}

TEST(PcmTest, SixteenBitSamplesAreLittleEndian) {
    const std::vector<int32_t> accumulators = {-1, 2, -512};
    std::vector<uint8_t> out(6);
    // Three samples at 16 bits fill exactly six bytes.
    convertToPcm(accumulators.data(), 3, 16, 255, out.data());
    // -64 = 0xFFC0, 127 = 0x007F, -32640 = 0x8080
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC0, 0xFF, 0x7F, 0x00, 0x80, 0x80}));
}

}  // namespace
}  // namespace zirpel
