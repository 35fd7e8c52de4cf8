// Module data outside the ranges the engine is laid out for. A file can hold any byte, so
// each of these would read outside the song's arrays, the wave bank or a table (or divide
// by zero, or overflow) if the engine took it as stored. Run under the sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "replay_fixture.h"
#include "synth/wave_bank.h"

namespace zirpel::test {
namespace {

using V = VoiceState;

// True when the voice's wave source lies inside the bank (or is its own square buffer) with
// room for what updateVoiceWave copies from it.
bool sourceIsInside(const Replayer& r, const VoiceState& voice) {
    if (voice.waveSource == nullptr) return true;
    if (voice.waveSource == voice.squareBuffer) return voice.waveform == 2;
    const ptrdiff_t offset = voice.waveSource - r.waveBank;
    const ptrdiff_t bytes = voice.waveform == 3 ? 640 : 128;
    return offset >= 0 && offset + bytes <= kWaveBankBytes;
}

TEST(MalformedData, EmptySongsPlayNothing) {
    struct Case {
        const char* name;
        int32_t positions;
        int32_t trackLength;
    };
    const Case cases[] = {{"no positions", 0, 64}, {"tracks of no rows", 2, 0}, {"neither", 0, 0}};
    for (const Case& c : cases) {
        Song song = songOfRows({rowOf(25, 1)}, {plainInstrument()}, c.trackLength);
        song.positions.assign(static_cast<size_t>(c.positions), positionOf(1));
        auto replayer = startSong(song);
        Replayer& r = *replayer;
        playTicks(r, 20);
        EXPECT_EQ(r.position, 0) << c.name;
        EXPECT_EQ(r.row, 0) << c.name;
        for (const VoiceState& voice : r.voices) {
            EXPECT_EQ(voice.mixVolume, 0) << c.name;
            EXPECT_EQ(voice.mixPeriod, 0) << c.name;
            EXPECT_EQ(voice.instrument, nullptr) << c.name;
        }
    }
}

TEST(MalformedData, TrackNumberBeyondTheTracksReadsAsEmptyRows) {
    // Voice 0 names track 200 of a song with tracks 0 and 1; its look-ahead names 201.
    Song song = songOfRows({rowOf(25, 1)}, {plainInstrument()});
    song.positions = {positionOf(200, 1), positionOf(201, 1)};
    auto replayer = startSong(song);
    Replayer& r = *replayer;
    r.voices[0].hardCutTicks = 3;  // makes the look-ahead read the next (missing) track
    playTicks(r, 200);
    EXPECT_EQ(r.voices[0].trackIndex, 200);
    EXPECT_EQ(r.voices[0].nextTrackIndex, 201);
    EXPECT_EQ(r.voices[0].instrument, nullptr);
    EXPECT_EQ(r.voices[0].mixVolume, 0);
    EXPECT_NE(r.voices[1].instrument, nullptr);  // the real track still plays
}

TEST(MalformedData, InstrumentNumberBeyondTheInstrumentsCountsAsNone) {
    // Instrument 9 of a song with one instrument: no start, and for the hard cut's look-ahead
    // no instrument either, so the playing note is not cut.
    SongInstrument cutting = plainInstrument();
    cutting.hardCutTicks = 2;
    auto replayer = startSong(songOfRows({rowOf(25, 1), rowOf(30, 9), rowOf(0, 63)}, {cutting}));
    Replayer& r = *replayer;
    const Instrument* first = &r.module.instruments[1];
    for (int t = 0; t < 18; ++t) {
        playTick(r);
        ASSERT_EQ(r.voices[0].instrument, first) << "tick " << t;
        ASSERT_EQ(r.voices[0].noteCutActive, 0) << "tick " << t;
        ASSERT_EQ(r.voices[0].mixVolume, 64) << "tick " << t;
    }
    EXPECT_EQ(r.voices[0].rowNote, 30);  // the note of that row is still taken
}

TEST(MalformedData, InstrumentWithoutStepsPlaysItsRowNote) {
    SongInstrument bare = plainInstrument();
    bare.steps.clear();
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {bare}));
    Replayer& r = *replayer;
    ASSERT_EQ(r.module.instruments[1].sequence.length(), 0);
    playTicks(r, 10);
    EXPECT_EQ(r.voices[0].sequencePosition, 0);
    EXPECT_EQ(r.voices[0].mixVolume, 64);
    EXPECT_EQ(r.voices[0].mixPeriod, periodTable[24]);  // no step note: relative note 0
}

TEST(MalformedData, JumpBeyondTheEndAndRestartBeyondTheEnd) {
    struct Case {
        const char* name;
        int32_t restart;
        int32_t jump;  // B parameter
        int32_t expectedPosition;
    };
    const Case cases[] = {
        {"jump beyond goes to the restart position", 1, 0x99, 1},
        {"restart at the position count counts as 0", 3, 0x03, 0},
        {"restart far beyond counts as 0", 4000, 0x50, 0},
        {"restart beyond, reached by the normal end", 7, -1, 0},
    };
    for (const Case& c : cases) {
        Song song;
        song.trackLength = 1;
        song.restartPosition = c.restart;
        song.positions = {positionOf(1), positionOf(0), positionOf(0)};
        song.tracks = {{}, {c.jump >= 0 ? rowOf(0, 0, 0xB, c.jump) : rowOf(0, 0, 0xF, 1)}};
        auto replayer = startSong(song);
        Replayer& r = *replayer;
        if (c.jump < 0) {
            playTicks(r, 1);  // tempo 1: positions 1 and 2 take a tick each
            playTicks(r, 2);
        } else {
            playTicks(r, 6);
        }
        EXPECT_EQ(r.position, c.expectedPosition) << c.name;
        EXPECT_EQ(r.row, 0) << c.name;
        playTicks(r, 30);  // and it goes on playing
    }
}

TEST(MalformedData, FilterPositionOutsideTheBankIsClampedForTheWave) {
    struct Case {
        const char* name;
        TrackRow row;
        int32_t set;  // wave set the triangle must come from
    };
    const Case cases[] = {
        {"row command 4 with 0x40 gives position 0", rowOf(25, 1, 0x4, 0x40), 0},
        {"row command 4 with 0xFF gives position 191", rowOf(25, 1, 0x4, 0xFF), 62},
        {"row command 4 with 0x7F gives position 63", rowOf(25, 1, 0x4, 0x7F), 62},
    };
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({c.row}));
        Replayer& r = *replayer;
        playTick(r);
        const VoiceState& voice = r.voices[0];
        EXPECT_EQ(voice.waveSource - r.waveBank, c.set * 6520 + 28) << c.name;  // 32-sample triangle
        EXPECT_EQ(voice.waveBuffer[1], r.waveBank[c.set * 6520 + 28 + 1]) << c.name;
    }

    // Sequence command 0 with 255, on a square: the rebuild reads the last set.
    SongInstrument square = plainInstrument();
    square.steps = {stepOf(3, 1, 0, 0, 255, 3, 0x10)};
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {square}));
    Replayer& r = *replayer;
    playTick(r);
    const VoiceState& voice = r.voices[0];
    EXPECT_EQ(voice.filterPosition, 255);
    const int8_t* source = r.waveBank + 62 * 6520 + 504 + 15 * 128;  // square 16
    for (int i = 0; i < 32; ++i) ASSERT_EQ(voice.squareBuffer[i], source[i * 4]) << i;
}

TEST(MalformedData, FilterModulationRunningOutOfRangeStaysInTheBank) {
    // Limits 100 and 127 lie above every set: the position climbs past 63 and keeps bouncing.
    SongInstrument sweep = plainInstrument();
    sweep.filterLower = 100;
    sweep.filterUpper = 127;
    sweep.filterSpeed = 0;
    sweep.steps = {stepOf(4, 1, 0, 4, 0x10)};  // noise, filter modulation on
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {sweep}));
    Replayer& r = *replayer;
    for (int t = 0; t < 200; ++t) {
        playTick(r);
        ASSERT_TRUE(sourceIsInside(r, r.voices[0])) << "tick " << t;
    }
    EXPECT_GT(r.voices[0].filterPosition, 63);
    EXPECT_GE(r.voices[0].waveSource - r.waveBank, 62 * 6520 + 4600);
}

TEST(MalformedData, WaveLengthsSixAndSevenPlayAsFive) {
    for (int32_t waveLength : {6, 7}) {
        SongInstrument longWave = plainInstrument();
        longWave.waveLength = waveLength;
        longWave.squareLower = 200;
        longWave.squareUpper = 9;
        auto replayer = startSong(songOfRows({rowOf(25, 1), rowOf(25, 0, 0x9, 0x30)}, {longWave}));
        Replayer& r = *replayer;
        playTick(r);
        const VoiceState& voice = r.voices[0];
        EXPECT_EQ(voice.waveLength, waveLength);  // stored as read
        EXPECT_EQ(voice.squareLower, 9);
        EXPECT_EQ(voice.squareUpper, 200);
        EXPECT_EQ(voice.waveSource, r.waveSources[0] + 124);  // the 128-sample triangle
        for (int i = 0; i < kWaveBufferBytes; ++i) ASSERT_EQ(voice.waveBuffer[i], voice.waveSource[i % 128]) << i;
        playTicks(r, 6);  // row command 9 switches to a 128-sample square of width 48 -> 16
        EXPECT_EQ(voice.squarePosition, 0x30);
        EXPECT_EQ(voice.waveform, 2);
        EXPECT_EQ(voice.squareBuffer[127 - 32], -128);
        EXPECT_EQ(voice.squareBuffer[128 - 32], 127);
        EXPECT_EQ(voice.waveBuffer[639], 127);
    }
}

TEST(MalformedData, StepWaveformsFiveToSevenKeepTheVoicesWaveform) {
    for (int32_t waveform : {5, 6, 7}) {
        // Step 0: sawtooth with a sequence slide; step 1: the bad waveform with a note.
        SongInstrument odd = plainInstrument();
        odd.steps = {stepOf(2, 1, 0, 1, 3), stepOf(waveform, 5)};
        auto replayer = startSong(songOfRows({rowOf(25, 1)}, {odd}));
        Replayer& r = *replayer;
        playTicks(r, 2);
        const VoiceState& voice = r.voices[0];
        EXPECT_EQ(voice.waveform, 1) << waveform;
        EXPECT_EQ(voice.seqSlidePeriod, -3) << waveform;  // not reset; the slide stopped
        EXPECT_EQ(voice.seqSlideActive, 0) << waveform;
        EXPECT_EQ(voice.sequenceNote, 5) << waveform;
        EXPECT_TRUE(sourceIsInside(r, voice)) << waveform;

        // Alone on a fresh voice it sets no waveChanged either.
        Replayer bare;
        Instrument instrument{};
        instrument.sequence = InstrumentSequence{1, {stepOf(waveform, 0)}};
        bare.voices[0].instrument = &instrument;
        bare.voices[0].sequence = &instrument.sequence;
        processVoiceTick(bare, 0);
        EXPECT_EQ(bare.voices[0].waveChanged, 0) << waveform;
        EXPECT_EQ(bare.voices[0].waveform, 0) << waveform;
        EXPECT_EQ(bare.voices[0].sequencePosition, 1) << waveform;
    }
}

TEST(MalformedData, SquarePositionOutsideTheSquaresIsClamped) {
    struct Case {
        const char* name;
        int32_t waveLength;
        int32_t squarePosition;
        int32_t square;  // 0: the sawtooth before square 1
    };
    const Case cases[] = {
        {"255 with 128-sample waves: 64, mirrored to 0", 5, 255, 0},
        {"40 with 4-sample waves: 1280, clamped to 64", 0, 40, 0},
        {"negative", 3, -5, 0},
        {"far negative", 0, INT_MIN / 2, 0},
        {"65 with 128-sample waves", 5, 65, 0},
        {"64", 5, 64, 0},
        {"63", 5, 63, 1},
    };
    for (const Case& c : cases) {
        Replayer r;
        initReplayer(r);
        setFields(r.voices[0], {{&V::waveform, 2}, {&V::waveLength, c.waveLength}, {&V::squarePosition, c.squarePosition},
                                {&V::filterPosition, 32}});
        processVoiceTick(r, 0);
        updateVoiceWave(r, 0);
        const int8_t* source = r.waveBank + 31 * 6520 + 504 + (c.square - 1) * 128;
        const int32_t step = 32 >> c.waveLength;
        for (int i = 0; i < (4 << c.waveLength); ++i) ASSERT_EQ(r.voices[0].squareBuffer[i], source[i * step]) << c.name;
        EXPECT_EQ(r.voices[0].squarePosition, c.squarePosition) << c.name;
    }
}

TEST(MalformedData, SquareModulationThatLeavesItsLimitsForGood) {
    // Equal limits at 5, the position starting at 6: it comes down, passes 5 as it enters
    // the range, and then falls for good, below every square.
    SongInstrument pulse = plainInstrument();
    pulse.waveLength = 2;
    pulse.squareLower = 40;
    pulse.squareUpper = 40;
    pulse.steps = {stepOf(3, 1, 0, 3, 48, 4, 0)};
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {pulse}));
    Replayer& r = *replayer;
    for (int t = 0; t < 300; ++t) {
        playTick(r);
        ASSERT_TRUE(sourceIsInside(r, r.voices[0])) << "tick " << t;
    }
    EXPECT_LT(r.voices[0].squarePosition, -200);
}

TEST(MalformedData, PortamentoTargetWithNotesAbove60) {
    struct Case {
        int32_t rowNote, note, target;
    };
    const Case cases[] = {{63, 25, -(113 - 856)}, {25, 62, -(856 - 113)}, {61, 63, 0}};
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({rowOf(c.note, 0, 0x3, 4)}));
        Replayer& r = *replayer;
        r.voices[0].rowNote = c.rowNote;
        r.voices[0].slideTarget = 0;
        processRow(r, 0);
        EXPECT_EQ(r.voices[0].slideTarget, c.target) << c.rowNote << " -> " << c.note;
    }
}

TEST(MalformedData, HardCutReleaseWithoutTicksJumpsToTheReleaseLevel) {
    SongInstrument releasing = plainInstrument();
    releasing.envelope = Envelope{1, 64, 0, 64, 255, 0, 16};
    releasing.hardCutRelease = 1;
    releasing.hardCutTicks = 2;

    // Tempo 0 with a hard cut armed by the next row's instrument: the release has 0 ticks.
    auto tempoZero = startSong(songOfRows({rowOf(25, 1, 0xF, 0x00), rowOf(25, 1)}, {releasing}));
    for (int t = 0; t < 5; ++t) {
        playTick(*tempoZero);
        ASSERT_EQ(tempoZero->voices[0].envelopeVolume, 16 * 256) << "tick " << t;
        ASSERT_EQ(tempoZero->voices[0].releaseTicks, 0) << "tick " << t;
        ASSERT_EQ(tempoZero->voices[0].mixVolume, 16) << "tick " << t;
    }

    // EC on a row that starts a releasing instrument: no hard cut has set a release length.
    releasing.hardCutTicks = 0;
    auto noteCut = startSong(songOfRows({rowOf(25, 1, 0xE, 0xC3)}, {releasing}));
    std::vector<int32_t> levels;
    for (int t = 0; t < 5; ++t) {
        playTick(*noteCut);
        levels.push_back(noteCut->voices[0].envelopeVolume);
    }
    EXPECT_EQ(levels, (std::vector<int32_t>{16384, 16384, 16384, 4096, 4096}));
}

TEST(MalformedData, EnvelopeLevelsOutsideTheVolumeRangeAreLimited) {
    struct Case {
        const char* name;
        Envelope envelope;
        std::vector<int32_t> volumes;
    };
    const Case cases[] = {
        {"levels above 64", {2, 255, 2, 128, 0, 0, 0}, {64, 64, 64, 64, 64}},
        // No attack: the decay starts at 0 with a step counted from the attack level 64, so
        // the level falls below 0 before it lands on 32.
        {"attack of no ticks", {0, 64, 2, 32, 0, 0, 0}, {0, 32, 32, 32, 32}},
    };
    for (const Case& c : cases) {
        auto replayer = startSong(songOfRows({rowOf(25, 1)}, {instrumentWith(c.envelope)}));
        std::vector<int32_t> volumes;
        for (size_t t = 0; t < c.volumes.size(); ++t) {
            playTick(*replayer);
            volumes.push_back(replayer->voices[0].mixVolume);
        }
        EXPECT_EQ(volumes, c.volumes) << c.name;
    }
    auto replayer = startSong(songOfRows({rowOf(25, 1)}, {instrumentWith({0, 64, 2, 32, 0, 0, 0})}));
    playTick(*replayer);
    EXPECT_EQ(replayer->voices[0].envelopeVolume, -4096);
}

TEST(MalformedData, AccumulatingFieldsWrapInsteadOfOverflowing) {
    Replayer r;
    initSubsong(r);
    VoiceState& voice = r.voices[0];
    setFields(voice, {{&V::slidePeriod, INT_MAX - 10}, {&V::slideSpeed, 255}, {&V::slideActive, 1},
                      {&V::seqSlidePeriod, INT_MIN + 10}, {&V::seqSlideSpeed, 255}, {&V::seqSlideActive, 1},
                      {&V::sequenceWait, 100},
                      {&V::waveform, 2}, {&V::squareModActive, 1}, {&V::squarePosition, INT_MAX},
                      {&V::squareDirection, 1}, {&V::squareLower, 0}, {&V::squareUpper, 1},
                      {&V::filterModActive, 1}, {&V::filterPosition, INT_MIN}, {&V::filterDirection, -1},
                      {&V::filterSpeed, 0}, {&V::filterLower, 1}, {&V::filterUpper, 2}});
    for (int t = 0; t < 3; ++t) {
        processVoiceTick(r, 0);
        updateVoiceWave(r, 0);
        EXPECT_GE(voice.outputPeriod, 113);
        EXPECT_LE(voice.outputPeriod, 3424);
    }
    EXPECT_LT(voice.slidePeriod, 0);       // wrapped
    EXPECT_GT(voice.seqSlidePeriod, 0);    // wrapped
    EXPECT_LT(voice.squarePosition, 0);    // wrapped
    EXPECT_GT(voice.filterPosition, 0);    // wrapped
}

TEST(MalformedData, WithoutAWaveBankTheEngineStillRunsSilently) {
    Song song = songOfRows({rowOf(25, 1), rowOf(25, 1, 0x9, 0x20)});
    song.instruments[0].steps = {stepOf(4, 1), stepOf(1, 1), stepOf(3, 1)};
    song.instruments[0].sequenceSpeed = 2;
    Module module;
    ASSERT_TRUE(loadSong(module, song));
    Replayer r(module);
    initSubsong(r);
    for (int t = 0; t < 12; ++t) {
        playTick(r);
        for (int i = 0; i < kWaveBufferBytes; ++i) ASSERT_EQ(r.voices[0].waveBuffer[i], 0) << "tick " << t;
    }
    EXPECT_EQ(r.voices[0].mixVolume, 64);
}

// Songs of random bytes in every field the writer can store: whatever they hold, the
// engine stays inside its arrays and hands the mixer values it can use.
SongInstrument randomInstrument(std::mt19937& rng) {
    auto byte = [&rng]() { return static_cast<int32_t>(rng() & 0xFF); };
    SongInstrument instrument;
    instrument.volume = byte();
    instrument.waveLength = byte() & 7;
    instrument.envelope = Envelope{byte() & 7, byte(), byte() & 7, byte(), byte() & 7, byte() & 7, byte()};
    instrument.filterLower = byte() & 0x7F;
    instrument.filterUpper = byte() & 0x7F;
    instrument.filterSpeed = byte() & 0x7F;
    instrument.squareLower = byte();
    instrument.squareUpper = byte();
    instrument.squareSpeed = byte() & 7;
    instrument.vibratoDelay = byte() & 7;
    instrument.vibratoDepth = byte() & 0x0F;
    instrument.vibratoSpeed = byte();
    instrument.hardCutRelease = byte() & 1;
    instrument.hardCutTicks = byte() & 7;
    instrument.sequenceSpeed = byte() & 3;
    const int32_t steps = byte() & 7;
    for (int32_t s = 0; s < steps; ++s) {
        instrument.steps.push_back(stepOf(byte() & 7, byte() & 63, byte() & 1, byte() & 7, byte(), byte() & 7, byte()));
    }
    return instrument;
}

Song randomSong(uint32_t seed) {
    std::mt19937 rng(seed);
    auto byte = [&rng]() { return static_cast<int32_t>(rng() & 0xFF); };
    Song song;
    song.revision = byte() & 1;
    song.trackLength = 1 + (byte() & 15);
    song.restartPosition = byte() & 7;
    const int32_t trackCount = 1 + (byte() & 7);
    song.tracks.resize(static_cast<size_t>(trackCount));
    for (auto& track : song.tracks) {
        for (int32_t row = 0; row < song.trackLength; ++row) {
            // Commands stay away from F most of the time, so that the song keeps moving.
            const int32_t command = byte() & 15;
            const int32_t parameter = command == 0xF ? 1 + (byte() & 7) : byte();
            track.push_back(rowOf(byte() & 63, byte() & 7, command, parameter));
        }
    }
    const int32_t positions = 1 + (byte() & 7);
    for (int32_t p = 0; p < positions; ++p) {
        // Now and then a track number beyond the stored tracks.
        auto track = [&]() { return (byte() & 15) == 0 ? byte() : byte() % trackCount; };
        song.positions.push_back(positionOf(track(), track(), track(), track(), byte() - 128, byte() - 128,
                                            byte() % 25 - 12, byte() % 25 - 12));
    }
    const int32_t instruments = byte() & 7;
    for (int32_t i = 0; i < instruments; ++i) song.instruments.push_back(randomInstrument(rng));
    return song;
}

TEST(MalformedData, RandomSongsStayInBounds) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        auto replayer = startSong(randomSong(seed));
        Replayer& r = *replayer;
        for (int t = 0; t < 1500; ++t) {
            playTick(r);
            for (int v = 0; v < kVoiceCount; ++v) {
                const VoiceState& voice = r.voices[v];
                ASSERT_GE(voice.mixVolume, 0) << "seed " << seed << " tick " << t;
                ASSERT_LE(voice.mixVolume, 64) << "seed " << seed << " tick " << t;
                ASSERT_TRUE(voice.mixPeriod == 0 || (voice.mixPeriod >= 113 && voice.mixPeriod <= 3424))
                    << "seed " << seed << " tick " << t;
                ASSERT_TRUE(sourceIsInside(r, voice)) << "seed " << seed << " tick " << t;
                ASSERT_EQ(voice.waveBufferGuard, voice.waveBuffer[0]) << "seed " << seed << " tick " << t;
            }
            ASSERT_GE(r.position, 0);
            ASSERT_LT(r.position, r.module.positionCount());
        }
    }
}

}  // namespace
}  // namespace zirpel::test
