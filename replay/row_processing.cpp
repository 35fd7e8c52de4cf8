// Applying one voice's track row: song control, note cut and delay, instrument start,
// note take-over and the per-row effects that the voice tick then carries out.
#include "replay/commands.h"
#include "replay/engine.h"
#include "replay/song_access.h"

namespace zirpel {

using namespace replay_detail;

// Derives the envelope's per-tick steps in 8.8 fixed point: attack climbs from 0 to attackVolume,
// decay runs from attackVolume to decayVolume, release from decayVolume to releaseVolume. With no
// instrument every phase is 0. For example, attackVolume 64 over 16 ticks gives a step of 4 *
// kEnvelopeUnit. The division truncates, so a phase can end slightly short of its target level.
void prepareEnvelope(VoiceState& voice) {
    Envelope e{};
    if (voice.instrument != nullptr) e = voice.instrument->envelope;
    // A phase of length 0 is skipped by the tick, so it needs no step (and gets no division).
    voice.attackTicks = e.attackTicks;
    voice.attackStep = e.attackTicks != 0 ? (e.attackVolume * kEnvelopeUnit) / e.attackTicks : 0;
    voice.decayTicks = e.decayTicks;
    voice.decayStep = e.decayTicks != 0 ? ((e.decayVolume - e.attackVolume) * kEnvelopeUnit) / e.decayTicks : 0;
    voice.sustainTicks = e.sustainTicks;
    voice.releaseTicks = e.releaseTicks;
    voice.releaseStep = e.releaseTicks != 0 ? ((e.releaseVolume - e.decayVolume) * kEnvelopeUnit) / e.releaseTicks : 0;
}

namespace {

// Returns false when a note delay holds the rest of the row back.
bool applySongControl(Replayer& r, VoiceState& voice, const TrackRow& row) {
    // Splits the parameter into two nibbles, e.g. 0x25 gives hi 2 and lo 5.
    const int32_t parameter = row.parameter;
    const int32_t hi = (parameter >> 4) & 0x0F;
    const int32_t lo = parameter & 0x0F;
    switch (row.command) {
        case kRowJumpHundreds:
            // Only a digit 1..9 is stored; any other value leaves the pending jump position as it
            // was.
            if (lo >= 1 && lo <= 9) r.jumpPosition = lo;
            break;
        case kRowSlideToNoteVolume:
        case kRowVolumeSlide:
            // The low nibble slides down and the high nibble slides up; processRow cleared both
            // just before this, so the slide lasts only for this row.
            voice.volumeSlideDown = lo;
            voice.volumeSlideUp = hi;
            break;
        case kRowPositionJump:
            // The digits keep piling up while a row repeats (tempo 0, a delay that outlasts
            // its row), so the product wraps instead of overflowing.
            r.jumpPosition = wrapAdd(wrapMul(r.jumpPosition, 100), hi * 10 + lo);
            // Example: a pending 1 followed by parameter 0x23 gives 1 * 100 + 23 = 123.
            r.patternBreak = 1;
            break;
        case kRowTrackBreak: {
            // A break always goes to the next position. The row is read as two decimal digits
            // (0x12 is row 12), and a row at or past trackLength falls back to row 0.
            r.jumpPosition = wrapAdd(r.position, 1);
            const int32_t target = hi * 10 + lo;
            r.jumpRow = target < r.module.trackLength ? target : 0;
            r.patternBreak = 1;
            break;
        }
        case kRowExtended:
            if (hi == kNoteCut) {
                // A cut is taken only when it falls inside the row (lo < tempo). Cut 0 stores a
                // wait of 0 but starts no cut.
                if (lo < r.tempo) {
                    voice.noteCutWait = lo;
                    if (lo != 0) {
                        voice.hardCutRelease = 0;
                        voice.noteCutActive = 1;
                    }
                }
            } else if (hi == kNoteDelay) {
                if (voice.noteDelayActive) {
                    // Second call, from the voice tick: the delay has run out.
                    voice.noteDelayActive = 0;
                } else if (lo < r.tempo) {
                    // Delay 0 lets the row go on at once. A nonzero delay returns false, so
                    // processRow skips the instrument, note and effect parts until the tick calls
                    // this again.
                    voice.noteDelayWait = lo;
                    if (lo != 0) {
                        voice.noteDelayActive = 1;
                        return false;
                    }
                }
            }
            break;
        case kRowTempo:
            // The whole byte becomes the tempo, including 0.
            r.tempo = parameter;
            break;
        default:
            break;
    }
    return true;
}

// Resets the voice's slide, envelope, vibrato, square and filter modulation state from
// `instrument`, and restarts its sequence at step 0 with no wait.
void startInstrument(VoiceState& voice, const Instrument& instrument) {
    voice.subVolume = kMaxVolume;
    voice.slideTarget = 0;
    voice.slidePeriod = 0;
    voice.slideSpeed = 0;
    voice.envelopeVolume = 0;

    // Must be set before prepareEnvelope, which reads the envelope through voice.instrument.
    voice.instrument = &instrument;
    prepareEnvelope(voice);

    // Must be set before the square limits below, whose shift depends on the wave length.
    voice.waveLength = instrument.waveLength;
    voice.noteVolume = instrument.volume;

    voice.vibratoPosition = 0;
    voice.vibratoDelay = instrument.vibratoDelay;
    voice.vibratoDepth = instrument.vibratoDepth;
    voice.vibratoSpeed = instrument.vibratoSpeed;
    voice.vibratoOffset = 0;

    voice.hardCutRelease = instrument.hardCutRelease;
    voice.hardCutTicks = instrument.hardCutTicks;

    voice.squareEnteringRange = 0;
    voice.squareHold = 0;
    voice.squareModActive = 0;
    voice.squareModWait = 0;

    // Limits in units of the voice's wave length, in either order in the instrument.
    const int32_t shift = kLongestWaveLength - usableWaveLength(voice.waveLength);
    // Example: with a shift of 2, an instrument limit of 40 becomes 10.
    const int32_t a = instrument.squareLower >> shift;
    const int32_t b = instrument.squareUpper >> shift;
    voice.squareLower = a < b ? a : b;
    voice.squareUpper = a < b ? b : a;

    voice.filterModActive = 0;
    voice.filterModWait = 0;
    voice.filterOverride = 0;
    voice.filterEnteringRange = 0;
    // The filter limits are taken over unordered: the modulation turns at whichever it meets.
    voice.filterSpeed = instrument.filterSpeed;
    voice.filterUpper = instrument.filterUpper;
    voice.filterLower = instrument.filterLower;
    voice.filterPosition = kUnfilteredFilterPosition;

    voice.sequencePosition = 0;
    voice.sequenceWait = 0;
    voice.sequence = &instrument.sequence;
    voice.sequenceSpeed = instrument.sequence.speed;
}

// A row note of 0 means no note, so the previous rowNote keeps playing.
void takeOverNote(VoiceState& voice, const TrackRow& row) {
    if (row.note != 0) {
        voice.rowNote = row.note;
        voice.periodChanged = 1;
    }
}

void applyNote(Replayer& r, VoiceState& voice, const TrackRow& row) {
    // Cleared on every row, so a row slide only runs while a row keeps starting it; the slide
    // commands below set it again.
    voice.slideActive = 0;
    const int32_t parameter = row.parameter;
    switch (row.command) {
        case kRowSlideToNote:
        case kRowSlideToNoteVolume:
            // The note only sets the portamento target; the played note stays.
            if (parameter != 0) voice.slideSpeed = parameter;
            if (row.note != 0) {
                // d is the period gap from the playing note to the target note. Example: periods
                // 428 to 214 give d = 214 and slideTarget -214, so the period falls toward the
                // higher note. When slidePeriod already equals -d, the target is left unchanged.
                // clampTo keeps both table indices inside 0..kHighestNote.
                const int32_t d = periodTable[clampTo(voice.rowNote, 0, kHighestNote)] -
                                  periodTable[clampTo(row.note, 0, kHighestNote)];
                if (wrapAdd(voice.slidePeriod, d) != 0) voice.slideTarget = -d;
            }
            voice.slideActive = 1;
            voice.slideToTarget = 1;
            break;
        case kRowFilterPosition:
            // Revision 0 songs ignore the parameter but still take over the note.
            if (r.module.revision > 0) {
                // Values below kDirectFilterPosition wait for the next sequence command 0; higher
                // values set the position at once, less the offset.
                if (parameter < kDirectFilterPosition) {
                    voice.filterOverride = parameter;
                } else {
                    voice.filterPosition = parameter - kDirectFilterPosition;
                }
            }
            takeOverNote(voice, row);
            break;
        case kRowSquarePosition:
            // Scaled like the square limits. squareHold makes the next sequence command 3 give way
            // once.
            voice.squarePosition = parameter >> (kLongestWaveLength - usableWaveLength(voice.waveLength));
            voice.squareRebuild = 1;
            voice.squareHold = 1;
            takeOverNote(voice, row);
            break;
        default:
            takeOverNote(voice, row);
            break;
    }
}

void applyEffect(Replayer& r, VoiceState& voice, const TrackRow& row) {
    const int32_t parameter = row.parameter;
    const int32_t hi = (parameter >> 4) & 0x0F;
    const int32_t lo = parameter & 0x0F;
    switch (row.command) {
        case kRowSlideUp:
            // A negative speed lowers the period, which raises the pitch.
            voice.slideSpeed = -parameter;
            voice.slideToTarget = 0;
            voice.slideActive = 1;
            break;
        case kRowSlideDown:
            voice.slideSpeed = parameter;
            voice.slideToTarget = 0;
            voice.slideActive = 1;
            break;
        case kRowVolume:
            // Three ranges: the note volume, the track volume of all four voices, or this voice's
            // track volume. Values outside all three are ignored.
            if (parameter >= 0 && parameter <= kMaxVolume) {
                voice.noteVolume = parameter;
            } else if (parameter >= kAllTracksVolume && parameter <= kAllTracksVolume + kMaxVolume) {
                for (VoiceState& other : r.voices) other.trackVolume = parameter - kAllTracksVolume;
            } else if (parameter >= kTrackVolume && parameter <= kTrackVolume + kMaxVolume) {
                voice.trackVolume = parameter - kTrackVolume;
            }
            break;
        case kRowExtended:
            switch (hi) {
                case kFineSlideUp:
                    // Fine slides set the slide offset outright instead of adding to it, and flag
                    // the period to be handed to the mixer again.
                    voice.slidePeriod = -lo;
                    voice.periodChanged = 1;
                    break;
                case kFineSlideDown:
                    voice.slidePeriod = lo;
                    voice.periodChanged = 1;
                    break;
                case kVibratoDepth:
                    voice.vibratoDepth = lo;
                    break;
                case kFineVolumeUp:
                    // Fine volume changes are clamped to 0..kMaxVolume.
                    voice.noteVolume = voice.noteVolume + lo > kMaxVolume ? kMaxVolume : voice.noteVolume + lo;
                    break;
                case kFineVolumeDown:
                    voice.noteVolume = voice.noteVolume - lo < 0 ? 0 : voice.noteVolume - lo;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

}  // namespace

void processRow(Replayer& replayer, int32_t voiceIndex) {
    // An index outside 0..3 does nothing.
    if (voiceIndex < 0 || voiceIndex >= kVoiceCount) return;
    VoiceState& voice = replayer.voices[voiceIndex];
    const Module& module = replayer.module;

    voice.volumeSlideUp = 0;
    voice.volumeSlideDown = 0;

    // Looks up the track that the current position gives this voice, then the current row of that
    // track.
    const int32_t track = positionAt(module, replayer.position).track[voiceIndex];
    const TrackRow& row = trackRowAt(module, track, replayer.row);

    // On a pending note delay the rest of the row waits for the voice tick.
    if (!applySongControl(replayer, voice, row)) return;

    // The instrument start comes before the note and effect blocks so that the row's own
    // command overrides the instrument's values.
    if (const Instrument* instrument = instrumentAt(module, row.instrument)) startInstrument(voice, *instrument);

    // The note comes before the effects, so an effect such as a slide can take over slideActive
    // and slideToTarget from a tone portamento in the same row.
    applyNote(replayer, voice, row);
    applyEffect(replayer, voice, row);
}

}  // namespace zirpel
