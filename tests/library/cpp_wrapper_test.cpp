// The C++ class of zirpel.hpp: one handle owned, moved and never copied, and a refusal
// thrown with the library's code and message. The songs come from files: the module writer
// has a record named zirpel::Song too, which a file cannot see beside the class (the linker
// keeps them apart: the class is zirpel::api::Song).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zirpel/zirpel.hpp"

namespace {

std::vector<std::uint8_t> exampleSong(const std::string& name) {
    std::ifstream file(std::string(ZIRPEL_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

static_assert(!std::is_copy_constructible_v<zirpel::Song> && !std::is_copy_assignable_v<zirpel::Song>);
static_assert(std::is_nothrow_move_constructible_v<zirpel::Song> && std::is_nothrow_move_assignable_v<zirpel::Song>);

TEST(CppWrapper, OwnsOneHandleAndForwardsToIt) {
    const std::vector<std::uint8_t> bytes = exampleSong("zirpel-theme.ahx");
    ASSERT_FALSE(bytes.empty());
    zirpel::Song song(bytes);
    EXPECT_EQ(song.title(), zirpel_get_title(song.handle()));
    EXPECT_EQ(static_cast<int>(song.instrumentNames().size()), song.instrumentCount());
    EXPECT_EQ(song.instrumentName(0), "");
    EXPECT_TRUE(song.setChannels(2));
    EXPECT_FALSE(song.setChannels(3));
    EXPECT_TRUE(song.setSampleRateHz(22050));
    EXPECT_FALSE(song.setSampleRateHz(7999));
    EXPECT_EQ(song.sampleRateHz(), 22050);
    EXPECT_TRUE(song.setStereoSeparationPercent(40));
    EXPECT_EQ(song.stereoSeparationPercent(), 40);
    EXPECT_EQ(song.durationSeconds(), zirpel_get_duration_seconds(song.handle(), 0));

    zirpel_song* handle = song.handle();
    zirpel::Song moved(std::move(song));
    EXPECT_EQ(moved.handle(), handle);
    EXPECT_EQ(song.handle(), nullptr);  // NOLINT: a moved-from Song holds nothing
    zirpel::Song other(exampleSong("chirp-circuit.ahx"));
    other = std::move(moved);
    EXPECT_EQ(other.handle(), handle);
    EXPECT_EQ(other.channels(), 2);

    std::vector<std::int16_t> samples(2 * 500);
    EXPECT_EQ(other.read(samples.data(), 500), 500u);
    EXPECT_EQ(other.timeSeconds(), 500.0 / 22050);
    EXPECT_GT(other.seekSeconds(1.0), 0.99);
}

TEST(CppWrapper, ThrowsTheLibrarysCodeAndMessage) {
    const std::uint8_t noSignature[20] = {'T', 'H', 'Y'};
    try {
        zirpel::Song refused(noSignature, sizeof noSignature);
        ADD_FAILURE() << "no exception";
    } catch (const zirpel::Error& error) {
        EXPECT_EQ(error.code(), ZIRPEL_ERROR_NO_SIGNATURE);
        EXPECT_STREQ(error.what(), "not an AHX module (no THX signature)");
    }
    EXPECT_THROW(zirpel::Song(std::vector<std::uint8_t>(5, 0)), zirpel::Error);
}

}  // namespace
