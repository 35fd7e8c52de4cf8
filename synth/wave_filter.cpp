// The low-pass and high-pass wave sets: a state-variable filter run over each waveform of
// the unfiltered set at 31 settings.
//
// The bytes are fixed by the exact arithmetic: every operation of a step in double
// precision, and each of high, band and low rounded to single precision once, where it is
// assigned. The explicit double temporaries and static_cast<float> keep the compiler from
// keeping anything in wider or narrower form; the build forbids contraction into FMA.
// The default floating-point environment (round to nearest even) is assumed; no value comes
// near the subnormal range, so a host that flushes subnormals to zero gets the same bank.
#include "synth/wave_bank.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZIRPEL_FILTER_SSE2 1
#else
#define ZIRPEL_FILTER_SSE2 0
#endif

namespace zirpel {
namespace {

// Waveforms are filtered one by one, each from a fresh state, so the filter never runs
// across the border of two of them. Offset and length in bytes within a wave set.
struct WaveSpan {
    int32_t offset;  // bytes from the start of the set
    int32_t length;  // samples
};

constexpr int32_t kWaveformCount = 2 * kWaveLengthCount + kSquareCount + 1;  // 45

constexpr WaveSpan waveSpan(int32_t index) {
    if (index < kWaveLengthCount) {
        return {kTriangleGroupOffset + waveOffsetInGroup(index), waveLength(index)};
    }
    if (index < 2 * kWaveLengthCount) {
        const int32_t w = index - kWaveLengthCount;
        return {kSawtoothGroupOffset + waveOffsetInGroup(w), waveLength(w)};
    }
    if (index < 2 * kWaveLengthCount + kSquareCount) {
        const int32_t n = index - 2 * kWaveLengthCount;
        return {kSquareGroupOffset + kSquareBytes * n, kSquareBytes};
    }
    return {kNoiseGroupOffset, kNoiseBytes};
}

static_assert(waveSpan(kWaveformCount - 1).offset + waveSpan(kWaveformCount - 1).length ==
              kWaveSetBytes);

// Same rule as clampToSampleRange, visible to the inner loop so it can be inlined.
inline float clamped(float value) {
    if (value > 127.0f) return 127.0f;
    if (value < -128.0f) return -128.0f;
    return value;
}

// Setting k: p = 8 + 3k, f = p * 1.25 / 100 in double, stored as float.
float filterCoefficient(int32_t setting) {
    const double p = static_cast<double>(8 + 3 * setting);
    const double f = p * 1.25 / 100.0;
    return static_cast<float>(f);
}

// All settings advance together over the same input sample, one lane per setting: their
// dependency chains are independent, so they overlap (or share vector registers) where one
// waveform's chain alone would stall on latency. Lanes are padded to a multiple of four;
// the padding lane runs setting 31, which is never stored.
constexpr int32_t kLanes = 32;
static_assert(kLanes >= kFilteredSettings && kLanes % 4 == 0);

struct FilterLanes {
    alignas(16) float coefficient[kLanes];  // f of each setting
    alignas(16) float band[kLanes];         // band-pass state, sample units
    alignas(16) float low[kLanes];          // low-pass state, sample units
    alignas(16) float high[kLanes];         // last step's high-pass output, sample units
};

// One filter step of every setting for input sample `x`, one lane at a time.
struct ScalarSteps {
    static void step(FilterLanes& lanes, int8_t x) {
        const double input = static_cast<double>(x);
        for (int32_t k = 0; k < kFilteredSettings; ++k) {
            const double f = static_cast<double>(lanes.coefficient[k]);
            const double highExact = input - static_cast<double>(lanes.band[k]) -
                                     static_cast<double>(lanes.low[k]);
            const float high = clamped(static_cast<float>(highExact));
            const double bandExact =
                static_cast<double>(lanes.band[k]) + f * static_cast<double>(high);
            const float band = clamped(static_cast<float>(bandExact));
            const double lowExact = static_cast<double>(lanes.low[k]) + f * static_cast<double>(band);
            const float low = clamped(static_cast<float>(lowExact));
            lanes.high[k] = high;
            lanes.band[k] = band;
            lanes.low[k] = low;
        }
    }
};

#if ZIRPEL_FILTER_SSE2
// The same step, four lanes at a time: the same double operations in the same order (two
// lanes per register), the same rounding to single precision (cvtpd2ps rounds to nearest
// even, like the scalar conversion), and min/max as the clamp, which agrees with the
// compare-and-replace rule for every value that can occur here (the filter never makes a
// NaN).
struct Sse2Steps {
    static __m128d lowHalf(__m128 v) { return _mm_cvtps_pd(v); }
    static __m128d highHalf(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static __m128 toFloats(__m128d lowPair, __m128d highPair) {
        return _mm_movelh_ps(_mm_cvtpd_ps(lowPair), _mm_cvtpd_ps(highPair));
    }
    static __m128 clamp(__m128 v) {
        return _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(127.0f)), _mm_set1_ps(-128.0f));
    }

    static void step(FilterLanes& lanes, int8_t x) {
        const __m128d input = _mm_set1_pd(static_cast<double>(x));
        for (int32_t k = 0; k < kLanes; k += 4) {
            const __m128 f4 = _mm_load_ps(lanes.coefficient + k);
            const __m128 band4 = _mm_load_ps(lanes.band + k);
            const __m128 low4 = _mm_load_ps(lanes.low + k);
            const __m128d fLo = lowHalf(f4), fHi = highHalf(f4);
            const __m128d bandLo = lowHalf(band4), bandHi = highHalf(band4);
            const __m128d lowLo = lowHalf(low4), lowHi = highHalf(low4);

            const __m128 high = clamp(toFloats(_mm_sub_pd(_mm_sub_pd(input, bandLo), lowLo),
                                               _mm_sub_pd(_mm_sub_pd(input, bandHi), lowHi)));
            const __m128 band =
                clamp(toFloats(_mm_add_pd(bandLo, _mm_mul_pd(fLo, lowHalf(high))),
                               _mm_add_pd(bandHi, _mm_mul_pd(fHi, highHalf(high)))));
            const __m128 low =
                clamp(toFloats(_mm_add_pd(lowLo, _mm_mul_pd(fLo, lowHalf(band))),
                               _mm_add_pd(lowHi, _mm_mul_pd(fHi, highHalf(band)))));
            _mm_store_ps(lanes.high + k, high);
            _mm_store_ps(lanes.band + k, band);
            _mm_store_ps(lanes.low + k, low);
        }
    }
};
#endif

// Every value has passed the clamp, so the truncated integer fits a signed byte.
inline int8_t toSample(float value) {
    return static_cast<int8_t>(static_cast<int32_t>(value));
}

template <typename Steps>
void filterAllSettings(const int8_t* unfiltered, int8_t* lowPassOut, int8_t* highPassOut) {
    FilterLanes lanes{};
    for (int32_t k = 0; k < kLanes; ++k) {
        lanes.coefficient[k] = filterCoefficient(k);
    }
    for (int32_t waveform = 0; waveform < kWaveformCount; ++waveform) {
        const WaveSpan span = waveSpan(waveform);
        const int8_t* input = unfiltered + span.offset;
        for (int32_t k = 0; k < kLanes; ++k) {
            lanes.band[k] = 0.0f;
            lanes.low[k] = 0.0f;
        }
        // Warm-up: one silent pass so the output pass starts from the state a looping
        // waveform would be in, not from rest.
        for (int32_t i = 0; i < span.length; ++i) Steps::step(lanes, input[i]);
        for (int32_t i = 0; i < span.length; ++i) {
            Steps::step(lanes, input[i]);
            const int32_t at = span.offset + i;
            for (int32_t k = 0; k < kFilteredSettings; ++k) {
                lowPassOut[k * kWaveSetBytes + at] = toSample(lanes.low[k]);
                highPassOut[k * kWaveSetBytes + at] = toSample(lanes.high[k]);
            }
        }
    }
}

}  // namespace

void clampToSampleRange(float& value) {
    value = clamped(value);
}

void buildFilteredSets(const int8_t* unfiltered, int8_t* lowPassOut, int8_t* highPassOut) {
#if ZIRPEL_FILTER_SSE2
    filterAllSettings<Sse2Steps>(unfiltered, lowPassOut, highPassOut);
#else
    filterAllSettings<ScalarSteps>(unfiltered, lowPassOut, highPassOut);
#endif
}

void buildFilteredSetsScalar(const int8_t* unfiltered, int8_t* lowPassOut, int8_t* highPassOut) {
    filterAllSettings<ScalarSteps>(unfiltered, lowPassOut, highPassOut);
}

}  // namespace zirpel
