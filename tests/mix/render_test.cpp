// Rendering: where a song's passes end, and that a render is exactly a prefix of the stream
// the wave-out device would be handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mix/pcm.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "support/songs.h"
#include "support/test_support.h"

namespace zirpel {
namespace {

// These are the command codes that withCommand puts into track rows. The cases use jump with its
// parameter as the target position, break with its parameter as the row in the next position, and
// tempo with its parameter as ticks per row, where 0 stalls.
constexpr int32_t kCommandJump = 0xB, kCommandBreak = 0xD, kCommandTempo = 0xF;

// Four busy voices (noise, modulated square, filtered sawtooth) over `positionCount`
// positions of `rows` rows; every position gives the voices other tracks and transposes.
Song busySong(int32_t positionCount, int32_t rows, int32_t restart, int32_t multiplier = 1) {
    // Only these four fields are set; the rest of the shape keeps its defaults.
    test::BusySongShape shape;
    shape.positions = positionCount;
    shape.rows = rows;
    shape.restart = restart;
    shape.multiplier = multiplier;
    return test::busySong(shape);
}

// A quiet song for structure tests: `positionCount` positions of `rows` empty rows, for
// commands placed by hand. Position p plays track p in voice 0; the other voices play an
// empty track of their own.
Song plainSong(int32_t positionCount, int32_t rows, int32_t restart) {
    Song song;
    song.trackLength = rows;
    song.restartPosition = restart;
    // Using <= makes positionCount + 1 tracks. The last one, at index positionCount, is the empty
    // track shared by voices 1 to 3. With positionCount 0 the song has that one track and no
    // positions.
    for (int32_t p = 0; p <= positionCount; ++p)
        song.tracks.push_back(std::vector<TrackRow>(static_cast<size_t>(rows), TrackRow{0, 0, 0, 0}));
    for (int32_t p = 0; p < positionCount; ++p)
        song.positions.push_back({{p, positionCount, positionCount, positionCount}, {0, 0, 0, 0}});
    return song;
}

// The song is taken by value and a changed copy is returned, so one plainSong call can be reused
// across cases. Position and row are not range-checked.
Song withCommand(Song song, int32_t position, int32_t row, int32_t command, int32_t parameter) {
    song.tracks[position][row].command = command;
    song.tracks[position][row].parameter = parameter;
    return song;
}

// Members are built in declaration order, so module exists before loadSong fills it and before
// replayer binds to it. initReplayer runs only after the load.
struct LoadedSong {
    explicit LoadedSong(const Song& song) : loaded(test::loadSong(module, song)) {
        EXPECT_TRUE(loaded);
        initReplayer(replayer);
    }
    Module module;
    bool loaded = false;
    Replayer replayer{module};
};

// Rows last 6 ticks here unless a tempo command changes it. Restart 1 with 3 positions of 4 rows:
// the first pass is 72 ticks, and each later pass replays positions 1 and 2 for 48. A jump at row
// 1 of position 1 ends the pass after 24 + 12 ticks. A break at row 0 plays 6, then rows 2 and 3
// of position 1 (12), then position 2 (24). A tempo 0 stall at row 2 gives 12 + 1, then one tick
// per extra pass.
TEST(SongLengthTest, PassesEndWhereTheSongComesRound) {
    struct Case {
        const char* name;
        Song song;
        int32_t passes;
        int64_t ticks;
    };
    const Case cases[] = {
        {"three positions, restart 1", plainSong(3, 4, 1), 1, 3 * 4 * 6},
        {"second pass from the restart position", plainSong(3, 4, 1), 2, 3 * 4 * 6 + 2 * 4 * 6},
        {"third pass", plainSong(3, 4, 1), 3, 3 * 4 * 6 + 2 * 2 * 4 * 6},
        {"restart 0", plainSong(3, 4, 0), 2, 2 * 3 * 4 * 6},
        {"one position", plainSong(1, 5, 0), 1, 5 * 6},
        {"jump back to position 0 from row 1 of position 1",
         withCommand(plainSong(3, 4, 0), 1, 1, kCommandJump, 0x00), 1, 4 * 6 + 2 * 6},
        {"break to row 2 of the next position", withCommand(plainSong(3, 4, 0), 0, 0, kCommandBreak, 0x02), 1,
         6 + 2 * 6 + 4 * 6},
        {"tempo 3 from the first row", withCommand(plainSong(3, 4, 1), 0, 0, kCommandTempo, 3), 1, 3 * 4 * 3},
        {"tempo 0 stalls on row 2", withCommand(plainSong(2, 4, 0), 0, 2, kCommandTempo, 0), 1, 2 * 6 + 1},
        {"every pass after a stall is one tick", withCommand(plainSong(2, 4, 0), 0, 2, kCommandTempo, 0), 3,
         2 * 6 + 1 + 2},
        {"speed multiplier counts ticks, not time", busySong(2, 4, 0, 4), 1, 2 * 4 * 6},
        {"no rows", plainSong(2, 0, 0), 1, 0},
    };
    for (const Case& c : cases) {
        LoadedSong loaded(c.song);
        // The third argument is a tick limit. 1000000 is far above every case, so reachedLimit
        // must stay false.
        const SongLength length = measureSongLength(loaded.replayer, c.passes, 1000000);
        EXPECT_EQ(length.ticks, c.ticks) << c.name;
        // A song that yields no ticks is expected to report no completed passes.
        EXPECT_EQ(length.passes, c.ticks > 0 ? c.passes : 0) << c.name;
        EXPECT_FALSE(length.reachedLimit) << c.name;
    }
}

TEST(SongLengthTest, SecondPassBeginsAtTheLoopPoint) {
    LoadedSong loaded(plainSong(3, 4, 1));
    Replayer& replayer = loaded.replayer;
    initSubsong(replayer);
    playTick(replayer);
    // The measure runs on a copy: the Replayer stays after its first tick.
    const SongLength one = measureSongLength(replayer, 1, 1000000);
    // One tick of a 6-tick row leaves 5. The measure must not have advanced this Replayer.
    EXPECT_EQ(replayer.rowTicksLeft, 5);
    initSubsong(replayer);
    // Playing exactly the measured 72 ticks from the start lands on row 0 of position 1, the
    // restart position, with the row's ticks used up.
    for (int64_t t = 0; t < one.ticks; ++t) playTick(replayer);
    EXPECT_LE(replayer.rowTicksLeft, 0);
    EXPECT_EQ(replayer.position, 1);
    EXPECT_EQ(replayer.row, 0);

    // The limit stops the measure at 10 ticks. 0.2 s for 10 ticks means 0.02 s per tick, 50 ticks
    // per second at multiplier 1.
    const SongLength limited = measureSongLength(replayer, 1, 10);
    EXPECT_EQ(limited.ticks, 10);
    EXPECT_TRUE(limited.reachedLimit);
    EXPECT_DOUBLE_EQ(limited.seconds, 0.2);
}

// The stream the device would be handed from initSubsong on: whole buffers, converted.
std::vector<uint8_t> deviceStream(const Song& song, const RenderSettings& settings, int32_t buffers) {
    LoadedSong loaded(song);
    initSubsong(loaded.replayer);
    Mixer mixer;
    // configure is expected to return 1.
    EXPECT_EQ(mixer.configure(settings.sampleRate, settings.bitsPerSample, 2, 1.0f, 50), 1);
    mixer.setIntParam(kInterpolationParam, settings.interpolate ? 1 : 0);
    mixer.replayer = &loaded.replayer;
    // This gives 2 bytes per sample for 16-bit output and 1 for 8-bit.
    const int32_t bytes = settings.bitsPerSample / 8;
    std::vector<uint8_t> stream;
    // The buffer is sized once from the mixer's buffer length. Every renderBuffer call refills
    // mixBuffer, which is then converted whole.
    std::vector<uint8_t> pcm(static_cast<size_t>(mixer.mixBufferLength()) * bytes);
    for (int32_t b = 0; b < buffers; ++b) {
        mixer.renderBuffer();
        convertToPcm(mixer.mixBuffer, mixer.mixBufferLength(), settings.bitsPerSample, settings.outputVolume, pcm.data());
        stream.insert(stream.end(), pcm.begin(), pcm.end());
    }
    return stream;
}

// Renders with a first measure of the song on the same Replayer, as the render run does, in
// reads of an awkward size.
std::vector<uint8_t> render(const Song& song, const RenderSettings& settings, SongRenderer& renderer) {
    LoadedSong loaded(song);
    measureSongLength(loaded.replayer, settings.loops, 1000000);
    EXPECT_EQ(renderer.start(loaded.replayer, settings), 1);
    std::vector<uint8_t> out;
    // 2000 bytes hold 1000 samples at the widest 16-bit setting. 1000 does not divide the buffer
    // or tick lengths, so reads straddle their edges.
    std::vector<uint8_t> chunk(1000 * 2);
    // read returns samples, not bytes, and 0 once the render has ended.
    while (int32_t count = renderer.read(chunk.data(), 1000))
        out.insert(out.end(), chunk.begin(), chunk.begin() + count * renderer.bytesPerSample());
    // A further read after the end must still return 0.
    EXPECT_EQ(renderer.read(chunk.data(), 1000), 0);
    return out;
}

TEST(RenderTest, OutputIsAPrefixOfTheDeviceStream) {
    struct Case {
        const char* name;
        int32_t rate, bits, multiplier;
        bool interpolate;
        int32_t volume, loops;
    };
    const Case cases[] = {
        {"44.1 kHz 16 bits", 44100, 16, 1, false, 255, 1},
        {"22.05 kHz 8 bits interpolated, volume 200", 22050, 8, 1, true, 200, 1},
        {"multiplier 4: ticks of 220 and 221 frames", 44100, 16, 4, false, 255, 2},
        {"multiplier 2 at 22.05 kHz: ticks of 220 and 221 frames", 22050, 16, 2, true, 255, 1},
        {"multiplier 3 at 8 kHz", 8000, 16, 3, true, 255, 2},
    };
    // The length must be exactly streamSamplesBeforeTick of the measured ticks, and the bytes must
    // match the device stream from its start.
    for (const Case& c : cases) {
        const Song song = busySong(3, 8, 1, c.multiplier);
        RenderSettings settings;
        settings.sampleRate = c.rate;
        settings.bitsPerSample = c.bits;
        settings.interpolate = c.interpolate;
        settings.outputVolume = c.volume;
        settings.loops = c.loops;
        SongRenderer renderer;
        const std::vector<uint8_t> out = render(song, settings, renderer);
        EXPECT_EQ(renderer.endReason(), RenderEnd::SongEnd) << c.name;
        EXPECT_EQ(renderer.passesCompleted(), c.loops) << c.name;

        LoadedSong measured(song);
        const SongLength length = measureSongLength(measured.replayer, c.loops, 1000000);
        const int64_t samples = streamSamplesBeforeTick(length.ticks, c.rate, c.multiplier);
        ASSERT_EQ(static_cast<int64_t>(out.size()), samples * (c.bits / 8)) << c.name;

        // The test takes each device buffer to hold rate*2/50 samples, for example 1764 at 44.1
        // kHz, which is two ticks of 882.
        const int32_t bufferSamples = c.rate * 2 / 50;
        const std::vector<uint8_t> stream =
            deviceStream(song, settings, static_cast<int32_t>(samples / bufferSamples) + 1);
        ASSERT_GE(stream.size(), out.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin())) << c.name;
    }
}

TEST(RenderTest, MoreLoopsExtendTheSameStream) {
    const Song song = busySong(3, 8, 1);
    RenderSettings settings;
    SongRenderer one, two;
    const std::vector<uint8_t> first = render(song, settings, one);
    settings.loops = 2;
    const std::vector<uint8_t> both = render(song, settings, two);
    // Pass 2 replays positions 1 and 2: two thirds of pass 1.
    EXPECT_EQ(both.size(), streamSamplesBeforeTick(5 * 8 * 6, 44100, 1) * 2);
    EXPECT_EQ(first.size(), streamSamplesBeforeTick(3 * 8 * 6, 44100, 1) * 2);
    // The one-loop render must be a byte-for-byte prefix of the two-loop render.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
}

TEST(RenderTest, ExactLengthAndCap) {
    // 48 ticks at 882 samples each make 42336 samples at 44.1 kHz.
    const Song song = busySong(2, 4, 0);  // 48 ticks: 0.96 s
    struct Case {
        const char* name;
        int64_t exact, cap;
        RenderEnd end;
        int64_t samples;
    };
    // -1 turns off the exact length or the cap. An exact length overrides the song's end and keeps
    // rendering past it. A cap above the song's length leaves SongEnd as the reason.
    const Case cases[] = {
        {"exact length past the song's end", 100001, -1, RenderEnd::ExactLength, 100001},
        {"exact length inside one buffer", 5, -1, RenderEnd::ExactLength, 5},
        {"exact length 0", 0, -1, RenderEnd::ExactLength, 0},
        {"cap before the end", -1, 20000, RenderEnd::Cap, 20000},
        {"cap after the end", -1, 1000000, RenderEnd::SongEnd, 48 * 882},
    };
    // 60 buffers of 1764 samples give 105840 samples, enough for the longest case of 100001.
    const std::vector<uint8_t> stream = deviceStream(song, RenderSettings{}, 60);
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.exactSamples = c.exact;
        settings.sampleCap = c.cap;
        SongRenderer renderer;
        const std::vector<uint8_t> out = render(song, settings, renderer);
        EXPECT_EQ(renderer.endReason(), c.end) << c.name;
        ASSERT_EQ(static_cast<int64_t>(out.size()), 2 * c.samples) << c.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin())) << c.name;
    }
}

// An empty song has no pass to follow, so it ends at once; asked for an exact length it
// plays that long, in silence (the engine does nothing on its ticks).
TEST(RenderTest, EmptySongRendersNothingOrExactSilence) {
    // Two kinds of empty song: positions with no rows, and no positions at all.
    for (const Song& song : {plainSong(2, 0, 0), plainSong(0, 4, 0)}) {
        for (int64_t exact : {int64_t{-1}, int64_t{44101}}) {
            LoadedSong loaded(song);
            // If the loader refuses a shape, that shape is skipped.
            if (!loaded.loaded) continue;
            RenderSettings settings;
            settings.exactSamples = exact;
            SongRenderer renderer;
            const std::vector<uint8_t> out = render(song, settings, renderer);
            if (exact < 0) {
                EXPECT_TRUE(out.empty());
                EXPECT_EQ(renderer.endReason(), RenderEnd::EmptySong);
            } else {
                ASSERT_EQ(static_cast<int64_t>(out.size()), 2 * exact);
                // At 16 bits, silence means every byte is zero.
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
                EXPECT_EQ(renderer.endReason(), RenderEnd::ExactLength);
            }
        }
    }
}

// One voice holding a square at full volume never passes through 0, so a zero sample in its
// render is a gap the mixer left. Every rate and multiplier, divisible or not.
TEST(RenderTest, SteadyToneHasNoGaps) {
    Song song;
    song.trackLength = 64;
    SongInstrument tone;
    tone.waveLength = 3;
    tone.envelope = {1, 64, 1, 64, 255, 1, 64};
    tone.steps = {SequenceStep{0, 0, 3, {3, 0}, {0x20, 0}}};  // square 32: half -128, half 127
    song.instruments = {tone};
    std::vector<TrackRow> track(64, TrackRow{0, 0, 0, 0});
    track[0] = {25, 1, 0, 0};
    song.tracks = {track, std::vector<TrackRow>(64, TrackRow{0, 0, 0, 0})};
    // Voice 0 plays the tone's track and voices 1 to 3 play the empty track 1.
    song.positions.push_back({{0, 1, 1, 1}, {0, 0, 0, 0}});
    for (const int32_t rate : {8000, 22050, 44100, 48000}) {
        for (int32_t multiplier = 1; multiplier <= 4; ++multiplier) {
            song.speedMultiplier = multiplier;
            RenderSettings settings;
            settings.sampleRate = rate;
            // exactSamples equal to the rate renders exactly one second at each rate.
            settings.exactSamples = rate;  // 1 s, well inside the held note
            SongRenderer renderer;
            const std::vector<uint8_t> out = render(song, settings, renderer);
            ASSERT_EQ(static_cast<int64_t>(out.size()), 2 * int64_t{rate});
            // From 0.1 s on: the envelope's first tick starts from silence.
            for (size_t i = static_cast<size_t>(rate / 10) * 2; i < out.size(); i += 2) {
                const int16_t sample = static_cast<int16_t>(out[i] | out[i + 1] << 8);
                ASSERT_NE(sample, 0) << rate << " Hz, multiplier " << multiplier << ", frame " << i / 2;
            }
        }
    }
}

TEST(RenderTest, RefusesUnusableSettings) {
    LoadedSong loaded(busySong(1, 4, 0));
    SongRenderer renderer;
    RenderSettings settings;
    settings.bitsPerSample = 24;
    // A 24-bit depth is refused with 0.
    EXPECT_EQ(renderer.start(loaded.replayer, settings), 0);
    settings.bitsPerSample = 16;
    settings.sampleRate = 20;
    // A 20 Hz rate is refused with 0.
    EXPECT_EQ(renderer.start(loaded.replayer, settings), 0);
    uint8_t buffer[8];
    // After both refusals, reading must give nothing.
    EXPECT_EQ(renderer.read(buffer, 4), 0);
}

}  // namespace
}  // namespace zirpel
