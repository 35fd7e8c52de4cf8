// Composes Zirpel's example songs with the module writer and writes them as .ahx files.
//
//   make_examples [FOLDER]   (default: the current folder)
//
// The songs are original compositions written down as code, so that anyone can rebuild
// the example files and see how each feature of the format is used.
#include <cstdio>
#include <string>
#include <vector>

#include "module/module_writer.h"

namespace {

using zirpel::PositionEntry;
using zirpel::SequenceStep;
using zirpel::Song;
using zirpel::SongInstrument;
using zirpel::TrackRow;

// Note index of a name such as "C-2" or "F#3": octaves 1..5, 1 = the lowest C.
int note(const char* name) {
    static const int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int semitone = kSemitones[name[0] - 'A'];
    if (name[1] == '#') ++semitone;
    const int octave = name[2] - '0';
    return (octave - 1) * 12 + semitone + 1;
}

// A track under construction: rows are placed by index.
struct Track {
    explicit Track(int length) : rows(static_cast<size_t>(length), TrackRow{0, 0, 0, 0}) {}
    Track& at(int row, int noteIndex, int instrument, int command = 0, int parameter = 0) {
        rows[static_cast<size_t>(row)] = {noteIndex, instrument, command, parameter};
        return *this;
    }
    Track& command(int row, int command, int parameter) {
        rows[static_cast<size_t>(row)].command = command;
        rows[static_cast<size_t>(row)].parameter = parameter;
        return *this;
    }
    std::vector<TrackRow> rows;
};

SequenceStep step(int waveform, int noteIndex = 0, bool fixed = false, int command0 = 0, int parameter0 = 0,
                  int command1 = 0, int parameter1 = 0) {
    return {noteIndex, fixed ? 1 : 0, waveform, {command0, command1}, {parameter0, parameter1}};
}

// Waveforms of a sequence step (0 keeps the voice's waveform).
constexpr int kKeep = 0, kTriangle = 1, kSawtooth = 2, kSquare = 3, kNoise = 4;
// Sequence commands.
constexpr int kSetFilter = 0, kSlideUp = 1, kSlideDown = 2, kSetSquare = 3, kToggleModulation = 4,
              kJump = 5, kVolume = 6, kSpeed = 7;

PositionEntry position(int t0, int t1, int t2, int t3, int transpose0 = 0, int transpose2 = 0, int transpose3 = 0) {
    return {{t0, t1, t2, t3}, {transpose0, 0, transpose2, transpose3}};
}

// "Zirpel Theme": A minor, four voices (bass, drums, lead, arpeggio), 125 beats per minute.
Song zirpelTheme() {
    Song song;
    song.title = "Zirpel Theme";
    song.revision = 1;
    song.speedMultiplier = 1;
    song.trackLength = 64;
    song.restartPosition = 1;
    song.storeTrackZero = false;  // track 0 is the silent track

    SongInstrument bass;
    bass.name = "pulse bass";
    bass.volume = 64;
    bass.waveLength = 4;
    bass.envelope = {1, 64, 8, 44, 16, 12, 0};
    bass.squareLower = 16;
    bass.squareUpper = 112;
    bass.squareSpeed = 1;
    bass.hardCutTicks = 2;
    bass.steps = {step(kSquare, 1, false, kToggleModulation, 0x01), step(kKeep, 13), step(kKeep, 1)};
    bass.sequenceSpeed = 2;

    SongInstrument kick;
    kick.name = "kick";
    kick.volume = 64;
    kick.waveLength = 3;
    kick.envelope = {1, 64, 10, 0, 0, 0, 0};
    kick.steps = {step(kNoise, 36, true), step(kTriangle, 20, true, kSlideDown, 24), step(kKeep, 0, false, kSlideDown, 40)};

    SongInstrument snare;
    snare.name = "snare";
    snare.volume = 56;
    snare.waveLength = 3;
    snare.envelope = {1, 64, 9, 0, 0, 0, 0};
    snare.steps = {step(kNoise, 40, true, kSetFilter, 40), step(kTriangle, 30, true),
                   step(kNoise, 40, true, kSetFilter, 28, kSlideDown, 8)};

    SongInstrument hihat;
    hihat.name = "hihat";
    hihat.volume = 40;
    hihat.waveLength = 1;
    hihat.envelope = {1, 48, 3, 0, 0, 0, 0};
    hihat.steps = {step(kNoise, 50, true, kSetFilter, 58)};

    SongInstrument lead;
    lead.name = "filter lead";
    lead.volume = 60;
    lead.waveLength = 2;
    lead.envelope = {2, 64, 12, 44, 40, 24, 0};
    lead.filterLower = 12;
    lead.filterUpper = 44;
    lead.filterSpeed = 5;
    lead.vibratoDelay = 12;
    lead.vibratoDepth = 4;
    lead.vibratoSpeed = 5;
    lead.steps = {step(kSawtooth, 1, false, kToggleModulation, 0x10, kSetFilter, 20)};

    auto arpeggio = [](const char* name, int third) {
        SongInstrument arp;
        arp.name = name;
        arp.volume = 36;
        arp.waveLength = 2;
        arp.envelope = {1, 48, 20, 32, 200, 30, 0};
        arp.sequenceSpeed = 2;
        arp.steps = {step(kTriangle, 1), step(kKeep, 1 + third), step(kKeep, 8), step(kKeep, 13, false, kJump, 0)};
        return arp;
    };

    SongInstrument pad;
    pad.name = "square pad";
    pad.volume = 40;
    pad.waveLength = 3;
    pad.envelope = {12, 48, 20, 36, 60, 40, 0};
    pad.squareLower = 8;
    pad.squareUpper = 56;
    pad.squareSpeed = 3;
    pad.vibratoDelay = 20;
    pad.vibratoDepth = 2;
    pad.vibratoSpeed = 3;
    pad.steps = {step(kSquare, 1, false, kToggleModulation, 0x01, kVolume, 0x50 + 56)};

    song.instruments = {bass, kick, snare, hihat, lead, arpeggio("minor arp", 3), arpeggio("major arp", 4), pad};
    enum { Bass = 1, Kick, Snare, Hihat, Lead, MinorArp, MajorArp, Pad };

    const int length = song.trackLength;
    // Chords of the four bars of every position: Am F C G.
    const char* roots[] = {"A-1", "F-1", "C-2", "G-1"};
    const int rootArp[] = {MinorArp, MajorArp, MajorArp, MajorArp};

    std::vector<std::vector<TrackRow>> tracks(1);  // track 0: silent
    auto add = [&](const Track& track) {
        tracks.push_back(track.rows);
        return static_cast<int>(tracks.size() - 1);
    };

    // Bass: eighth notes on the root, an octave jump on the off-beat.
    Track bassTrack(length);
    for (int bar = 0; bar < 4; ++bar) {
        const int root = note(roots[bar]);
        for (int eighth = 0; eighth < 8; ++eighth) {
            const int row = bar * 16 + eighth * 2;
            bassTrack.at(row, eighth % 4 == 3 ? root + 12 : root, Bass);
        }
    }
    const int tBass = add(bassTrack);

    // Drums: kick on the beats, snare on two and four, hihats between.
    Track drums(length);
    for (int beat = 0; beat < 16; ++beat) {
        const int row = beat * 4;
        drums.at(row, note("C-3"), beat % 2 == 1 ? Snare : Kick);
        drums.at(row + 2, note("C-3"), Hihat);
    }
    drums.at(60, note("C-3"), Snare).at(62, note("C-3"), Snare, 0xC, 0x30);  // a small fill
    const int tDrums = add(drums);

    Track drumsIntro(length);
    for (int beat = 0; beat < 16; ++beat) drumsIntro.at(beat * 4, note("C-3"), Kick);
    drumsIntro.at(56, note("C-3"), Snare).at(58, note("C-3"), Snare).at(60, note("C-3"), Snare).at(62, note("C-3"), Snare);
    const int tDrumsIntro = add(drumsIntro);

    // Arpeggio: one held chord per bar; the instrument's sequence plays the broken chord.
    Track arps(length);
    for (int bar = 0; bar < 4; ++bar) arps.at(bar * 16, note(roots[bar]) + 24, rootArp[bar]);
    const int tArps = add(arps);

    // Lead melody A and B (row, note); slides and portamento give it some life.
    Track melodyA(length);
    const struct { int row; const char* name; } phraseA[] = {
        {0, "E-3"}, {6, "C-3"}, {8, "A-2"}, {12, "C-3"}, {16, "F-3"}, {22, "E-3"}, {24, "C-3"},
        {28, "A-2"}, {32, "G-3"}, {38, "E-3"}, {40, "C-3"}, {44, "E-3"}, {48, "D-3"}, {56, "B-2"}};
    for (const auto& n : phraseA) melodyA.at(n.row, note(n.name), Lead);
    melodyA.at(60, note("C-3"), 0, 3, 6);     // glide to C
    melodyA.command(30, 0xE, 0x12);           // fine slide down
    const int tMelodyA = add(melodyA);

    Track melodyB(length);
    const struct { int row; const char* name; } phraseB[] = {
        {0, "A-3"}, {4, "G-3"}, {8, "E-3"}, {16, "F-3"}, {20, "E-3"}, {24, "D-3"}, {28, "C-3"},
        {32, "E-3"}, {36, "G-3"}, {40, "C-4"}, {48, "B-3"}, {52, "G-3"}, {56, "D-3"}};
    for (const auto& n : phraseB) melodyB.at(n.row, note(n.name), Lead);
    melodyB.command(10, 0x1, 2).command(42, 0x2, 1);  // pitch bends up and down
    melodyB.command(58, 0xA, 0x03);                    // fade the last note
    const int tMelodyB = add(melodyB);

    // Pad chords for the breakdown, with a volume swell.
    Track pads(length);
    for (int bar = 0; bar < 4; ++bar) pads.at(bar * 16, note(roots[bar]) + 12, Pad, 0xC, 0x20 + bar * 8);
    const int tPads = add(pads);

    // Breakdown lead: long notes joined by tone portamento, the last row breaks to the next position.
    Track glide(length);
    glide.at(0, note("E-3"), Lead).at(16, note("A-3"), 0, 3, 3).at(32, note("G-3"), 0, 3, 2).at(48, note("E-3"), 0, 3, 4);
    glide.command(8, 0xE, 0x44).command(24, 0xE, 0x42);  // vibrato depth changes
    const int tGlide = add(glide);

    song.tracks = tracks;
    song.positions = {
        position(tBass, tDrumsIntro, 0, 0),
        position(tBass, tDrums, 0, tArps),
        position(tBass, tDrums, tMelodyA, tArps),
        position(tBass, tDrums, tMelodyB, tArps),
        position(tBass, tDrums, tMelodyA, tArps, 0, 12),
        position(tBass, 0, tGlide, tPads, 0, 0, -12),
    };
    song.subsongs = {2};
    return song;
}

// "Chirp Circuit": a faster piece at two replay ticks per 1/50 s, in E minor, with hard
// cuts, note delays and cuts, volume slides, and a position jump back to its middle.
Song chirpCircuit() {
    Song song;
    song.title = "Chirp Circuit";
    song.revision = 1;
    song.speedMultiplier = 2;
    song.trackLength = 48;
    song.restartPosition = 0;

    SongInstrument pluck;
    pluck.name = "pluck";
    pluck.volume = 64;
    pluck.waveLength = 3;
    pluck.envelope = {1, 64, 6, 32, 4, 8, 0};
    pluck.hardCutTicks = 3;
    pluck.hardCutRelease = 1;
    pluck.filterLower = 4;
    pluck.filterUpper = 32;
    pluck.filterSpeed = 2;
    pluck.steps = {step(kSawtooth, 1, false, kSetFilter, 8, kToggleModulation, 0x10), step(kKeep, 13),
                   step(kKeep, 1, false, kSpeed, 3)};

    SongInstrument zap;
    zap.name = "zap drum";
    zap.volume = 64;
    zap.waveLength = 4;
    zap.envelope = {1, 64, 14, 0, 0, 0, 0};
    zap.steps = {step(kSquare, 48, true, kSetSquare, 0x40, kSlideDown, 60), step(kKeep, 0, false, kSlideDown, 90)};

    SongInstrument tick;
    tick.name = "tick";
    tick.volume = 30;
    tick.waveLength = 0;
    tick.envelope = {1, 40, 4, 0, 0, 0, 0};
    tick.steps = {step(kNoise, 55, true, kSetFilter, 62)};

    SongInstrument wobble;
    wobble.name = "wobble bass";
    wobble.volume = 64;
    wobble.waveLength = 5;
    wobble.envelope = {2, 64, 10, 48, 30, 10, 0};
    wobble.squareLower = 24;
    wobble.squareUpper = 120;
    wobble.squareSpeed = 0;
    wobble.filterLower = 20;
    wobble.filterUpper = 40;
    wobble.filterSpeed = 30;
    wobble.steps = {step(kSquare, 1, false, kToggleModulation, 0x11, kVolume, 0xA0 + 60)};

    SongInstrument whistle;
    whistle.name = "whistle \xE9t\xE9";  // Latin-1 text, as old files carry it
    whistle.volume = 48;
    whistle.waveLength = 1;
    whistle.envelope = {6, 56, 10, 40, 50, 30, 0};
    whistle.vibratoDelay = 6;
    whistle.vibratoDepth = 6;
    whistle.vibratoSpeed = 8;
    whistle.steps = {step(kTriangle, 1, false, kSlideUp, 4), step(kKeep, 1, false, kSlideDown, 4),
                     step(kKeep, 1, false, kJump, 0)};
    whistle.sequenceSpeed = 4;

    song.instruments = {pluck, zap, tick, wobble, whistle};
    enum { Pluck = 1, Zap, Tick, Wobble, Whistle };

    const int length = song.trackLength;
    std::vector<std::vector<TrackRow>> tracks(1);  // track 0: silent, stored
    auto add = [&](const Track& track) {
        tracks.push_back(track.rows);
        return static_cast<int>(tracks.size() - 1);
    };

    // Pluck riff in threes over 48 rows; the first row sets the tempo.
    const char* riff[] = {"E-2", "G-2", "B-2", "E-3", "D-3", "B-2", "A-2", "G-2",
                          "F#2", "A-2", "B-2", "D-3", "E-3", "B-2", "G-2", "E-2"};
    Track riffTrack(length);
    for (int i = 0; i < 16; ++i) riffTrack.at(i * 3, note(riff[i]), Pluck);
    riffTrack.command(0, 0xF, 8);
    riffTrack.command(21, 0xE, 0xD1);  // a delayed note
    const int tRiff = add(riffTrack);

    Track riffHigh = riffTrack;
    riffHigh.command(45, 0xE, 0xC2);   // cut the last note short
    const int tRiffHigh = add(riffHigh);

    Track beat(length);
    for (int i = 0; i < 8; ++i) beat.at(i * 6, note("C-3"), Zap);
    for (int i = 0; i < 8; ++i) beat.at(i * 6 + 3, note("C-4"), Tick);
    beat.at(45, note("C-4"), Tick, 0xE, 0xD1).at(47, note("C-4"), Tick);
    const int tBeat = add(beat);

    Track bassLine(length);
    bassLine.at(0, note("E-2"), Wobble).at(12, note("C-2"), Wobble).at(24, note("D-2"), Wobble).at(36, note("B-1"), Wobble);
    bassLine.command(30, 0xA, 0x20);  // swell
    bassLine.command(42, 0xA, 0x04);  // fade
    const int tBass = add(bassLine);

    Track tune(length);
    tune.at(0, note("B-3"), Whistle).at(12, note("G-3"), 0, 3, 8).at(18, note("A-3"), 0, 5, 0x06)
        .at(24, note("E-3"), Whistle).at(36, note("F#3"), Whistle, 0xE, 0x21).at(42, note("G-3"), 0, 3, 12);
    tune.command(30, 0xE, 0xA4).command(33, 0xE, 0xB8);
    const int tTune = add(tune);

    // The last position's jump back to position 2 (B02) makes the song's loop.
    Track turnaround = beat;
    turnaround.command(47, 0xB, 0x02);
    const int tTurnaround = add(turnaround);

    Track breakRow = beat;
    breakRow.command(35, 0xD, 0x12);   // break into row 12 of the next position
    const int tBreak = add(breakRow);

    song.tracks = tracks;
    song.positions = {
        position(tRiff, 0, 0, 0),
        position(tRiff, tBeat, 0, tBass),
        position(tRiff, tBeat, tTune, tBass),
        position(tRiffHigh, tBreak, tTune, tBass, 12, 0, 0),
        position(tRiff, tBeat, tTune, tBass, 0, 5, 5),
        position(tRiff, tBeat, tTune, tBass, 5, 5, 5),
        position(tRiffHigh, tBeat, 0, tBass, 7, 0, 7),
        position(tRiff, tBeat, tTune, tBass, 3, 3, 3),
        position(tRiff, tBeat, tTune, tBass, -2, -2, -2),
        position(tRiffHigh, tBeat, tTune, tBass, 0, 12, 0),
        position(tRiffHigh, tTurnaround, tTune, tBass, 7, 7, 7),
    };
    song.subsongs = {2, 4};
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const struct {
        const char* file;
        Song song;
    } songs[] = {{"zirpel-theme.ahx", zirpelTheme()}, {"chirp-circuit.ahx", chirpCircuit()}};
    for (const auto& entry : songs) {
        const std::string path = folder + "/" + entry.file;
        if (!zirpel::writeModuleFile(entry.song, path)) {
            std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
