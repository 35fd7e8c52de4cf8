// Writes the fuzzers' seed corpus: small valid songs that between them use every row
// command, every E sub-command, every sequence command and every waveform, so that the
// fuzzers start from inputs that reach deep into the engine.
//
//   make_fuzz_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "module/module_writer.h"

namespace {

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

// One song per row command: every voice plays a row with that command and a spread of
// parameters, over instruments that run every sequence command.
Song songForCommand(int command) {
    Song song;
    song.title = "seed " + std::to_string(command);
    song.revision = command % 2 == 0 ? 1 : 0;
    song.speedMultiplier = 1 + command % 4;
    song.trackLength = 8;
    song.restartPosition = 1;
    std::vector<TrackRow> rows;
    const int parameters[] = {0x00, 0x01, 0x12, 0x2F, 0x40, 0x5A, 0x95, 0xC3, 0xD2, 0xFF};
    for (int r = 0; r < 8; ++r) {
        const int parameter = command == 0xE ? ((r * 2 + 1) << 4) | (r + 1) : parameters[(r + command) % 10];
        rows.push_back({r % 2 == 0 ? 10 + r * 6 : 0, 1 + r % 3, command, parameter});
    }
    song.tracks = {{}, rows};
    song.positions = {{{1, 1, 0, 1}, {0, 3, 0, -5}}, {{1, 0, 1, 1}, {12, 0, -12, 0}}};
    song.instruments = {
        instrumentWith({{1, 0, 1, {0, 1}, {33, 4}}, {13, 0, 2, {2, 3}, {8, 0x40}}, {0, 1, 3, {4, 5}, {0x11, 0}}}, 5),
        instrumentWith({{25, 1, 4, {6, 7}, {0x60, 2}}, {0, 0, 3, {4, 0}, {0xF0, 63}}, {5, 0, 0, {3, 6}, {0x80, 0xB0}}}, 2),
        instrumentWith({{1, 0, 3, {4, 3}, {0x0F, 0xFF}}, {2, 0, 7, {5, 0}, {1, 0}}}, 0),
    };
    song.subsongs = {1};
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    for (int command = 0; command < 16; ++command) {
        const std::string path = std::string(argv[1]) + "/command-" + std::to_string(command) + ".ahx";
        if (!zirpel::writeModuleFile(songForCommand(command), path)) {
            std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
