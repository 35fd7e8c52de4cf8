// The playback run end to end, through real ALSA and without a sound card: each test gives
// the program a home folder whose .asoundrc turns the default PCM into ALSA's "file" PCM
// over "null", so every frame the program plays lands in a file that is compared with the
// program's own render (--output=-) of the same song.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alsa_capture.h"
#include "module/module_writer.h"
#include "songs.h"
#include "test_support.h"

namespace zirpel {
namespace {

// Three voices over two positions, looping: a square lead, a sawtooth bass, a noise hat.
Song playbackSong() {
    Song song;
    song.title = "playback";
    song.speedMultiplier = 2;
    song.trackLength = 16;
    song.restartPosition = 1;
    song.instruments = {test::squareLead(true, "lead"), test::bass(2, "bass"), test::noiseHat("hat")};
    song.tracks = {{},
                   {TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}, {}, {}, {}, TrackRow{32, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}},
                   {TrackRow{1, 3, 0, 0}, {}, TrackRow{1, 3, 0, 0}, {}, TrackRow{1, 3, 0, 0}, {}, TrackRow{1, 3, 0, 0}}};
    song.positions = {PositionEntry{{1, 2, 0, 3}, {0, 0, 0, 0}}, PositionEntry{{1, 2, 3, 0}, {5, 5, 0, 0}}};
    return song;
}

// A home folder whose default ALSA device captures to capture.raw, and the module.
struct PlaybackHome {
    PlaybackHome() { EXPECT_TRUE(writeModuleFile(playbackSong(), module())); }
    std::string capture() const { return home.capture(); }
    std::string module() const { return home.file("song.ahx"); }
    test::ProgramOptions options(const std::string& input = "") const {
        test::ProgramOptions options = home.programOptions();
        options.input = input;
        return options;
    }
    test::AlsaCaptureHome home;
};

std::string playingLine(const std::string& path, int rate, int bits) {
    return "playing: " + path + " at " + std::to_string(rate) + "Hz with " + std::to_string(bits) +
           " bits per sample...(ENTER to stop)";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The device hands ALSA the song's stream from its start; when playback stops, what was
// heard is a prefix of that stream, byte for byte.
testing::AssertionResult isPlayedFrom(const std::string& capture, const std::string& stream) {
    if (capture.size() >= stream.size())
        return testing::AssertionFailure() << "the render (" << stream.size() << " bytes) is shorter than the capture ("
                                           << capture.size() << " bytes)";
    size_t same = 0;
    while (same < capture.size() && capture[same] == stream[same]) ++same;
    if (same == capture.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the capture leaves the stream at byte " << same << " of " << capture.size();
}

struct Played {
    int bits;
    int rate;
    std::vector<std::string> options;  // given to the playback and to the render alike
};

class PlaybackRun : public testing::TestWithParam<Played> {};

// Input held open for about a second, and on a busy machine for as long as the first
// buffers take to play: several buffers play, exactly as rendered.
TEST_P(PlaybackRun, PlaysTheRenderedStreamUntilTheInputEnds) {
    const Played& played = GetParam();
    PlaybackHome home;
    std::vector<std::string> arguments = {home.module(), "freq=" + std::to_string(played.rate),
                                          "bits=" + std::to_string(played.bits)};
    arguments.insert(arguments.end(), played.options.begin(), played.options.end());
    const size_t bytesPerSecond = static_cast<size_t>(played.rate * played.bits / 8);  // mono
    const size_t bufferBytes = bytesPerSecond * 2 / 50;
    test::ProgramOptions options = home.options();
    options.closeInput = false;
    options.holdInputSeconds = 1.0;
    options.holdInputUntil = [&] { return home.home.captured() >= 8 * bufferBytes; };
    const test::ProgramResult result = test::runZirpel(arguments, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(endsWith(result.out, playingLine(home.module(), played.rate, played.bits))) << result.out;
    const std::string capture = test::readFile(home.capture());

    // The device takes the sound many times faster than it would play, the more so the
    // longer a busy machine keeps this process from closing the input: the render is made
    // a little longer than what was played.
    std::vector<std::string> render = arguments;
    render.push_back("--output=-");
    render.push_back("--seconds=" + std::to_string(capture.size() / bytesPerSecond + 2));
    const test::ProgramResult rendered = test::runZirpel(render);
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;

    EXPECT_GE(capture.size(), 8 * bufferBytes);
    EXPECT_TRUE(isPlayedFrom(capture, rendered.out));
}

INSTANTIATE_TEST_SUITE_P(Formats, PlaybackRun,
                         testing::Values(Played{16, 44100, {}}, Played{8, 44100, {}}, Played{16, 22050, {}},
                                         Played{8, 22050, {}},
                                         Played{16, 44100, {"--interpolate", "--volume=100"}},
                                         Played{8, 22050, {"--volume=7", "--interpolate"}}));

TEST(PlaybackStop, EndOfInputOrAKeyStopsAtOnce) {
    for (const std::string input : {"", "\n", "xyz\n"}) {
        SCOPED_TRACE(testing::PrintToString(input));
        PlaybackHome home;
        const test::ProgramResult result = test::runZirpel({home.module(), "bits=8"}, home.options(input));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(endsWith(result.out, playingLine(home.module(), 44100, 8))) << result.out;
    }
}

// --device names the PCM to play on; the default one is then left alone.
TEST(PlaybackDevice, PlaysOnTheNamedDevice) {
    PlaybackHome home;
    const std::string named = home.home.file("named.raw");
    test::ProgramOptions options = home.options();
    options.closeInput = false;
    options.holdInputSeconds = 0.5;
    options.holdInputUntil = [&] { return test::readFile(named).size() >= 4 * 3528u; };
    const test::ProgramResult result =
        test::runZirpel({home.module(), "--device=file:FILE=" + named + ",FORMAT=raw"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(test::fileExists(home.capture()));
    const test::ProgramResult rendered = test::runZirpel({home.module(), "--output=-", "--seconds=30"});
    ASSERT_EQ(rendered.exitStatus, 0);
    const std::string capture = test::readFile(named);
    EXPECT_GE(capture.size(), 4 * 3528u);
    EXPECT_TRUE(isPlayedFrom(capture, rendered.out));
}

// Failures print one message and leave nothing running or played: the classic command line
// its own message on standard output and status -1, a modern one "zirpel: <what>: <reason>"
// on standard error and status 1.
TEST(PlaybackFailure, DeviceOrModuleThatCannotBeUsed) {
    struct Case {
        const char* what;
        bool validModule;
        std::vector<std::string> options;
        int exitStatus;
        std::string out;  // after the banner
        std::string err;
    };
    const std::vector<Case> cases = {
        // The device is opened first: the module, invalid here, is never read.
        // The system's reason, and what to try instead.
        {"no such device", false, {"--device=nonexistent"}, 1, "",
         "zirpel: sound device \"nonexistent\": Unknown PCM nonexistent (choose another with --device=NAME, listed by "
         "--list-devices, or render to a file with --output=FILE)\n"},
        {"classic, invalid module", false, {}, 255, "can't handle sound file!\n", ""},
        {"modern, invalid module", false, {"--loops=1"}, 1, "", "truncated module: the data end inside the subsong list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaybackHome home;
        if (!c.validModule) test::writeFile(home.module(), "THX\x01 this is not a song");
        std::vector<std::string> arguments = {home.module()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const test::ProgramResult result = test::runZirpel(arguments, home.options("\n"));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.signal, 0);
        EXPECT_TRUE(endsWith(result.err, c.err)) << result.err;
        EXPECT_TRUE(endsWith(result.out, "\n\n" + c.out)) << result.out;
        EXPECT_EQ(result.out.find("playing:"), std::string::npos);
        EXPECT_EQ(test::readFile(home.capture()), "");
    }
}

// A short song of its own per playlist entry: `positions` positions of four rows.
Song listSong(int32_t positions, int32_t multiplier) {
    test::BusySongShape shape;
    shape.positions = positions;
    shape.rows = 4;
    shape.multiplier = multiplier;
    return test::busySong(shape);
}

// A playlist plays each song exactly as its own render, one after the other without a gap,
// and ends by itself with status 0 although its input ends at once; read positions and the
// noise start afresh for every song. The folder form finds the same songs in path order.
TEST(Playlist, PlaysEachSongAsItsOwnRender) {
    struct Case {
        const char* what;
        std::vector<std::string> options;  // besides the songs
        bool folder;                       // the songs given as their folder
    };
    const Case cases[] = {
        {"modern, --loops=1", {"--loops=1", "--rate=22050"}, false},
        {"classic files and freq=", {"freq=22050"}, false},
        {"a folder, --seconds", {"--seconds=0.3", "--rate=22050"}, true},
        {"shuffled", {"--shuffle", "--rate=22050"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::AlsaCaptureHome home;
        const std::string folder = home.file("songs");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::vector<std::string> songs;
        const int32_t shapes[][2] = {{1, 1}, {2, 2}, {1, 4}};
        for (size_t i = 0; i < 3; ++i) {
            songs.push_back(folder + "/" + std::to_string(i) + ".ahx");
            ASSERT_TRUE(writeModuleFile(listSong(shapes[i][0], shapes[i][1]), songs.back()));
        }
        std::vector<std::string> renders;
        for (const std::string& song : songs) {
            std::vector<std::string> render = {"-o", "-", "--rate=22050", song};
            if (c.options[0].rfind("--seconds", 0) == 0) render.push_back(c.options[0]);
            const test::ProgramResult single = test::runZirpel(render);
            ASSERT_EQ(single.exitStatus, 0);
            renders.push_back(single.out);
        }
        const bool shuffled = c.options[0] == "--shuffle";
        std::string expected = renders[0] + renders[1] + renders[2];
        std::vector<std::string> arguments = c.options;
        if (c.folder) arguments.push_back(folder);
        else arguments.insert(arguments.end(), songs.begin(), songs.end());
        const test::ProgramResult played = test::runZirpel(arguments, home.programOptions());
        EXPECT_EQ(played.exitStatus, 0) << played.err;
        EXPECT_EQ(played.err, "");
        const std::string capture = test::readFile(home.capture());
        // Shuffled, the songs come in the order the lines name them.
        std::vector<size_t> order = {0, 1, 2};
        if (shuffled) {
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return played.out.find("playing: " + songs[a]) < played.out.find("playing: " + songs[b]);
            });
            expected = renders[order[0]] + renders[order[1]] + renders[order[2]];
        }
        for (size_t i = 0; i < songs.size(); ++i)
            EXPECT_NE(played.out.find("playing: " + songs[order[i]] + " at 22050Hz with 16 bits per sample (song " +
                                      std::to_string(i + 1) + " of 3)\n"),
                      std::string::npos)
                << played.out;
        EXPECT_EQ(capture.size(), expected.size());
        EXPECT_TRUE(capture == expected) << "the capture is not the renders one after another";
    }
}

// A broken entry is reported and skipped; the others play, and the status says one failed.
TEST(Playlist, BrokenEntryIsSkipped) {
    test::AlsaCaptureHome home;
    const std::string good = home.file("good.ahx");
    ASSERT_TRUE(writeModuleFile(listSong(1, 4), good));
    const std::string broken = home.file("broken.ahx");
    test::writeFile(broken, "THX\x01 cut short");
    const test::ProgramResult played = test::runZirpel({"-q", "--rate=22050", broken, good}, home.programOptions());
    EXPECT_EQ(played.exitStatus, 1);
    EXPECT_EQ(played.out, "");
    EXPECT_EQ(played.err, "zirpel: " + broken + ": truncated module: the data end inside the subsong list\n");
    EXPECT_TRUE(test::readFile(home.capture()) == test::runZirpel({"-o", "-", "--rate=22050", good}).out);
}

}  // namespace
}  // namespace zirpel
