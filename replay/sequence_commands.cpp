// The eight commands of an instrument's sequence steps. They only store values; the voice
// tick carries out what they start, later in the same tick.
#include "replay/commands.h"
#include "replay/engine.h"
#include "replay/song_access.h"

namespace zirpel {

using namespace replay_detail;

namespace {

// Toggling flips the active flag; the init flag follows it so that a modulation that has
// just been switched on first picks its direction from where the position stands.
void toggle(int32_t& active, int32_t& init) {
    active = active ? 0 : 1;
    init = active;
}

void switchModulations(const Replayer& r, VoiceState& voice, int32_t parameter) {
    if (r.module.revision == 0 || parameter == 0) {
        toggle(voice.squareModActive, voice.squareModInit);
        voice.squareDirection = 1;
        return;
    }
    const int32_t low = parameter & 0x0F;
    const int32_t high = (parameter >> 4) & 0x0F;
    if (low != 0) {
        toggle(voice.squareModActive, voice.squareModInit);
        voice.squareDirection = low == kModulationDownward ? -1 : 1;
    }
    if (high != 0) {
        toggle(voice.filterModActive, voice.filterModInit);
        voice.filterDirection = high == kModulationDownward ? -1 : 1;
    }
}

}  // namespace

void runSequenceCommand(Replayer& replayer, int32_t voiceIndex, int32_t command, int32_t parameter) {
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    VoiceState& voice = replayer.voices[voiceIndex];
    switch (command) {
        case kStepFilterPosition:
            if (replayer.module.revision > 0 && parameter != 0) {
                // A filter position left by row command 4 wins once over the step's own.
                if (voice.filterOverride != 0) {
                    voice.filterPosition = voice.filterOverride;
                    voice.filterOverride = 0;
                } else {
                    voice.filterPosition = parameter;
                }
                voice.waveChanged = 1;
            }
            break;
        case kStepSlideUp:
            voice.seqSlideSpeed = parameter;
            voice.seqSlideActive = 1;
            break;
        case kStepSlideDown:
            voice.seqSlideSpeed = wrapSub(0, parameter);
            voice.seqSlideActive = 1;
            break;
        case kStepSquarePosition:
            // Row command 9 has just set the position: this command gives way once.
            if (voice.squareHold) {
                voice.squareHold = 0;
            } else {
                voice.squarePosition = parameter >> (kLongestWaveLength - usableWaveLength(voice.waveLength));
            }
            break;
        case kStepModulations:
            switchModulations(replayer, voice, parameter);
            break;
        case kStepJump:
            voice.sequencePosition = parameter;
            break;
        case kStepVolume:
            if (parameter >= 0 && parameter <= kMaxVolume) {
                voice.noteVolume = parameter;
            } else if (parameter >= kSubVolume && parameter <= kSubVolume + kMaxVolume) {
                voice.subVolume = parameter - kSubVolume;
            } else if (parameter >= kTrackVolume && parameter <= kTrackVolume + kMaxVolume) {
                voice.trackVolume = parameter - kTrackVolume;
            }
            break;
        case kStepSpeed:
            voice.sequenceSpeed = parameter;
            voice.sequenceWait = parameter;
            break;
        default:
            break;
    }
}

}  // namespace zirpel
