// --info and --info --json end to end. The JSON is checked against the module as the loader
// reads it and the length as the engine measures it; the text is checked against the JSON,
// value by value. Texts from the module arrive as UTF-8 with control characters replaced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/module_file.h"
#include "module/module_loader.h"
#include "module/module_writer.h"
#include "songs.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"
#include "test_support.h"

namespace zirpel {
namespace {

using Json = nlohmann::json;

// Standard output starts with exactly these lines in every text-mode --info run, even one whose
// module fails to load; the text test strips this prefix before parsing the rest.
const std::string kBanner =
    "ZIRPEL v0.1 - command-line AHX replayer\n"
    "replay routine: the Zirpel replay engine\n"
    "by the Zirpel contributors\n\n";
// Stands in for each control byte in module texts; in a file name a byte that is not valid UTF-8
// also becomes this, as the path check in the JSON test expects.
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Texts written on a Latin-1 machine, with control characters (an escape sequence that would
// turn a terminal red, a bell, a tab, DEL and a C1 code) that must never reach the output.
Song infoSong() {
    // Three instruments cover a full parameter set, an empty name and a name made mostly of
    // control bytes; two subsongs give the subsong lines more than one row to check.
    Song song;
    // The 0xE9 byte must come out as the two UTF-8 bytes C3 A9, while ESC and BEL each become
    // U+FFFD; the "[31mred" text after ESC stays as plain characters.
    song.title = "Caf\xE9 \x1B[31mred\x07";
    song.speedMultiplier = 3;
    song.trackLength = 12;
    song.restartPosition = 1;
    song.subsongs = {1, 2};
    SongInstrument grumble;
    // A Latin-1 byte at the start of the name; the JSON must show it as the two-byte UTF-8
    // sequence C3 84.
    grumble.name = "\xC4rger";
    grumble.volume = 50;
    grumble.waveLength = 2;
    // Seven distinct values, so a field swapped in either the JSON or the text table cannot go
    // unnoticed.
    grumble.envelope = {3, 60, 5, 30, 7, 9, 10};
    grumble.filterLower = 10;
    grumble.filterUpper = 40;
    grumble.filterSpeed = 3;
    grumble.squareLower = 20;
    grumble.squareUpper = 90;
    grumble.squareSpeed = 4;
    grumble.vibratoDelay = 5;
    grumble.vibratoDepth = 6;
    grumble.vibratoSpeed = 7;
    // A nonzero release shows as true in the JSON and as an "r" after the tick count in the text
    // table.
    grumble.hardCutRelease = 1;
    grumble.hardCutTicks = 3;
    grumble.sequenceSpeed = 2;
    // Two steps where the other instruments have one, so the sequence figures differ between rows.
    grumble.steps = {SequenceStep{0, 0, 3, {0, 0}, {0, 0}}, SequenceStep{12, 0, 0, {0, 0}, {0, 0}}};
    // The name is left empty: the JSON must give "" and the table row ends with an empty name
    // column.
    SongInstrument unnamed;
    unnamed.waveLength = 5;
    unnamed.envelope = {1, 64, 1, 64, 10, 1, 0};
    unnamed.steps = {SequenceStep{0, 0, 1, {0, 0}, {0, 0}}};
    SongInstrument odd;
    // Tab, DEL and the C1 byte 0x85 are each replaced, giving three U+FFFD sequences in the
    // expected name.
    odd.name = "tab\there\x7F\x85 end";
    odd.envelope = {1, 40, 2, 20, 3, 4, 0};
    odd.steps = {SequenceStep{0, 0, 2, {0, 0}, {0, 0}}};
    song.instruments = {grumble, unnamed, odd};
    // Track 0 is empty; tracks 1 and 2 place notes at different rows, so the instruments are
    // actually played during the length measurement.
    song.tracks = {{},
                   {TrackRow{25, 1, 0, 0}, {}, {}, TrackRow{30, 3, 0, 0}},
                   {TrackRow{13, 2, 0, 0}, {}, {}, {}, {}, {}, TrackRow{20, 2, 0, 0}}};
    song.positions = {PositionEntry{{1, 2, 0, 0}, {0, 0, 0, 0}}, PositionEntry{{2, 1, 0, 0}, {0, 0, 0, 0}},
                      PositionEntry{{1, 1, 2, 0}, {5, 0, 0, 0}}};
    return song;
}

// Writes the fixture into its own temporary directory on construction; all() yields the fixture
// first, then the two committed example songs, so each test runs its checks on three modules.
struct InfoFiles {
    InfoFiles() { EXPECT_TRUE(writeModuleFile(infoSong(), fixture())); }
    // The 0xE9 byte in the name makes the path itself not valid UTF-8, which the JSON "file" value
    // has to deal with.
    std::string fixture() const { return dir.file("caf\xE9.ahx"); }
    std::vector<std::string> all() const {
        return {fixture(), ZIRPEL_SOURCE_DIR "/examples/zirpel-theme.ahx", ZIRPEL_SOURCE_DIR "/examples/chirp-circuit.ahx"};
    }
    test::TempDir dir;
};

// Mirrors the conversion the program is expected to apply to module texts, reading the input as
// Latin-1 and stopping at the first zero byte.
std::string utf8(const char* latin1) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) {
        // Bytes below 0x20 and 0x7F to 0x9F become U+FFFD; ASCII passes through; 0xA0 to 0xFF
        // become two bytes, e.g. 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
        if (*p < 0x20 || (*p >= 0x7F && *p < 0xA0)) out += kReplacement;
        else if (*p < 0x80) out += static_cast<char>(*p);
        else out += {static_cast<char>(0xC0 | (*p >> 6)), static_cast<char>(0x80 | (*p & 0x3F))};
    }
    return out;
}

// Requires a zero exit status and an empty standard error besides valid JSON.
Json jsonOf(const std::string& path) {
    const test::ProgramResult result = test::runZirpel({"--info", "--json", path});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    return Json::parse(result.out);  // throws, failing the test, unless the output is only JSON
}

// Formats m:ss.mmm with minutes unbounded; e.g. 75230 ms gives 75230/60000 = 1, 75 % 60 = 15 and
// 230, so "1:15.230".
std::string timeText(int64_t milliseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

TEST(InfoRun, JsonDescribesTheModuleAsLoaded) {
    InfoFiles files;
    for (const std::string& path : files.all()) {
        SCOPED_TRACE(path);
        const Json json = jsonOf(path);
        Module m;
        // The same file the program read is loaded here, so the JSON is held to the loader's view
        // of the module, not to the Song values written.
        ASSERT_EQ(loadModuleFile(m, path.c_str()), 1);
        Replayer replayer(m);
        initReplayer(replayer);
        // The committed example paths must come back unchanged; in the fixture's path the Latin-1
        // byte becomes U+FFFD rather than being converted, unlike module texts.
        EXPECT_EQ(json["file"], path.find("caf") == std::string::npos ? path : files.dir.path() + "/caf" + kReplacement + ".ahx");
        EXPECT_EQ(json["title"], utf8(m.title.c_str()));
        EXPECT_EQ(json["revision"], m.revision);
        EXPECT_EQ(json["speedMultiplier"], m.speedMultiplier);
        // The fixture's multiplier of 3 gives 150 ticks per second.
        EXPECT_EQ(json["ticksPerSecond"], 50 * m.speedMultiplier);
        EXPECT_EQ(json["positions"], m.positionCount());
        EXPECT_EQ(json["restartPosition"], m.restartPosition);
        EXPECT_EQ(json["trackLength"], m.trackLength);
        EXPECT_EQ(json["tracks"], m.trackCount());

        const int32_t tps = 50 * m.speedMultiplier;
        // The limit is 30 minutes of ticks, 30*60*150 = 270000 for the fixture; the main song must
        // end before it, or the test stops here.
        const SongLength length = measureSongLength(replayer, 1, int64_t{30} * 60 * tps);
        ASSERT_FALSE(length.reachedLimit);
        ASSERT_GT(length.ticks, 0);
        EXPECT_EQ(json["length"]["ticks"], length.ticks);
        // Integer division truncates: 100 ticks at 150 per second gives 666 ms, not 667.
        EXPECT_EQ(json["length"]["milliseconds"], length.ticks * 1000 / tps);
        EXPECT_EQ(json["length"]["text"], timeText(length.ticks * 1000 / tps));
        EXPECT_EQ(json["length"]["complete"], true);

        ASSERT_EQ(json["subsongs"].size(), static_cast<size_t>(m.subsongCount()));
        for (int32_t i = 0; i < m.subsongCount(); ++i) {
            EXPECT_EQ(json["subsongs"][i]["subsong"], i + 1);
            // Subsongs are numbered from 1 in the JSON while m.subsongs is indexed from 0.
            EXPECT_EQ(json["subsongs"][i]["position"], m.subsongs[i]);
            // The fourth argument picks the subsong; unlike the main song, a subsong may hit the
            // limit, and then "complete" must be false.
            const SongLength subsong = measureSongLength(replayer, 1, int64_t{30} * 60 * tps, i + 1);
            EXPECT_EQ(json["subsongs"][i]["length"]["ticks"], subsong.ticks);
            EXPECT_EQ(json["subsongs"][i]["length"]["text"], timeText(subsong.ticks * 1000 / tps));
            EXPECT_EQ(json["subsongs"][i]["length"]["complete"], !subsong.reachedLimit);
        }

        ASSERT_EQ(json["instruments"].size(), static_cast<size_t>(m.instrumentCount()));
        // m.instruments is indexed from 1, while the JSON array starts at 0, so entry i-1
        // describes instrument i.
        for (int32_t i = 1; i <= m.instrumentCount(); ++i) {
            SCOPED_TRACE(i);
            const Json& j = json["instruments"][static_cast<size_t>(i - 1)];
            const Instrument& in = m.instruments[i];
            EXPECT_EQ(j["number"], i);
            EXPECT_EQ(j["name"], utf8(in.name.c_str()));
            EXPECT_EQ(j["volume"], in.volume);
            EXPECT_EQ(j["waveLength"], in.waveLength);
            // Samples per wave are 4 shifted left by the wave length: 2 gives 16, 5 gives 128.
            EXPECT_EQ(j["waveSamples"], 4 << in.waveLength);
            const Json& e = j["envelope"];
            EXPECT_EQ(e["attackTicks"], in.envelope.attackTicks);
            EXPECT_EQ(e["attackVolume"], in.envelope.attackVolume);
            EXPECT_EQ(e["decayTicks"], in.envelope.decayTicks);
            EXPECT_EQ(e["decayVolume"], in.envelope.decayVolume);
            EXPECT_EQ(e["sustainTicks"], in.envelope.sustainTicks);
            EXPECT_EQ(e["releaseTicks"], in.envelope.releaseTicks);
            EXPECT_EQ(e["releaseVolume"], in.envelope.releaseVolume);
            EXPECT_EQ(j["filter"], (Json{{"lower", in.filterLower}, {"upper", in.filterUpper}, {"speed", in.filterSpeed}}));
            EXPECT_EQ(j["square"], (Json{{"lower", in.squareLower}, {"upper", in.squareUpper}, {"speed", in.squareSpeed}}));
            EXPECT_EQ(j["vibrato"],
                      (Json{{"delay", in.vibratoDelay}, {"depth", in.vibratoDepth}, {"speed", in.vibratoSpeed}}));
            EXPECT_EQ(j["hardCut"], (Json{{"ticks", in.hardCutTicks}, {"release", in.hardCutRelease != 0}}));
            EXPECT_EQ(j["sequence"], (Json{{"length", in.sequence.length()}, {"speed", in.sequence.speed}}));
        }
    }
}

// The text form: "name: value" lines, the subsong lines and the instrument table.
struct InfoText {
    // Key is the text before the first colon, value the text after the spaces that follow it.
    std::map<std::string, std::string> fields;
    std::vector<std::string> subsongs;
    std::vector<std::vector<std::string>> instruments;  // 12 columns, then the name
};

// Lines are classified in order: after the table header every line is a row; before it, lines
// starting with two spaces are subsong lines, and others split at the first colon; lines matching
// none, such as blank ones, are dropped.
InfoText parseText(const std::string& text) {
    InfoText info;
    std::istringstream lines(text);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (inTable) {
            std::istringstream columns(line);
            std::vector<std::string> row(12);
            // The twelve value columns contain no spaces, so stream extraction reads them; the
            // name may contain spaces and is taken as the rest of the line.
            for (std::string& column : row) columns >> column;
            std::string name;
            std::getline(columns, name);
            // The name must be separated by exactly two spaces, which are then dropped; the size
            // check keeps substr in range when the rest of the line is shorter.
            EXPECT_EQ(name.rfind("  ", 0), 0u) << line;
            row.push_back(name.size() >= 2 ? name.substr(2) : "");
            info.instruments.push_back(row);
        } else if (line.rfind("    #  vol  wave", 0) == 0) {
            inTable = true;
        } else if (line.rfind("  ", 0) == 0) {
            info.subsongs.push_back(line);
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            // A key with nothing after its colon gets an empty value.
            const size_t value = line.find_first_not_of(' ', colon + 1);
            info.fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return info;
}

// slash gives "a/b"; range gives "lower-upper/speed", e.g. the fixture's filter as "10-40/3".
std::string slash(const Json& a, const Json& b) { return std::to_string(a.get<int>()) + "/" + std::to_string(b.get<int>()); }
std::string range(const Json& j) {
    return std::to_string(j["lower"].get<int>()) + "-" + std::to_string(j["upper"].get<int>()) + "/" +
           std::to_string(j["speed"].get<int>());
}

TEST(InfoRun, TextShowsTheSameValuesAsTheJson) {
    InfoFiles files;
    for (const std::string& path : files.all()) {
        SCOPED_TRACE(path);
        const Json json = jsonOf(path);
        // The file comes before --info here, so option order on the command line must not matter.
        const test::ProgramResult result = test::runZirpel({path, "--info"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(result.out.rfind(kBanner, 0), 0u) << result.out;
        const InfoText text = parseText(result.out.substr(kBanner.size()));

        // The text form shows the path as given, raw bytes included, while the JSON replaces the
        // invalid byte.
        EXPECT_EQ(text.fields.at("file"), path);
        EXPECT_EQ(text.fields.at("title"), json["title"]);
        EXPECT_EQ(text.fields.at("revision"), std::to_string(json["revision"].get<int>()));
        EXPECT_EQ(text.fields.at("speed"), "x" + std::to_string(json["speedMultiplier"].get<int>()) + ", " +
                                               std::to_string(json["ticksPerSecond"].get<int>()) + " ticks per second");
        EXPECT_EQ(text.fields.at("positions"), std::to_string(json["positions"].get<int>()) + ", restart at " +
                                                   std::to_string(json["restartPosition"].get<int>()));
        EXPECT_EQ(text.fields.at("track length"), std::to_string(json["trackLength"].get<int>()) + " rows");
        EXPECT_EQ(text.fields.at("tracks"), std::to_string(json["tracks"].get<int>()));
        EXPECT_EQ(text.fields.at("length"), json["length"]["text"].get<std::string>() + " (" +
                                                std::to_string(json["length"]["ticks"].get<int64_t>()) + " ticks)");

        EXPECT_EQ(text.fields.at("subsongs"), std::to_string(json["subsongs"].size()));
        ASSERT_EQ(text.subsongs.size(), json["subsongs"].size());
        for (size_t i = 0; i < text.subsongs.size(); ++i) {
            const Json& subsong = json["subsongs"][i];
            std::ostringstream expected;
            // The subsong number is right-aligned in three columns after two spaces, so subsong 1
            // starts with four spaces before "1".
            expected << "  " << std::string(3 - std::to_string(i + 1).size(), ' ') << i + 1 << "  position "
                     << subsong["position"].get<int>() << ", length " << subsong["length"]["text"].get<std::string>()
                     << " (" << subsong["length"]["ticks"].get<int64_t>() << " ticks)";
            EXPECT_EQ(text.subsongs[i], expected.str());
        }

        EXPECT_EQ(text.fields.at("instruments"), std::to_string(json["instruments"].size()));
        ASSERT_EQ(text.instruments.size(), json["instruments"].size());
        for (size_t i = 0; i < text.instruments.size(); ++i) {
            SCOPED_TRACE(i);
            const Json& j = json["instruments"][i];
            const Json& e = j["envelope"];
            // For the fixture's first instrument this gives filter "10-40/3", square "20-90/4",
            // vibrato "5/6/7" and hard cut "3r".
            const std::vector<std::string> expected = {
                std::to_string(j["number"].get<int>()),
                std::to_string(j["volume"].get<int>()),
                std::to_string(j["waveSamples"].get<int>()),
                slash(e["attackTicks"], e["attackVolume"]),
                slash(e["decayTicks"], e["decayVolume"]),
                std::to_string(e["sustainTicks"].get<int>()),
                slash(e["releaseTicks"], e["releaseVolume"]),
                range(j["filter"]),
                range(j["square"]),
                std::to_string(j["vibrato"]["delay"].get<int>()) + "/" + slash(j["vibrato"]["depth"], j["vibrato"]["speed"]),
                std::to_string(j["hardCut"]["ticks"].get<int>()) + (j["hardCut"]["release"].get<bool>() ? "r" : ""),
                slash(j["sequence"]["length"], j["sequence"]["speed"]),
                j["name"].get<std::string>(),
            };
            EXPECT_EQ(text.instruments[i], expected);
        }
    }
}

TEST(InfoRun, ModuleTextsArriveAsUtf8WithoutControlCharacters) {
    InfoFiles files;
    const Json json = jsonOf(files.fixture());
    // The expected title: é as C3 A9, ESC and BEL each replaced, the bracket text kept.
    EXPECT_EQ(json["title"], std::string("Caf\xC3\xA9 ") + kReplacement + "[31mred" + kReplacement);
    EXPECT_EQ(json["instruments"][0]["name"], "\xC3\x84rger");
    EXPECT_EQ(json["instruments"][1]["name"], "");
    EXPECT_EQ(json["instruments"][2]["name"],
              std::string("tab") + kReplacement + "here" + kReplacement + kReplacement + " end");
    EXPECT_EQ(json["instruments"][0]["hardCut"]["release"], true);

    const test::ProgramResult text = test::runZirpel({files.fixture(), "--info"});
    // Only newlines and printable bytes may appear; bytes from 0x80 upward pass, since they make
    // up the UTF-8 sequences.
    for (char c : text.out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int{byte};
    }
    // The label is padded so that each value starts in column 16.
    EXPECT_NE(text.out.find("title:         Caf\xC3\xA9 "), std::string::npos);
}

TEST(InfoRun, RefusalsKeepStandardOutputFreeOfAnythingButJson) {
    test::TempDir dir;
    const std::string broken = dir.file("broken.ahx");
    // A short file that the loader rejects with the truncation message expected below.
    test::writeFile(broken, "THX\x01 not a song at all");
    const std::string gone = dir.file("gone.ahx");
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string out;      // exactly, or the start of standard output when `outStarts`
        bool outStarts;
        std::string errStarts;
    };
    const std::string truncated = "truncated module: the data end inside the subsong list";
    const std::string missing = "No such file or directory";
    // Load failures exit with 1: text mode prints only the banner, JSON mode one object carrying
    // the error. Misused options exit with 2 and print nothing on standard output.
    const std::vector<Case> cases = {
        {{"--info", broken}, 1, kBanner, false, "zirpel: " + broken + ": " + truncated + "\n"},
        {{"--info", "--json", broken}, 1, "{\"file\":\"" + broken + "\",\"error\":\"" + truncated + "\"}\n", false,
         "zirpel: " + broken + ": " + truncated + "\n"},
        {{"--info", gone}, 1, kBanner, false, "zirpel: " + gone + ": " + missing + "\n"},
        {{"--json", "--info", gone}, 1, "{\"file\":\"" + gone + "\",\"error\":\"" + missing + "\"}\n", false,
         "zirpel: " + gone + ": " + missing + "\n"},
        {{"--json", broken}, 2, "", false, "zirpel: --json goes with --info\nTry 'zirpel --help'.\n"},
        {{"--info", "--output=x.wav", broken}, 2, "", false, "zirpel: --output and --info cannot go together"},
        {{"--info", "--trace=5", broken}, 2, "", false, "zirpel: --info and --trace cannot go together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        test::ProgramOptions options;
        // Running in the temporary directory puts a relative --output=x.wav there, so the check
        // after the loop would see it if it had been created.
        options.workingDirectory = dir.path();
        const test::ProgramResult result = test::runZirpel(c.arguments, options);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        if (c.outStarts) EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        else EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.rfind(c.errStarts, 0), 0u) << result.err;
    }
    EXPECT_FALSE(test::fileExists(dir.file("x.wav")));

    // Many files: one line each, in order, the broken ones with their error; status 1.
    const std::string good = dir.file("good.ahx");
    ASSERT_TRUE(writeModuleFile(test::busySong(test::BusySongShape{}), good));
    // One good, one missing and one broken file, so every kind of line appears in a single run.
    const test::ProgramResult lines = test::runZirpel({"--info", "--json", good, gone, broken});
    EXPECT_EQ(lines.exitStatus, 1);
    std::vector<std::string> objects;
    // Splits on newlines; a trailing piece without a newline is not counted, so the count also
    // requires each object to end its line.
    for (size_t start = 0, end; (end = lines.out.find('\n', start)) != std::string::npos; start = end + 1)
        objects.push_back(lines.out.substr(start, end - start));
    ASSERT_EQ(objects.size(), 3u) << lines.out;
    EXPECT_EQ(objects[0].rfind("{\"file\":\"" + good + "\",\"title\":", 0), 0u) << objects[0];
    EXPECT_EQ(objects[1], "{\"file\":\"" + gone + "\",\"error\":\"" + missing + "\"}");
    EXPECT_EQ(objects[2], "{\"file\":\"" + broken + "\",\"error\":\"" + truncated + "\"}");
    // Each failure is reported on standard error as well, in the same order as the files.
    EXPECT_EQ(lines.err, "zirpel: " + gone + ": " + missing + "\nzirpel: " + broken + ": " + truncated + "\n");

    // The help text must mention the info options and the space, plus and minus keys.
    const test::ProgramResult help = test::runZirpel({"--help"});
    for (const char* listed : {"--info", "--json", "space", "+ and -"})
        EXPECT_NE(help.out.find(listed), std::string::npos) << listed;
}

}  // namespace
}  // namespace zirpel
