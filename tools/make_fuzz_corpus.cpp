// Writes the fuzzers' seed corpus: small songs that between them use every row command,
// every E sub-command, every sequence command and every waveform, plus songs whose data
// lie outside what the engine is laid out for (a stalled tempo, a delay that outlasts its
// row, jumps beyond the end, numbers that name nothing, lengths and waveforms the wave bank
// does not hold), so that the fuzzers start from inputs that reach deep into the engine.
//
// Each file is the module followed by a trailer of twelve bytes that the loader never
// reads (they lie after the last name's terminating zero). The fuzzers take their settings
// from the end of the input: the playback fuzzer reads the last four bytes as sample rate,
// sample width, interpolation, volume, passes, subsong, read size, the tick a seek goes to
// and the limited (exact or capped, mono or stereo) render it compares; the library fuzzer
// reads the last twelve, from the end backwards, as a script of calls. The trailers spread
// the seeds over those choices.
//
//   make_fuzz_corpus FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "module/module_writer.h"

namespace {

using zirpel::Envelope;
using zirpel::PositionEntry;
using zirpel::SequenceStep;
using zirpel::Song;
using zirpel::SongInstrument;
using zirpel::TrackRow;

SongInstrument instrumentWith(std::vector<SequenceStep> steps, int waveLength) {
    SongInstrument instrument;
    instrument.name = "seed";
    instrument.waveLength = waveLength;
    instrument.envelope = {2, 64, 3, 40, 4, 5, 10};
    instrument.filterLower = 10;
    instrument.filterUpper = 50;
    instrument.filterSpeed = 3;
    instrument.squareLower = 10;
    instrument.squareUpper = 90;
    instrument.squareSpeed = 1;
    instrument.vibratoDelay = 1;
    instrument.vibratoDepth = 3;
    instrument.vibratoSpeed = 9;
    instrument.hardCutTicks = 2;
    instrument.hardCutRelease = waveLength & 1;
    instrument.steps = std::move(steps);
    return instrument;
}

// Instruments that between them run every sequence command and every waveform.
std::vector<SongInstrument> commandInstruments() {
    return {
        instrumentWith({{1, 0, 1, {0, 1}, {33, 4}}, {13, 0, 2, {2, 3}, {8, 0x40}}, {0, 1, 3, {4, 5}, {0x11, 0}}}, 5),
        instrumentWith({{25, 1, 4, {6, 7}, {0x60, 2}}, {0, 0, 3, {4, 0}, {0xF0, 63}}, {5, 0, 0, {3, 6}, {0x80, 0xB0}},
                        {0, 0, 0, {6, 6}, {0x20, 0xC0}}},
                       2),
        instrumentWith({{1, 0, 3, {4, 3}, {0x0F, 0xFF}}, {2, 0, 7, {5, 0}, {1, 0}}}, 0),
    };
}

// One song per row command: every voice plays a row with that command and a spread of
// parameters. Command E gets a row for each of its sixteen sub-commands, with a low digit
// below the tempo so that cuts and delays take effect.
Song songForCommand(int command) {
    Song song;
    song.title = "seed " + std::to_string(command);
    song.revision = command % 2 == 0 ? 1 : 0;
    song.speedMultiplier = 1 + command % 4;
    const int rowCount = command == 0xE ? 16 : 8;
    song.trackLength = rowCount;
    song.restartPosition = 1;
    std::vector<TrackRow> rows;
    const int parameters[] = {0x00, 0x01, 0x12, 0x2F, 0x40, 0x5A, 0x95, 0xC3, 0xD2, 0xFF};
    for (int r = 0; r < rowCount; ++r) {
        const int parameter = command == 0xE ? (r << 4) | (1 + r % 5) : parameters[(r + command) % 10];
        rows.push_back({r % 2 == 0 ? 10 + r * 3 : 0, 1 + r % 3, command, parameter});
    }
    song.tracks = {{}, rows};
    song.positions = {{{1, 1, 0, 1}, {0, 3, 0, -5}}, {{1, 0, 1, 1}, {12, 0, -12, 0}}};
    song.instruments = commandInstruments();
    song.subsongs = {1};
    return song;
}

// Four tracks with a note and an instrument on every other row.
std::vector<std::vector<TrackRow>> fourTracks(int rows) {
    std::vector<std::vector<TrackRow>> tracks(4, std::vector<TrackRow>(static_cast<size_t>(rows), TrackRow{}));
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < rows; r += 2) tracks[t][r] = {1 + (20 + t * 5 + r) % 60, 1 + (t + r) % 2, 0, 0};
    return tracks;
}

Song baseSong(const char* title, int rows) {
    Song song;
    song.title = title;
    song.trackLength = rows;
    SongInstrument release = instrumentWith({{0, 0, 3, {4, 1}, {0x11, 3}}, {0, 0, 0, {0, 0}, {0, 0}}}, 3);
    release.hardCutRelease = 1;
    release.hardCutTicks = 7;
    SongInstrument noise = instrumentWith({{30, 1, 4, {0, 0}, {0, 0}}, {0, 0, 1, {2, 0}, {5, 0}}}, 1);
    song.instruments = {release, noise};
    song.tracks = fourTracks(rows);
    song.positions = {{{0, 1, 2, 3}, {0, 0, 0, 0}}, {{3, 2, 1, 0}, {1, -1, 2, -2}}};
    return song;
}

// Songs whose data break the engine's ranges, each aimed at one of its guards.
std::vector<std::pair<std::string, Song>> edgeSongs() {
    std::vector<std::pair<std::string, Song>> songs;

    // F00 stalls the song on a row that arms a releasing hard cut at tempo 0 and keeps
    // piling up the digits of a B jump that never happens.
    Song stall = baseSong("stall", 4);
    stall.tracks[0][1] = {24, 1, 0xF, 0x00};
    stall.tracks[1][1] = {0, 0, 0xB, 0x99};
    stall.tracks[0][2] = {30, 1, 0, 0};
    songs.push_back({"stall", stall});

    // A note delay that a later voice's F02 lets outlast its row: the rows after it are
    // processed again on every tick until an ED row comes.
    Song delay = baseSong("delay", 8);
    delay.tracks[0][0] = {25, 1, 0xE, 0xD5};
    delay.tracks[1][0] = {0, 0, 0xF, 0x02};
    delay.tracks[2][0] = {0, 0, 0xE, 0xC1};
    delay.tracks[3][4] = {0, 0, 0xE, 0xD1};
    songs.push_back({"delay", delay});

    // Jumps beyond the end, breaks beyond the track, a restart position beyond the list,
    // subsongs beyond it too, the fastest speed and the shortest tracks.
    Song jumps = baseSong("jumps", 2);
    jumps.speedMultiplier = 4;
    jumps.restartPosition = 900;
    jumps.subsongs = {1, 7, 65535};
    jumps.tracks[2][0] = {10, 1, 0xD, 0x99};
    jumps.tracks[0][1] = {0, 0, 0x0, 0x05};
    jumps.tracks[1][1] = {0, 0, 0xB, 0x99};
    jumps.positions.push_back({{3, 3, 3, 3}, {0, 0, 0, 0}});
    songs.push_back({"jumps", jumps});

    // Numbers that name nothing and values the wave bank has no room for: tracks beyond
    // the highest one, instruments beyond the list, wave length 7, step waveforms 5..7,
    // filter positions up to 191, square positions far past the last square, envelope
    // levels up to 255 with phases of no ticks, sequence jumps beyond the steps, a sequence
    // speed of 0, transposes at both ends.
    Song wild = baseSong("wild", 8);
    wild.revision = 1;
    SongInstrument broken;
    broken.name = "wild";
    broken.volume = 255;
    broken.waveLength = 7;
    broken.envelope = Envelope{0, 255, 1, 0, 0, 3, 200};
    broken.filterLower = 0;
    broken.filterUpper = 127;
    broken.filterSpeed = 0;
    broken.squareLower = 255;
    broken.squareUpper = 255;
    broken.squareSpeed = 0;
    broken.vibratoDepth = 15;
    broken.vibratoSpeed = 255;
    broken.hardCutTicks = 7;
    broken.sequenceSpeed = 0;
    broken.steps = {{63, 1, 5, {0, 4}, {200, 0xFF}},
                    {1, 0, 7, {3, 5}, {0xFF, 250}},
                    {0, 0, 3, {1, 7}, {0xFF, 0}},
                    {0, 0, 6, {2, 4}, {0xFF, 0x0F}}};
    wild.instruments.push_back(broken);
    wild.tracks[0][0] = {63, 3, 0x4, 0xFF};
    wild.tracks[1][0] = {1, 60, 0x9, 0xFF};
    wild.tracks[2][0] = {63, 3, 0x3, 0xFF};
    wild.tracks[3][0] = {1, 3, 0xC, 0x90};
    wild.tracks[0][3] = {0, 0, 0x1, 0xFF};
    wild.tracks[1][3] = {0, 0, 0x5, 0xF0};
    wild.positions = {{{0, 200, 2, 3}, {127, -128, 0, 64}}, {{255, 1, 3, 0}, {-64, 0, 127, 0}}};
    songs.push_back({"wild", wild});

    // Nothing to play: tracks of no rows, and no positions.
    Song noRows = baseSong("no rows", 0);
    songs.push_back({"no-rows", noRows});
    Song noPositions = baseSong("no positions", 4);
    noPositions.positions.clear();
    songs.push_back({"no-positions", noPositions});

    // Track 0 not stored, the slowest tempo, long tracks: the pass takes long to come round.
    Song slow = baseSong("slow", 64);
    slow.storeTrackZero = false;
    slow.tracks[1][0] = {20, 2, 0xF, 0xFF};
    songs.push_back({"slow", slow});
    return songs;
}

// Library calls, one byte each (the low four bits choose the call): stereo, a separation,
// interpolation, one more pass, a subsong, a seek to 1.7 s, a duration, reads of 16-bit and
// float frames.
constexpr uint8_t kLibraryCalls[9] = {0x11, 0x12, 0x13, 0x35, 0x26, 0x27, 0x0C, 0x0A, 0x1B};

// The twelve bytes after the module: eight library calls, then the playback settings read
// from the end backwards (rate choice and subsong, then volume and read size, then flags,
// then the seek's tick and the limited render), which are calls to the library fuzzer too.
std::vector<uint8_t> withTrailer(std::vector<uint8_t> bytes, int index) {
    for (int k = 0; k < 8; ++k) bytes.push_back(kLibraryCalls[(k + index) % 9]);
    const int comparison = (index % 2 == 0 ? 0x80 : 0) |   // a limited render
                           (index % 4 == 0 ? 0x40 : 0) |   // in stereo
                           (index * 5) % 0x40;             // the seek's tick
    bytes.push_back(static_cast<uint8_t>(comparison));
    const int flags = 0x80 |                        // one of the usual rates
                      (index % 2) |                 // 8 bits
                      ((index / 2) % 2) << 1 |      // interpolation
                      (index % 3 == 0 ? 0x04 : 0) | // a lower output volume
                      (index % 7 == 6 ? 0x08 : 0) | // another amplification
                      (index % 3 == 1 ? 0x20 : 0) | // two passes
                      (index % 4 == 3 ? 0x40 : 0);  // an exact length instead of the song's end
    bytes.push_back(static_cast<uint8_t>(flags));
    bytes.push_back(static_cast<uint8_t>(((index % 4) << 4) | 0x0C));
    bytes.push_back(static_cast<uint8_t>(index));
    return bytes;
}

bool writeSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    std::vector<std::pair<std::string, Song>> seeds;
    for (int command = 0; command < 16; ++command) seeds.push_back({"command-" + std::to_string(command), songForCommand(command)});
    for (auto& edge : edgeSongs()) seeds.push_back(std::move(edge));
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[1]) + "/" + seeds[i].first + ".ahx";
        if (!writeSeed(path, withTrailer(zirpel::writeModule(seeds[i].second), static_cast<int>(i)))) {
            std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
