// One voice's tick: delayed row, hard cut, note cut, envelope, volume slide, portamento,
// vibrato, step sequence, sequence slide, square and filter modulation, square rebuild,
// choice of the wave to play, and the output period and volume.
#include "replay/commands.h"
#include "replay/engine.h"
#include "replay/song_access.h"
#include "synth/wave_bank.h"

namespace zirpel {

using namespace replay_detail;

namespace {

// The noise buffer is filled from kNoiseOffsetMask bytes into the run at most.
static_assert(kNoiseOffsetMask + kWaveBufferBytes <= kNoiseBytes,
              "a noise buffer must lie inside the noise run");
// The vibrato position wraps with a mask.
static_assert((kVibratoSteps & (kVibratoSteps - 1)) == 0,
              "the vibrato table's length must be a power of two");

struct EnvelopeLevels {
    int32_t attack;
    int32_t decay;
    int32_t release;
};

EnvelopeLevels levelsOf(const VoiceState& voice) {
    if (voice.instrument == nullptr) return {0, 0, 0};
    const Envelope& e = voice.instrument->envelope;
    return {e.attackVolume, e.decayVolume, e.releaseVolume};
}

// The hard cut looks one row ahead: a coming instrument start makes the current note end
// early (or release) so that the new one does not click in over it.
void armHardCut(const Replayer& r, VoiceState& voice) {
    if (voice.hardCutTicks == 0) return;
    const Module& module = r.module;
    const TrackRow& next = r.row + 1 < module.trackLength ? trackRowAt(module, voice.trackIndex, r.row + 1)
                                                          : trackRowAt(module, voice.nextTrackIndex, 0);
    if (usableInstrumentNumber(module, next.instrument) == 0) return;
    int32_t d = r.tempo - voice.hardCutTicks;
    if (d < 0) d = 0;
    if (!voice.noteCutActive) {
        voice.noteCutActive = 1;
        voice.noteCutWait = d;
        voice.hardCutReleaseTicks = r.tempo - d;
    } else {
        voice.hardCutTicks = 0;
    }
}

void runNoteCut(VoiceState& voice) {
    if (!voice.noteCutActive) return;
    if (voice.noteCutWait > 0) {
        voice.noteCutWait -= 1;
        return;
    }
    voice.noteCutActive = 0;
    if (!voice.hardCutRelease) {
        voice.noteVolume = 0;
        return;
    }
    const int32_t releaseLevel = levelsOf(voice).release * kEnvelopeUnit;
    voice.attackTicks = 0;
    voice.decayTicks = 0;
    voice.sustainTicks = 0;
    if (voice.hardCutReleaseTicks == 0) {
        // A release of no ticks (a hard cut armed at tempo 0, or a row's note cut on an
        // instrument that releases, before any hard cut set a length) lands on its level at once.
        voice.envelopeVolume = releaseLevel;
        voice.releaseTicks = 0;
        return;
    }
    voice.releaseTicks = voice.hardCutReleaseTicks;
    voice.releaseStep = -((voice.envelopeVolume - releaseLevel) / voice.hardCutReleaseTicks);
}

// One phase tick; the phase's last tick lands exactly on its level so that the truncated
// steps never carry their error into the next phase.
void stepPhase(VoiceState& voice, int32_t& ticks, int32_t step, int32_t level) {
    voice.envelopeVolume = wrapAdd(voice.envelopeVolume, step);
    ticks -= 1;
    if (ticks <= 0) voice.envelopeVolume = level * kEnvelopeUnit;
}

void runEnvelope(VoiceState& voice) {
    const EnvelopeLevels levels = levelsOf(voice);
    if (voice.attackTicks != 0) {
        stepPhase(voice, voice.attackTicks, voice.attackStep, levels.attack);
    } else if (voice.decayTicks != 0) {
        stepPhase(voice, voice.decayTicks, voice.decayStep, levels.decay);
    } else if (voice.sustainTicks != 0) {
        voice.sustainTicks -= 1;
    } else if (voice.releaseTicks != 0) {
        stepPhase(voice, voice.releaseTicks, voice.releaseStep, levels.release);
    }
}

void runVolumeSlide(VoiceState& voice) {
    voice.noteVolume = clampTo(wrapSub(wrapAdd(voice.noteVolume, voice.volumeSlideUp), voice.volumeSlideDown),
                               0, kMaxVolume);
}

void runPortamento(VoiceState& voice) {
    if (!voice.slideActive) return;
    if (voice.slideToTarget) {
        const int32_t diff = wrapSub(voice.slidePeriod, voice.slideTarget);
        if (diff == 0) return;
        const int32_t s = diff > 0 ? wrapSub(0, voice.slideSpeed) : voice.slideSpeed;
        // A move that reaches or crosses the target flips the sign of the difference.
        if ((wrapAdd(diff, s) ^ diff) < 0) {
            voice.slidePeriod = voice.slideTarget;
        } else {
            voice.slidePeriod = wrapAdd(voice.slidePeriod, s);
        }
    } else {
        voice.slidePeriod = wrapAdd(voice.slidePeriod, voice.slideSpeed);
    }
    voice.periodChanged = 1;
}

void runVibrato(VoiceState& voice) {
    if (voice.vibratoDepth == 0) return;
    if (voice.vibratoDelay > 0) {
        voice.vibratoDelay -= 1;
        return;
    }
    // The arithmetic shift rounds toward minus infinity: depth 1 at -24 gives -1, at 24 gives 0.
    voice.vibratoOffset =
        (vibratoTable[voice.vibratoPosition & (kVibratoSteps - 1)] * voice.vibratoDepth) >> 7;
    voice.vibratoPosition = wrapAdd(voice.vibratoPosition, voice.vibratoSpeed) & (kVibratoSteps - 1);
    voice.periodChanged = 1;
}

void runSequence(Replayer& r, int32_t voiceIndex, VoiceState& voice) {
    const int32_t stepCount = voice.instrument != nullptr ? usableStepCount(voice.sequence) : 0;
    const int32_t p = voice.sequencePosition;
    if (p < 0 || p >= stepCount) {
        // Ran out: a slide started by the last step goes on until its wait has run down.
        if (voice.sequenceWait != 0) {
            voice.sequenceWait = wrapSub(voice.sequenceWait, 1);
        } else {
            voice.seqSlideSpeed = 0;
        }
        return;
    }
    voice.sequenceWait -= 1;
    if (voice.sequenceWait > 0) return;

    const SequenceStep& step = voice.sequence->steps[p];
    voice.sequencePosition = p + 1;
    voice.sequenceWait = voice.sequenceSpeed;

    // Waveforms beyond noise have no waves in the bank: such a step keeps the voice's own.
    if (step.waveform >= 1 && step.waveform <= kWaveformCount) {
        voice.waveform = step.waveform - 1;
        voice.waveChanged = 1;
        voice.seqSlidePeriod = 0;
        voice.seqSlideSpeed = 0;
    }
    voice.seqSlideActive = 0;

    runSequenceCommand(r, voiceIndex, step.command[0], step.parameter[0]);
    runSequenceCommand(r, voiceIndex, step.command[1], step.parameter[1]);

    // Read from the step that was due, even when a command has moved sequencePosition.
    if (step.note != 0) {
        voice.sequenceNote = step.note;
        voice.fixedNote = step.fixedNote;
        voice.periodChanged = 1;
    }
}

void runSequenceSlide(VoiceState& voice) {
    if (!voice.seqSlideActive) return;
    voice.seqSlidePeriod = wrapSub(voice.seqSlidePeriod, voice.seqSlideSpeed);
    if (voice.seqSlidePeriod != 0) voice.periodChanged = 1;
}

void runSquareModulation(VoiceState& voice) {
    if (voice.waveform != kSquare || !voice.squareModActive) return;
    voice.squareModWait -= 1;
    if (voice.squareModWait > 0) return;
    const int32_t pos = voice.squarePosition;
    const int32_t lo = voice.squareLower;
    const int32_t hi = voice.squareUpper;
    if (voice.squareModInit) {
        voice.squareModInit = 0;
        if (pos <= lo) {
            voice.squareDirection = 1;
            voice.squareEnteringRange = 1;
        } else if (pos >= hi) {
            voice.squareDirection = -1;
            voice.squareEnteringRange = 1;
        }
    }
    // A position coming in from outside passes the first limit it meets without turning.
    if (pos == lo || pos == hi) {
        if (voice.squareEnteringRange) {
            voice.squareEnteringRange = 0;
        } else {
            voice.squareDirection = -voice.squareDirection;
        }
    }
    voice.squarePosition = wrapAdd(pos, voice.squareDirection);
    voice.squareRebuild = 1;
    voice.squareModWait = voice.instrument != nullptr ? voice.instrument->squareSpeed : 0;
}

void runFilterModulation(VoiceState& voice) {
    if (!voice.filterModActive) return;
    voice.filterModWait -= 1;
    if (voice.filterModWait > 0) return;
    int32_t pos = voice.filterPosition;
    const int32_t lo = voice.filterLower;
    const int32_t hi = voice.filterUpper;
    if (voice.filterModInit) {
        voice.filterModInit = 0;
        if (pos <= lo) {
            voice.filterDirection = 1;
            voice.filterEnteringRange = 1;
        } else if (pos >= hi) {
            voice.filterDirection = -1;
            voice.filterEnteringRange = 1;
        }
    }
    // Slow speeds move one unit every few ticks; speeds 0..3 move several units every tick.
    const int32_t moves = voice.filterSpeed < 4 ? 5 - voice.filterSpeed : 1;
    for (int32_t i = 0; i < moves; ++i) {
        if (pos == lo || pos == hi) {
            if (voice.filterEnteringRange) {
                voice.filterEnteringRange = 0;
            } else {
                voice.filterDirection = -voice.filterDirection;
            }
        }
        pos = wrapAdd(pos, voice.filterDirection);
    }
    voice.filterPosition = pos;
    voice.waveChanged = 1;
    voice.filterModWait = voice.filterSpeed - 3 < 1 ? 1 : voice.filterSpeed - 3;
}

const int8_t* waveSetOf(const Replayer& r, int32_t filterPosition) {
    return r.waveBank + (usableFilterPosition(filterPosition) - 1) * kWaveSetBytes;
}

void rebuildSquare(Replayer& r, VoiceState& voice) {
    if (voice.waveform != kSquare && !voice.squareRebuild) return;
    const int32_t lengthCode = usableWaveLength(voice.waveLength);
    // Square number s; positions past the middle mirror back to narrower pulses.
    int32_t s =
        clampTo(wrapMul(voice.squarePosition, 1 << (kLongestWaveLength - lengthCode)), 0, 2 * kSquareCount);
    if (s > kSquareCount) s = 2 * kSquareCount - s;
    if (r.waveBank != nullptr) {
        // s = 0 addresses the 128 bytes before square 1: the set's longest sawtooth.
        const int8_t* source =
            waveSetOf(r, voice.filterPosition) + kSquareGroupOffset + (s - 1) * kSquareBytes;
        // Every square has kSquareBytes samples: shorter waves take every step-th.
        const int32_t count = waveLength(lengthCode);
        const int32_t step = kSquareBytes / count;
        for (int32_t i = 0; i < count; ++i) voice.squareBuffer[i] = source[i * step];
    }
    r.waveSources[kSquare] = voice.squareBuffer;
    voice.squareRebuild = 0;
    voice.waveChanged = 1;
    voice.waveform = kSquare;
}

// Where in the noise run the next noise buffer starts. Not a rotation: the right shift is
// arithmetic, so a negative intermediate fills the top byte with ones.
uint32_t nextNoiseSeed(uint32_t seed) {
    const uint32_t t = seed + 0x222B98u;
    const uint32_t signFill = (t & 0x80000000u) != 0 ? 0xFF000000u : 0u;
    uint32_t u = (t << 24) | (t >> 8) | signFill;
    u += 0xBEFF3u;
    u ^= 0x4Bu;
    return u - 0x1A4Fu;
}

void chooseWaveSource(Replayer& r, VoiceState& voice) {
    if (voice.waveform == kNoise) voice.waveChanged = 1;
    if (!voice.waveChanged) return;
    const int32_t waveform = clampTo(voice.waveform, kTriangle, kNoise);
    if (waveform == kSquare) {
        voice.waveSource = r.waveSources[kSquare];
        return;
    }
    const int32_t noiseOffset = static_cast<int32_t>(static_cast<uint32_t>(r.noiseSeed) & kNoiseOffsetMask);
    if (waveform == kNoise)
        r.noiseSeed = static_cast<int32_t>(nextNoiseSeed(static_cast<uint32_t>(r.noiseSeed)));
    if (r.waveSources[waveform] == nullptr) {
        voice.waveSource = nullptr;  // no wave bank: the buffer plays silence
        return;
    }
    // waveSources hold the unfiltered set; the filter position moves to another set.
    const int8_t* src =
        r.waveSources[waveform] +
        (usableFilterPosition(voice.filterPosition) - kUnfilteredFilterPosition) * kWaveSetBytes;
    if (waveform == kNoise) {
        src += noiseOffset;
    } else {
        src += waveOffsetInGroup(usableWaveLength(voice.waveLength));
    }
    voice.waveSource = src;
}

void computeOutputPeriod(VoiceState& voice) {
    int32_t n =
        voice.fixedNote ? voice.sequenceNote : voice.rowNote + voice.trackTranspose + voice.sequenceNote - 1;
    n = clampTo(n, 0, kHighestNote);
    int32_t period = periodTable[n];
    if (!voice.fixedNote) period = wrapAdd(period, voice.slidePeriod);
    period = wrapAdd(period, wrapAdd(voice.seqSlidePeriod, voice.vibratoOffset));
    voice.outputPeriod = clampTo(period, kShortestPeriod, kLongestPeriod);
}

void computeOutputVolume(const Replayer& r, VoiceState& voice) {
    // Each factor is applied to the truncated product of the ones before: the order matters.
    int32_t v = voice.envelopeVolume >> kEnvelopeFractionBits;
    v = (v * voice.noteVolume) >> kVolumeBits;
    v = (v * voice.subVolume) >> kVolumeBits;
    v = (v * voice.trackVolume) >> kVolumeBits;
    v = (v * r.masterVolume) >> kVolumeBits;
    // Envelope levels above 64 (or an attack of 0 ticks followed by a falling decay) take
    // the level out of the mixer's volume range.
    voice.outputVolume = clampTo(v, 0, kMaxVolume);
}

}  // namespace

void processVoiceTick(Replayer& replayer, int32_t voiceIndex) {
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    VoiceState& voice = replayer.voices[voiceIndex];

    if (voice.noteDelayActive) {
        if (voice.noteDelayWait > 0) {
            voice.noteDelayWait -= 1;
        } else {
            processRow(replayer, voiceIndex);
        }
    }
    armHardCut(replayer, voice);
    runNoteCut(voice);
    runEnvelope(voice);
    runVolumeSlide(voice);
    runPortamento(voice);
    runVibrato(voice);
    runSequence(replayer, voiceIndex, voice);
    runSequenceSlide(voice);
    runSquareModulation(voice);
    runFilterModulation(voice);
    rebuildSquare(replayer, voice);
    chooseWaveSource(replayer, voice);
    computeOutputPeriod(voice);
    computeOutputVolume(replayer, voice);
}

}  // namespace zirpel
