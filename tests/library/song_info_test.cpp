// The C interface's edges: which blocks of bytes become a song (and that none is read past
// its end), what a song tells about itself, and how every call answers a null handle or a
// value out of range. Also the C++ wrapper's ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "library_fixture.h"
#include "module/module_loader.h"
#include "zirpel/zirpel.hpp"

namespace zirpel {
namespace {

using test::createSong;
using test::SongHandle;

// A copy of `bytes` in a block of exactly that size, so that the address sanitizer sees any
// read past its end.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& bytes, size_t count) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[count > 0 ? count : 1]);
    if (count > 0) std::memcpy(copy.get(), bytes.data(), count);
    return copy;
}

Song describedSong() {
    Song song = test::busySong(5, 16, 2, 3);
    song.title = "Zirpel\xE9 \x07theme";  // ISO-8859-1 e-acute and a bell
    song.revision = 0;
    song.instruments[1].name = "";
    song.instruments[2].name = "s\xE4w\x1B[2J";  // a-umlaut and an escape sequence
    song.subsongs = {2, 4, 70};
    return song;
}

TEST(SongCreation, RefusesWhatIsNoModule) {
    const std::vector<uint8_t> valid = writeModule(test::busySong(2, 8, 0));
    std::vector<uint8_t> otherRevision = valid;
    otherRevision[3] = 2;
    std::vector<uint8_t> noSignature = valid;
    noSignature[1] = 'X';
    std::vector<uint8_t> tooLong = valid;
    tooLong.resize(65536, 0);
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t size;
    };
    const Case cases[] = {
        {"no bytes at all", &valid, 0},           {"13 bytes", &valid, 13},
        {"the first half", &valid, valid.size() / 2}, {"revision 2", &otherRevision, otherRevision.size()},
        {"no THX signature", &noSignature, noSignature.size()}, {"65,536 bytes", &tooLong, tooLong.size()},
        {"garbage", &garbage, garbage.size()},
    };
    for (const Case& c : cases) {
        const auto block = exactCopy(*c.bytes, c.size);
        const char* message = "unset";
        SongHandle song(zirpel_create(block.get(), c.size, &message));
        EXPECT_EQ(song, nullptr) << c.name;
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_GT(std::strlen(message), 10u) << c.name;
        // The message may be ignored.
        EXPECT_EQ(SongHandle(zirpel_create(block.get(), c.size, nullptr)), nullptr) << c.name;
    }
    const char* message = "unset";
    EXPECT_EQ(zirpel_create(nullptr, 100, &message), nullptr);
    EXPECT_NE(message, nullptr);
}

// Every prefix of a module is either refused or read within its bytes; the loader decides
// which, and the library agrees with it.
TEST(SongCreation, ReadsNoPrefixPastItsEnd) {
    const std::vector<uint8_t> bytes = writeModule(describedSong());
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const auto block = exactCopy(bytes, size);
        Module module;
        const bool loaderAccepts = size >= 14 && parseModule(module, block.get(), static_cast<int32_t>(size)) == ModuleError::None;
        SongHandle song(zirpel_create(block.get(), size, nullptr));
        EXPECT_EQ(song != nullptr, loaderAccepts) << size;
    }
}

TEST(SongCreation, AcceptsAModuleAndClearsTheMessage) {
    const std::vector<uint8_t> bytes = writeModule(describedSong());
    const char* message = "unset";
    SongHandle song(zirpel_create(bytes.data(), bytes.size(), &message));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(message, nullptr);
}

TEST(SongInfo, TellsWhatTheModuleHolds) {
    SongHandle song = createSong(describedSong());
    ASSERT_NE(song, nullptr);
    EXPECT_STREQ(zirpel_get_title(song.get()), "Zirpel\xC3\xA9 \xEF\xBF\xBDtheme");
    EXPECT_EQ(zirpel_get_instrument_count(song.get()), 4);
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 1), "first");
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 2), "");
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 3), "s\xC3\xA4w\xEF\xBF\xBD[2J");
    EXPECT_STREQ(zirpel_get_instrument_name(song.get(), 4), "triangle");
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
    for (int subsong = 0; subsong <= 3; ++subsong)
        EXPECT_EQ(zirpel_get_subsong_position(song.get(), subsong), expectedStarts[subsong]) << subsong;
    EXPECT_EQ(zirpel_get_subsong_position(song.get(), -1), -1);
    EXPECT_EQ(zirpel_get_subsong_position(song.get(), 4), -1);
    EXPECT_EQ(zirpel_get_duration(song.get(), -1), -1.0);
    EXPECT_EQ(zirpel_get_duration(song.get(), 4), -1.0);
    // Defaults.
    EXPECT_EQ(zirpel_get_subsong(song.get()), 0);
    EXPECT_EQ(zirpel_get_repeat_count(song.get()), 0);
    EXPECT_EQ(zirpel_get_sample_rate(song.get()), 44100);
    EXPECT_EQ(zirpel_get_channels(song.get()), 1);
    EXPECT_EQ(zirpel_get_stereo_separation(song.get()), 100);
    EXPECT_EQ(zirpel_get_interpolation(song.get()), 0);
    EXPECT_EQ(zirpel_get_volume(song.get()), 255);
    EXPECT_EQ(zirpel_get_time(song.get()), 0.0);
    EXPECT_EQ(zirpel_get_position(song.get()), 0);
    EXPECT_EQ(zirpel_get_row(song.get()), 0);
    EXPECT_STREQ(zirpel_version(), "0.1");
}

TEST(SongInfo, NullHandleGivesTheFailureValues) {
    zirpel_destroy(nullptr);
    EXPECT_EQ(zirpel_get_title(nullptr), nullptr);
    EXPECT_EQ(zirpel_get_instrument_name(nullptr, 1), nullptr);
    int (*const intQueries[])(const zirpel_song*) = {
        zirpel_get_instrument_count, zirpel_get_revision,      zirpel_get_speed_multiplier, zirpel_get_position_count,
        zirpel_get_restart_position, zirpel_get_track_length,  zirpel_get_track_count,      zirpel_get_subsong_count,
        zirpel_get_subsong,          zirpel_get_sample_rate,   zirpel_get_channels,         zirpel_get_stereo_separation,
        zirpel_get_interpolation,    zirpel_get_volume,        zirpel_get_position,         zirpel_get_row,
    };
    for (auto query : intQueries) EXPECT_EQ(query(nullptr), -1);
    EXPECT_EQ(zirpel_get_repeat_count(nullptr), -2);
    EXPECT_EQ(zirpel_get_subsong_position(nullptr, 0), -1);
    EXPECT_EQ(zirpel_get_duration(nullptr, 0), -1.0);
    EXPECT_EQ(zirpel_get_time(nullptr), -1.0);
    int (*const setters[])(zirpel_song*, int) = {
        zirpel_select_subsong,        zirpel_set_repeat_count,  zirpel_set_sample_rate, zirpel_set_channels,
        zirpel_set_stereo_separation, zirpel_set_interpolation, zirpel_set_volume,
    };
    for (auto setter : setters) EXPECT_EQ(setter(nullptr, 1), 0);
    int16_t samples[4];
    float floats[4];
    EXPECT_EQ(zirpel_read_int16(nullptr, samples, 2), 0u);
    EXPECT_EQ(zirpel_read_float(nullptr, floats, 2), 0u);
    EXPECT_EQ(zirpel_seek(nullptr, 1.0), -1.0);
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
        {"sample rate", zirpel_set_sample_rate, zirpel_get_sample_rate, {8000, 192000, 22050}, {7999, 192001, 0, -44100}},
        {"channels", zirpel_set_channels, zirpel_get_channels, {2, 1, 2}, {0, 3, -1}},
        {"separation", zirpel_set_stereo_separation, zirpel_get_stereo_separation, {0, 100, 37}, {-1, 101}},
        {"interpolation", zirpel_set_interpolation, zirpel_get_interpolation, {1, 0, 1}, {2, -1}},
        {"volume", zirpel_set_volume, zirpel_get_volume, {0, 255, 100}, {-1, 256}},
    };
    for (const Setting& s : settings) {
        for (int value : s.accepted) {
            EXPECT_EQ(s.set(song.get(), value), 1) << s.name << " " << value;
            EXPECT_EQ(s.get(song.get()), value) << s.name;
        }
        const int kept = s.get(song.get());
        for (int value : s.refused) {
            EXPECT_EQ(s.set(song.get(), value), 0) << s.name << " " << value;
            EXPECT_EQ(s.get(song.get()), kept) << s.name;
        }
    }
    const double refusedTimes[] = {-0.5, std::nan(""), INFINITY, 86400.5};
    for (double seconds : refusedTimes) EXPECT_EQ(zirpel_seek(song.get(), seconds), -1.0) << seconds;
    EXPECT_EQ(zirpel_read_int16(song.get(), nullptr, 10), 0u);
    EXPECT_EQ(zirpel_read_float(song.get(), nullptr, 10), 0u);
}

static_assert(!std::is_copy_constructible_v<Player> && !std::is_copy_assignable_v<Player>);
static_assert(std::is_nothrow_move_constructible_v<Player> && std::is_nothrow_move_assignable_v<Player>);

TEST(CppWrapper, OwnsOneHandleAndThrowsTheLibrarysMessage) {
    const std::vector<uint8_t> bytes = writeModule(describedSong());
    Player player(bytes);
    EXPECT_EQ(player.title(), "Zirpel\xC3\xA9 \xEF\xBF\xBDtheme");
    EXPECT_EQ(player.instrumentNames(), (std::vector<std::string>{"first", "", "s\xC3\xA4w\xEF\xBF\xBD[2J", "triangle"}));
    EXPECT_EQ(player.instrumentName(9), "");
    EXPECT_TRUE(player.setChannels(2));
    EXPECT_FALSE(player.setChannels(3));

    zirpel_song* handle = player.handle();
    Player moved(std::move(player));
    EXPECT_EQ(moved.handle(), handle);
    EXPECT_EQ(player.handle(), nullptr);  // NOLINT: a moved-from Player holds nothing
    Player other(writeModule(test::busySong(1, 4, 0)));
    other = std::move(moved);
    EXPECT_EQ(other.handle(), handle);
    EXPECT_EQ(other.channels(), 2);

    std::vector<int16_t> samples(2 * 500);
    EXPECT_EQ(other.read(samples.data(), 500), 500u);

    const uint8_t garbage[20] = {'T', 'H', 'Y'};
    try {
        Player refused(garbage, sizeof garbage);
        ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "not an AHX module (no THX signature)");
    }
}

}  // namespace
}  // namespace zirpel
