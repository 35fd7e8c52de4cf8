// The replay engine's operations: creating a player, starting a song and advancing it
// tick by tick. Each Replayer is used by one thread at a time; none of the operations
// allocates, and none reads outside the module's lists, the wave bank or the engine's
// tables, whatever the module data.
#pragma once

#include <cstdint>

#include "replay/commands.h"
#include "replay/replayer.h"

namespace zirpel {

// Period of each note 1..kHighestNote (Amiga period units); entry 0 is 0 (no note). Entry 1
// is kLongestPeriod, the last kShortestPeriod.
extern const int32_t periodTable[kHighestNote + 1];
// One sine period: 255 * sin(2 pi i / 64), truncated toward zero.
constexpr int32_t kVibratoSteps = 64;
extern const int32_t vibratoTable[kVibratoSteps];

// Points the Replayer at the process's shared wave bank (built on its first use) and
// waveSources 0, 1 and 3 into it. Cannot fail.
void initReplayer(Replayer& replayer);

// Clears every field of a voice (buffers included), then sets trackVolume to 64.
void resetVoice(VoiceState& voice);

// Readies the loaded song to play from position 0: sequencing start values, then the four
// voices cleared. Keeps the module, the wave bank, waveSources and noiseSeed. Returns 1.
int initSubsong(Replayer& replayer);

// Readies the loaded song to play subsong `subsong`: 0 is the main song from position 0
// (exactly initSubsong); 1..subsongCount start at that entry of the module's subsong list,
// on row 0, with initSubsong's other start values. A listed position outside the song
// counts as 0. Returns 1, or 0 (and changes nothing) for a subsong number not in the list.
int startSubsong(Replayer& replayer, int32_t subsong);

// Applies the voice's current track row (commands, instrument start, note, row effects).
void processRow(Replayer& replayer, int32_t voiceIndex);

// Turns the voice's instrument envelope into per-tick steps (8.8 fixed point).
void prepareEnvelope(VoiceState& voice);

// Carries out one command (0..7) of an instrument's sequence step on a voice.
void runSequenceCommand(Replayer& replayer, int32_t voiceIndex, int32_t command, int32_t parameter);

// Advances one voice by one tick: delays, cuts, envelope, slides, vibrato, sequence,
// modulations, wave choice, output period and volume.
void processVoiceTick(Replayer& replayer, int32_t voiceIndex);

// Hands one voice's tick results to the mixer fields (volume, period, wave buffer).
void updateVoiceWave(Replayer& replayer, int32_t voiceIndex);

// Advances the whole song by one tick (1/50 s divided by the speed multiplier).
void playTick(Replayer& replayer);

}  // namespace zirpel
