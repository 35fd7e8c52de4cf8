// Seeks from checkpoints land exactly where a seek that runs every tick from the song's start
// lands: the same frames, the same place in the song, the same end; for songs that repeat
// (far beyond what the checkpoints cover) and songs that do not, at every buffer layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files/module_file.h"
#include "mix/render.h"
#include "mix/seek_index.h"
#include "replay/engine.h"
#include "replay/play_state.h"
#include "songs.h"
#include "test_support.h"

namespace zirpel {
namespace {

struct SeekCase {
    int32_t rate;
    int32_t channels;
    bool interpolate;
    int32_t loops;  // 0: endless
};

// What a renderer hands out after a seek: the frame it landed on, the song's place, the next
// frames (up to the end for a stream that ends) and how it ended.
struct Landing {
    int64_t frame;
    int32_t position;
    int32_t row;
    std::vector<uint8_t> pcm;
    int32_t passes;
    RenderEnd end;

    bool operator==(const Landing& other) const {
        return frame == other.frame && position == other.position && row == other.row && pcm == other.pcm &&
               passes == other.passes && end == other.end;
    }
};

Landing seekAndRead(Replayer& replayer, const SeekCase& c, double seconds, bool checkpoints, int32_t frames) {
    RenderSettings settings;
    settings.sampleRate = c.rate;
    settings.channels = c.channels;
    settings.interpolate = c.interpolate;
    settings.loops = c.loops;
    SongRenderer renderer;
    renderer.useSeekCheckpoints(checkpoints);
    replayer.noiseSeed = 0x1234;
    EXPECT_EQ(renderer.start(replayer, settings), 1);
    Landing landing;
    landing.frame = renderer.seekToSeconds(seconds);
    landing.position = renderer.currentPosition();
    landing.row = renderer.currentRow();
    landing.pcm.resize(static_cast<size_t>(frames) * renderer.bytesPerFrame());
    const int32_t got = renderer.read(landing.pcm.data(), frames);
    landing.pcm.resize(static_cast<size_t>(got) * renderer.bytesPerFrame());
    landing.passes = renderer.passesCompleted();
    landing.end = renderer.endReason();
    return landing;
}

void expectSameLandings(Replayer& replayer, const std::string& what, const std::vector<SeekCase>& cases,
                        const std::vector<double>& times) {
    for (const SeekCase& c : cases) {
        for (double seconds : times) {
            const Landing from = seekAndRead(replayer, c, seconds, true, 5000);
            const Landing reference = seekAndRead(replayer, c, seconds, false, 5000);
            EXPECT_TRUE(from == reference) << what << " at " << seconds << " s, " << c.rate << " Hz, " << c.channels
                                           << " channels, loops " << c.loops << ": landed on frame " << from.frame
                                           << " instead of " << reference.frame << ", " << from.pcm.size() << " vs "
                                           << reference.pcm.size() << " bytes";
        }
    }
}

const std::vector<SeekCase> kCases = {
    {44100, 1, false, 0}, {22050, 2, true, 0}, {8000, 1, true, 3}, {48000, 2, false, 2}, {44100, 1, false, 1},
};

TEST(SeekIndexTest, ExampleSongsLandWhereRunningEveryTickLands) {
    for (const char* name : {"chirp-circuit.ahx", "zirpel-theme.ahx"}) {
        Module module;
        ASSERT_EQ(loadModuleFile(module, (std::string(ZIRPEL_SOURCE_DIR) + "/examples/" + name).c_str()), 1);
        Replayer replayer(module);
        initReplayer(replayer);
        expectSameLandings(replayer, name, kCases, {10.0, 10.03, 95.5, 700.0, 1500.25, 3600.0});
    }
}

// Short busy songs come round every few seconds: most targets lie many periods beyond the
// checkpoints; every speed multiplier gives another buffer layout.
TEST(SeekIndexTest, RepeatingSongsLandWhereRunningEveryTickLands) {
    for (int32_t multiplier : {1, 2, 3, 4}) {
        test::BusySongShape shape;
        shape.multiplier = multiplier;
        shape.restart = 1;
        shape.triangle = multiplier % 2 == 0;
        Module module;
        ASSERT_TRUE(test::loadSong(module, test::busySong(shape)));
        Replayer replayer(module);
        initReplayer(replayer);
        // Two of the cases per multiplier, a different pair each time.
        const std::vector<SeekCase> cases = {kCases[multiplier % kCases.size()],
                                             kCases[(multiplier + 2) % kCases.size()]};
        expectSameLandings(replayer, "busy x" + std::to_string(multiplier), cases,
                           {11.0, 33.3, 61.0, 1000.0, 4321.7, 7200.02});
    }
}

TEST(SeekIndexTest, HostileSongsLandWhereRunningEveryTickLands) {
    const std::string folder = std::string(ZIRPEL_SOURCE_DIR) + "/tests/data/hostile/";
    for (const char* name : {"tempo-0-stall.ahx", "stall-with-hard-cut.ahx", "note-delay-and-tempo.ahx",
                             "jump-beyond-end.ahx", "volume-slide-at-speed.ahx"}) {
        Module module;
        if (loadModuleFile(module, (folder + name).c_str()) != 1) continue;
        Replayer replayer(module);
        initReplayer(replayer);
        expectSameLandings(replayer, name, {{22050, 1, false, 0}, {44100, 2, true, 2}}, {12.0, 300.0, 2000.0});
    }
}

// And both are the uninterrupted stream's own frames: read from the start and compared at
// every target, with noise, pulse-width and filter modulation sounding throughout.
TEST(SeekIndexTest, SeeksGiveTheUninterruptedStreamsFrames) {
    for (int32_t multiplier : {1, 3}) {
        test::BusySongShape shape;
        shape.multiplier = multiplier;
        shape.restart = 1;
        Module module;
        ASSERT_TRUE(test::loadSong(module, test::busySong(shape)));
        Replayer replayer(module);
        initReplayer(replayer);
        const SeekCase c{22050, 2, true, 0};
        RenderSettings settings;
        settings.sampleRate = c.rate;
        settings.channels = c.channels;
        settings.interpolate = c.interpolate;
        settings.loops = 0;
        settings.exactSamples = 75 * int64_t{c.rate};
        SongRenderer whole;
        replayer.noiseSeed = 0x1234;
        ASSERT_EQ(whole.start(replayer, settings), 1);
        std::vector<uint8_t> stream(static_cast<size_t>(settings.exactSamples) * whole.bytesPerFrame());
        int64_t done = 0;
        while (const int32_t got = whole.read(stream.data() + done * whole.bytesPerFrame(), 8192)) done += got;
        ASSERT_EQ(done, settings.exactSamples);
        for (double seconds : {10.0, 20.01, 31.7, 59.99, 70.0}) {
            const Landing landing = seekAndRead(replayer, c, seconds, true, 4000);
            ASSERT_TRUE(landing.frame >= 0 && landing.frame + 4000 <= done);
            const auto from = stream.begin() + landing.frame * whole.bytesPerFrame();
            EXPECT_TRUE(std::equal(landing.pcm.begin(), landing.pcm.end(), from))
                << "x" << multiplier << " at " << seconds << " s";
        }
    }
}

// One renderer started on another song loaded into the same Module and Replayer (as a
// playlist reloads them in place, or as new ones may take the same addresses): its seeks
// must not go through the first song's checkpoints. They did, and handed out the first
// song's stream (the playback fuzzer found it with a renderer shared by its inputs).
TEST(SeekIndexTest, ARendererStartedOnAnotherSongDropsTheFirstSongsCheckpoints) {
    test::BusySongShape first;
    first.restart = 1;
    test::BusySongShape second = first;
    second.multiplier = 2;
    second.positions = first.positions + 1;
    const SeekCase c{22050, 1, false, 0};
    RenderSettings settings;
    settings.sampleRate = c.rate;
    settings.loops = 0;
    const double seconds = 25.0;

    Module module;
    Replayer replayer(module);
    SongRenderer shared;
    for (const test::BusySongShape& shape : {first, second}) {
        ASSERT_TRUE(test::loadSong(module, test::busySong(shape)));
        initReplayer(replayer);
        replayer.noiseSeed = 0x1234;
        ASSERT_EQ(shared.start(replayer, settings), 1);
        const int64_t frame = shared.seekToSeconds(seconds);
        std::vector<uint8_t> pcm(4000 * static_cast<size_t>(shared.bytesPerFrame()));
        pcm.resize(static_cast<size_t>(shared.read(pcm.data(), 4000)) * shared.bytesPerFrame());
        // The same seek on a renderer of its own, without checkpoints.
        const Landing reference = seekAndRead(replayer, c, seconds, false, 4000);
        EXPECT_EQ(frame, reference.frame) << "x" << shape.multiplier;
        EXPECT_TRUE(pcm == reference.pcm) << "x" << shape.multiplier;
    }
}

// The checkpoints' pass ends are the song-length measure's: the library takes the length of
// the subsong playing from them.
TEST(SeekIndexTest, PassEndsAreWhereTheSongLengthMeasureEndsItsPasses) {
    std::vector<std::string> files = {std::string(ZIRPEL_SOURCE_DIR) + "/examples/chirp-circuit.ahx",
                                      std::string(ZIRPEL_SOURCE_DIR) + "/examples/zirpel-theme.ahx",
                                      std::string(ZIRPEL_SOURCE_DIR) + "/tests/data/hostile/tempo-0-stall.ahx",
                                      std::string(ZIRPEL_SOURCE_DIR) + "/tests/data/golden/busy-x3.ahx"};
    for (const std::string& file : files) {
        Module module;
        ASSERT_EQ(loadModuleFile(module, file.c_str()), 1) << file;
        Replayer replayer(module);
        initReplayer(replayer);
        SongRenderer renderer;
        RenderSettings settings;
        settings.loops = 0;
        ASSERT_EQ(renderer.start(replayer, settings), 1);
        ASSERT_TRUE(renderer.prepareSeeks()) << file;
        for (int32_t passes : {1, 2, 5, 40}) {
            const SongLength length = measureSongLength(replayer, passes, 10 * 3600 * 200);
            EXPECT_EQ(renderer.seekIndex().passEndTick(passes), length.ticks) << file << ", pass " << passes;
        }
    }
}

// What the mixer is handed over `ticks` ticks.
std::vector<int32_t> handOvers(Replayer& replayer, int32_t ticks) {
    std::vector<int32_t> values;
    for (int32_t t = 0; t < ticks; ++t) {
        playTick(replayer);
        for (const VoiceState& voice : replayer.voices) {
            values.push_back(voice.mixVolume);
            values.push_back(voice.mixPeriod);
            values.push_back(voice.waveBuffer[t % kWaveBufferBytes]);
        }
    }
    return values;
}

TEST(SeekIndexTest, ARepeatingSongIsCoveredByOnePeriodAndSnapshotsRestoreExactly) {
    test::BusySongShape shape;
    Module module;
    ASSERT_TRUE(test::loadSong(module, test::busySong(shape)));
    Replayer replayer(module);
    initReplayer(replayer);
    RenderSettings settings;
    settings.loops = 0;
    SongRenderer renderer;
    ASSERT_EQ(renderer.start(replayer, settings), 1);
    ASSERT_TRUE(renderer.prepareSeeks());
    EXPECT_TRUE(renderer.seekIndex().repeats());
    // The noise generator, the state and the buffer layout all come round within a few passes.
    EXPECT_GT(renderer.seekIndex().periodTicks(), 0);
    EXPECT_EQ(renderer.seekIndex().periodTicks() % ticksPerBufferFor(1), 0);
    std::printf("busy song: a period of %lld ticks\n", static_cast<long long>(renderer.seekIndex().periodTicks()));

    // A snapshot taken mid-song and restored after the song moved on plays on identically.
    initSubsong(replayer);
    for (int32_t t = 0; t < 777; ++t) playTick(replayer);
    PlaySnapshot snapshot;
    ASSERT_TRUE(capturePlayState(replayer, snapshot));
    const std::vector<int32_t> first = handOvers(replayer, 300);
    restorePlayState(replayer, snapshot);
    PlaySnapshot again;
    ASSERT_TRUE(capturePlayState(replayer, again));
    EXPECT_TRUE(samePlayState(snapshot, again));
    EXPECT_EQ(handOvers(replayer, 300), first);
}

}  // namespace
}  // namespace zirpel
