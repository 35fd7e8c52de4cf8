// The engine trace end to end: `zirpel --trace=N file` prints one fixed-format line per
// tick and nothing else, or refuses a file it cannot load.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "module/module_writer.h"
#include "replay/engine.h"
#include "test_support.h"

namespace zirpel {
namespace {

// Bit by bit, independent of the program's table-driven one.
uint32_t referenceCrc32(const int8_t* data, size_t size) {
    // The reflected CRC-32 as zlib computes it: start from all ones, fold in each byte least
    // significant bit first, and invert at the end, so a mismatch points at the program's table
    // rather than at both.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        // Shift one bit out and fold in the polynomial only when that bit was set; eight rounds
        // consume one byte.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// Zero-initialised, so every command and parameter slot other than the first stays 0.
SequenceStep step(int32_t waveform, int32_t note, int32_t command0 = 0, int32_t parameter0 = 0) {
    SequenceStep s{};
    s.waveform = waveform;
    s.note = note;
    s.command[0] = command0;
    s.parameter[0] = parameter0;
    return s;
}

// Four voices doing different things: a modulated square, noise, a sawtooth with vibrato,
// and a silent voice; a tempo change and a break so that position and row move.
Song traceSong() {
    SongInstrument square;
    square.waveLength = 4;
    square.envelope = Envelope{2, 64, 3, 40, 4, 6, 0};
    square.squareLower = 16;
    square.squareUpper = 48;
    square.squareSpeed = 1;
    square.steps = {step(3, 1, 4, 0)};
    SongInstrument noise;
    noise.envelope = Envelope{1, 50, 0, 50, 20, 3, 0};
    noise.steps = {step(4, 1)};
    SongInstrument saw;
    saw.waveLength = 2;
    saw.envelope = Envelope{1, 64, 0, 64, 255, 0, 0};
    saw.vibratoDepth = 5;
    saw.vibratoSpeed = 9;
    saw.steps = {step(2, 1)};

    Song song;
    song.trackLength = 4;
    // Voices 0 to 2 play tracks 1 to 3 and the fourth voice plays the empty track 0, which keeps
    // it silent in every row.
    song.positions = {PositionEntry{{1, 2, 3, 0}, {0, 0, 0, 0}}, PositionEntry{{1, 2, 3, 0}, {5, 0, -5, 0}}};
    song.tracks = {{},
                   {TrackRow{25, 1, 0xF, 3}, TrackRow{}, TrackRow{30, 1, 0, 0}, TrackRow{0, 0, 0xD, 0x01}},
                   {TrackRow{40, 2, 0, 0}, TrackRow{}, TrackRow{42, 2, 0, 0}},
                   {TrackRow{13, 3, 0, 0}, TrackRow{20, 0, 0x3, 0x10}}};
    song.instruments = {square, noise, saw};
    return song;
}

// The lines the trace must print, computed in this process from the engine itself.
std::vector<std::string> expectedLines(const Song& song, int32_t ticks) {
    // Mirrors the program's trace: init the replayer and its subsong, then for each tick play it
    // first and read the state after it. Tick 0's line therefore already shows the tempo that row
    // 0 set.
    Module module;
    EXPECT_TRUE(test::loadSong(module, song));
    Replayer replayer(module);
    initReplayer(replayer);
    initSubsong(replayer);
    std::vector<std::string> lines;
    for (int32_t tick = 0; tick < ticks; ++tick) {
        playTick(replayer);
        std::string line = std::to_string(tick) + " " + std::to_string(replayer.position) + " " +
                           std::to_string(replayer.row) + " " + std::to_string(replayer.tempo);
        for (const VoiceState& voice : replayer.voices) {
            char crc[16];
            // Eight lower-case hex digits, the form the regex in the first test demands.
            std::snprintf(crc, sizeof crc, "%08x", referenceCrc32(voice.waveBuffer, 641));
            line += " " + std::to_string(voice.mixVolume) + " " + std::to_string(voice.mixPeriod) + " " + crc;
        }
        lines.push_back(line);
    }
    return lines;
}

// getline drops the last newline without yielding an empty line, so a trailing '\n' adds no entry;
// the caller checks that newline separately.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Trace : public ::testing::Test {
protected:
    // Running inside the temporary folder lets tests pass bare names, and error lines then quote
    // the name exactly as given.
    test::ProgramResult run(const std::vector<std::string>& arguments) {
        test::ProgramOptions options;
        options.workingDirectory = dir.path();
        return test::runZirpel(arguments, options);
    }
    test::TempDir dir;
};

TEST_F(Trace, PrintsOneLinePerTickAndNothingElse) {
    const Song song = traceSong();
    ASSERT_TRUE(writeModuleFile(song, dir.file("song.thx")));
    const int32_t ticks = 60;
    const test::ProgramResult result = run({"--trace=60", "song.thx"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');

    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(ticks));
    // Tick, position, row and tempo, then exactly four groups of volume, period and checksum, one
    // group per voice.
    const std::regex format("[0-9]+ [0-9]+ [0-9]+ [0-9]+( [0-9]+ [0-9]+ [0-9a-f]{8}){4}");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;

    const std::vector<std::string> expected = expectedLines(song, ticks);
    for (int32_t t = 0; t < ticks; ++t) EXPECT_EQ(lines[t], expected[t]) << "tick " << t;

    // The song does move: the break reaches position 1, and the voices sound.
    EXPECT_EQ(lines[0].rfind("0 0 0 3 ", 0), 0u) << lines[0];
    // Tempo 3 gives three ticks per row, so rows 0 to 3 fill ticks 0 to 11. The break in row 3
    // then makes tick 12 land on position 1, row 1.
    EXPECT_EQ(lines[12].rfind("12 1 1 3 ", 0), 0u) << lines[12];
}

TEST_F(Trace, SilentVoicesHashTheZeroBuffer) {
    // No instruments and one empty track: nothing sets the tempo, so each line shows the tempo the
    // replayer starts with.
    Song song;
    song.trackLength = 1;
    song.positions = {PositionEntry{}};
    song.tracks = {{}};
    ASSERT_TRUE(writeModuleFile(song, dir.file("quiet.thx")));
    const test::ProgramResult result = run({"--trace=3", "quiet.thx"});
    EXPECT_EQ(result.exitStatus, 0);
    // Each silent voice hashes 641 zero bytes, the same span expectedLines hashes.
    const int8_t zeros[641] = {};
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", referenceCrc32(zeros, sizeof zeros));
    const std::string voice = std::string(" 0 0 ") + crc;
    EXPECT_EQ(result.out, "0 0 0 6" + voice + voice + voice + voice + "\n" +  //
                              "1 0 0 6" + voice + voice + voice + voice + "\n" +  //
                              "2 0 0 6" + voice + voice + voice + voice + "\n");
}

TEST_F(Trace, ZeroTicksPrintNothing) {
    ASSERT_TRUE(writeModuleFile(traceSong(), dir.file("song.thx")));
    const test::ProgramResult result = run({"--trace=0", "song.thx"});
    // Zero is a valid count: a normal exit with nothing on either stream.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(Trace, RefusedFilesExitWithStatus2AndSaySo) {
    test::writeFile(dir.file("text.thx"), "this is not a module file");
    std::vector<uint8_t> bytes = writeModule(traceSong());
    // Byte 3 follows the "THX" signature; changing it alone leaves a file that otherwise loads, so
    // the refusal can only come from the revision check.
    bytes[3] = 2;  // a revision this player does not know
    test::writeFile(dir.file("future.thx"), std::string(bytes.begin(), bytes.end()));
    const std::pair<std::string, std::string> cases[] = {
        {"text.thx", "not an AHX module (no \"THX\" signature)"},
        {"future.thx", "unsupported module revision (0 and 1 are known)"},
        {"missing.thx", "No such file or directory"},
    };
    // Each refusal exits with status 2, prints nothing on standard output, and prints one error
    // line naming the file. The missing file's reason is the system's own text.
    for (const auto& [name, reason] : cases) {
        const test::ProgramResult result = run({"--trace=10", name});
        EXPECT_EQ(result.exitStatus, 2) << name;
        EXPECT_EQ(result.out, "") << name;
        EXPECT_EQ(result.err, "zirpel: " + name + ": " + reason + "\n") << name;
    }
}

}  // namespace
}  // namespace zirpel
