// The loader against hand-made bytes: header decoding, record bounds, texts, and that a
// failed parse leaves the module empty.
#include "module/module_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "test_support.h"

namespace zirpel {
namespace {

// The smallest module: "THX", revision 0, title at 13 (the subsong count byte doubles as
// the empty title's terminator), track 0 not stored, every count 0.
std::vector<uint8_t> minimalModule() {
    // Bytes 4 and 5 give the title offset, 13, which is the last byte. Byte 6 is 0x80, so only its
    // top bit is set: track 0 is not stored, the speed multiplier is 1 and the position count is
    // 0.
    return {'T', 'H', 'X', 0, 0, 13, 0x80, 0, 0, 0, 0, 0, 0, 0};
}

// Passes the whole vector, with its size narrowed to the loader's int32_t length.
ModuleError refusal(Module& module, const std::vector<uint8_t>& bytes) {
    return parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// 1 when the loader accepts the bytes, 0 when it refuses them.
int parse(Module& module, const std::vector<uint8_t>& bytes) {
    return refusal(module, bytes) == ModuleError::None ? 1 : 0;
}

// A song that uses every kind of record, for round trips and truncation sweeps.
Song richSong() {
    Song song;
    song.title = "rich";
    song.revision = 1;
    song.speedMultiplier = 3;
    song.restartPosition = 1;
    song.trackLength = 4;
    song.subsongs = {1, 2};
    // Each position lists the four voices' tracks and then their transposes. -128 and 127 are the
    // ends of a signed byte; the round trip checks -128.
    song.positions = {{{1, 2, 0, 1}, {0, -2, 5, -128}}, {{2, 1, 1, 0}, {127, 0, 0, 3}}};
    // Tracks shorter than trackLength still take trackLength rows in the bytes, as the offsets
    // below count three tracks of four rows. {63, 63, 15, 255} fills every bit of a row.
    song.tracks = {{},
                   {{24, 1, 0xC, 0x40}, {0, 0, 0, 0}, {63, 63, 15, 255}, {1, 2, 3, 4}},
                   {{12, 2, 0xE, 0xD2}, {13, 0, 1, 9}}};
    SongInstrument lead;
    lead.name = "lead";
    lead.volume = 64;
    lead.waveLength = 5;
    lead.envelope = {3, 64, 4, 32, 10, 6, 0};
    lead.filterLower = 40;
    lead.filterUpper = 10;
    lead.filterSpeed = 127;
    lead.squareLower = 20;
    lead.squareUpper = 200;
    lead.squareSpeed = 2;
    lead.vibratoDelay = 7;
    lead.vibratoDepth = 15;
    lead.vibratoSpeed = 33;
    lead.hardCutRelease = 1;
    lead.hardCutTicks = 7;
    lead.sequenceSpeed = 2;
    // Each step gives note, fixed-note flag, waveform, two commands and two parameters, in the
    // order InstrumentAndStepDecoding reads them back.
    lead.steps = {{5, 1, 3, {1, 7}, {16, 32}}, {0, 0, 7, {4, 0}, {255, 0}}};
    // An instrument with no steps, whose sequence reads back with length 0.
    SongInstrument empty;
    empty.name = "empty";
    song.instruments = {lead, empty};
    return song;
}

// Track 0 counts as a track even when it is not stored and the highest track is 0.
TEST(ModuleLoader, MinimalModuleLoads) {
    Module module;
    ASSERT_EQ(parse(module, minimalModule()), 1);
    EXPECT_EQ(module.title, "");
    EXPECT_EQ(module.positionCount(), 0);
    EXPECT_EQ(module.trackCount(), 1);
    EXPECT_EQ(module.trackLength, 0);
    EXPECT_EQ(module.instrumentCount(), 0);
    EXPECT_EQ(module.speedMultiplier, 1);
}

TEST(ModuleLoader, HeaderByteSixSevenDecoding) {
    struct Case {
        uint8_t byte6, byte7;
        int32_t speedMultiplier, positionCount;
        bool trackZeroStored;
    };
    // The speed multiplier is bits 6-5 of byte 6, plus 1: 0xE0 gives 3 + 1 = 4 and 0x20 gives 2.
    // The position count is the low nibble of byte 6 over byte 7: 0x1F, 0xFF gives 0xFFF = 4095.
    // Bit 7 set (0xE0) means track 0 is not stored.
    const Case cases[] = {{0xE0, 0x05, 4, 5, false}, {0x1F, 0xFF, 1, 4095, true}, {0x20, 0x00, 2, 0, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = minimalModule();
        bytes[6] = c.byte6;
        bytes[7] = c.byte7;
        bytes[11] = 1;                              // highest track 1, zero rows each
        // With a track length of 0 the tracks take no bytes. Only the position list's 8 bytes per
        // position must be present, or the data count as cut.
        bytes.resize(14 + 8 * c.positionCount, 0);  // position list of zeros
        Module module;
        ASSERT_EQ(parse(module, bytes), 1) << int(c.byte6);
        EXPECT_EQ(module.speedMultiplier, c.speedMultiplier);
        EXPECT_EQ(module.positionCount(), c.positionCount);
    }
}

TEST(ModuleLoader, RecordDecoding) {
    Song song;
    song.trackLength = 2;
    song.positions = {{{2, 0, 0, 0}, {-2, 0, 0, 0}}};
    song.tracks = {{}, {}, {{0, 0, 0, 0}}};
    std::vector<uint8_t> bytes = writeModule(song);
    // Patch the raw bytes of track 2 row 0 and row 1 with the documented examples.
    const size_t tracksStart = 14 + 8;
    // Tracks 0 and 1 of two 3-byte rows precede track 2: 22 + 12 = 34.
    const size_t track2 = tracksStart + 2 * 2 * 3;
    // A row is 6 bits note, 6 bits instrument, 4 bits command and 8 bits parameter. In 05 3C 00
    // the note is 000001 = 1, the instrument is 01 followed by 0011 = 19, the command is 1100 = 12
    // and the parameter is 0.
    const uint8_t rows[] = {0xFF, 0xFF, 0xFF, 0x05, 0x3C, 0x00};
    std::memcpy(&bytes[track2], rows, sizeof rows);
    Module module;
    ASSERT_EQ(parse(module, bytes), 1);
    EXPECT_EQ(module.positions[0].track[0], 2);
    EXPECT_EQ(module.positions[0].transpose[0], -2);
    const TrackRow& a = module.tracks[2][0];
    EXPECT_EQ(a.note, 63);
    EXPECT_EQ(a.instrument, 63);
    EXPECT_EQ(a.command, 15);
    EXPECT_EQ(a.parameter, 255);
    const TrackRow& b = module.tracks[2][1];
    EXPECT_EQ(b.note, 1);
    EXPECT_EQ(b.instrument, 19);
    EXPECT_EQ(b.command, 12);
    EXPECT_EQ(b.parameter, 0);
}

TEST(ModuleLoader, InstrumentAndStepDecoding) {
    Song song;
    song.trackLength = 0;
    song.instruments.resize(1);
    song.instruments[0].steps.resize(1);
    std::vector<uint8_t> bytes = writeModule(song);
    const size_t instrument = 14 + 0;  // no subsongs, no positions, track 0 of 0 rows
    struct Case {
        uint8_t byte1, byte12, byte19;
        int32_t filterSpeed, waveLength;
    };
    for (const Case& c :
         {Case{0xFD, 0x80, 0x00, 63, 5}, Case{0xFD, 0x80, 0x80, 127, 5}, Case{0x0A, 0x05, 0x7F, 1, 2}}) {
        bytes[instrument + 1] = c.byte1;
        bytes[instrument + 12] = c.byte12;
        bytes[instrument + 19] = c.byte19;
        // 0xB7 is 1 011 0111: release flag 1, hard cut of 3 ticks, vibrato depth 7.
        bytes[instrument + 14] = 0xB7;
        // E5 C5 splits into command[1] 111, command[0] 001, waveform 011, fixed note 1 and note
        // 000101. The next two bytes are the parameters. Steps follow the 22-byte instrument
        // header.
        const uint8_t step[] = {0xE5, 0xC5, 0x10, 0x20};
        std::memcpy(&bytes[instrument + 22], step, sizeof step);
        Module module;
        ASSERT_EQ(parse(module, bytes), 1);
        // Loaded instruments are numbered from 1, so the single stored instrument is at index 1.
        const Instrument& i = module.instruments[1];
        EXPECT_EQ(i.filterSpeed, c.filterSpeed);
        EXPECT_EQ(i.waveLength, c.waveLength);
        EXPECT_EQ(i.filterLower, c.byte12 & 0x7F);
        EXPECT_EQ(i.filterUpper, c.byte19 & 0x7F);
        EXPECT_EQ(i.hardCutRelease, 1);
        EXPECT_EQ(i.hardCutTicks, 3);
        EXPECT_EQ(i.vibratoDepth, 7);
        const SequenceStep& s = i.sequence.steps[0];
        EXPECT_EQ(s.command[1], 7);
        EXPECT_EQ(s.command[0], 1);
        EXPECT_EQ(s.waveform, 3);
        EXPECT_EQ(s.fixedNote, 1);
        EXPECT_EQ(s.note, 5);
        EXPECT_EQ(s.parameter[0], 16);
        EXPECT_EQ(s.parameter[1], 32);
    }
}

// Where richSong's records lie in its bytes: the 14-byte header, two subsong entries, two
// positions, three tracks of four rows, "lead" (22 + 2 x 4 bytes), "empty" (22), texts.
constexpr size_t kRichSubsongsEnd = 18, kRichPositionsEnd = 34, kRichTracksEnd = 70, kRichLeadHeaderEnd = 92,
                 kRichLeadStepsEnd = 100, kRichInstrumentsEnd = 122;

// The first size bytes of the rich module, to cut it inside a chosen record.
std::vector<uint8_t> richPrefix(size_t size) {
    std::vector<uint8_t> bytes = writeModule(richSong());
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> minimalWith(size_t index, uint8_t value) {
    std::vector<uint8_t> bytes = minimalModule();
    bytes[index] = value;
    return bytes;
}

TEST(ModuleLoader, RefusalsSayWhy) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ModuleError expected;
    };
    // One byte short of the 14-byte header.
    std::vector<uint8_t> thirteen = minimalModule();
    thirteen.pop_back();
    std::vector<uint8_t> fullBuffer = minimalModule();
    fullBuffer.resize(65536, 0);
    // Each prefix ends inside one record, for example 18 + 12 = 30 is halfway through the second
    // 8-byte position. 34 + 14 = 48 lies past track 0's 12 bytes, inside track 1. The last case
    // keeps two bytes of the texts and loads, because the names may be cut.
    const Case cases[] = {
        {"13 bytes", thirteen, ModuleError::TooShort},
        {"no bytes", {}, ModuleError::TooShort},
        {"65,536 bytes", fullBuffer, ModuleError::TooLong},
        {"THY", minimalWith(2, 'Y'), ModuleError::NoSignature},
        {"AHX", minimalWith(0, 'A'), ModuleError::NoSignature},
        {"tHX", minimalWith(0, 't'), ModuleError::NoSignature},
        {"revision 2", minimalWith(3, 2), ModuleError::UnknownRevision},
        {"revision 255", minimalWith(3, 255), ModuleError::UnknownRevision},
        {"one of two subsong entries", richPrefix(16), ModuleError::CutInSubsongs},
        {"half a position", richPrefix(kRichSubsongsEnd + 12), ModuleError::CutInPositions},
        {"a row of track 1", richPrefix(kRichPositionsEnd + 14), ModuleError::CutInTracks},
        {"the last row", richPrefix(kRichTracksEnd - 1), ModuleError::CutInTracks},
        {"no instrument at all", richPrefix(kRichTracksEnd), ModuleError::CutInInstruments},
        {"lead's header", richPrefix(kRichTracksEnd + 10), ModuleError::CutInInstruments},
        {"lead's second step", richPrefix(kRichLeadStepsEnd - 2), ModuleError::CutInSteps},
        {"the second instrument", richPrefix(kRichInstrumentsEnd - 1), ModuleError::CutInInstruments},
        {"the texts", richPrefix(kRichInstrumentsEnd + 2), ModuleError::None},
    };
    for (const Case& c : cases) {
        Module module;
        EXPECT_EQ(refusal(module, c.bytes), c.expected) << c.name;
    }
    Module module;
    // A null pointer is refused as too short, even with a nonzero size.
    EXPECT_EQ(parseModule(module, nullptr, 100), ModuleError::TooShort);
}

TEST(ModuleLoader, EveryRefusalHasItsOwnText) {
    const ModuleError errors[] = {ModuleError::TooShort,      ModuleError::TooLong,
                                  ModuleError::NoSignature,   ModuleError::UnknownRevision,
                                  ModuleError::CutInSubsongs, ModuleError::CutInPositions,
                                  ModuleError::CutInTracks,   ModuleError::CutInInstruments,
                                  ModuleError::CutInSteps,    ModuleError::OutOfMemory};
    std::vector<std::string> texts;
    for (ModuleError error : errors) {
        const std::string text = moduleErrorText(error);
        EXPECT_FALSE(text.empty());
        // The text must not match any earlier error's text.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(moduleErrorText(ModuleError::NoSignature), "not an AHX module (no \"THX\" signature)");
    EXPECT_STREQ(moduleErrorText(ModuleError::CutInTracks), "truncated module: the data end inside the track data");
}

TEST(ModuleLoader, LargestFileLoadsAndFullBufferIsRefused) {
    std::vector<uint8_t> bytes = minimalModule();
    // 65535 bytes is the largest size the loader accepts; one more byte makes it refuse.
    bytes.resize(65535, 0xAA);  // trailing bytes are never read
    Module largest;
    EXPECT_EQ(parse(largest, bytes), 1);
    bytes.push_back(0);
    Module tooLarge;
    EXPECT_EQ(parse(tooLarge, bytes), 0);
}

TEST(ModuleLoader, TrackZeroFlag) {
    Song song = richSong();
    song.storeTrackZero = false;
    // Track 0 is given a row that the writer leaves out, so the loader has to supply the rows
    // itself.
    song.tracks[0] = {{60, 1, 1, 1}};  // not stored: must read back as zeros
    std::vector<uint8_t> bytes = writeModule(song);
    Module module;
    ASSERT_EQ(parse(module, bytes), 1);
    for (int32_t r = 0; r < module.trackLength; ++r) {
        const TrackRow& row = module.tracks[0][r];
        EXPECT_EQ(row.note | row.instrument | row.command | row.parameter, 0);
    }
    EXPECT_EQ(module.tracks[1][0].note, 24);  // the first stored track is track 1
}

TEST(ModuleLoader, TextsAtTheEdgesOfTheData) {
    // Title offset beyond the data: empty title and names.
    Song song;
    song.trackLength = 0;
    song.instruments.resize(2);
    std::vector<uint8_t> bytes = writeModule(song);
    // Each of the three texts is empty, so each is one zero byte.
    bytes.resize(bytes.size() - 3);  // drop the three empty texts
    // A title offset of 0xFFFF lies past the data, so no text can be read.
    bytes[4] = 0xFF;
    bytes[5] = 0xFF;
    Module beyond;
    ASSERT_EQ(parse(beyond, bytes), 1);
    EXPECT_EQ(beyond.title, "");
    EXPECT_EQ(beyond.instruments[2].name, "");

    // A title not ended within the data ends at the end of the data.
    song.title = "abc";
    bytes = writeModule(song);
    // "abc" has 4 bytes and each name has 1. Cutting 3 leaves "abc" without its terminator.
    bytes.resize(bytes.size() - 3);  // cut the title's zero byte and both names
    Module unterminated;
    ASSERT_EQ(parse(unterminated, bytes), 1);
    EXPECT_EQ(unterminated.title, "abc");
    EXPECT_EQ(unterminated.instruments[1].name, "");
}

TEST(ModuleLoader, WriterRoundTrip) {
    const Song song = richSong();
    Module module;
    std::vector<uint8_t> bytes = writeModule(song);
    ASSERT_EQ(parse(module, bytes), 1);
    EXPECT_EQ(module.title, "rich");
    EXPECT_EQ(module.instruments[1].name, "lead");
    EXPECT_EQ(module.instruments[2].name, "empty");
    // Converting the loaded module back to a song and writing it again must reproduce every byte.
    EXPECT_EQ(writeModule(songFromModule(module)), bytes);
    EXPECT_EQ(module.instruments[1].sequence.length(), 2);
    EXPECT_EQ(module.instruments[2].sequence.length(), 0);
    EXPECT_EQ(module.positions[0].transpose[3], -128);
    EXPECT_EQ(module.subsongs[1], 2);
}

// Every prefix of a valid module is either loaded or refused, and never read past its end
// (the sanitizer build sees each prefix in a block of exactly its size).
TEST(ModuleLoader, TruncationSweep) {
    const std::vector<uint8_t> bytes = writeModule(richSong());
    // The names block is "rich", "lead" and "empty", each with its zero byte: 5 + 5 + 6 = 16 bytes
    // at the end.
    const size_t namesStart = bytes.size() - (5 + 5 + 6);
    ASSERT_EQ(namesStart, kRichInstrumentsEnd);
    // Starts at the 14-byte header, since shorter data are refused as too short.
    for (size_t size = 14; size <= bytes.size(); ++size) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        prefix.shrink_to_fit();
        // A module that held a song before: a refusal must not leave any of it behind.
        Module module;
        // The full module is loaded into the same Module first, so that leftover fields would show
        // if a refusal kept them.
        ASSERT_EQ(parse(module, bytes), 1);
        const ModuleError result = refusal(module, prefix);
        // Everything up to the names block is needed; the names themselves may be cut.
        const ModuleError expected = size < kRichSubsongsEnd      ? ModuleError::CutInSubsongs
                                     : size < kRichPositionsEnd   ? ModuleError::CutInPositions
                                     : size < kRichTracksEnd      ? ModuleError::CutInTracks
                                     : size < kRichLeadHeaderEnd  ? ModuleError::CutInInstruments
                                     : size < kRichLeadStepsEnd   ? ModuleError::CutInSteps
                                     : size < kRichInstrumentsEnd ? ModuleError::CutInInstruments
                                                                  : ModuleError::None;
        EXPECT_EQ(result, expected) << size;
        if (result != ModuleError::None) {
            // Every song field must be empty again after a refusal, not just the ones the failing
            // record reached.
            EXPECT_TRUE(module.title.empty() && module.positions.empty() && module.tracks.empty() &&
                        module.instruments.empty() && module.subsongs.empty())
                << size;
        }
    }
}

}  // namespace
}  // namespace zirpel
