// Small builders for replay engine fixtures: rows, steps, positions and instruments written
// the way a test reads them, and a player started on a song through the module writer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module/module_writer.h"
#include "replay/engine.h"
#include "test_support.h"

namespace zirpel::test {

inline TrackRow rowOf(int32_t note, int32_t instrument = 0, int32_t command = 0, int32_t parameter = 0) {
    return TrackRow{note, instrument, command, parameter};
}

inline SequenceStep stepOf(int32_t waveform, int32_t note = 0, int32_t fixedNote = 0, int32_t command0 = 0,
                           int32_t parameter0 = 0, int32_t command1 = 0, int32_t parameter1 = 0) {
    SequenceStep step{};
    step.waveform = waveform;
    step.note = note;
    step.fixedNote = fixedNote;
    step.command[0] = command0;
    step.parameter[0] = parameter0;
    step.command[1] = command1;
    step.parameter[1] = parameter1;
    return step;
}

inline PositionEntry positionOf(int32_t t0, int32_t t1 = 0, int32_t t2 = 0, int32_t t3 = 0, int32_t x0 = 0,
                                int32_t x1 = 0, int32_t x2 = 0, int32_t x3 = 0) {
    return PositionEntry{{t0, t1, t2, t3}, {x0, x1, x2, x3}};
}

// An instrument that sounds at once and holds: full volume after one attack tick, a
// triangle of 32 samples that plays the row's own note (relative sequence note 1).
inline SongInstrument plainInstrument() {
    SongInstrument instrument;
    instrument.volume = 64;
    instrument.waveLength = 3;
    instrument.envelope = Envelope{1, 64, 0, 64, 255, 0, 0};
    instrument.sequenceSpeed = 1;
    instrument.steps = {stepOf(1, 1)};
    return instrument;
}

// The plain instrument with another envelope and hard cut.
inline SongInstrument instrumentWith(const Envelope& envelope, int32_t hardCutTicks = 0, int32_t hardCutRelease = 0) {
    SongInstrument instrument = plainInstrument();
    instrument.envelope = envelope;
    instrument.hardCutTicks = hardCutTicks;
    instrument.hardCutRelease = hardCutRelease;
    return instrument;
}

// A song whose voice 0 plays track 1 (the given rows) and whose other voices play the
// empty track 0, on one position.
inline Song songOfRows(const std::vector<TrackRow>& rows, std::vector<SongInstrument> instruments = {plainInstrument()},
                       int32_t trackLength = 64) {
    Song song;
    song.trackLength = trackLength;
    song.positions = {positionOf(1)};
    song.tracks = {{}, rows};
    song.instruments = std::move(instruments);
    return song;
}

// A Replayer over the song, with the wave bank and initSubsong done.
inline std::shared_ptr<Replayer> startSong(const Song& song) { return startedReplayer(song); }

inline void playTicks(Replayer& replayer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) playTick(replayer);
}

// A field of the voice record and the value it must hold.
struct VoiceField {
    int32_t VoiceState::*field;
    int32_t value;
};

inline void setFields(VoiceState& voice, const std::vector<VoiceField>& fields) {
    for (const VoiceField& f : fields) voice.*(f.field) = f.value;
}

// Checks each listed field; `what` names the case in the failure message.
inline void expectFields(const VoiceState& voice, const std::vector<VoiceField>& fields, const std::string& what) {
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(voice.*(fields[i].field), fields[i].value) << what << ", expectation " << i;
    }
}

}  // namespace zirpel::test
