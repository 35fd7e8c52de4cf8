// Input made to break the engine. The hostile corpus through the loader and the engine:
// tests/data/hostile holds inputs the fuzzers found (each reaches one of the engine's
// guards: numbers that name nothing, positions, filters, squares and wave lengths outside
// the bank, stalls, delays that outlast their rows, jumps beyond the end). Run under the
// sanitizers, any read outside an array, any signed overflow and any hang shows up here
// without a fuzzer. Then the songs built to make the work per tick grow.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "module/module_loader.h"
#include "replay/engine.h"
#include "replay/song_length.h"
#include "synth/wave_bank.h"
#include "test_support.h"

namespace zirpel {
namespace {

const std::string kCorpus = ZIRPEL_SOURCE_DIR "/tests/data/hostile";
constexpr int32_t kTicksPerSubsong = 3000;
constexpr int64_t kMeasureTicks = 20000;

// One regression case per file of the corpus: what the file broke (or reaches), and
// whether the loader takes it (every guard it reaches is in the engine, not the loader).
struct HostileFile {
    const char* file;
    const char* broke;
    bool loads;
};

const HostileFile kHostileFiles[] = {
    {"break-beyond-track.ahx", "a break to a row past the track's end", true},
    {"envelope-above-64.ahx", "envelope levels above 64 and wave lengths 6 and 7", true},
    {"extreme-transpose.ahx", "transposes past the period table, instrument, restart and track numbers past their lists", true},
    {"filter-limits-beyond-bank.ahx", "filter modulation limits past the bank's filter settings", true},
    {"jump-beyond-end.ahx", "a position jump past the end of the position list", true},
    {"no-positions.ahx", "a song without positions: nothing to play", true},
    {"no-rows.ahx", "tracks of no rows: nothing to play", true},
    {"note-delay-and-tempo.ahx", "a note delay that outlasts its row, with a tempo change on the delayed row", true},
    {"row-filter-beyond-bank.ahx", "a row's filter position past the bank", true},
    {"row-square-beyond-squares.ahx", "a row's square position past the 32 squares", true},
    {"sequence-jump-beyond-steps.ahx", "a step-sequence jump past the instrument's steps", true},
    {"sequence-speed-0.ahx", "a step sequence of speed 0", true},
    {"square-limits-beyond-squares.ahx", "square modulation limits past the squares", true},
    {"stall-with-hard-cut.ahx", "a tempo-0 stall while a hard cut counts down", true},
    {"step-filter-beyond-bank.ahx", "a step's filter position past the bank", true},
    {"step-square-beyond-squares.ahx", "a step's square position past the squares, and step waveforms 5 to 7", true},
    {"subsong-beyond-end.ahx", "subsongs that start past the position list", true},
    {"tempo-0-stall.ahx", "tempo 0: the song stalls on one row and every tick ends a pass", true},
    {"volume-above-64.ahx", "note volumes above 64", true},
    {"volume-slide-at-speed.ahx", "volume slides driving the volume out of range", true},
};

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kCorpus.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ahx") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the mixer relies on after every tick (see VoiceState).
testing::AssertionResult handOverIsUsable(const Replayer& r) {
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const VoiceState& voice = r.voices[v];
        if (voice.mixVolume < 0 || voice.mixVolume > 64)
            return testing::AssertionFailure() << "voice " << v << " mixVolume " << voice.mixVolume;
        if (voice.mixPeriod != 0 && (voice.mixPeriod < 113 || voice.mixPeriod > 3424))
            return testing::AssertionFailure() << "voice " << v << " mixPeriod " << voice.mixPeriod;
        if (voice.waveBufferGuard != voice.waveBuffer[0])
            return testing::AssertionFailure() << "voice " << v << " guard byte";
        if (voice.waveSource != nullptr && voice.waveSource != voice.squareBuffer) {
            const ptrdiff_t offset = voice.waveSource - r.waveBank;
            const ptrdiff_t bytes = voice.waveform == 3 ? kWaveBufferBytes : kSquareBytes;
            if (offset < 0 || offset + bytes > kWaveBankBytes)
                return testing::AssertionFailure() << "voice " << v << " wave source at bank offset " << offset;
        }
    }
    if (r.module.positionCount() > 0 && (r.position < 0 || r.position >= r.module.positionCount()))
        return testing::AssertionFailure() << "position " << r.position;
    return testing::AssertionSuccess();
}

// Every file in the corpus has its case, so a new finding comes with its line.
TEST(HostileCorpus, EveryFileIsNamed) {
    const std::vector<std::string> files = corpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << kCorpus;
    for (const std::string& name : files) {
        const bool named = std::any_of(std::begin(kHostileFiles), std::end(kHostileFiles),
                                       [&](const HostileFile& known) { return name == known.file; });
        EXPECT_TRUE(named) << name << " has no case in kHostileFiles";
    }
}

class HostileFileTest : public testing::TestWithParam<HostileFile> {};

// Every subsong plays 3,000 ticks with the hand-over to the mixer in range after each, and
// the length measure ends within its limit and leaves the noise generator as it was.
TEST_P(HostileFileTest, PlaysWithinTheEngineLimits) {
    const HostileFile& hostile = GetParam();
    SCOPED_TRACE(hostile.broke);
    const std::string bytes = test::readFile(kCorpus + "/" + hostile.file);
    ASSERT_FALSE(bytes.empty()) << hostile.file;
    // A block of exactly the file's size, so that a read past it is caught.
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    Module module;
    const bool loaded = parseModule(module, data.data(), static_cast<int32_t>(data.size())) == ModuleError::None;
    ASSERT_EQ(loaded, hostile.loads);
    if (!loaded) return;
    Replayer replayer(module);
    initReplayer(replayer);
    for (int32_t subsong = 0; subsong <= module.subsongCount(); ++subsong) {
        replayer.noiseSeed = 0;
        ASSERT_EQ(startSubsong(replayer, subsong), 1) << "subsong " << subsong;
        for (int32_t tick = 0; tick < kTicksPerSubsong; ++tick) {
            playTick(replayer);
            ASSERT_TRUE(handOverIsUsable(replayer)) << "subsong " << subsong << ", tick " << tick;
        }
    }
    replayer.noiseSeed = 77;
    const SongLength length = measureSongLength(replayer, 2, kMeasureTicks);
    EXPECT_LE(length.ticks, kMeasureTicks);
    EXPECT_EQ(replayer.noiseSeed, 77);
}

std::string caseName(const testing::TestParamInfo<HostileFile>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(HostileCorpus, HostileFileTest, testing::ValuesIn(kHostileFiles), caseName);

// A song stalled by F00 ends a pass on every tick. The tracker used to clear its whole
// record of played rows each time, 128 KiB for 4,095 positions, which made every tick of
// such a song some twenty times dearer than a tick of any real song; it now clears only
// what the pass marked (the benchmark BM_StalledPassEnd keeps the cost in view). Every tick
// still ends a pass, however long the list, and the record holds only the row just played.
TEST(HostileSongs, StallOnALongPositionListEndsAPassOnEveryTick) {
    for (const int32_t positions : {1, 4095}) {
        SCOPED_TRACE(positions);
        Module module;
        module.positions.resize(static_cast<size_t>(positions));  // all the tracker looks at
        Replayer replayer(module);
        replayer.position = positions - 1;
        replayer.row = 255;
        replayer.rowTicksLeft = 0;
        SongPassTracker tracker(replayer.module);
        SongPassTracker::Saved saved;
        for (int32_t tick = 0; tick < 1000; ++tick) {
            EXPECT_EQ(tracker.passEndsBeforeTick(replayer), tick > 0);
            tracker.save(saved);
            ASSERT_EQ(saved.words.size(), 1u) << "tick " << tick;
        }
        EXPECT_EQ(tracker.passesCompleted(), 999);
    }
}

}  // namespace
}  // namespace zirpel
