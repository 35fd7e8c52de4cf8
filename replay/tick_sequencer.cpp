// The engine's clock entry: one call advances the whole song by one tick.
#include "replay/engine.h"
#include "replay/song_access.h"

namespace zirpel {

using namespace replay_detail;

namespace {

void loadTrackAssignment(Replayer& r) {
    const Module& module = r.module;
    // The look-ahead of the hard cut uses the next position in list order, not the target
    // of a pending jump nor the restart position.
    const int32_t next = r.position + 1 >= module.positionCount() ? 0 : r.position + 1;
    const PositionEntry& current = positionAt(module, r.position);
    const PositionEntry& following = positionAt(module, next);
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        VoiceState& voice = r.voices[v];
        voice.trackIndex = current.track[v];
        voice.trackTranspose = current.transpose[v];
        voice.nextTrackIndex = following.track[v];
    }
    r.fetchPosition = 0;
}

// A position outside the list (a jump beyond the end, or a decimal jump target that grew
// too large) continues at the restart position; a restart position outside the list at 0.
int32_t wrappedPosition(const Module& module, int32_t position) {
    if (position >= 0 && position < module.positionCount()) return position;
    const int32_t restart = module.restartPosition;
    return restart >= 0 && restart < module.positionCount() ? restart : 0;
}

void endRow(Replayer& r) {
    if (!r.patternBreak) {
        r.row += 1;
        if (r.row >= r.module.trackLength) {
            r.jumpPosition = r.position + 1;
            r.jumpRow = 0;
            r.patternBreak = 1;
        }
    }
    if (r.patternBreak) {
        r.row = r.jumpRow;
        r.position = wrappedPosition(r.module, r.jumpPosition);
        r.jumpPosition = 0;
        r.jumpRow = 0;
        r.patternBreak = 0;
        r.fetchPosition = 1;
    }
}

}  // namespace

void playTick(Replayer& replayer) {
    const Module& module = replayer.module;
    // A song without positions or without rows has nothing to play: every voice stays silent.
    if (module.positionCount() <= 0 || module.trackLength <= 0) return;

    if (replayer.rowTicksLeft <= 0) {
        if (replayer.fetchPosition) loadTrackAssignment(replayer);
        for (int32_t v = 0; v < kVoiceCount; ++v) processRow(replayer, v);
        // The row's own commands may have changed the tempo: it already sets this row's length.
        replayer.rowTicksLeft = replayer.tempo;
    }
    for (int32_t v = 0; v < kVoiceCount; ++v) processVoiceTick(replayer, v);
    // At tempo 0 the row never ends: it is processed again on every tick.
    if (replayer.tempo > 0) {
        replayer.rowTicksLeft -= 1;
        if (replayer.rowTicksLeft <= 0) endRow(replayer);
    }
    for (int32_t v = 0; v < kVoiceCount; ++v) updateVoiceWave(replayer, v);
}

}  // namespace zirpel
