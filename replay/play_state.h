// A copy of where a song stands: everything that changes while it plays (the sequencing
// fields, the four voices, the noise generator), apart from the song records and the wave
// bank, which never change.
//
// The voices point into the song (their instrument and its step sequence), into the wave
// bank (their wave source) and into the voices' square buffers. A snapshot keeps those as
// offsets, so it can be restored into any Replayer that has the same song loaded and a
// wave bank, and taken again later without a pointer going stale. Seeking uses snapshots as
// checkpoints of a stream (mix/seek_index.h).
#pragma once

#include <cstdint>

#include "replay/replayer.h"

namespace zirpel {

struct PlaySnapshot {
    // The voices with their pointers cleared; `voiceRefs` holds them as offsets.
    VoiceState voices[kVoiceCount];
    static constexpr int32_t kVoicePointers = 5;  // instrument, sequence, waveSource, squareBuiltFrom, handedSource
    int64_t voiceRefs[kVoiceCount][kVoicePointers];
    int64_t sourceRefs[4];         // the Replayer's waveSources
    int32_t rowTicksLeft;
    int32_t fetchPosition;
    int32_t patternBreak;
    int32_t masterVolume;
    int32_t tempo;
    int32_t position;
    int32_t jumpPosition;
    int32_t row;
    int32_t jumpRow;
    int32_t noiseSeed;
};

// Copies the play state of `replayer` into `snapshot`. False (snapshot unusable) when a
// pointer leads somewhere a snapshot cannot name, which a Replayer run by the engine never
// does.
bool capturePlayState(const Replayer& replayer, PlaySnapshot& snapshot);

// Puts `snapshot` into `replayer`, whose song must be the one the snapshot was taken from.
void restorePlayState(Replayer& replayer, const PlaySnapshot& snapshot);

// True when the two states play on identically: every field is the same, except the wave
// buffers (and what they were last filled from) of voices whose buffer is refilled on every
// tick before it is heard again.
bool samePlayState(const PlaySnapshot& a, const PlaySnapshot& b);

}  // namespace zirpel
