// Creating and clearing the player: the Replayer's life cycle, voice reset and song start.
#include <new>

#include "module/module_loader.h"
#include "replay/engine.h"
#include "synth/wave_bank.h"

namespace zirpel {

// Five octaves, lowest note first; entry 0 stands for "no note".
const int32_t periodTable[61] = {
    0,
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
};

// 255 * sin(2 pi i / 64) truncated toward zero; the second half mirrors the first.
const int32_t vibratoTable[64] = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24,
};

Replayer::Replayer() {
    for (VoiceState& voice : voices) resetVoice(voice);
}

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// A fuzzer creates thousands of players a second, and building a bank, or only copying one
// into fresh memory, costs more than playing an input. The bank is the same bytes every time
// and read-only once built, so in a fuzzing build every player borrows one bank, built once
// into a block of its exact size (reads outside it are still caught).
namespace {

int8_t* sharedWaveBank() {
    static int8_t* const bank = [] {
        auto* bytes = new (std::nothrow) int8_t[kWaveBankBytes];
        if (bytes != nullptr) buildWaveBank(bytes);
        return bytes;
    }();
    return bank;
}

}  // namespace

Replayer::~Replayer() { releaseModule(module); }

int initReplayer(Replayer& replayer) {
    replayer.waveBank = sharedWaveBank();
    if (replayer.waveBank == nullptr) return 0;
#else
Replayer::~Replayer() {
    releaseModule(module);
    delete[] waveBank;
}

int initReplayer(Replayer& replayer) {
    if (replayer.waveBank == nullptr) {
        replayer.waveBank = new (std::nothrow) int8_t[kWaveBankBytes];
        if (replayer.waveBank == nullptr) return 0;
    }
    buildWaveBank(replayer.waveBank);
#endif
    const int8_t* unfiltered = replayer.waveBank + kUnfilteredSetStart;
    replayer.waveSources[0] = unfiltered + kTriangleGroupOffset;
    replayer.waveSources[1] = unfiltered + kSawtoothGroupOffset;
    // Entry 2 is the square buffer of whichever voice is being processed; set per voice.
    replayer.waveSources[3] = unfiltered + kNoiseGroupOffset;
    return 1;
}

void resetVoice(VoiceState& voice) {
    voice = VoiceState{};
    voice.trackVolume = 64;
}

int initSubsong(Replayer& replayer) {
    replayer.position = 0;
    replayer.row = 0;
    replayer.jumpPosition = 0;
    replayer.jumpRow = 0;
    replayer.patternBreak = 0;
    replayer.tempo = 6;
    replayer.rowTicksLeft = 0;
    replayer.fetchPosition = 1;
    replayer.masterVolume = 64;
    for (VoiceState& voice : replayer.voices) resetVoice(voice);
    return 1;
}

int startSubsong(Replayer& replayer, int32_t subsong) {
    const Module& module = replayer.module;
    if (subsong < 0 || subsong > module.subsongCount || (subsong > 0 && module.subsongs == nullptr)) return 0;
    initSubsong(replayer);
    if (subsong > 0) {
        const int32_t start = module.subsongs[subsong - 1];
        replayer.position = start < module.positionCount ? start : 0;
    }
    return 1;
}

}  // namespace zirpel
