// Creating and clearing the player: the Replayer's life cycle, voice reset and song start.
#include <cassert>

#include "replay/commands.h"
#include "replay/engine.h"
#include "synth/wave_bank.h"

namespace zirpel {

// Five octaves, lowest note first; entry 0 stands for "no note".
// clang-format off
const int32_t periodTable[kHighestNote + 1] = {
    0,
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
};
// clang-format on

// 255 * sin(2 pi i / 64) truncated toward zero; the second half mirrors the first.
const int32_t vibratoTable[kVibratoSteps] = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24,
};

namespace {

const Module& emptySong() {
    static const Module empty;
    return empty;
}

// `pointer` moved from `from`'s voice square buffers to the same place in `to`'s; any
// other pointer (into the wave bank, or null) is the same for both.
const int8_t* rebased(const int8_t* pointer, const Replayer& from, Replayer& to) {
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const int8_t* start = from.voices[v].squareBuffer;
        if (pointer >= start && pointer < start + kSquareBufferBytes)
            return to.voices[v].squareBuffer + (pointer - start);
    }
    return pointer;
}

}  // namespace

Replayer::Replayer() : Replayer(emptySong()) {}

Replayer::Replayer(const Module& song) : module(song) {
    for (VoiceState& voice : voices) resetVoice(voice);
}

Replayer::Replayer(const Replayer& other) : PlayState(other), module(other.module) {
    rebaseSquareBuffers(other);
}

Replayer& Replayer::operator=(const Replayer& other) {
    assert(&module == &other.module && "a Replayer takes over play states of its own song only");
    if (this != &other) {
        PlayState::operator=(other);
        rebaseSquareBuffers(other);
    }
    return *this;
}

void Replayer::rebaseSquareBuffers(const Replayer& other) {
    for (VoiceState& voice : voices) voice.waveSource = rebased(voice.waveSource, other, *this);
    for (const int8_t*& source : waveSources) source = rebased(source, other, *this);
}

void initReplayer(Replayer& replayer) {
    replayer.waveBank = sharedWaveBank();
    const int8_t* unfiltered = replayer.waveBank + kUnfilteredSetStart;
    replayer.waveSources[kTriangle] = unfiltered + kTriangleGroupOffset;
    replayer.waveSources[kSawtooth] = unfiltered + kSawtoothGroupOffset;
    // The square's entry is the square buffer of whichever voice is being processed; set per voice.
    replayer.waveSources[kNoise] = unfiltered + kNoiseGroupOffset;
}

void resetVoice(VoiceState& voice) {
    voice = VoiceState{};
    voice.trackVolume = kMaxVolume;
}

int initSubsong(Replayer& replayer) {
    replayer.position = 0;
    replayer.row = 0;
    replayer.jumpPosition = 0;
    replayer.jumpRow = 0;
    replayer.patternBreak = 0;
    replayer.tempo = kStartTempo;
    replayer.rowTicksLeft = 0;
    replayer.fetchPosition = 1;
    replayer.masterVolume = kMaxVolume;
    for (VoiceState& voice : replayer.voices) resetVoice(voice);
    return 1;
}

int startSubsong(Replayer& replayer, int32_t subsong) {
    const Module& module = replayer.module;
    if (subsong < 0 || subsong > module.subsongCount()) return 0;
    initSubsong(replayer);
    if (subsong > 0) {
        const int32_t start = module.subsongs[static_cast<size_t>(subsong - 1)];
        replayer.position = start < module.positionCount() ? start : 0;
    }
    return 1;
}

}  // namespace zirpel
