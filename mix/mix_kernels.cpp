#include "mix/mix_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ZIRPEL_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace zirpel {

namespace {

// Volume-table entry at amplification 1.0: the product truncated toward zero by 64.
inline int32_t scaledSample(int32_t volume, int32_t sample) { return volume * sample / 64; }

// ((65536 - frac) * low + frac * high) >> 16, regrouped as (65536 * low + frac * (high - low))
// >> 16, which is the same in 32-bit two's complement and saves a multiplication.
inline int32_t interpolated(int32_t low, int32_t high, int32_t frac) {
    const uint32_t sum = (static_cast<uint32_t>(low) << 16) +
                         static_cast<uint32_t>(frac) * (static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    return static_cast<int32_t>(sum) >> 16;
}

// ---- Plain ---------------------------------------------------------------------------------

void nearestTablePlain(const int8_t* wave, const int32_t* row, int32_t, int32_t pos, int32_t step, int32_t* out,
                       int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        out[k] += row[wave[pos >> 16]];
        pos += step;
    }
}

void nearestScaledPlain(const int8_t* scaled, const int32_t*, int32_t, int32_t pos, int32_t step, int32_t* out,
                        int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        out[k] += scaled[pos >> 16];
        pos += step;
    }
}

void linearTablePlain(const int8_t* wave, const int32_t* row, int32_t, int32_t pos, int32_t step, int32_t* out,
                      int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = pos >> 16;
        out[k] += interpolated(row[wave[index]], row[wave[index + 1]], pos & 0xFFFF);
        pos += step;
    }
}

void linearScaledPlain(const int8_t* scaled, const int32_t*, int32_t, int32_t pos, int32_t step, int32_t* out,
                       int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = pos >> 16;
        out[k] += interpolated(scaled[index], scaled[index + 1], pos & 0xFFFF);
        pos += step;
    }
}

void scaleWavePlain(const int8_t* wave, int32_t volume, int8_t* scaled) {
    for (int32_t i = 0; i < kWaveBlockBytes; ++i) scaled[i] = static_cast<int8_t>(scaledSample(volume, wave[i]));
    std::memset(scaled + kWaveBlockBytes, 0, kScaledWaveBytes - kWaveBlockBytes);
}

// 16 bits: the accumulator limited to -512..512 (beyond, the result saturates anyway once it
// is scaled by 64), scaled by 64 and held at 32767, then scaled by the volume.
inline int32_t pcm16Sample(int32_t accumulator, int32_t volume) {
    const int32_t limited = std::clamp(accumulator, -512, 512);
    const int32_t scaled = std::min(limited * 64, 32767);
    return (scaled * volume) >> 8;
}

inline uint8_t pcm8Sample(int32_t accumulator, int32_t volume) {
    const int32_t clamped = std::clamp(accumulator >> 2, -128, 127);
    return static_cast<uint8_t>(((clamped * volume) >> 8) + 128);
}

void convert16Plain(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t sample = pcm16Sample(accumulators[i], volume);
        out[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
}

void convert8Plain(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i) out[i] = pcm8Sample(accumulators[i], volume);
}

void spreadPairsPlain(const int32_t* leftPair, const int32_t* rightPair, int32_t keep, int32_t* out, int32_t frames) {
    if (keep == 0) {
        for (int32_t i = 0; i < frames; ++i) {
            out[2 * i] = leftPair[i];
            out[2 * i + 1] = rightPair[i];
        }
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t a = leftPair[i];
        const int64_t b = rightPair[i];
        out[2 * i] = static_cast<int32_t>(std::clamp<int64_t>(a + b * keep / 100, INT32_MIN, INT32_MAX));
        out[2 * i + 1] = static_cast<int32_t>(std::clamp<int64_t>(b + a * keep / 100, INT32_MIN, INT32_MAX));
    }
}

constexpr MixKernels kPlainKernels{MixPath::Plain,     scaleWavePlain,    nearestTablePlain, nearestScaledPlain,
                                   linearTablePlain,   linearScaledPlain, convert16Plain,    convert8Plain,
                                   spreadPairsPlain};

#ifdef ZIRPEL_X86_KERNELS

// ---- SSE2 ----------------------------------------------------------------------------------
// No gather, no byte shuffle and no 32-bit multiply: table values are fetched one by one
// into vectors, the interpolation weights come from two 32 x 32 -> 64-bit multiplies.

// Low 32 bits of the lane-wise product (the same for signed and unsigned lanes).
inline __m128i multiplyLow32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// x / 64 truncated toward zero, on 16-bit lanes: negative values are biased by 63 first.
inline __m128i divideBy64Epi16(__m128i x) {
    return _mm_srai_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16(63))), 6);
}

// (65536 * low + frac * (high - low)) >> 16 on four lanes.
inline __m128i interpolatedSse2(__m128i low, __m128i high, __m128i frac) {
    const __m128i weighted = multiplyLow32(frac, _mm_sub_epi32(high, low));
    return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(low, 16), weighted), 16);
}

inline void addTo(int32_t* out, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out)), value));
}

void nearestTableSse2(const int8_t* wave, const int32_t* row, int32_t volume, int32_t pos, int32_t step, int32_t* out,
                      int32_t count) {
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const int32_t p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
        addTo(out + k, _mm_setr_epi32(row[wave[pos >> 16]], row[wave[p1 >> 16]], row[wave[p2 >> 16]],
                                      row[wave[p3 >> 16]]));
        pos = p3 + step;
    }
    nearestTablePlain(wave, row, volume, pos, step, out + k, count - k);
}

void linearTableSse2(const int8_t* wave, const int32_t* row, int32_t volume, int32_t pos, int32_t step, int32_t* out,
                     int32_t count) {
    const __m128i fracMask = _mm_set1_epi32(0xFFFF);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const int32_t p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
        const int32_t i0 = pos >> 16, i1 = p1 >> 16, i2 = p2 >> 16, i3 = p3 >> 16;
        const __m128i low = _mm_setr_epi32(row[wave[i0]], row[wave[i1]], row[wave[i2]], row[wave[i3]]);
        const __m128i high = _mm_setr_epi32(row[wave[i0 + 1]], row[wave[i1 + 1]], row[wave[i2 + 1]], row[wave[i3 + 1]]);
        const __m128i frac = _mm_and_si128(_mm_setr_epi32(pos, p1, p2, p3), fracMask);
        addTo(out + k, interpolatedSse2(low, high, frac));
        pos = p3 + step;
    }
    linearTablePlain(wave, row, volume, pos, step, out + k, count - k);
}

// Sixteen samples scaled at a time on 16-bit lanes (|volume * sample| <= 8,192).
void scaleWaveSse2(const int8_t* wave, int32_t volume, int8_t* scaled) {
    const __m128i volumes = _mm_set1_epi16(static_cast<int16_t>(volume));
    for (int32_t i = 0; i < kScaledWaveBytes; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wave + i));
        // Each byte doubled into a 16-bit lane, then shifted down: sign extension.
        const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
        const __m128i scaledLo = divideBy64Epi16(_mm_mullo_epi16(lo, volumes));
        const __m128i scaledHi = divideBy64Epi16(_mm_mullo_epi16(hi, volumes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scaled + i), _mm_packs_epi16(scaledLo, scaledHi));
    }
}

// Eight accumulators to eight 16-bit samples. Saturating to 16 bits first keeps the order
// of the values, so limiting to -512..512 afterwards gives the plain result; six
// saturating doublings are the scale by 64 held at 32767 (only 512 reaches it).
inline __m128i pcm16Sse2(__m128i a, __m128i b, __m128i volumes) {
    __m128i x = _mm_packs_epi32(a, b);
    x = _mm_max_epi16(_mm_min_epi16(x, _mm_set1_epi16(512)), _mm_set1_epi16(-512));
    for (int i = 0; i < 6; ++i) x = _mm_adds_epi16(x, x);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, zero), volumes), 8);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, zero), volumes), 8);
    return _mm_packs_epi32(lo, hi);
}

void convert16Sse2(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out) {
    const __m128i volumes = _mm_set1_epi32(volume);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulators + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulators + i + 4));
        // x86 is little-endian: the 16-bit lanes are stored as the files want them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pcm16Sse2(a, b, volumes));
    }
    convert16Plain(accumulators + i, count - i, volume, out + 2 * i);
}

// Eight accumulators to eight 16-bit values v + 128 (0..255).
inline __m128i pcm8Sse2(__m128i a, __m128i b, __m128i volumes) {
    __m128i x = _mm_packs_epi32(_mm_srai_epi32(a, 2), _mm_srai_epi32(b, 2));
    x = _mm_max_epi16(_mm_min_epi16(x, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, zero), volumes), 8);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, zero), volumes), 8);
    return _mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(128));
}

void convert8Sse2(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out) {
    const __m128i volumes = _mm_set1_epi32(volume);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(accumulators + i);
        const __m128i first = pcm8Sse2(_mm_loadu_si128(in), _mm_loadu_si128(in + 1), volumes);
        const __m128i second = pcm8Sse2(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3), volumes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(first, second));
    }
    convert8Plain(accumulators + i, count - i, volume, out + i);
}

// The other pair's share, trunc(x * keep / 100), in doubles: x * keep is exact (below 2^38),
// and the quotient's rounding error (below 2^-21) is far smaller than the 1/100 by which a
// quotient that is not whole stays away from the next whole number, so truncating the
// rounded quotient gives the integer division's result.
inline __m128d shareOfPair(__m128d x, __m128d keep) {
    return _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(x, keep), _mm_set1_pd(100.0))));
}

// own + share, held inside int32 (both are exact in doubles), as two int32 lanes.
inline __m128i saturatedSum(__m128d own, __m128d share) {
    const __m128d sum = _mm_add_pd(own, share);
    return _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(sum, _mm_set1_pd(INT32_MAX)), _mm_set1_pd(INT32_MIN)));
}

void spreadPairsSse2(const int32_t* leftPair, const int32_t* rightPair, int32_t keep, int32_t* out, int32_t frames) {
    int32_t i = 0;
    if (keep == 0) {
        for (; i + 4 <= frames; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leftPair + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rightPair + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi32(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 4), _mm_unpackhi_epi32(a, b));
        }
    } else {
        const __m128d keeps = _mm_set1_pd(keep);
        for (; i + 2 <= frames; i += 2) {
            const __m128d a = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(leftPair + i)));
            const __m128d b = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rightPair + i)));
            const __m128i left = saturatedSum(a, shareOfPair(b, keeps));
            const __m128i right = saturatedSum(b, shareOfPair(a, keeps));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi32(left, right));
        }
    }
    spreadPairsPlain(leftPair + i, rightPair + i, keep, out + 2 * i, frames - i);
}

// Without a byte shuffle a voice's samples are fetched one at a time, as in the plain code.
constexpr MixKernels kSse2Kernels{MixPath::Sse2,    scaleWaveSse2,     nearestTableSse2, nearestScaledPlain,
                                  linearTableSse2,  linearScaledPlain, convert16Sse2,    convert8Sse2,
                                  spreadPairsSse2};

// ---- AVX2 ----------------------------------------------------------------------------------
// Eight samples at a time. While a voice moves less than two bytes per sample (every period
// at 22,050 Hz and above), its next eight samples and their neighbours lie within sixteen
// bytes of the wave: one load and a byte shuffle fetch them. Faster voices (low output
// rates) gather the four bytes at each position instead. Table values are gathered,
// interpolation weights are 32-bit lanes.

#define ZIRPEL_AVX2 __attribute__((target("avx2")))

// The largest steps for which positions p .. p + 7 * step lie within the sixteen bytes from
// p's byte: (65535 + 7 * step) >> 16 <= 15, and <= 14 when the neighbour is needed too.
constexpr int32_t kShuffleStepNearest = (16 * 65536 - 65536) / 7;
constexpr int32_t kShuffleStepLinear = (15 * 65536 - 65536) / 7;

// k * step for the lanes k = 0..7.
ZIRPEL_AVX2 inline __m256i laneSteps(int32_t step) {
    return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
}

// The sixteen wave bytes from pos's byte in both halves, and for each lane the shuffle
// control that moves its byte (offset by `neighbour`) to the lane's top byte.
struct ShuffleWindow {
    __m256i bytes;
    __m256i control;
};

ZIRPEL_AVX2 inline ShuffleWindow shuffleWindow(const int8_t* wave, int32_t pos, __m256i steps) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wave + (pos >> 16)));
    const __m256i offsets = _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(pos & 0xFFFF), steps), 16);
    // Control bytes with the top bit set give 0: the three low bytes of every lane.
    const __m256i control = _mm256_or_si256(_mm256_slli_epi32(offsets, 24), _mm256_set1_epi32(0x00808080));
    return {_mm256_broadcastsi128_si256(bytes), control};
}

ZIRPEL_AVX2 inline __m256i shuffledSample(const ShuffleWindow& window, int32_t neighbour) {
    const __m256i control = _mm256_add_epi32(window.control, _mm256_set1_epi32(neighbour << 24));
    return _mm256_srai_epi32(_mm256_shuffle_epi8(window.bytes, control), 24);
}

// The four bytes from each lane's byte index: the sample in the lowest byte, its
// neighbour in the next.
ZIRPEL_AVX2 inline __m256i gatheredBytes(const int8_t* wave, __m256i positions) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(wave), _mm256_srli_epi32(positions, 16), 1);
}

ZIRPEL_AVX2 inline __m256i sampleOf(__m256i bytes) { return _mm256_srai_epi32(_mm256_slli_epi32(bytes, 24), 24); }
ZIRPEL_AVX2 inline __m256i neighbourOf(__m256i bytes) { return _mm256_srai_epi32(_mm256_slli_epi32(bytes, 16), 24); }

ZIRPEL_AVX2 inline void addTo8(int32_t* out, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)), value));
}

ZIRPEL_AVX2 inline __m256i interpolatedAvx2(__m256i low, __m256i high, __m256i positions) {
    const __m256i frac = _mm256_and_si256(positions, _mm256_set1_epi32(0xFFFF));
    const __m256i weighted = _mm256_mullo_epi32(frac, _mm256_sub_epi32(high, low));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(low, 16), weighted), 16);
}

// The volume-table value of eight samples: looked up, or computed at amplification 1.0.
struct TableValues {
    const int32_t* row;
    ZIRPEL_AVX2 __m256i operator()(__m256i samples) const { return _mm256_i32gather_epi32(row, samples, 4); }
};
// A scaled wave holds the values themselves.
struct ScaledValues {
    ZIRPEL_AVX2 __m256i operator()(__m256i samples) const { return samples; }
};

template <typename Values>
ZIRPEL_AVX2 inline int32_t nearestAvx2(const int8_t* wave, Values values, int32_t& pos, int32_t step, int32_t* out,
                                       int32_t count) {
    const __m256i steps = laneSteps(step);
    int32_t k = 0;
    if (step <= kShuffleStepNearest) {
        for (; k + 8 <= count; k += 8) {
            addTo8(out + k, values(shuffledSample(shuffleWindow(wave, pos, steps), 0)));
            pos += 8 * step;
        }
    } else {
        for (; k + 8 <= count; k += 8) {
            const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(pos), steps);
            addTo8(out + k, values(sampleOf(gatheredBytes(wave, positions))));
            pos += 8 * step;
        }
    }
    return k;
}

template <typename Values>
ZIRPEL_AVX2 inline int32_t linearAvx2(const int8_t* wave, Values values, int32_t& pos, int32_t step, int32_t* out,
                                      int32_t count) {
    const __m256i steps = laneSteps(step);
    int32_t k = 0;
    if (step <= kShuffleStepLinear) {
        for (; k + 8 <= count; k += 8) {
            const ShuffleWindow window = shuffleWindow(wave, pos, steps);
            const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(pos), steps);
            addTo8(out + k, interpolatedAvx2(values(shuffledSample(window, 0)), values(shuffledSample(window, 1)),
                                             positions));
            pos += 8 * step;
        }
    } else {
        for (; k + 8 <= count; k += 8) {
            const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(pos), steps);
            const __m256i bytes = gatheredBytes(wave, positions);
            addTo8(out + k, interpolatedAvx2(values(sampleOf(bytes)), values(neighbourOf(bytes)), positions));
            pos += 8 * step;
        }
    }
    return k;
}

ZIRPEL_AVX2 void nearestTableAvx2(const int8_t* wave, const int32_t* row, int32_t volume, int32_t pos, int32_t step,
                                  int32_t* out, int32_t count) {
    const int32_t done = nearestAvx2(wave, TableValues{row}, pos, step, out, count);
    nearestTablePlain(wave, row, volume, pos, step, out + done, count - done);
}

ZIRPEL_AVX2 void nearestScaledAvx2(const int8_t* scaled, const int32_t* row, int32_t volume, int32_t pos,
                                   int32_t step, int32_t* out, int32_t count) {
    const int32_t done = nearestAvx2(scaled, ScaledValues{}, pos, step, out, count);
    nearestScaledPlain(scaled, row, volume, pos, step, out + done, count - done);
}

ZIRPEL_AVX2 void linearTableAvx2(const int8_t* wave, const int32_t* row, int32_t volume, int32_t pos, int32_t step,
                                 int32_t* out, int32_t count) {
    const int32_t done = linearAvx2(wave, TableValues{row}, pos, step, out, count);
    linearTablePlain(wave, row, volume, pos, step, out + done, count - done);
}

ZIRPEL_AVX2 void linearScaledAvx2(const int8_t* scaled, const int32_t* row, int32_t volume, int32_t pos,
                                  int32_t step, int32_t* out, int32_t count) {
    const int32_t done = linearAvx2(scaled, ScaledValues{}, pos, step, out, count);
    linearScaledPlain(scaled, row, volume, pos, step, out + done, count - done);
}

// Thirty-two samples scaled at a time on 16-bit lanes.
ZIRPEL_AVX2 inline __m256i divideBy64Epi16Avx2(__m256i x) {
    return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), _mm256_set1_epi16(63))),
                             6);
}

ZIRPEL_AVX2 void scaleWaveAvx2(const int8_t* wave, int32_t volume, int8_t* scaled) {
    static_assert(kScaledWaveBytes % 32 == 0, "the scaled wave is written 32 bytes at a time");
    const __m256i volumes = _mm256_set1_epi16(static_cast<int16_t>(volume));
    for (int32_t i = 0; i < kScaledWaveBytes; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wave + i));
        const __m256i lo = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(bytes));
        const __m256i hi = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(bytes, 1));
        const __m256i packed = _mm256_packs_epi16(divideBy64Epi16Avx2(_mm256_mullo_epi16(lo, volumes)),
                                                  divideBy64Epi16Avx2(_mm256_mullo_epi16(hi, volumes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scaled + i),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// Sixteen accumulators to sixteen 16-bit samples, on 32-bit lanes as the plain code does.
ZIRPEL_AVX2 inline __m256i pcm16Lanes(__m256i x, __m256i volumes) {
    x = _mm256_max_epi32(_mm256_min_epi32(x, _mm256_set1_epi32(512)), _mm256_set1_epi32(-512));
    x = _mm256_min_epi32(_mm256_slli_epi32(x, 6), _mm256_set1_epi32(32767));
    return _mm256_srai_epi32(_mm256_mullo_epi32(x, volumes), 8);
}

ZIRPEL_AVX2 void convert16Avx2(const int32_t* accumulators, int32_t count, int32_t volume, uint8_t* out) {
    const __m256i volumes = _mm256_set1_epi32(volume);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m256i*>(accumulators + i);
        const __m256i a = pcm16Lanes(_mm256_loadu_si256(in), volumes);
        const __m256i b = pcm16Lanes(_mm256_loadu_si256(in + 1), volumes);
        // The pack works per 128-bit half; the permutation puts the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), packed);
    }
    convert16Plain(accumulators + i, count - i, volume, out + 2 * i);
}

constexpr MixKernels kAvx2Kernels{MixPath::Avx2,    scaleWaveAvx2,    nearestTableAvx2, nearestScaledAvx2,
                                  linearTableAvx2,  linearScaledAvx2, convert16Avx2,    convert8Sse2,
                                  spreadPairsSse2};

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#endif  // ZIRPEL_X86_KERNELS

const MixKernels* kernelsFor(MixPath path) {
    switch (path) {
#ifdef ZIRPEL_X86_KERNELS
        case MixPath::Avx2: return processorHasAvx2() ? &kAvx2Kernels : nullptr;
        case MixPath::Sse2: return &kSse2Kernels;
#else
        case MixPath::Avx2:
        case MixPath::Sse2: return nullptr;
#endif
        case MixPath::Plain: return &kPlainKernels;
    }
    return nullptr;
}

std::atomic<const MixKernels*> activeKernels{nullptr};

}  // namespace

MixPath bestMixPath() {
    for (MixPath path : {MixPath::Avx2, MixPath::Sse2})
        if (kernelsFor(path) != nullptr) return path;
    return MixPath::Plain;
}

const MixKernels& mixKernels() {
    const MixKernels* kernels = activeKernels.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        // Every thread that gets here stores the same table.
        kernels = kernelsFor(bestMixPath());
        activeKernels.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

bool mixPathAvailable(MixPath path) { return kernelsFor(path) != nullptr; }

bool forceMixPath(MixPath path) {
    const MixKernels* kernels = kernelsFor(path);
    if (kernels == nullptr) return false;
    activeKernels.store(kernels, std::memory_order_release);
    return true;
}

const char* mixPathName(MixPath path) {
    switch (path) {
        case MixPath::Avx2: return "avx2";
        case MixPath::Sse2: return "sse2";
        case MixPath::Plain: return "plain";
    }
    return "plain";
}

}  // namespace zirpel
