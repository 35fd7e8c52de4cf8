// The C interface's edges: which blocks of bytes become a song (and that none is read past
// its end), why the others do not, what a song tells about itself, its version, and how
// every call answers a null handle or a value out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "module/module_loader.h"
#include "test_support.h"

namespace zirpel {
namespace {

using test::createSong;
using test::SongHandle;

// A copy of `bytes` in a block of exactly that size, so that the address sanitizer sees any
// read past its end.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& bytes, size_t count) {
    // A zero-byte prefix still gets a one-byte block, so the library sees a non-null pointer with
    // size 0 and refuses it for its length, not as the null-pointer argument error checked at the
    // end of the next test.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[count > 0 ? count : 1]);
    if (count > 0) std::memcpy(copy.get(), bytes.data(), count);
    return copy;
}

// Five positions of 16 rows, restart at position 2 and multiplier 3, plus a title and an
// instrument name with bytes outside printable ASCII, one unnamed instrument, and three subsongs,
// the last pointing past the song's five positions.
Song describedSong() {
    Song song = test::busySong(5, 16, 2, 3);
    song.title = "Zirpel\xE9 \x07theme";  // ISO-8859-1 e-acute and a bell
    song.revision = 0;
    song.instruments[1].name = "";
    song.instruments[2].name = "s\xE4w\x1B[2J";  // a-umlaut and an escape sequence
    song.subsongs = {2, 4, 70};
    return song;
}

TEST(SongCreation, SaysWhyItRefusesWhatIsNoModule) {
    const std::vector<uint8_t> valid = writeModule(test::busySong(2, 8, 0));
    std::vector<uint8_t> otherRevision = valid;
    // Every other byte stays valid, so the unknown-revision code can come only from this change.
    otherRevision[3] = 2;
    std::vector<uint8_t> noSignature = valid;
    noSignature[1] = 'X';
    std::vector<uint8_t> tooLong = valid;
    // Zero padding up to 65,536 bytes leaves the module's content intact and makes only its size
    // wrong.
    tooLong.resize(65536, 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t size;
        zirpel_error expected;
    };
    const Case cases[] = {
        {"no bytes at all", &valid, 0, ZIRPEL_ERROR_TOO_SHORT},
        {"13 bytes", &valid, 13, ZIRPEL_ERROR_TOO_SHORT},
        {"revision 2", &otherRevision, otherRevision.size(), ZIRPEL_ERROR_UNKNOWN_REVISION},
        {"no THX signature", &noSignature, noSignature.size(), ZIRPEL_ERROR_NO_SIGNATURE},
        {"65,536 bytes", &tooLong, tooLong.size(), ZIRPEL_ERROR_TOO_LONG},
    };
    // Both creation calls see the same block of exactly c.size bytes, so the sanitizer would catch
    // either one reading past the stated size.
    for (const Case& c : cases) {
        const auto block = exactCopy(*c.bytes, c.size);
        // Any non-null start value works, since a variable that already held NULL would pass the
        // check below even if zirpel_load never wrote it.
        static int notASong;
        zirpel_song* song = reinterpret_cast<zirpel_song*>(&notASong);  // a refusal stores NULL over it
        EXPECT_EQ(zirpel_load(block.get(), c.size, &song), c.expected) << c.name;
        EXPECT_EQ(song, nullptr) << c.name;
        // The older form gives the code's message, or takes none.
        const char* message = "unset";
        // The message starts non-null, so the check after it shows that zirpel_create overwrote
        // it.
        EXPECT_EQ(SongHandle(zirpel_create(block.get(), c.size, &message)), nullptr) << c.name;
        EXPECT_STREQ(message, zirpel_error_string(c.expected)) << c.name;
        EXPECT_EQ(SongHandle(zirpel_create(block.get(), c.size, nullptr)), nullptr) << c.name;
    }
    zirpel_song* song = nullptr;
    // A null byte pointer with a nonzero size, and a null place for the handle even with a valid
    // module, are argument errors, not format errors.
    EXPECT_EQ(zirpel_load(nullptr, 100, &song), ZIRPEL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zirpel_load(valid.data(), valid.size(), nullptr), ZIRPEL_ERROR_INVALID_ARGUMENT);
    const char* message = nullptr;
    EXPECT_EQ(zirpel_create(nullptr, 100, &message), nullptr);
    EXPECT_STREQ(message, zirpel_error_string(ZIRPEL_ERROR_INVALID_ARGUMENT));
}

// Every prefix of a module is either refused or read within its bytes; the loader decides
// which, and the library agrees with it. A refused prefix names the block it ends in: as
// the prefixes grow the codes pass through the module's blocks in the order of the file.
TEST(SongCreation, NamesTheBlockEachPrefixEndsIn) {
    const Song described = describedSong();
    const std::vector<uint8_t> bytes = writeModule(described);
    // The file's blocks in order: the first 14 bytes (too short), the subsong list, the position
    // list and the tracks, then for each instrument its own block and, when it has steps, its
    // sequence.
    std::vector<zirpel_error> expectedBlocks = {ZIRPEL_ERROR_TOO_SHORT, ZIRPEL_ERROR_CUT_IN_SUBSONG_LIST,
                                                ZIRPEL_ERROR_CUT_IN_POSITION_LIST, ZIRPEL_ERROR_CUT_IN_TRACKS};
    for (const SongInstrument& instrument : described.instruments) {
        expectedBlocks.push_back(ZIRPEL_ERROR_CUT_IN_INSTRUMENT);
        if (!instrument.steps.empty()) expectedBlocks.push_back(ZIRPEL_ERROR_CUT_IN_SEQUENCE);
    }
    // The complete module ends the list by loading.
    expectedBlocks.push_back(ZIRPEL_OK);

    std::vector<zirpel_error> seen;
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const auto block = exactCopy(bytes, size);
        Module module;
        // Prefixes under 14 bytes never reach parseModule; the 13-byte case above shows that the
        // library calls them too short.
        const bool loaderAccepts =
            size >= 14 && parseModule(module, block.get(), static_cast<int32_t>(size)) == ModuleError::None;
        zirpel_song* song = nullptr;
        const zirpel_error code = zirpel_load(block.get(), size, &song);
        // Owning the handle frees any song a prefix produced before the next size is tried.
        SongHandle owned(song);
        EXPECT_EQ(code == ZIRPEL_OK, loaderAccepts) << size;
        EXPECT_EQ(song != nullptr, loaderAccepts) << size;
        // Consecutive sizes with the same code collapse into one entry, so a run of prefixes that
        // all end inside the position list adds a single CUT_IN_POSITION_LIST, and seen lists the
        // codes in the order the growing prefixes reach them.
        if (seen.empty() || seen.back() != code) seen.push_back(code);
    }
    EXPECT_EQ(seen, expectedBlocks);
}

TEST(SongCreation, AcceptsAModuleAndClearsTheMessage) {
    const std::vector<uint8_t> bytes = writeModule(describedSong());
    const char* message = "unset";
    SongHandle song(zirpel_create(bytes.data(), bytes.size(), &message));
    ASSERT_NE(song, nullptr);
    // A successful zirpel_create writes NULL into the message.
    EXPECT_EQ(message, nullptr);
}

TEST(Errors, EveryCodeHasItsOwnMessage) {
    std::set<std::string> messages;
    // The loop treats the codes as consecutive integers from ZIRPEL_OK up to
    // ZIRPEL_ERROR_CUT_IN_SEQUENCE, the last one.
    for (int code = ZIRPEL_OK; code <= ZIRPEL_ERROR_CUT_IN_SEQUENCE; ++code) {
        const char* message = zirpel_error_string(static_cast<zirpel_error>(code));
        ASSERT_NE(message, nullptr) << code;
        EXPECT_TRUE(messages.insert(message).second) << "a message used twice: " << message;
    }
    // Values just outside that range on either side, -1 and one past the last code, both fall back
    // to the same text.
    EXPECT_STREQ(zirpel_error_string(static_cast<zirpel_error>(-1)), "unknown error");
    EXPECT_STREQ(zirpel_error_string(static_cast<zirpel_error>(ZIRPEL_ERROR_CUT_IN_SEQUENCE + 1)), "unknown error");
}

// The headers, the library and the program's banner all carry the project's one version.
TEST(Version, HeadersLibraryAndProgramAgree) {
    EXPECT_EQ(zirpel_version(), static_cast<uint32_t>(ZIRPEL_VERSION));
    EXPECT_EQ(zirpel_version(), static_cast<uint32_t>(ZIRPEL_MAKE_VERSION(
                                    ZIRPEL_VERSION_MAJOR, ZIRPEL_VERSION_MINOR, ZIRPEL_VERSION_PATCH)));
    const std::string majorMinor =
        std::to_string(ZIRPEL_VERSION_MAJOR) + "." + std::to_string(ZIRPEL_VERSION_MINOR);
    EXPECT_STREQ(zirpel_version_string(), ZIRPEL_VERSION_STRING);
    EXPECT_EQ(std::string(zirpel_version_string()), majorMinor + "." + std::to_string(ZIRPEL_VERSION_PATCH));
    // A higher major version outranks any minor and patch up to 255 each.
    static_assert(ZIRPEL_MAKE_VERSION(1, 0, 0) > ZIRPEL_MAKE_VERSION(0, 255, 255), "versions order");
#if !defined(_WIN32)  // scripts/test-windows checks the Windows program's banner
    const test::ProgramResult program = test::runZirpel({"--version"});
    EXPECT_EQ(program.out, "ZIRPEL v" + majorMinor + " - command-line AHX replayer\n");
#endif
}

TEST(SongInfo, TellsWhatTheModuleHolds) {
    SongHandle song = createSong(describedSong());
    ASSERT_NE(song, nullptr);
    // The title comes back as UTF-8: the Latin-1 letter becomes two bytes, the bell control byte
    // becomes the Unicode replacement character, and the plain letters stay.
    EXPECT_STREQ(zirpel_get_title(song.get()), "Zirpel\xC3\xA9 \xEF\xBF\xBDtheme");
    EXPECT_EQ(zirpel_get_instrument_count(song.get()), 4);
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 1), "first");
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 2), "");
    // The escape byte is replaced the same way, and the "[2J" after it stays as plain characters.
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 3), "s\xC3\xA4w\xEF\xBF\xBD[2J");
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 4), "triangle");
    // Instrument numbers run from 1 to the count, 4 here, so 0 and 5 give NULL.
    EXPECT_EQ(zirpel_get_instrument_name(song.get(), 0), nullptr);
    EXPECT_EQ(zirpel_get_instrument_name(song.get(), 5), nullptr);
    EXPECT_EQ(zirpel_get_revision(song.get()), 0);
    EXPECT_EQ(zirpel_get_speed_multiplier(song.get()), 3);
    EXPECT_EQ(zirpel_get_position_count(song.get()), 5);
    EXPECT_EQ(zirpel_get_restart_position(song.get()), 2);
    EXPECT_EQ(zirpel_get_track_length(song.get()), 16);
    EXPECT_EQ(zirpel_get_track_count(song.get()), 4);
    EXPECT_EQ(zirpel_get_subsong_count(song.get()), 3);
    // Position 70 lies outside the song's five: that subsong starts at 0.
    const int expectedStarts[] = {0, 2, 4, 0};
    // Index 0 is the song's own start, and indices 1 to 3 follow the written list {2, 4, 70}, so
    // with a count of 3 the valid indices still reach 3.
    for (int subsong = 0; subsong <= 3; ++subsong)
        EXPECT_EQ(zirpel_get_subsong_position(song.get(), subsong), expectedStarts[subsong]) << subsong;
    EXPECT_EQ(zirpel_get_subsong_position(song.get(), -1), -1);
    EXPECT_EQ(zirpel_get_subsong_position(song.get(), 4), -1);
    EXPECT_EQ(zirpel_get_duration_seconds(song.get(), -1), -1.0);
    EXPECT_EQ(zirpel_get_duration_seconds(song.get(), 4), -1.0);
    // Defaults.
    EXPECT_EQ(zirpel_get_subsong(song.get()), 0);
    EXPECT_EQ(zirpel_get_repeat_count(song.get()), 0);
    // Before any setter runs, the rate is 44,100 Hz, output is mono at full separation without
    // interpolation, volume is 255, and playback stands at position 0, row 0.
    EXPECT_EQ(zirpel_get_sample_rate_hz(song.get()), 44100);
    EXPECT_EQ(zirpel_get_channels(song.get()), 1);
    EXPECT_EQ(zirpel_get_stereo_separation_percent(song.get()), 100);
    EXPECT_EQ(zirpel_get_interpolation(song.get()), 0);
    EXPECT_EQ(zirpel_get_volume(song.get()), 255);
    EXPECT_EQ(zirpel_get_time_seconds(song.get()), 0.0);
    EXPECT_EQ(zirpel_get_position(song.get()), 0);
    EXPECT_EQ(zirpel_get_row(song.get()), 0);
}

TEST(SongInfo, NullHandleGivesTheFailureValues) {
    zirpel_destroy(nullptr);
    EXPECT_EQ(zirpel_get_title(nullptr), nullptr);
    EXPECT_EQ(zirpel_get_instrument_name(nullptr, 1), nullptr);
    int (*const intQueries[])(const zirpel_song*) = {
        zirpel_get_instrument_count, zirpel_get_revision,          zirpel_get_speed_multiplier,
        zirpel_get_position_count,   zirpel_get_restart_position,  zirpel_get_track_length,
        zirpel_get_track_count,      zirpel_get_subsong_count,     zirpel_get_subsong,
        zirpel_get_sample_rate_hz,   zirpel_get_channels,          zirpel_get_stereo_separation_percent,
        zirpel_get_interpolation,    zirpel_get_volume,            zirpel_get_position,
        zirpel_get_row,
    };
    for (auto query : intQueries) EXPECT_EQ(query(nullptr), -1);
    // The repeat count answers -2 instead, because -1 is a value zirpel_set_repeat_count accepts,
    // as the settings test shows.
    EXPECT_EQ(zirpel_get_repeat_count(nullptr), -2);
    EXPECT_EQ(zirpel_get_subsong_position(nullptr, 0), -1);
    EXPECT_EQ(zirpel_get_duration_seconds(nullptr, 0), -1.0);
    EXPECT_EQ(zirpel_get_time_seconds(nullptr), -1.0);
    int (*const setters[])(zirpel_song*, int) = {
        zirpel_select_subsong,        zirpel_set_repeat_count,  zirpel_set_sample_rate_hz, zirpel_set_channels,
        zirpel_set_stereo_separation_percent, zirpel_set_interpolation, zirpel_set_volume,
    };
    // Setters report 1 for success and 0 for failure, so a null handle gives 0.
    for (auto setter : setters) EXPECT_EQ(setter(nullptr, 1), 0);
    int16_t samples[4];
    float floats[4];
    EXPECT_EQ(zirpel_read_int16(nullptr, samples, 2), 0u);
    EXPECT_EQ(zirpel_read_float(nullptr, floats, 2), 0u);
    EXPECT_EQ(zirpel_seek_seconds(nullptr, 1.0), -1.0);
}

TEST(SongInfo, SettersTakeTheirRangeAndRefuseTheRest) {
    SongHandle song = createSong(describedSong());
    ASSERT_NE(song, nullptr);
    struct Setting {
        const char* name;
        int (*set)(zirpel_song*, int);
        int (*get)(const zirpel_song*);
        std::vector<int> accepted;
        std::vector<int> refused;
    };
    const Setting settings[] = {
        {"subsong", zirpel_select_subsong, zirpel_get_subsong, {3, 0, 1}, {-1, 4}},
        {"repeat count", zirpel_set_repeat_count, zirpel_get_repeat_count, {-1, 2147483647, 0, 3}, {-2, -100}},
        {"sample rate", zirpel_set_sample_rate_hz, zirpel_get_sample_rate_hz, {8000, 192000, 22050},
         {7999, 192001, 0, -44100}},
        {"channels", zirpel_set_channels, zirpel_get_channels, {2, 1, 2}, {0, 3, -1}},
        {"separation", zirpel_set_stereo_separation_percent, zirpel_get_stereo_separation_percent, {0, 100, 37},
         {-1, 101}},
        {"interpolation", zirpel_set_interpolation, zirpel_get_interpolation, {1, 0, 1}, {2, -1}},
        {"volume", zirpel_set_volume, zirpel_get_volume, {0, 255, 100}, {-1, 256}},
    };
    for (const Setting& s : settings) {
        for (int value : s.accepted) {
            // The getter has to return each accepted value unchanged, which would catch a setter
            // that clamps the value or drops it.
            EXPECT_EQ(s.set(song.get(), value), 1) << s.name << " " << value;
            EXPECT_EQ(s.get(song.get()), value) << s.name;
        }
        // The last accepted value, for example 1 for the subsong after 3, 0, 1, has to survive
        // every refused value.
        const int kept = s.get(song.get());
        for (int value : s.refused) {
            EXPECT_EQ(s.set(song.get(), value), 0) << s.name << " " << value;
            EXPECT_EQ(s.get(song.get()), kept) << s.name;
        }
    }
    // Times below zero, NaN, infinity and 86400.5 seconds are refused with -1.0, the value a null
    // handle gets, and none of them moves the stream.
    const double refusedTimes[] = {-0.5, std::nan(""), INFINITY, 86400.5};
    for (double seconds : refusedTimes) EXPECT_EQ(zirpel_seek_seconds(song.get(), seconds), -1.0) << seconds;
    // A null buffer yields zero frames even on a valid handle.
    EXPECT_EQ(zirpel_read_int16(song.get(), nullptr, 10), 0u);
    EXPECT_EQ(zirpel_read_float(song.get(), nullptr, 10), 0u);
}

}  // namespace
}  // namespace zirpel
