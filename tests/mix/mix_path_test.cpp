// The vector paths of mixing and PCM conversion give exactly the plain path's results: the
// same accumulators for any voice state, and the same bytes for whole renders of the
// example songs, the golden and hostile songs and the fuzzers' seed corpus, over nearest and
// interpolated, mono and stereo, 8 and 16 bits, several rates and amplifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/module_file.h"
#include "module/module_loader.h"
#include "mix/mix_kernels.h"
#include "mix/mixer.h"
#include "mix/pcm.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "test_support.h"

namespace zirpel {
namespace {

constexpr int32_t kLoopEnd = kWaveBufferBytes << 16;

// The paths other than the plain one that this processor runs.
std::vector<MixPath> vectorPaths() {
    std::vector<MixPath> paths;
    for (MixPath path : {MixPath::Sse2, MixPath::Avx2})
        if (mixPathAvailable(path)) paths.push_back(path);
    return paths;
}

// Puts the best path back whatever a test forced.
class MixPathTest : public ::testing::Test {
protected:
    void TearDown() override { forceMixPath(bestMixPath()); }
};

TEST_F(MixPathTest, TheBestPathIsInUseAndEveryX86ProcessorHasSse2) {
    EXPECT_EQ(mixKernels().path, bestMixPath());
    EXPECT_TRUE(mixPathAvailable(MixPath::Plain));
#if defined(__x86_64__)
    EXPECT_TRUE(mixPathAvailable(MixPath::Sse2));
#endif
    EXPECT_FALSE(forceMixPath(static_cast<MixPath>(99)));
    std::printf("mixing path on this processor: %s\n", mixPathName(bestMixPath()));
}

// A Mixer with random voices: volumes 0..70 (above 64 plays at 64), periods from 1 (steps
// far above one loop) to 4000, positions anywhere in and beyond the loop, exactly on its
// end included, random waves whose guard is sometimes not the first byte.
struct RandomMix {
    Replayer replayer;
    Mixer mixer;
    int32_t* positions = mixer.samplePositions;
    std::vector<int32_t> start;

    RandomMix(std::mt19937& random, int32_t rate, int32_t channels, float amplification, bool interpolate) {
        mixer.channelCount = channels;
        EXPECT_EQ(mixer.configure(rate, 16, 2, amplification, 50), 1);
        mixer.setIntParam(kInterpolationParam, interpolate ? 1 : 0);
        mixer.replayer = &replayer;
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            VoiceState& voice = replayer.voices[v];
            voice.mixVolume = std::uniform_int_distribution<int32_t>(0, 70)(random);
            const int32_t kind = std::uniform_int_distribution<int32_t>(0, 3)(random);
            voice.mixPeriod = kind == 0 ? std::uniform_int_distribution<int32_t>(1, 112)(random)
                                        : std::uniform_int_distribution<int32_t>(113, 4000)(random);
            for (int8_t& sample : voice.waveBuffer)
                sample = static_cast<int8_t>(std::uniform_int_distribution<int32_t>(-128, 127)(random));
            voice.waveBufferGuard = kind == 1 ? static_cast<int8_t>(random()) : voice.waveBuffer[0];
            const int32_t where = std::uniform_int_distribution<int32_t>(0, 4)(random);
            positions[v] = where == 0 ? kLoopEnd
                         : where == 1 ? kLoopEnd - std::uniform_int_distribution<int32_t>(0, 3)(random)
                                      : std::uniform_int_distribution<int32_t>(0, 2 * kLoopEnd)(random);
        }
        const size_t entries = static_cast<size_t>(mixer.mixBufferLength()) * mixer.mixChannels();
        start.resize(entries);
        for (int32_t& value : start) value = std::uniform_int_distribution<int32_t>(-1000, 1000)(random);
    }

    // Mixes `count` samples from the start of the buffer (filled with `start`); returns the
    // accumulators and the read positions after it.
    std::vector<int32_t> mix(int32_t count) {
        const int32_t saved[kVoiceCount] = {positions[0], positions[1], positions[2], positions[3]};
        std::copy(start.begin(), start.end(), mixer.mixBuffer);
        int32_t* cursor = mixer.mixBuffer;
        mixer.mixVoices(count, &cursor);
        std::vector<int32_t> result(mixer.mixBuffer, mixer.mixBuffer + start.size());
        result.insert(result.end(), positions, positions + kVoiceCount);
        std::copy(saved, saved + kVoiceCount, positions);
        return result;
    }
};

TEST_F(MixPathTest, EveryPathMixesRandomVoicesToThePlainAccumulators) {
    std::mt19937 random(20261213);
    const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    for (int32_t round = 0; round < 400; ++round) {
        const int32_t rate = rates[round % 6];
        const float amplification = round % 5 == 4 ? 1.5f : (round % 7 == 6 ? 0.25f : 1.0f);
        RandomMix mix(random, rate, 1 + round % 2, amplification, (round / 2) % 2 == 1);
        const int32_t count = std::uniform_int_distribution<int32_t>(1, mix.mixer.mixBufferLength())(random);
        ASSERT_TRUE(forceMixPath(MixPath::Plain));
        const std::vector<int32_t> plain = mix.mix(count);
        for (MixPath path : vectorPaths()) {
            ASSERT_TRUE(forceMixPath(path));
            ASSERT_EQ(mix.mix(count), plain) << mixPathName(path) << ", round " << round << ", rate " << rate
                                             << ", amplification " << amplification << ", count " << count;
        }
    }
}

TEST_F(MixPathTest, EveryPathConvertsEveryAccumulatorLikeThePlainOne) {
    // Around every limit of both widths, and far beyond them.
    std::vector<int32_t> accumulators;
    for (int32_t value = -2100; value <= 2100; ++value) accumulators.push_back(value);
    for (int32_t value : {INT32_MIN, INT32_MIN + 1, -70000, -32769, 32768, 70000, INT32_MAX - 1, INT32_MAX})
        accumulators.push_back(value);
    const int32_t count = static_cast<int32_t>(accumulators.size());
    for (int32_t bits : {8, 16}) {
        for (int32_t volume : {0, 1, 100, 128, 254, 255}) {
            std::vector<uint8_t> plain(static_cast<size_t>(count) * 2);
            ASSERT_TRUE(forceMixPath(MixPath::Plain));
            convertToPcm(accumulators.data(), count, bits, volume, plain.data());
            for (MixPath path : vectorPaths()) {
                ASSERT_TRUE(forceMixPath(path));
                // Every length, so that each tail of the vector loops is covered.
                for (int32_t length : {1, 7, 8, 15, 16, 17, 31, 33, count}) {
                    std::vector<uint8_t> out(static_cast<size_t>(count) * 2 + 1, 0xAA);
                    convertToPcm(accumulators.data(), length, bits, volume, out.data());
                    const size_t bytes = static_cast<size_t>(length) * bits / 8;
                    ASSERT_TRUE(std::equal(out.begin(), out.begin() + bytes, plain.begin()))
                        << mixPathName(path) << ", " << bits << " bits, volume " << volume << ", length " << length;
                    ASSERT_EQ(out[bytes], 0xAA) << "wrote past the samples";
                }
            }
        }
    }
}

TEST_F(MixPathTest, EveryPathSpreadsVoicePairsLikeThePlainOne) {
    // Pair sums around zero, at the limits of int32 and far from them, so that the shares
    // truncate both ways and the sums saturate at both ends.
    std::vector<int32_t> left, right;
    std::mt19937 random(7);
    for (int32_t value : {0, 1, -1, 99, -99, 100, -101, 12345, -54321, INT32_MAX, INT32_MIN, INT32_MAX - 1,
                          INT32_MIN + 1, 1 << 30, -(1 << 30)}) {
        for (int32_t other : {0, 1, -1, 199, -299, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30)}) {
            left.push_back(value);
            right.push_back(other);
        }
    }
    for (int i = 0; i < 2000; ++i) {
        left.push_back(static_cast<int32_t>(random()));
        right.push_back(static_cast<int32_t>(random()) >> (i % 24));
    }
    const int32_t count = static_cast<int32_t>(left.size());
    for (int32_t keep : {0, 1, 3, 37, 50, 99, 100}) {
        std::vector<int32_t> plain(2 * static_cast<size_t>(count));
        ASSERT_TRUE(forceMixPath(MixPath::Plain));
        mixKernels().spreadPairs(left.data(), right.data(), keep, plain.data(), count);
        for (MixPath path : vectorPaths()) {
            ASSERT_TRUE(forceMixPath(path));
            for (int32_t length : {1, 2, 3, 5, 8, count}) {
                std::vector<int32_t> out(2 * static_cast<size_t>(count) + 1, 0x5A5A5A5A);
                mixKernels().spreadPairs(left.data(), right.data(), keep, out.data(), length);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + 2 * length, plain.begin()))
                    << mixPathName(path) << ", keep " << keep << ", length " << length;
                ASSERT_EQ(out[2 * static_cast<size_t>(length)], 0x5A5A5A5A) << "wrote past the frames";
            }
        }
    }
}

struct RenderCase {
    int32_t rate;
    int32_t bits;
    int32_t channels;
    bool interpolate;
    float amplification;
};

std::vector<RenderCase> renderCases() {
    std::vector<RenderCase> cases;
    const int32_t rates[] = {8000, 22050, 44100, 48000};
    int32_t index = 0;
    for (int32_t rate : rates)
        for (int32_t bits : {8, 16})
            for (int32_t channels : {1, 2})
                for (bool interpolate : {false, true})
                    cases.push_back({rate, bits, channels, interpolate, ++index % 5 == 0 ? 1.5f : 1.0f});
    return cases;
}

// `seconds` of the song as PCM, on the path in use.
std::vector<uint8_t> render(Replayer& replayer, const RenderCase& c, double seconds) {
    RenderSettings settings;
    settings.sampleRate = c.rate;
    settings.bitsPerSample = c.bits;
    settings.channels = c.channels;
    settings.interpolate = c.interpolate;
    settings.amplification = c.amplification;
    settings.stereoSeparation = c.channels == 2 && c.rate == 44100 ? 60 : 100;
    settings.loops = 0;
    settings.exactSamples = static_cast<int64_t>(seconds * c.rate);
    SongRenderer renderer;
    replayer.noiseSeed = 0;
    EXPECT_EQ(renderer.start(replayer, settings), 1);
    std::vector<uint8_t> pcm(static_cast<size_t>(settings.exactSamples) * renderer.bytesPerFrame());
    int32_t done = 0;
    while (true) {
        const int32_t got = renderer.read(pcm.data() + static_cast<size_t>(done) * renderer.bytesPerFrame(), 4096);
        if (got == 0) break;
        done += got;
    }
    pcm.resize(static_cast<size_t>(done) * renderer.bytesPerFrame());
    return pcm;
}

// Renders every case of `cases` on every path and compares with the plain path.
void expectSameOnEveryPath(const std::string& file, const std::vector<RenderCase>& cases, double seconds) {
    Module module;
    if (loadModuleFile(module, file.c_str()) != 1) return;  // refused inputs render nothing
    Replayer replayer(module);
    initReplayer(replayer);
    for (const RenderCase& c : cases) {
        ASSERT_TRUE(forceMixPath(MixPath::Plain));
        const std::vector<uint8_t> plain = render(replayer, c, seconds);
        for (MixPath path : vectorPaths()) {
            ASSERT_TRUE(forceMixPath(path));
            ASSERT_TRUE(render(replayer, c, seconds) == plain)
                << file << " on " << mixPathName(path) << ": " << c.rate << " Hz, " << c.bits << " bits, "
                << c.channels << " channels, " << (c.interpolate ? "interpolated" : "nearest") << ", amplification "
                << c.amplification;
        }
    }
}

TEST_F(MixPathTest, TheExampleSongsRenderTheSameOnEveryPath) {
    for (const char* name : {"chirp-circuit.ahx", "zirpel-theme.ahx"})
        expectSameOnEveryPath(std::string(ZIRPEL_SOURCE_DIR) + "/examples/" + name, renderCases(), 20.0);
}

#if !defined(_WIN32)
// Each input takes a few of the cases in turn, so that together they cover all of them.
void expectFolderSameOnEveryPath(const std::vector<std::string>& files) {
    const std::vector<RenderCase> cases = renderCases();
    size_t next = 0;
    for (const std::string& file : files) {
        std::vector<RenderCase> some;
        for (int32_t i = 0; i < 4; ++i) some.push_back(cases[next++ % cases.size()]);
        expectSameOnEveryPath(file, some, 4.0);
    }
}

TEST_F(MixPathTest, TheGoldenAndHostileSongsAndTheFuzzSeedsRenderTheSameOnEveryPath) {
    std::vector<std::string> files;
    for (const char* folder : {"/tests/data/golden", "/tests/data/hostile"}) {
        const std::string path = std::string(ZIRPEL_SOURCE_DIR) + folder;
        for (const std::string& name : test::folderEntries(path))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ahx") == 0) files.push_back(path + "/" + name);
    }
    test::TempDir corpus;
    const test::ProgramResult made =
        test::runProgram(std::string(ZIRPEL_BINARY_DIR) + "/tools/make_fuzz_corpus", {corpus.path()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::vector<std::string> seeds = test::folderEntries(corpus.path());
    ASSERT_FALSE(seeds.empty());
    for (const std::string& name : seeds) files.push_back(corpus.file(name));
    std::sort(files.begin(), files.end());
    expectFolderSameOnEveryPath(files);
}
#endif

}  // namespace
}  // namespace zirpel
