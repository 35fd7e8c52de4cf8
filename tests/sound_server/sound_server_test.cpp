// Playback at a person's pace, on a real sound server: each test starts a private
// PulseAudio server (tests/support/sound_server.h), plays through ALSA's default PCM to
// it as a desktop would, and records what the server plays. The server runs in real time,
// so these tests show what the faster-than-life file PCM of the other playback tests
// cannot: the pace, the clock the terminal shows, how soon a pause is heard, and what
// happens when the server goes away under the player.
//
// The server's sink has the player's format (16 bits, 44,100 Hz, the same channels) and
// the stream plays at 100 % volume, so the server passes the samples unchanged and what it
// plays is compared with the program's own render, sample for sample. One thing the server
// does change: as a stream joins, the sink rewinds to mix it in at once, and the monitor,
// which has already sent on what it rewinds over, misses the stream's first few dozen
// milliseconds (about 50 ms here); and as a stream pauses, the sink takes back what it had
// mixed ahead, which the monitor has also sent on already, so the last few frames before
// a pause may come again after it. So each stretch of the recording is found in the render
// by searching, a little before or after where the last one ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "module/module_writer.h"
#include "songs.h"
#include "sound_server.h"
#include "terminal_run.h"
#include "test_support.h"

namespace zirpel {
namespace {

using Clock = std::chrono::steady_clock;
using test::SoundServer;
using test::TerminalRun;

constexpr int32_t kRate = SoundServer::kRate;
// Silence the player never makes while it plays: a gap this long is the player stopped.
constexpr size_t kGapFrames = kRate / 100;
constexpr size_t kMissedAtJoin = kRate / 10;
constexpr size_t kHeardTwiceAtPause = kRate / 100;
// The player sounds within this long of saying it plays.
constexpr double kStartWithin = 0.5;
// Silence this long at the recording's end: the recorder has caught up with the server.
constexpr double kSettled = 0.2;
const char kPlaying[] = " bits per sample...(ENTER to stop)";
const char kShowCursor[] = "\033[?25h";

// Two voices that never fall silent (the envelope holds them at half volume between
// notes), looping over two positions: every stretch of the stream is sound.
Song paceSong() {
    Song song;
    song.title = "at a person's pace";
    song.trackLength = 8;
    song.restartPosition = 0;
    SongInstrument lead = test::squareLead(false, "lead");
    lead.envelope = {1, 64, 4, 48, 250, 4, 32};
    SongInstrument bass = test::bass(2, "bass");
    bass.envelope = {1, 64, 4, 48, 250, 4, 32};
    song.instruments = {lead, bass};
    song.tracks = {{TrackRow{25, 1, 0, 0}, {}, {}, {}, TrackRow{29, 1, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}}};
    // Eight positions, 7.7 s: the terminal's clock runs on within a pass.
    for (int32_t p = 0; p < 8; ++p) song.positions.push_back(PositionEntry{{0, 1, 0, 0}, {p % 3, p % 5, 0, 0}});
    return song;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A private server with the song beside it.
struct ServerHome {
    explicit ServerHome(int32_t channels = 1) : server(channels) {
        EXPECT_TRUE(writeModuleFile(paceSong(), module()));
    }
    std::string module() const { return server.file("song.ahx"); }
    SoundServer server;
};

#define REQUIRE_SERVER(home)                                                                            \
    if (!SoundServer::available()) GTEST_SKIP() << "no pulseaudio, parec or ALSA pulse plugin installed"; \
    ASSERT_TRUE((home).server.ready()) << (home).server.failure()

// One stretch of sound in a recording, in frames.
struct Stretch {
    size_t begin;
    size_t end;
};

bool silentFrame(const std::vector<int16_t>& samples, size_t frame, int32_t channels) {
    for (int32_t c = 0; c < channels; ++c)
        if (samples[frame * channels + c] != 0) return false;
    return true;
}

// The stretches of sound between silences of at least kGapFrames.
std::vector<Stretch> soundStretches(const std::vector<int16_t>& samples, int32_t channels) {
    std::vector<Stretch> stretches;
    const size_t frames = samples.size() / channels;
    size_t silentRun = kGapFrames;
    for (size_t frame = 0; frame < frames; ++frame) {
        if (silentFrame(samples, frame, channels)) {
            ++silentRun;
            continue;
        }
        if (silentRun >= kGapFrames) stretches.push_back({frame, frame + 1});
        stretches.back().end = frame + 1;
        silentRun = 0;
    }
    return stretches;
}

// The program's render of the song with `options`, from its first sound on.
std::vector<int16_t> renderedSound(const std::string& module, std::vector<std::string> options, int32_t channels) {
    options.insert(options.begin(), {module, "--output=-", "--seconds=20"});
    const test::ProgramResult render = test::runZirpel(options);
    EXPECT_EQ(render.exitStatus, 0) << render.err;
    std::vector<int16_t> samples = test::samplesOf(render.out);
    const std::vector<Stretch> stretches = soundStretches(samples, channels);
    // Else a gap in the song would look like the player stopping.
    EXPECT_EQ(stretches.size(), 1u);
    if (stretches.empty()) return {};
    return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(stretches[0].begin * channels), samples.end());
}

// Where the recording's sound begins in the render (frames), found by its first samples;
// SIZE_MAX when they are not within kMissedAtJoin of the render's start.
size_t joinedAt(const std::vector<int16_t>& recording, const Stretch& first, const std::vector<int16_t>& render,
                int32_t channels, size_t from = 0, size_t within = kMissedAtJoin) {
    constexpr size_t kProbeFrames = 256;
    if (first.end - first.begin < kProbeFrames) return SIZE_MAX;
    for (size_t at = from; at <= from + within && (at + kProbeFrames) * channels <= render.size(); ++at) {
        if (std::equal(recording.begin() + static_cast<std::ptrdiff_t>(first.begin * channels),
                       recording.begin() + static_cast<std::ptrdiff_t>((first.begin + kProbeFrames) * channels),
                       render.begin() + static_cast<std::ptrdiff_t>(at * channels)))
            return at;
    }
    return SIZE_MAX;
}

// The stretches, joined, are the render from its start, sample for sample (less what the
// monitor missed as the stream joined).
testing::AssertionResult joinedAreTheRender(const std::vector<int16_t>& recording,
                                            const std::vector<Stretch>& stretches,
                                            const std::vector<int16_t>& render, int32_t channels) {
    if (stretches.empty()) return testing::AssertionFailure() << "nothing was heard";
    size_t at = 0;
    for (const Stretch& stretch : stretches) {
        // Each stretch is joined anew (the start, a resume): it goes on from where the last
        // one ended, give or take what the monitor missed or heard twice.
        const size_t back = std::min(at, kHeardTwiceAtPause);
        const size_t skipped = joinedAt(recording, stretch, render, channels, at - back, back + kMissedAtJoin);
        if (skipped == SIZE_MAX) {
            const size_t found = joinedAt(recording, stretch, render, channels, 0, render.size() / channels);
            return testing::AssertionFailure() << "the sound from frame " << stretch.begin
                                               << " of the recording does not go on from the render's frame " << at
                                               << " (it is the render's frame " << static_cast<int64_t>(found) << ")";
        }
        at = skipped;
        for (size_t frame = stretch.begin; frame < stretch.end; ++frame, ++at) {
            for (int32_t c = 0; c < channels; ++c) {
                const size_t sample = at * channels + c;
                if (sample >= render.size()) return testing::AssertionFailure() << "longer than the render";
                if (recording[frame * channels + c] != render[sample])
                    return testing::AssertionFailure()
                           << "the server played " << recording[frame * channels + c] << " at frame " << at
                           << " of the sound where the render has " << render[sample];
            }
        }
    }
    return testing::AssertionSuccess();
}

class PaceOnTheServer : public testing::TestWithParam<int32_t> {};

// ENTER after N seconds: N seconds were heard, and they were the render's samples.
TEST_P(PaceOnTheServer, NSecondsOfWallTimeAreNSecondsOfTheRenderedSound) {
    const int32_t channels = GetParam();
    ServerHome home(channels);
    REQUIRE_SERVER(home);
    std::vector<std::string> options;
    if (channels == 2) options.push_back("--stereo=70");
    ASSERT_TRUE(home.server.startRecording());

    std::vector<std::string> arguments = {home.module()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // TERM=dumb: the plain player, which waits for ENTER.
    TerminalRun run(arguments, home.server.home(), "dumb", 80, 24, home.server.environment());
    ASSERT_TRUE(run.waitForText(kPlaying, 0, 5.0)) << run.output;
    const int64_t shownAt = home.server.playingFrame();
    // Times are the server's: from the first sound it played to ENTER, so that neither a
    // busy machine's slow start nor the recorder's lag counts as sound missing.
    const int64_t soundAt = home.server.waitForSound(0, 5.0);
    ASSERT_GE(soundAt, 0) << "nothing was heard";
    EXPECT_LE(static_cast<double>(soundAt - shownAt) / kRate, kStartWithin) << "the sound began late";
    sleepSeconds(3.0);
    run.type("\n");
    const double held = static_cast<double>(home.server.playingFrame() - soundAt) / kRate;
    EXPECT_EQ(run.finish(5.0), 0) << run.output;
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));

    const std::vector<Stretch> stretches = soundStretches(recording, channels);
    ASSERT_EQ(stretches.size(), 1u) << "the sound was interrupted";
    const std::vector<int16_t> render = renderedSound(home.module(), options, channels);
    const size_t missed = joinedAt(recording, stretches[0], render, channels);
    ASSERT_NE(missed, SIZE_MAX);
    // Heard from the first sound to the end, give or take how soon ENTER is read.
    const double heard = static_cast<double>(stretches[0].end - stretches[0].begin) / kRate;
    EXPECT_NEAR(heard, held, 0.2);
    EXPECT_TRUE(joinedAreTheRender(recording, stretches, render, channels));
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, PaceOnTheServer, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int32_t>& info) { return info.param == 1 ? "mono" : "stereo"; });

// The last clock the status area shows, in seconds; -1 if none yet.
int shownSeconds(const std::string& output) {
    static const std::regex clock(R"((\d+):(\d\d) / )");
    int seconds = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), clock); it != std::sregex_iterator(); ++it)
        seconds = std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]);
    return seconds;
}

// The clock shown turns to each second when that second of the song is heard: the
// recording's place at each turn, read back as song time, is the second shown.
TEST(TerminalOnTheServer, TheClockShownTurnsWithTheSoundHeard) {
    ServerHome home;
    REQUIRE_SERVER(home);
    ASSERT_TRUE(home.server.startRecording());
    TerminalRun run({home.module()}, home.server.home(), "xterm", 80, 24, home.server.environment());
    ASSERT_TRUE(run.waitForText(kPlaying, 0, 5.0)) << run.output;
    const auto started = Clock::now();
    // The recorder's place (in frames) when the clock turns to each new second.
    std::vector<int64_t> turns;
    int last = 0;
    run.readUntil(
        [&] {
            const int now = shownSeconds(run.output);
            if (now > last) {
                EXPECT_EQ(now, last + 1) << "the clock jumped";
                turns.push_back(home.server.playingFrame());
                last = now;
            }
            return secondsSince(started) >= 6.0;
        },
        7.0);
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));
    ASSERT_GE(turns.size(), 3u);

    const std::vector<Stretch> stretches = soundStretches(recording, 1);
    ASSERT_FALSE(stretches.empty());
    const std::vector<int16_t> render = renderedSound(home.module(), {}, 1);
    const size_t missed = joinedAt(recording, stretches[0], render, 1);
    ASSERT_NE(missed, SIZE_MAX);
    for (size_t second = 0; second < turns.size(); ++second) {
        const double songTime =
            static_cast<double>(turns[second] - static_cast<int64_t>(stretches[0].begin) + static_cast<int64_t>(missed)) /
            kRate;
        // A buffer (40 ms) and a redraw (100 ms) of lateness, and the recorder's own delay.
        EXPECT_NEAR(songTime, second + 1.0, 0.25) << "the clock turned to " << second + 1 << " s";
    }
}

TEST(TerminalOnTheServer, PauseSilencesTheServerAtOnceAndResumeGoesOnWhereItStopped) {
    ServerHome home;
    REQUIRE_SERVER(home);
    ASSERT_TRUE(home.server.startRecording());
    TerminalRun run({home.module()}, home.server.home(), "xterm", 80, 24, home.server.environment());
    ASSERT_TRUE(run.waitForText("position ", 0, 5.0)) << run.output;
    sleepSeconds(1.0);
    const int64_t pressedAt = home.server.playingFrame();
    run.type(" ");
    ASSERT_TRUE(run.waitForText("paused ", 0, 2.0)) << run.output;
    sleepSeconds(0.8);
    const size_t shown = run.output.size();
    run.type(" ");
    ASSERT_TRUE(run.waitForText("playing ", shown, 2.0)) << run.output;
    sleepSeconds(1.0);
    run.type("q");
    EXPECT_EQ(run.finish(5.0), 0);
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));

    const std::vector<Stretch> stretches = soundStretches(recording, 1);
    ASSERT_EQ(stretches.size(), 2u);
    const double stoppedAfter = static_cast<double>(static_cast<int64_t>(stretches[0].end) - pressedAt) / kRate;
    EXPECT_LE(stoppedAfter, 0.1) << "the sound went on after the pause key";
    EXPECT_GE(static_cast<double>(stretches[1].begin - stretches[0].end) / kRate, 0.5);
    // Nothing lost or repeated across the pause.
    EXPECT_TRUE(joinedAreTheRender(recording, stretches, renderedSound(home.module(), {}, 1), 1));
}

// A song with an end plays to its last frame: the player waits until the server has
// played what it still holds, rather than cutting the end off as it exits.
TEST(EndOnTheServer, TheEndOfTheSongIsHeardBeforeThePlayerExits) {
    ServerHome home;
    REQUIRE_SERVER(home);
    ASSERT_TRUE(home.server.startRecording());
    TerminalRun run({home.module(), "--seconds=2"}, home.server.home(), "dumb", 80, 24, home.server.environment());
    EXPECT_EQ(run.finish(10.0), 0) << run.output;
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));

    const test::ProgramResult rendered = test::runZirpel({home.module(), "--output=-", "--seconds=2"});
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    const std::vector<int16_t> render = test::samplesOf(rendered.out);
    const std::vector<Stretch> renderSound = soundStretches(render, 1);
    ASSERT_EQ(renderSound.size(), 1u);
    const std::vector<int16_t> sound(render.begin() + static_cast<std::ptrdiff_t>(renderSound[0].begin), render.end());

    const std::vector<Stretch> stretches = soundStretches(recording, 1);
    ASSERT_EQ(stretches.size(), 1u) << "the sound was interrupted";
    const size_t missed = joinedAt(recording, stretches[0], sound, 1);
    ASSERT_NE(missed, SIZE_MAX);
    EXPECT_TRUE(joinedAreTheRender(recording, stretches, sound, 1));
    const size_t heard = missed + stretches[0].end - stretches[0].begin;
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(sound.size()), kRate / 50.0)
        << "heard " << heard << " of the song's " << sound.size() << " frames";
}

// The server dies under the player, on a terminal and plain: stopped within a second, the
// terminal as it was, the reason on standard error, status -1.
TEST(LostDevice, AServerThatDiesMidSongEndsThePlayerWithAMessage) {
    for (const std::string term : {"xterm", "dumb"}) {
        SCOPED_TRACE(term);
        ServerHome home;
        REQUIRE_SERVER(home);
        TerminalRun run({home.module()}, home.server.home(), term, 80, 24, home.server.environment());
        ASSERT_TRUE(run.waitForText(kPlaying, 0, 5.0)) << run.output;
        sleepSeconds(1.0);
        const size_t before = run.output.size();
        home.server.kill();
        const auto killed = Clock::now();
        EXPECT_EQ(run.finish(3.0), 255) << run.output;
        EXPECT_LE(secondsSince(killed), 1.0);
        EXPECT_NE(run.output.find("zirpel: lost the sound device: ", before), std::string::npos) << run.output;
        EXPECT_TRUE(test::sameModes(run.modes(), run.initialModes()));
        if (term == "xterm") {
            EXPECT_NE(run.output.rfind(kShowCursor), std::string::npos);
        }
    }
}

TEST(OpenOnTheServer, ListsTheDevicesAndPlaysOnAListedOne) {
    ServerHome home;
    REQUIRE_SERVER(home);
    const test::ProgramResult list = test::runZirpel({"--list-devices"}, home.server.programOptions());
    EXPECT_EQ(list.exitStatus, 0);
    EXPECT_NE(list.out.find("\ndefault\n    "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("pulse\n    PulseAudio Sound Server\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("ZIRPEL"), std::string::npos);

    // The system's own name for the server, found through the environment.
    ASSERT_TRUE(home.server.startRecording());
    test::ProgramOptions options = home.server.programOptions();
    options.closeInput = false;
    options.holdInputSeconds = 1.0;
    const test::ProgramResult played = test::runZirpel({home.module(), "--device=pulse"}, options);
    EXPECT_EQ(played.exitStatus, 0) << played.err;
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));
    const std::vector<Stretch> stretches = soundStretches(recording, 1);
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_TRUE(joinedAreTheRender(recording, stretches, renderedSound(home.module(), {}, 1), 1));
}

TEST(OpenOnTheServer, AServerThatIsGoneIsNamedAsTheReason) {
    ServerHome home;
    REQUIRE_SERVER(home);
    home.server.kill();
    const test::ProgramResult result = test::runZirpel({home.module()}, home.server.programOptions());
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_NE(result.out.find("can't initialize sound device!\n"), std::string::npos);
    EXPECT_NE(result.err.find("zirpel: sound device \"default\": PulseAudio: Unable to connect"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("--output=FILE"), std::string::npos);
}

// The player stops for a second (SIGSTOP) while the server plays on: the stream runs dry,
// ALSA reports the underrun, the player recovers and plays on from where it stopped, and
// at the end (an option was given: the modern mode) says how often it happened.
TEST(UnderrunOnTheServer, AStalledPlayerRecoversPlaysOnAndCountsIt) {
    ServerHome home;
    REQUIRE_SERVER(home);
    ASSERT_TRUE(home.server.startRecording());
    TerminalRun run({home.module(), "--device=underruns"}, home.server.home(), "dumb", 80, 24, home.server.environment());
    ASSERT_TRUE(run.waitForText(kPlaying, 0, 5.0)) << run.output;
    sleepSeconds(1.0);
    run.signal(SIGSTOP);
    sleepSeconds(1.0);
    run.signal(SIGCONT);
    sleepSeconds(1.0);
    run.type("\n");
    EXPECT_EQ(run.finish(5.0), 0) << run.output;
    EXPECT_NE(run.output.find("zirpel: the sound device ran dry 1 time (underrun) and played on"), std::string::npos)
        << run.output;
    const std::vector<int16_t> recording = test::samplesOf(home.server.stopRecordingOnceSilentFor(kSettled));
    const std::vector<Stretch> stretches = soundStretches(recording, 1);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_TRUE(joinedAreTheRender(recording, stretches, renderedSound(home.module(), {}, 1), 1));
}

}  // namespace
}  // namespace zirpel
