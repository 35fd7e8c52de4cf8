// Seeking (what follows a seek is the uninterrupted stream's tail, frame for frame), the
// stereo placement of the voices at several separations, changes of rate and channels in
// the middle of a stream, and handles used on several threads at once.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "mix/pcm.h"
#include "mix/render.h"

namespace zirpel {
namespace {

using test::createSong;
using test::readAll;
using test::SongHandle;

struct StreamSettings {
    const char* name;
    int32_t multiplier;
    int rate, channels, separation, interpolation, subsong, repeat;
};

SongHandle configuredSong(const StreamSettings& s) {
    Song song = test::busySong(3, 8, 1, s.multiplier);
    song.subsongs = {1};
    SongHandle handle = createSong(song);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(zirpel_set_sample_rate_hz(handle.get(), s.rate), 1);
    EXPECT_EQ(zirpel_set_channels(handle.get(), s.channels), 1);
    EXPECT_EQ(zirpel_set_stereo_separation_percent(handle.get(), s.separation), 1);
    EXPECT_EQ(zirpel_set_interpolation(handle.get(), s.interpolation), 1);
    EXPECT_EQ(zirpel_select_subsong(handle.get(), s.subsong), 1);
    EXPECT_EQ(zirpel_set_repeat_count(handle.get(), s.repeat), 1);
    return handle;
}

// The first frame at or after `frame` on which a tick starts; the end of the stream when
// there is none before it.
int64_t landingFrame(int64_t frame, int64_t total, int rate, int32_t multiplier) {
    for (int64_t tick = 0;; ++tick) {
        const int64_t start = streamSamplesBeforeTick(tick, rate, multiplier);
        if (start >= total) return total;
        if (start >= frame) return start;
    }
}

TEST(Seek, ContinuesWithTheUninterruptedStreamsTail) {
    const StreamSettings variants[] = {
        {"mono, multiplier 4, 44,100 Hz (ticks of 220 and 221 frames)", 4, 44100, 1, 100, 0, 0, 1},
        {"mono, multiplier 2, 22,050 Hz (ticks of 220 and 221 frames)", 2, 22050, 1, 100, 0, 0, 1},
        {"stereo 30, multiplier 4, 22,050 Hz (ticks of 110 and 111 frames)", 4, 22050, 2, 30, 0, 0, 1},
        {"stereo 50, interpolated, 22,050 Hz", 1, 22050, 2, 50, 1, 0, 1},
        {"subsong 1, multiplier 3, 48,000 Hz", 3, 48000, 1, 100, 0, 1, 2},
    };
    for (const StreamSettings& s : variants) {
        SongHandle whole = configuredSong(s);
        const std::vector<int16_t> stream = readAll(whole.get());
        const int64_t total = static_cast<int64_t>(stream.size()) / s.channels;
        ASSERT_GT(total, 10000) << s.name;
        const int64_t block = s.rate * 2 / 50;
        // Tick starts, the middle of a tick, the last frames of a block, the last frame, the
        // end and beyond it.
        const int64_t targets[] = {0, 1, s.rate / 50 / s.multiplier, block - 2, block, 5 * block + 7, total / 2,
                                   total - 1, total, total + 3 * block};
        SongHandle song = configuredSong(s);
        for (int64_t target : targets) {
            const int64_t expected = landingFrame(target, total, s.rate, s.multiplier);
            EXPECT_DOUBLE_EQ(zirpel_seek_seconds(song.get(), static_cast<double>(target) / s.rate),
                             static_cast<double>(expected) / s.rate)
                << s.name << ", frame " << target;
            EXPECT_DOUBLE_EQ(zirpel_get_time_seconds(song.get()), static_cast<double>(expected) / s.rate);
            // Half of the rest, then a seek back in the next round: the seeks do not depend on
            // where the stream stood.
            const size_t frames = static_cast<size_t>(total - expected) / 2 + 1;
            const std::vector<int16_t> tail = readAll(song.get(), 997, frames);
            const auto from = stream.begin() + static_cast<std::ptrdiff_t>(expected * s.channels);
            ASSERT_EQ(static_cast<int64_t>(tail.size()), std::min<int64_t>(frames, total - expected) * s.channels)
                << s.name << ", frame " << target;
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), from)) << s.name << ", frame " << target;
        }
    }
}

// Builds the song's per-frame accumulators of one voice pair back from its mono 16-bit
// samples (the conversion at volume 255 is one-to-one on the range the voices reach).
std::vector<int32_t> accumulatorsOf(const std::vector<int16_t>& samples) {
    std::map<int16_t, int32_t> back;
    for (int32_t acc = -512; acc <= 512; ++acc) {
        uint8_t pcm[2];
        convertToPcm(&acc, 1, 16, 255, pcm);
        back[static_cast<int16_t>(pcm[0] | pcm[1] << 8)] = acc;
    }
    std::vector<int32_t> accumulators;
    for (int16_t sample : samples) accumulators.push_back(back.at(sample));
    return accumulators;
}

int16_t sampleOf(int32_t accumulator) {
    uint8_t pcm[2];
    convertToPcm(&accumulator, 1, 16, 255, pcm);
    return static_cast<int16_t>(pcm[0] | pcm[1] << 8);
}

// A song with only some voices: the others' tracks are replaced by an empty one. Without
// noise and volume commands the voices do not touch each other's state.
Song withVoices(Song song, bool keep[4]) {
    const int32_t silent = static_cast<int32_t>(song.tracks.size());
    song.tracks.push_back(std::vector<TrackRow>(static_cast<size_t>(song.trackLength), TrackRow{0, 0, 0, 0}));
    for (PositionEntry& entry : song.positions)
        for (int v = 0; v < 4; ++v)
            if (!keep[v]) entry.track[v] = silent;
    return song;
}

TEST(Stereo, SidesAreThePairsWithTheOtherPairScaledBySeparation) {
    const Song song = test::busySong(2, 8, 0, 1, false);
    bool left[4] = {true, false, false, true};
    bool right[4] = {false, true, true, false};
    SongHandle leftPair = createSong(withVoices(song, left));
    SongHandle rightPair = createSong(withVoices(song, right));
    SongHandle mono = createSong(song);
    const std::vector<int32_t> a = accumulatorsOf(readAll(leftPair.get()));
    const std::vector<int32_t> b = accumulatorsOf(readAll(rightPair.get()));
    const std::vector<int16_t> monoSamples = readAll(mono.get());
    ASSERT_EQ(a.size(), monoSamples.size());
    ASSERT_EQ(b.size(), monoSamples.size());
    // The pairs really are independent: together they make the mono mix.
    int32_t oddNegatives = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(sampleOf(a[i] + b[i]), monoSamples[i]) << i;
        oddNegatives += (a[i] < 0 && a[i] % 2 != 0) ? 1 : 0;
    }
    EXPECT_GT(oddNegatives, 100);  // where truncation toward zero differs from flooring

    for (int separation : {0, 33, 50, 100}) {
        SongHandle stereo = createSong(song);
        ASSERT_EQ(zirpel_set_channels(stereo.get(), 2), 1);
        ASSERT_EQ(zirpel_set_stereo_separation_percent(stereo.get(), separation), 1);
        const std::vector<int16_t> frames = readAll(stereo.get());
        ASSERT_EQ(frames.size(), 2 * a.size()) << separation;
        const int32_t keep = 100 - separation;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(frames[2 * i], sampleOf(a[i] + b[i] * keep / 100)) << separation << "% frame " << i;
            ASSERT_EQ(frames[2 * i + 1], sampleOf(b[i] + a[i] * keep / 100)) << separation << "% frame " << i;
            if (separation == 0) {
                ASSERT_EQ(frames[2 * i], monoSamples[i]);
            }
        }
    }
}

// A new rate or channel count continues at the time reached, as a seek there would.
TEST(Stereo, RateAndChannelChangesContinueAtTheCurrentTime) {
    struct Change {
        const char* name;
        int (*set)(zirpel_song*, int);
        int value;
    };
    const Change changes[] = {{"rate", zirpel_set_sample_rate_hz, 22050}, {"channels", zirpel_set_channels, 2}};
    for (const Change& c : changes) {
        SongHandle song = createSong(test::busySong(3, 8, 1, 2));
        std::vector<int16_t> start(30001);
        ASSERT_EQ(zirpel_read_int16(song.get(), start.data(), start.size()), start.size());
        const double reached = zirpel_get_time_seconds(song.get());
        ASSERT_EQ(c.set(song.get(), c.value), 1) << c.name;
        const double landed = zirpel_get_time_seconds(song.get());
        EXPECT_GE(landed, reached - 1e-9) << c.name;
        EXPECT_LT(landed, reached + 1.0 / 100) << c.name;  // within one tick

        SongHandle fresh = createSong(test::busySong(3, 8, 1, 2));
        ASSERT_EQ(c.set(fresh.get(), c.value), 1);
        EXPECT_DOUBLE_EQ(zirpel_seek_seconds(fresh.get(), reached), landed) << c.name;
        EXPECT_TRUE(readAll(song.get()) == readAll(fresh.get())) << c.name;
    }
}

// Handles share nothing: two streams rendered at the same time on two threads are the
// streams rendered one after the other.
TEST(Stereo, HandlesOnSeveralThreadsAreIndependent) {
    const Song song = test::busySong(3, 8, 1, 4);
    SongHandle first = createSong(song);
    const std::vector<int16_t> mono = readAll(first.get());
    SongHandle second = createSong(song);
    ASSERT_EQ(zirpel_set_channels(second.get(), 2), 1);
    ASSERT_EQ(zirpel_set_interpolation(second.get(), 1), 1);
    const std::vector<int16_t> stereo = readAll(second.get());

    std::vector<int16_t> results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&song, &results, i] {
            SongHandle handle = createSong(song);
            if (i % 2 == 1) {
                zirpel_set_channels(handle.get(), 2);
                zirpel_set_interpolation(handle.get(), 1);
            }
            zirpel_get_duration_seconds(handle.get(), 0);
            results[i] = readAll(handle.get(), 500 + 100 * static_cast<size_t>(i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(results[i] == (i % 2 == 1 ? stereo : mono)) << i;
}

}  // namespace
}  // namespace zirpel
