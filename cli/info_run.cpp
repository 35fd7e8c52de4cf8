// The info run (--info): what modules hold, as text for people (one section per file) or
// (--json) as JSON Lines for scripts that catalogue collections: one compact object per file,
// {"file": ..., "error": ...} for one that cannot be read. Both show the same values; texts
// from a module are turned into UTF-8 with control characters replaced, so no file can
// disturb the terminal or break the JSON.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/runs.h"
#include "cli/song_inputs.h"
#include "files/module_file.h"
#include "module/module_loader.h"
#include "module/text.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"

namespace zirpel {

namespace {

// As when rendering: a song that takes longer to come round is reported as longer than this.
constexpr int64_t kMeasureCapSeconds = 30 * 60;

using Json = nlohmann::ordered_json;

struct MeasuredLength {
    int64_t ticks = 0;
    int64_t milliseconds = 0;   // truncated
    bool complete = true;       // false: the song had not come round at the cap
};

MeasuredLength measured(const SongLength& length, int32_t ticksPerSecond) {
    MeasuredLength m;
    m.ticks = length.ticks;
    m.milliseconds = length.ticks * 1000 / ticksPerSecond;
    m.complete = !length.reachedLimit;
    return m;
}

// m:ss.mmm
std::string timeText(int64_t milliseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string lengthText(const MeasuredLength& length) {
    std::string text = timeText(length.milliseconds) + " (" + std::to_string(length.ticks) + " ticks)";
    return length.complete ? text : "more than " + text + ": measuring stops there";
}

Json lengthJson(const MeasuredLength& length) {
    return Json{{"ticks", length.ticks},
                {"milliseconds", length.milliseconds},
                {"text", timeText(length.milliseconds)},
                {"complete", length.complete}};
}

int32_t waveSamples(int32_t waveLength) { return waveLength >= 0 && waveLength < 16 ? 4 << waveLength : 0; }

std::string pair(int32_t a, int32_t b, char between) { return std::to_string(a) + between + std::to_string(b); }

std::string triple(int32_t a, int32_t b, int32_t c, char first, char second) {
    return std::to_string(a) + first + std::to_string(b) + second + std::to_string(c);
}

// Everything shown, gathered once for both forms.
struct ModuleInfo {
    std::string path;
    const Module* module = nullptr;
    int32_t ticksPerSecond = 50;
    MeasuredLength length;
    std::vector<MeasuredLength> subsongLengths;   // per subsong of the list, in its order
};

Json instrumentJson(const Instrument& in, int32_t number) {
    const Envelope& e = in.envelope;
    return Json{{"number", number},
                {"name", latin1ToUtf8(in.name)},
                {"volume", in.volume},
                {"waveLength", in.waveLength},
                {"waveSamples", waveSamples(in.waveLength)},
                {"envelope",
                 {{"attackTicks", e.attackTicks},
                  {"attackVolume", e.attackVolume},
                  {"decayTicks", e.decayTicks},
                  {"decayVolume", e.decayVolume},
                  {"sustainTicks", e.sustainTicks},
                  {"releaseTicks", e.releaseTicks},
                  {"releaseVolume", e.releaseVolume}}},
                {"filter", {{"lower", in.filterLower}, {"upper", in.filterUpper}, {"speed", in.filterSpeed}}},
                {"square", {{"lower", in.squareLower}, {"upper", in.squareUpper}, {"speed", in.squareSpeed}}},
                {"vibrato", {{"delay", in.vibratoDelay}, {"depth", in.vibratoDepth}, {"speed", in.vibratoSpeed}}},
                {"hardCut", {{"ticks", in.hardCutTicks}, {"release", in.hardCutRelease != 0}}},
                {"sequence", {{"length", in.sequence.length()}, {"speed", in.sequence.speed}}}};
}

void printJson(const ModuleInfo& info) {
    const Module& m = *info.module;
    Json json{{"file", info.path},
              {"title", latin1ToUtf8(m.title)},
              {"revision", m.revision},
              {"speedMultiplier", m.speedMultiplier},
              {"ticksPerSecond", info.ticksPerSecond},
              {"positions", m.positionCount()},
              {"restartPosition", m.restartPosition},
              {"trackLength", m.trackLength},
              {"tracks", m.trackCount()},
              {"length", lengthJson(info.length)}};
    Json subsongs = Json::array();
    for (int32_t i = 0; i < m.subsongCount(); ++i) {
        subsongs.push_back(Json{{"subsong", i + 1},
                                {"position", m.subsongs[i]},
                                {"length", lengthJson(info.subsongLengths[static_cast<size_t>(i)])}});
    }
    json["subsongs"] = subsongs;
    Json instruments = Json::array();
    for (int32_t i = 1; i <= m.instrumentCount(); ++i)
        instruments.push_back(instrumentJson(m.instruments[i], i));
    json["instruments"] = instruments;
    // A file name is whatever bytes the system allows: anything that is not UTF-8 is replaced.
    std::printf("%s\n", json.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

// One instrument per line, the name last so that a long one cannot push the columns apart.
const char kInstrumentColumns[] = "  %3s  %3s  %4s  %6s  %6s  %7s  %7s  %-9s  %-9s  %-9s  %3s  %6s  %s\n";
const char kInstrumentRow[] = "  %3d  %3d  %4d  %6s  %6s  %7d  %7s  %-9s  %-9s  %-9s  %3s  %6s  %s\n";

void printText(const ModuleInfo& info) {
    const Module& m = *info.module;
    std::printf("file:          %s\n", info.path.c_str());
    std::printf("title:         %s\n", latin1ToUtf8(m.title).c_str());
    std::printf("revision:      %d\n", m.revision);
    std::printf("speed:         x%d, %d ticks per second\n", m.speedMultiplier, info.ticksPerSecond);
    std::printf("positions:     %d, restart at %d\n", m.positionCount(), m.restartPosition);
    std::printf("track length:  %d rows\n", m.trackLength);
    std::printf("tracks:        %d\n", m.trackCount());
    std::printf("length:        %s\n", lengthText(info.length).c_str());
    std::printf("subsongs:      %d\n", m.subsongCount());
    for (int32_t i = 0; i < m.subsongCount(); ++i) {
        std::printf("  %3d  position %d, length %s\n", i + 1, m.subsongs[i],
                    lengthText(info.subsongLengths[static_cast<size_t>(i)]).c_str());
    }
    std::printf("instruments:   %d\n", m.instrumentCount());
    if (m.instrumentCount() <= 0) return;
    std::printf(kInstrumentColumns, "#", "vol", "wave", "attack", "decay", "sustain", "release", "filter", "square",
                "vibrato", "cut", "steps", "name");
    for (int32_t i = 1; i <= m.instrumentCount(); ++i) {
        const Instrument& in = m.instruments[i];
        const Envelope& e = in.envelope;
        const std::string cut = std::to_string(in.hardCutTicks) + (in.hardCutRelease != 0 ? "r" : "");
        std::printf(kInstrumentRow, i, in.volume,
                    waveSamples(in.waveLength), pair(e.attackTicks, e.attackVolume, '/').c_str(),
                    pair(e.decayTicks, e.decayVolume, '/').c_str(), e.sustainTicks,
                    pair(e.releaseTicks, e.releaseVolume, '/').c_str(),
                    triple(in.filterLower, in.filterUpper, in.filterSpeed, '-', '/').c_str(),
                    triple(in.squareLower, in.squareUpper, in.squareSpeed, '-', '/').c_str(),
                    triple(in.vibratoDelay, in.vibratoDepth, in.vibratoSpeed, '/', '/').c_str(), cut.c_str(),
                    pair(in.sequence.length(), in.sequence.speed, '/').c_str(), latin1ToUtf8(in.name).c_str());
    }
}

}  // namespace

namespace {

// Describes one file; false (reported) when it cannot be read.
bool describe(LoadedSong& song, const std::string& path, bool json, bool first) {
    std::string reason;
    if (!loadSong(song, path, reason)) {
        if (json) {
            const Json error{{"file", shownName(path)}, {"error", reason}};
            std::printf("%s\n", error.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        }
        std::fflush(stdout);
        reportError(shownName(path), reason);
        return false;
    }
    Replayer& replayer = song.replayer;
    ModuleInfo info;
    info.path = shownName(path);
    info.module = &song.module;
    info.ticksPerSecond = ticksPerSecondOf(song.module);
    const int64_t cap = kMeasureCapSeconds * info.ticksPerSecond;
    info.length = measured(measureSongLength(replayer, 1, cap), info.ticksPerSecond);
    // Each subsong's pass ends by the main song's rule, counted from its own first row.
    for (int32_t subsong = 1; subsong <= song.module.subsongCount(); ++subsong)
        info.subsongLengths.push_back(measured(measureSongLength(replayer, 1, cap, subsong), info.ticksPerSecond));
    if (json) {
        printJson(info);
    } else {
        if (!first) std::printf("\n");
        printText(info);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int runInfo(const PlaybackSettings& settings, const RunOptions& options) {
    (void)settings;
    auto loaded = std::make_unique<LoadedSong>();
    bool failed = false;
    bool first = true;
    // Input by input, so that the lines come in the order of the command line.
    for (const std::string& input : options.inputs) {
        std::vector<InputFailure> failures;
        const std::vector<std::string> songs = expandInputs({input}, failures);
        for (const InputFailure& failure : failures) {
            if (options.json) {
                const Json error{{"file", failure.path}, {"error", failure.reason}};
                std::printf("%s\n", error.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
                std::fflush(stdout);
            }
            reportError(failure.path, failure.reason);
            failed = true;
        }
        for (const std::string& song : songs) {
            if (!describe(*loaded, song, options.json, first)) failed = true;
            else first = false;
        }
    }
    return failed ? kExitFailure : 0;
}

}  // namespace zirpel
