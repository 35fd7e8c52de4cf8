// The library's stream: the same samples as the program's render, float and 16-bit forms of
// one stream, where it ends for each repeat count, how subsongs start and end, and the song
// position reported along the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "mix/render.h"
#include "test_support.h"

namespace zirpel {
namespace {

using test::createSong;
using test::readAll;
using test::SongHandle;

int64_t framesBeforeTick(int64_t tick, int32_t rate, int32_t multiplier) {
    return streamSamplesBeforeTick(tick, rate, multiplier);
}

#if !defined(_WIN32)
std::string littleEndianBytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t sample : samples) {
        bytes += static_cast<char>(static_cast<uint16_t>(sample) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
    }
    return bytes;
}

// The program's raw render and the library's 16-bit mono frames are the same bytes.
TEST(LibraryStream, MonoEqualsTheProgramsRender) {
    test::TempDir dir;
    const std::string handMade = dir.file("busy.ahx");
    ASSERT_TRUE(writeModuleFile(test::busySong(3, 8, 1, 4), handMade));
    struct Settings {
        std::vector<std::string> options;
        int rate, interpolation, volume;
    };
    const Settings variants[] = {
        {{}, 44100, 0, 255},
        {{"--rate=22050", "--interpolate", "--volume=200"}, 22050, 1, 200},
        {{"--rate=8000"}, 8000, 0, 255},
    };
    const std::string songs[] = {std::string(ZIRPEL_SOURCE_DIR) + "/examples/zirpel-theme.ahx",
                                 std::string(ZIRPEL_SOURCE_DIR) + "/examples/chirp-circuit.ahx", handMade};
    for (const std::string& path : songs) {
        for (const Settings& v : variants) {
            std::vector<std::string> arguments = v.options;
            arguments.push_back("--output=-");
            arguments.push_back(path);
            const test::ProgramResult program = test::runZirpel(arguments);
            ASSERT_EQ(program.exitStatus, 0) << path << program.err;
            ASSERT_FALSE(program.out.empty()) << path;

            const std::string file = test::readFile(path);
            SongHandle song = createSong(std::vector<uint8_t>(file.begin(), file.end()));
            ASSERT_NE(song, nullptr) << path;
            ASSERT_EQ(zirpel_set_sample_rate_hz(song.get(), v.rate), 1);
            ASSERT_EQ(zirpel_set_interpolation(song.get(), v.interpolation), 1);
            ASSERT_EQ(zirpel_set_volume(song.get(), v.volume), 1);
            const std::string library = littleEndianBytes(readAll(song.get(), 777));
            EXPECT_TRUE(library == program.out) << path << " at " << v.rate << " Hz: " << library.size() << " bytes, "
                                                << program.out.size() << " from the program";
        }
    }
}
#endif

TEST(LibraryStream, FloatFramesAreTheSixteenBitOnesOver32768) {
    for (int channels : {1, 2}) {
        SongHandle whole = createSong(test::busySong(2, 8, 0, 3));
        SongHandle floating = createSong(test::busySong(2, 8, 0, 3));
        for (zirpel_song* song : {whole.get(), floating.get()}) {
            ASSERT_EQ(zirpel_set_channels(song, channels), 1);
            ASSERT_EQ(zirpel_set_stereo_separation_percent(song, 50), 1);
        }
        const std::vector<int16_t> samples = readAll(whole.get(), 1000);
        std::vector<float> floats;
        std::vector<float> buffer(613 * 2);
        while (size_t got = zirpel_read_float(floating.get(), buffer.data(), 613))
            floats.insert(floats.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got) * channels);
        ASSERT_EQ(floats.size(), samples.size()) << channels;
        bool nonzero = false;
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(floats[i], static_cast<float>(samples[i]) / 32768.0f) << channels << " channels, sample " << i;
            nonzero = nonzero || samples[i] != 0;
        }
        EXPECT_TRUE(nonzero);
    }
}

// A duration is measured on a copy of the stream's play state: asked for between two reads
// (of the main song and of a subsong), it leaves the stream exactly where it was.
TEST(LibraryStream, ADurationAskedMidStreamLeavesTheStreamAlone) {
    Song song = test::busySong(3, 8, 1);
    song.subsongs = {2};
    SongHandle plain = createSong(song);
    const std::vector<int16_t> whole = readAll(plain.get());
    SongHandle asked = createSong(song);
    std::vector<int16_t> frames(12345);
    ASSERT_EQ(zirpel_read_int16(asked.get(), frames.data(), frames.size()), frames.size());
    const int position = zirpel_get_position(asked.get());
    const int row = zirpel_get_row(asked.get());
    EXPECT_DOUBLE_EQ(zirpel_get_duration_seconds(asked.get(), 0), 144 / 50.0);
    EXPECT_DOUBLE_EQ(zirpel_get_duration_seconds(asked.get(), 1), 96 / 50.0);  // positions 2, then 1
    EXPECT_EQ(zirpel_get_position(asked.get()), position);
    EXPECT_EQ(zirpel_get_row(asked.get()), row);
    const std::vector<int16_t> rest = readAll(asked.get());
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_TRUE(frames == whole);
}

// Three positions of 8 rows at tempo 6 that go on at position 1: a pass of 144 ticks, each
// further pass 96.
TEST(LibraryStream, RepeatCountsEndTheStreamAtTheirPass) {
    const Song song = test::busySong(3, 8, 1);
    struct Case {
        int repeat;
        int64_t ticks;
    };
    const Case cases[] = {{0, 144}, {1, 240}, {2, 336}};
    SongHandle endless = createSong(song);
    ASSERT_EQ(zirpel_set_repeat_count(endless.get(), -1), 1);
    const std::vector<int16_t> forever = readAll(endless.get(), 1000, static_cast<size_t>(framesBeforeTick(600, 44100, 1)));
    ASSERT_EQ(forever.size(), static_cast<size_t>(framesBeforeTick(600, 44100, 1)));
    for (const Case& c : cases) {
        SongHandle handle = createSong(song);
        ASSERT_EQ(zirpel_set_repeat_count(handle.get(), c.repeat), 1);
        const std::vector<int16_t> samples = readAll(handle.get(), 1000);
        const int64_t frames = framesBeforeTick(c.ticks, 44100, 1);
        ASSERT_EQ(static_cast<int64_t>(samples.size()), frames) << c.repeat;
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), forever.begin())) << c.repeat;
        int16_t more[8];
        EXPECT_EQ(zirpel_read_int16(handle.get(), more, 4), 0u);
        EXPECT_EQ(zirpel_read_int16(handle.get(), more, 4), 0u);
        EXPECT_DOUBLE_EQ(zirpel_get_time_seconds(handle.get()), static_cast<double>(frames) / 44100);
        EXPECT_DOUBLE_EQ(zirpel_get_duration_seconds(handle.get(), 0), 144 / 50.0);
    }

    // Raised while the first pass plays, the count applies to the same stream; lowered in
    // the second pass, it ends the stream where that pass ends.
    SongHandle raised = createSong(song);
    std::vector<int16_t> first(30000);
    ASSERT_EQ(zirpel_read_int16(raised.get(), first.data(), first.size()), first.size());
    ASSERT_EQ(zirpel_set_repeat_count(raised.get(), 1), 1);
    first.resize(first.size() + readAll(raised.get()).size());
    EXPECT_EQ(static_cast<int64_t>(first.size()), framesBeforeTick(240, 44100, 1));
    SongHandle lowered = createSong(song);
    ASSERT_EQ(zirpel_set_repeat_count(lowered.get(), 2), 1);
    std::vector<int16_t> part(static_cast<size_t>(framesBeforeTick(150, 44100, 1)));
    ASSERT_EQ(zirpel_read_int16(lowered.get(), part.data(), part.size()), part.size());
    ASSERT_EQ(zirpel_set_repeat_count(lowered.get(), 0), 1);
    EXPECT_EQ(static_cast<int64_t>(part.size() + readAll(lowered.get()).size()), framesBeforeTick(240, 44100, 1));
}

// A subsong sounds exactly like a song whose positions begin where the subsong does (with
// the same positions following), from its first row on, whatever played before it.
TEST(LibraryStream, SubsongStartsAtItsPositionLikeAFreshSong) {
    Song listed = test::busySong(3, 8, 0);
    listed.subsongs = {1};
    Song rotated = listed;
    rotated.subsongs.clear();
    rotated.positions = {listed.positions[1], listed.positions[2], listed.positions[0]};
    const size_t frames = static_cast<size_t>(framesBeforeTick(2 * 8 * 6, 44100, 1));

    SongHandle reference = createSong(rotated);
    const std::vector<int16_t> expected = readAll(reference.get(), 1000, frames);
    ASSERT_EQ(expected.size(), frames);

    SongHandle song = createSong(listed);
    std::vector<int16_t> before(12345);
    ASSERT_EQ(zirpel_read_int16(song.get(), before.data(), before.size()), before.size());
    ASSERT_EQ(zirpel_select_subsong(song.get(), 1), 1);
    EXPECT_EQ(zirpel_get_time_seconds(song.get()), 0.0);
    EXPECT_EQ(zirpel_get_position(song.get()), 1);
    EXPECT_EQ(zirpel_get_row(song.get()), 0);
    EXPECT_TRUE(readAll(song.get(), 1000, frames) == expected);
}

// Four positions of 4 rows (24 ticks each) that go on at position 3; the subsong list
// names positions 2, 3 and 9 (outside the song: position 0).
TEST(LibraryStream, SubsongsEndWhereTheyComeRound) {
    Song song = test::busySong(4, 4, 3);
    song.subsongs = {2, 3, 9};
    struct Case {
        int subsong, repeat;
        int64_t ticks;
    };
    const Case cases[] = {{0, 0, 96}, {1, 0, 48}, {2, 0, 24}, {3, 0, 96}, {1, 1, 72}, {0, 2, 144}};
    SongHandle handle = createSong(song);
    for (const Case& c : cases) {
        ASSERT_EQ(zirpel_set_repeat_count(handle.get(), c.repeat), 1);
        ASSERT_EQ(zirpel_select_subsong(handle.get(), c.subsong), 1);
        EXPECT_EQ(static_cast<int64_t>(readAll(handle.get()).size()), framesBeforeTick(c.ticks, 44100, 1))
            << c.subsong << "/" << c.repeat;
        if (c.repeat == 0) {
            EXPECT_DOUBLE_EQ(zirpel_get_duration_seconds(handle.get(), c.subsong), c.ticks / 50.0) << c.subsong;
        }
    }
    Song empty;
    empty.trackLength = 4;
    SongHandle nothing = createSong(empty);
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(zirpel_get_duration_seconds(nothing.get(), 0), 0.0);
    EXPECT_TRUE(readAll(nothing.get()).empty());
}

// The position and row of each frame are those of the tick that produced it, also where
// the ticks of a block differ in length.
TEST(LibraryStream, ReportsThePlaceOfTheNextFrame) {
    struct Case {
        int32_t multiplier, rate;
    };
    for (const Case& c : {Case{1, 44100}, Case{4, 44100}, Case{3, 22050}, Case{2, 22050}}) {
        SongHandle song = createSong(test::busySong(3, 8, 1, c.multiplier));
        ASSERT_EQ(zirpel_set_sample_rate_hz(song.get(), c.rate), 1);
        const BufferLayout block = bufferLayoutFor(c.rate, c.multiplier);
        const int64_t total = framesBeforeTick(144, c.rate, c.multiplier);
        int16_t sample = 0;
        for (int64_t frame = 0; frame < total; ++frame) {
            const int64_t tick = frame / block.frames * block.ticks + block.tickAt(static_cast<int32_t>(frame % block.frames));
            ASSERT_EQ(zirpel_get_position(song.get()), tick / 48) << c.multiplier << " frame " << frame;
            ASSERT_EQ(zirpel_get_row(song.get()), tick % 48 / 6) << c.multiplier << " frame " << frame;
            ASSERT_EQ(zirpel_read_int16(song.get(), &sample, 1), 1u);
        }
        EXPECT_EQ(zirpel_read_int16(song.get(), &sample, 1), 0u);
        EXPECT_EQ(zirpel_get_position(song.get()), 2);
        EXPECT_EQ(zirpel_get_row(song.get()), 7);
    }
}

}  // namespace
}  // namespace zirpel
