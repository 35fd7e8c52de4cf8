// --stereo, --subsong and --start end to end: their values and refusals, what a render
// holds for them (the renderer's stream in-process, a start being the full render's tail),
// stereo sound files, and playback through ALSA's file PCM giving the same stream.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alsa_capture.h"
#include "module/module_writer.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "songs.h"
#include "sound_files.h"
#include "test_support.h"

namespace zirpel {
namespace {


// The band (square lead, sawtooth bass, noise hat) on the busy song's tracks: three positions
// of 8 rows at multiplier 2, going on at position 1; subsongs start at positions 1 and 2.
Song optionSong() {
    test::BusySongShape layout;
    layout.restart = 1;
    layout.multiplier = 2;
    layout.rotateLastVoice = false;
    Song song = test::busySong(layout);
    song.title = "options";
    song.subsongs = {1, 2};
    song.instruments = {test::squareLead(true), test::bass(2), test::noiseHat()};
    return song;
}

// The renderer's stream in-process for `settings`, from `startSeconds` on.
std::string expectedStream(const RenderSettings& settings, double startSeconds) {
    Module module;
    EXPECT_TRUE(test::loadSong(module, optionSong()));
    Replayer replayer(module);
    initReplayer(replayer);
    SongRenderer renderer;
    EXPECT_EQ(renderer.start(replayer, settings), 1);
    if (startSeconds > 0.0) renderer.seekToSeconds(startSeconds);
    std::string out;
    std::vector<uint8_t> chunk(4096 * 4);
    while (int32_t count = renderer.read(chunk.data(), 4096))
        out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(count) * renderer.bytesPerFrame());
    return out;
}

class Options : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeModuleFile(optionSong(), song())); }
    std::string song() const { return dir.file("song.ahx"); }
    test::ProgramResult render(std::vector<std::string> options) {
        options.push_back("--output=-");
        options.push_back(song());
        return test::runZirpel(options);
    }
    test::TempDir dir;
};

TEST_F(Options, RefusedValuesExitWithStatusTwo) {
    for (const std::string option : {"--stereo=101", "--stereo=-1", "--stereo=half", "--stereo=", "--subsong=256",
                                      "--subsong=-1", "--subsong=one", "--subsong=", "--start=-1", "--start=1e3",
                                      "--start=86401", "--start="}) {
        const test::ProgramResult result = test::runZirpel({option, song()});
        EXPECT_EQ(result.exitStatus, 2) << option;
        EXPECT_EQ(result.err.rfind("zirpel: " + option + ": ", 0), 0u) << option << ": " << result.err;
        EXPECT_NE(result.err.find("\nTry 'zirpel --help'.\n"), std::string::npos) << option;
    }
    const test::ProgramResult help = test::runZirpel({"--help"});
    for (const char* option : {"--stereo[=", "--subsong=", "--start="})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Every combination lands in the render exactly as the renderer streams it in-process.
TEST_F(Options, RenderHoldsTheStreamTheyChoose) {
    struct Case {
        std::vector<std::string> options;
        int channels, separation, subsong, loops, rate;
        bool interpolate;
        double start, seconds;
    };
    const Case cases[] = {
        {{"--stereo"}, 2, 100, 0, 1, 44100, false, 0, -1},
        {{"--stereo=35", "--interpolate"}, 2, 35, 0, 1, 44100, true, 0, -1},
        {{"--subsong=1"}, 1, 100, 1, 1, 44100, false, 0, -1},
        {{"--subsong=2", "--loops=3"}, 1, 100, 2, 3, 44100, false, 0, -1},
        {{"--start=1.234"}, 1, 100, 0, 1, 44100, false, 1.234, -1},
        {{"--start=0.5", "--stereo=60", "--subsong=1", "--rate=22050", "--loops=2"}, 2, 60, 1, 2, 22050, false, 0.5, -1},
        {{"--start=0.3", "--seconds=1.5", "--stereo=0"}, 2, 0, 0, 1, 44100, false, 0.3, 1.5},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.options);
        const test::ProgramResult result = render(c.options);
        ASSERT_EQ(result.exitStatus, 0) << shown << result.err;
        RenderSettings settings;
        settings.channels = c.channels;
        settings.stereoSeparation = c.separation;
        settings.subsong = c.subsong;
        settings.loops = c.loops;
        settings.sampleRate = c.rate;
        settings.interpolate = c.interpolate;
        if (c.seconds >= 0) settings.exactSamples = static_cast<int64_t>(c.seconds * c.rate + 0.5);
        const std::string expected = expectedStream(settings, c.start);
        EXPECT_EQ(result.out.size(), expected.size()) << shown;
        EXPECT_TRUE(result.out == expected) << shown;
    }
}

// Separation 0 puts the mono stream on both sides; a start gives the full render's tail
// from the first tick at or after it (multiplier 2 at 44,100 Hz: ticks of 441 frames).
TEST_F(Options, StereoZeroIsMonoTwiceAndAStartIsTheTail) {
    const std::string mono = render({}).out;
    const std::string twice = render({"--stereo=0"}).out;
    ASSERT_EQ(twice.size(), 2 * mono.size());
    for (size_t frame = 0; frame < mono.size() / 2; ++frame) {
        ASSERT_EQ(twice.compare(4 * frame, 2, mono, 2 * frame, 2), 0) << frame;
        ASSERT_EQ(twice.compare(4 * frame + 2, 2, mono, 2 * frame, 2), 0) << frame;
    }
    for (const std::string start : {"0.01", "1", "1.0001"}) {
        const std::string tail = render({"--start=" + start}).out;
        const int64_t target = static_cast<int64_t>(std::ceil(std::stod(start) * 44100 - 1e-6));
        const int64_t landing = (target + 440) / 441 * 441;  // 1764-frame blocks are 4 whole ticks
        ASSERT_EQ(static_cast<int64_t>(mono.size() - tail.size()), 2 * landing) << start;
        EXPECT_EQ(mono.compare(mono.size() - tail.size(), tail.size(), tail), 0) << start;
    }
}

TEST_F(Options, StereoSoundFilesHoldTwoChannels) {
    const std::string raw = render({"--stereo=70"}).out;
    for (const char* name : {"song.wav", "song.flac", "song.aiff"}) {
        const std::string path = dir.file(name);
        const test::ProgramResult result = test::runZirpel({"--stereo=70", "--output=" + path, song()});
        ASSERT_EQ(result.exitStatus, 0) << name << result.out;
        EXPECT_NE(result.out.find(", stereo\n"), std::string::npos) << result.out;
        const test::SoundData sound = test::readSamples(path);
        ASSERT_TRUE(sound.opened) << name;
        EXPECT_EQ(sound.info.channels, 2) << name;
        const std::vector<short>& samples = sound.samples;
        EXPECT_EQ(samples.size(), static_cast<size_t>(sound.info.frames) * 2);
        ASSERT_EQ(samples.size() * 2, raw.size()) << name;
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], static_cast<short>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8)) << name << i;
    }
}

TEST_F(Options, ASubsongNotInTheListIsRefused) {
    const std::string target = dir.file("never.wav");
    const test::ProgramResult result = test::runZirpel({"--subsong=3", "--output=" + target, song()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "zirpel: " + song() + ": the song has no subsong 3: it has subsongs 1 to 2 besides its main song (0)\n");
    EXPECT_FALSE(test::fileExists(target));
}

// Playback hands the device the same stream: what ALSA's file PCM captured is the start of
// the render with the same options.
TEST_F(Options, PlaybackPlaysTheChosenStream) {
    test::AlsaCaptureHome home;
    const std::string capture = home.capture();
    const std::vector<std::string> choices = {"--stereo=40", "--subsong=1", "--start=0.77", "--interpolate"};
    std::vector<std::string> arguments = choices;
    arguments.push_back(song());
    test::ProgramOptions options = home.programOptions();
    options.closeInput = false;
    options.holdInputSeconds = 1.0;
    options.holdInputUntil = [&] { return home.captured() >= 8u * 3528; };
    const test::ProgramResult played = test::runZirpel(arguments, options);
    ASSERT_EQ(played.exitStatus, 0) << played.out;

    const std::string heard = test::readFile(capture);
    ASSERT_GE(heard.size(), 8u * 3528);
    // The device takes the sound many times faster than it plays, the more so the longer a
    // busy machine keeps this process from closing the input: the render outlasts it.
    constexpr size_t kStereoBytesPerSecond = 44100 * 2 * 2;
    std::vector<std::string> longer = choices;
    longer.push_back("--seconds=" + std::to_string(heard.size() / kStereoBytesPerSecond + 2));
    const std::string stream = render(longer).out;
    ASSERT_LT(heard.size(), stream.size());
    EXPECT_EQ(stream.compare(0, heard.size(), heard), 0);
}

}  // namespace
}  // namespace zirpel
