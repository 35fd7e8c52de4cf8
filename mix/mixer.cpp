#include "mix/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "mix/mix_kernels.h"
#include "replay/engine.h"
#include "replay/replayer.h"

namespace zirpel {

namespace {

// Read positions are 16.16 fixed point over the 640-byte loop.
constexpr int32_t kLoopEnd = kWaveBufferBytes << 16;
// Amiga clock: a voice plays 3579545.25 / period bytes per second.
constexpr double kPaulaClock = 3579545.25;
constexpr int32_t kFullVolume = kVolumeRows - 1;
constexpr int32_t kZeroColumn = kVolumeColumns / 2;

// The volume table at amplification 1.0, built once per process (at run time, so that it
// costs the program and the web module no bytes). Every product of a volume and a sample is
// exact there, so integer arithmetic gives what the general loop in setFloatParam gives.
using VolumeRows = int32_t[kVolumeRows][kVolumeColumns];

const VolumeRows& unitVolumeTable() {
    static VolumeRows table;
    static const bool built = [] {
        for (int32_t volume = 0; volume < kVolumeRows; ++volume)
            for (int32_t column = 0; column < kVolumeColumns; ++column)
                table[volume][column] = volume * (column - kZeroColumn) / 64;
        return true;
    }();
    (void)built;
    return table;
}

// Interpolation and the one-sample play of position 640 read the guard byte through the
// buffer's pointer, so the guard must follow the buffer directly.
static_assert(offsetof(VoiceState, waveBufferGuard) == offsetof(VoiceState, waveBuffer) + kWaveBufferBytes,
              "the guard byte must directly follow the wave buffer");
// The vector kernels read a little past the guard (see mix/mix_kernels.h).
static_assert(offsetof(VoiceState, waveBuffer) + kWaveReadBytes <= sizeof(VoiceState),
              "the voice record must extend past the wave block as far as the kernels read");

// Double to int32, truncating toward zero. Only an absurd amplification leaves the int32
// range (or gives NaN); those saturate instead of being undefined.
int32_t truncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Advance of the 16.16 read position per output sample. The quotient is stored in single
// precision before it is scaled; that rounding is part of the sound. A step above one loop
// (only for a period near 0 at a very low rate) is held at one loop, so that a single
// wrap per sample still suffices.
int32_t stepFor(int32_t period, int32_t sampleRate) {
    const float rate = static_cast<float>(kPaulaClock / static_cast<double>(period));
    const int32_t step = truncateToInt32(static_cast<double>(rate) * 65536.0 / static_cast<double>(sampleRate));
    return std::min(step, kLoopEnd);
}

// Samples from `pos` (at most kLoopEnd) until a position passes the loop's last byte; the
// first of them may be exactly kLoopEnd (the guard byte), which gives a run of 1.
int32_t runLength(int32_t pos, int32_t step, int32_t remaining) {
    if (step <= 0) return remaining;
    const int32_t run = (kLoopEnd - 1 - pos) / step + 1;
    return std::min(run, remaining);
}

// The voice's samples from `position` on, run by run: the wrap test is made once per run,
// the run itself is the kernel's.
void mixNearest(RunKernel kernel, const int8_t* wave, const int32_t* row, int32_t volume, int32_t step,
                int32_t& position, int32_t* out, int32_t count) {
    int32_t pos = position;
    int32_t done = 0;
    while (done < count) {
        if (pos > kLoopEnd) pos -= kLoopEnd;
        const int32_t run = runLength(pos, step, count - done);
        kernel(wave, row, volume, pos, step, out + done, run);
        pos += run * step;
        done += run;
    }
    position = pos;
}

// Where a read position stands after `count` samples (count > 0) at `step`, by the rule the
// two mixing loops follow sample by sample: before each sample a position above the loop's
// end drops by one loop, after it the position moves on by step. From the second sample on,
// the position read is therefore always the representative in (0, kLoopEnd] of
// first + j * step, so the last one follows from a single remainder.
int32_t advancedPosition(int32_t pos, int32_t step, int32_t count) {
    if (pos > kLoopEnd) pos -= kLoopEnd;
    int64_t last = int64_t{pos} + int64_t{step} * (count - 1);
    // Beyond the loop only when some sample wrapped, which needs count > 1 and step > 0.
    if (last > kLoopEnd) last = (last - 1) % kLoopEnd + 1;
    return static_cast<int32_t>(last + step);
}

// Positions only ever come from the mixing loops; one that was set from outside the loop's
// range is folded into it rather than read past the buffer.
int32_t foldedPosition(int32_t position) {
    if (position < 0 || position > 2 * kLoopEnd)
        return static_cast<int32_t>(static_cast<uint32_t>(position) % static_cast<uint32_t>(kLoopEnd));
    return position;
}

// `guardValue` is what the guard byte adds (its table value, or its scaled value).
void mixLinear(RunKernel kernel, const int8_t* wave, const int32_t* row, int32_t volume, int32_t guardValue,
               int32_t step, int32_t& position, int32_t* out, int32_t count) {
    int32_t pos = position;
    int32_t done = 0;
    while (done < count) {
        if (pos > kLoopEnd) pos -= kLoopEnd;
        if (pos == kLoopEnd) {
            // The guard byte with fraction 0: its neighbour would lie past the block and has
            // no weight anyway.
            out[done++] += guardValue;
            pos += step;
            continue;
        }
        const int32_t run = runLength(pos, step, count - done);
        kernel(wave, row, volume, pos, step, out + done, run);
        pos += run * step;
        done += run;
    }
    position = pos;
}

}  // namespace

int32_t mixedVolumeOf(const VoiceState& voice) {
    if (voice.mixVolume <= 0 || voice.mixPeriod <= 0) return 0;
    return std::min(voice.mixVolume, kFullVolume);
}

Mixer::~Mixer() {
    delete[] mixBuffer;
    mixBuffer = nullptr;
    delete[] pairBuffer_;
    pairBuffer_ = nullptr;
}

int Mixer::configure(int32_t newSampleRate, int32_t newBitsPerSample, int32_t newTicksPerBuffer,
                     float newAmplification, int32_t newTicksPerSecond) {
    sampleRate = newSampleRate;
    bitsPerSample = newBitsPerSample;
    ticksPerBuffer = newTicksPerBuffer;
    ticksPerSecond = newTicksPerSecond;
    interpolate = 0;
    const int64_t length = newSampleRate > 0 && newTicksPerBuffer > 0 && newTicksPerSecond > 0
                               ? static_cast<int64_t>(newSampleRate) * newTicksPerBuffer / newTicksPerSecond
                               : 0;
    const bool sameShape = mixBuffer != nullptr && length == mixBufferLength_ && channelCount == mixChannels_;
    if (sameShape) {
        // A restart in the same format keeps its buffers: renderBuffer clears them anyway.
        filledSamples_ = 0;
        bufferOffset_ = 0;
        return setFloatParam(kAmplificationParam, newAmplification);
    }
    shutdown();
    if (channelCount != 1 && channelCount != 2) return 0;
    if (length <= 0 || length > std::numeric_limits<int32_t>::max() / 2) return 0;
    const size_t entries = static_cast<size_t>(length) * static_cast<size_t>(channelCount);
    mixBuffer = new (std::nothrow) int32_t[entries]();
    if (mixBuffer == nullptr) return 0;
    if (channelCount == 2) {
        pairBuffer_ = new (std::nothrow) int32_t[entries]();
        if (pairBuffer_ == nullptr) {
            shutdown();
            return 0;
        }
    }
    mixBufferLength_ = static_cast<int32_t>(length);
    mixChannels_ = channelCount;
    return setFloatParam(kAmplificationParam, newAmplification);
}

int Mixer::shutdown() {
    delete[] mixBuffer;
    mixBuffer = nullptr;
    delete[] pairBuffer_;
    pairBuffer_ = nullptr;
    mixBufferLength_ = 0;
    mixChannels_ = 0;
    filledSamples_ = 0;
    bufferOffset_ = 0;
    return 1;
}

int Mixer::setFloatParam(int32_t id, float value) {
    if (id != kAmplificationParam) return 0;
    // The table depends on the amplification alone: a mixer configured again (a renderer
    // started anew, a library stream restarted) keeps it.
    if (volumeTableBuilt_ && value == volumeTableAmplification_) {
        amplification = value;
        return 1;
    }
    if (value == 1.0f) {
        // The usual amplification is copied: a library stream configures its mixer again at
        // every restart.
        std::memcpy(volumeTable, unitVolumeTable(), sizeof volumeTable);
    } else {
        for (int32_t volume = 0; volume < kVolumeRows; ++volume) {
            for (int32_t column = 0; column < kVolumeColumns; ++column) {
                const int32_t sample = column - kZeroColumn;
                const int32_t scaled =
                    truncateToInt32(static_cast<double>(volume * sample) * static_cast<double>(value));
                volumeTable[volume][column] = scaled / 64;
            }
        }
    }
    amplification = value;
    volumeTableAmplification_ = value;
    volumeTableBuilt_ = true;
    return 1;
}

int Mixer::setIntParam(int32_t id, int32_t value) {
    if (id == kStereoSeparationParam) {
        if (value < 0 || value > 100) return 0;
        stereoSeparation = value;
        return 1;
    }
    if (id != kInterpolationParam) return 0;
    interpolate = value;
    return 1;
}

int Mixer::getFloatParam(int32_t id, float* out) const {
    if (id != kAmplificationParam || out == nullptr) return 0;
    *out = amplification;
    return 1;
}

int Mixer::getIntParam(int32_t id, int32_t* out) const {
    if (out == nullptr) return 0;
    if (id == kStereoSeparationParam) {
        *out = stereoSeparation;
        return 1;
    }
    if (id != kInterpolationParam) return 0;
    *out = interpolate;
    return 1;
}

void Mixer::mixVoices(int32_t sampleCount, int32_t** cursor) {
    int32_t* out = *cursor;
    if (replayer != nullptr && sampleCount > 0 && sampleRate > 0) {
        // In stereo the right-hand pair has its own half of the pair buffer; in mono both
        // pairs share the accumulators.
        int32_t* rightPair = mixChannels_ == 2 ? out + mixBufferLength_ : out;
        const MixKernels& kernels = mixKernels();
        // At amplification 1.0 every entry is the product truncated by 64, which fits a
        // byte: the wave is scaled once and the kernels fetch the values directly.
        const bool scaledWaves = amplification == 1.0f;
        for (int32_t i = 0; i < kVoiceCount; ++i) {
            const VoiceState& voice = replayer->voices[i];
            if (voice.mixVolume <= 0 || voice.mixPeriod <= 0) continue;
            const int32_t* row = &volumeTable[std::min(voice.mixVolume, kFullVolume)][kZeroColumn];
            const int32_t step = stepFor(voice.mixPeriod, sampleRate);
            int32_t position = foldedPosition(samplePositions[i]);
            int32_t* target = (i == 1 || i == 2) ? rightPair : out;
            const int32_t volume = std::min(voice.mixVolume, kFullVolume);
            const int8_t* wave = voice.waveBuffer;
            RunKernel nearest = kernels.nearestTable;
            RunKernel linear = kernels.linearTable;
            if (scaledWaves) {
                wave = scaledWave(i, voice.waveBuffer, volume);
                nearest = kernels.nearestScaled;
                linear = kernels.linearScaled;
            }
            if (interpolate != 0) {
                const int32_t guardValue = scaledWaves ? wave[kWaveBufferBytes] : row[wave[kWaveBufferBytes]];
                mixLinear(linear, wave, row, volume, guardValue, step, position, target, sampleCount);
            } else {
                mixNearest(nearest, wave, row, volume, step, position, target, sampleCount);
            }
            samplePositions[i] = position;
        }
    }
    *cursor = out + std::max<int32_t>(sampleCount, 0);
}

BufferLayout Mixer::bufferLayout(int32_t speedMultiplier) const {
    return BufferLayout{mixBufferLength_, std::max(speedMultiplier, 1) * std::max(ticksPerBuffer, 1)};
}

const int8_t* Mixer::scaledWave(int32_t index, const int8_t* wave, int32_t volume) {
    ScaledWave& cache = scaledWaves_[index];
    if (cache.volume != volume || std::memcmp(cache.source, wave, kWaveBlockBytes) != 0) {
        std::memcpy(cache.source, wave, kWaveBlockBytes);
        cache.volume = volume;
        mixKernels().scaleWave(wave, volume, cache.scaled);
    }
    return cache.scaled;
}

void Mixer::skipVoices(int32_t sampleCount) {
    if (replayer == nullptr || sampleCount <= 0 || sampleRate <= 0) return;
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        const VoiceState& voice = replayer->voices[i];
        if (voice.mixVolume <= 0 || voice.mixPeriod <= 0) continue;
        const int32_t step = stepFor(voice.mixPeriod, sampleRate);
        samplePositions[i] = advancedPosition(foldedPosition(samplePositions[i]), step, sampleCount);
    }
}

int64_t Mixer::skipTicks(int64_t ticks) {
    if (replayer == nullptr) return 0;
    const BufferLayout layout = bufferLayout(replayer->module.speedMultiplier);
    for (int64_t tick = 0; tick < ticks; ++tick) {
        if (tickGate != nullptr && !tickGate->allowTick(*replayer)) return tick;
        // Nothing is mixed: the wave buffers are refilled by the first tick that is.
        playTickUnheard(*replayer);
        skipVoices(layout.tickFrames(static_cast<int32_t>(tick % layout.ticks)));
    }
    return std::max<int64_t>(ticks, 0);
}

void Mixer::renderBuffer() {
    filledSamples_ = 0;
    bufferOffset_ = 0;
    const int32_t offset = std::clamp(pendingBufferOffset, 0, mixBufferLength_);
    pendingBufferOffset = 0;
    if (mixBuffer == nullptr) return;
    const bool stereo = mixChannels_ == 2;
    std::memset(mixBuffer, 0, sizeof(int32_t) * static_cast<size_t>(mixBufferLength_) * mixChannels_);
    if (stereo) std::memset(pairBuffer_, 0, sizeof(int32_t) * 2 * static_cast<size_t>(mixBufferLength_));
    if (replayer == nullptr) return;
    // The loader gives 1..4; a record set up by hand with 0 still renders at one tick per 1/50 s.
    const BufferLayout layout = bufferLayout(replayer->module.speedMultiplier);
    int32_t* cursor = stereo ? pairBuffer_ : mixBuffer;
    int32_t filled = mixBufferLength_;
    for (int32_t tick = 0; tick < layout.ticks; ++tick) {
        if (tickGate != nullptr && !tickGate->allowTick(*replayer)) {
            filled = layout.tickStart(tick);
            break;
        }
        playTick(*replayer);
        mixVoices(layout.tickFrames(tick), &cursor);
    }
    if (stereo) spreadVoicePairs();
    filledSamples_ = filled;
    bufferOffset_ = std::min(offset, filled);
}

void Mixer::spreadVoicePairs() {
    // Each side hears the other pair at (100 - separation) percent, truncated toward zero per
    // accumulator, so no amplification overflows before the final limit.
    const int32_t keep = 100 - std::clamp(stereoSeparation, 0, 100);
    mixKernels().spreadPairs(pairBuffer_, pairBuffer_ + mixBufferLength_, keep, mixBuffer, mixBufferLength_);
}

}  // namespace zirpel
