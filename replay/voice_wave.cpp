// Handing one voice's tick results to the mixer: volume, period and the looped wave.
#include <cstring>

#include "replay/commands.h"
#include "replay/engine.h"
#include "replay/song_access.h"

namespace zirpel {

using namespace replay_detail;

void updateVoiceWave(Replayer& replayer, int32_t voiceIndex) {
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    VoiceState& voice = replayer.voices[voiceIndex];

    voice.mixVolume = voice.outputVolume;
    // Only flagged changes reach the mixer; an unflagged change of outputPeriod does not.
    if (voice.periodChanged) {
        voice.periodChanged = 0;
        voice.mixPeriod = voice.outputPeriod;
    }
    if (!voice.waveChanged) return;

    if (voice.waveSource == nullptr) {
        std::memset(voice.waveBuffer, 0, sizeof voice.waveBuffer);
    } else if (voice.waveform == kNoise) {
        // Noise is not periodic: one stretch of the run fills the whole buffer.
        std::memcpy(voice.waveBuffer, voice.waveSource, kWaveBufferBytes);
    } else {
        // 640 = 5 x 128, so whole periods of every wave length fill the buffer exactly.
        const int32_t length = waveLength(usableWaveLength(voice.waveLength));
        // One period, then the filled part doubles: a handful of large copies instead of up
        // to 160 small ones (this runs for every sounding voice on every tick).
        std::memcpy(voice.waveBuffer, voice.waveSource, length);
        for (int32_t filled = length; filled < kWaveBufferBytes;) {
            const int32_t chunk = filled < kWaveBufferBytes - filled ? filled : kWaveBufferBytes - filled;
            std::memcpy(voice.waveBuffer + filled, voice.waveBuffer, chunk);
            filled += chunk;
        }
    }
    voice.waveBufferGuard = voice.waveBuffer[0];
}

}  // namespace zirpel
