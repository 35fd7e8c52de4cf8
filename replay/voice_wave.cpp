// Handing one voice's tick results to the mixer: volume, period and the looped wave.
#include <cstring>

#include "replay/commands.h"
#include "replay/engine.h"
#include "replay/song_access.h"

namespace zirpel {

using namespace replay_detail;

namespace {

// Copy unit of the refill: a multiple of every wave length up to 64 that divides 640.
constexpr int32_t kTileBytes = 64;
static_assert(kWaveBufferBytes % kTileBytes == 0 && kWaveBufferBytes % (2 * kTileBytes) == 0,
              "the refill's copy units must divide the buffer");

}  // namespace

void updateVoiceLevels(Replayer& replayer, int32_t voiceIndex) {
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    VoiceState& voice = replayer.voices[voiceIndex];
    voice.mixVolume = voice.outputVolume;
    // Only flagged changes reach the mixer; an unflagged change of outputPeriod does not.
    if (voice.periodChanged) {
        voice.periodChanged = 0;
        voice.mixPeriod = voice.outputPeriod;
    }
}

void updateVoiceWave(Replayer& replayer, int32_t voiceIndex) {
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    updateVoiceLevels(replayer, voiceIndex);
    VoiceState& voice = replayer.voices[voiceIndex];
    if (!voice.waveChanged) return;

    const int32_t lengthCode = usableWaveLength(voice.waveLength);
    // The buffer already holds this source at this length, and the source's bytes are the
    // same (the bank never changes; a voice's square only when its rebuild rewrote it).
    const bool fromSquare = voice.waveSource == voice.squareBuffer;
    const bool noise = voice.waveform == kNoise;
    if (voice.waveSource != nullptr && voice.waveSource == voice.handedSource &&
        (noise ? -1 : lengthCode) == voice.handedLength && !(fromSquare && voice.squareRewritten))
        return;
    if (fromSquare) voice.squareRewritten = 0;
    voice.handedSource = voice.waveSource;
    voice.handedLength = noise ? -1 : lengthCode;

    if (voice.waveSource == nullptr) {
        std::memset(voice.waveBuffer, 0, sizeof voice.waveBuffer);
    } else if (noise) {
        // Noise is not periodic: one stretch of the run fills the whole buffer.
        std::memcpy(voice.waveBuffer, voice.waveSource, kWaveBufferBytes);
    } else {
        // 640 = 5 x 128, so whole periods of every wave length fill the buffer exactly.
        const int32_t length = waveLength(lengthCode);
        // The wave is laid out once over a block of 64 bytes (or its own 128), which is then
        // repeated with copies of a fixed size (this runs for every voice whose wave moved).
        const int32_t block = length > kTileBytes ? length : kTileBytes;
        for (int32_t filled = 0; filled < block; filled += length)
            std::memcpy(voice.waveBuffer + filled, voice.waveSource, length);
        if (block == kTileBytes) {
            for (int32_t filled = kTileBytes; filled < kWaveBufferBytes; filled += kTileBytes)
                std::memcpy(voice.waveBuffer + filled, voice.waveBuffer, kTileBytes);
        } else {
            for (int32_t filled = block; filled < kWaveBufferBytes; filled += 2 * kTileBytes)
                std::memcpy(voice.waveBuffer + filled, voice.waveBuffer, 2 * kTileBytes);
        }
    }
    voice.waveBufferGuard = voice.waveBuffer[0];
}

}  // namespace zirpel
