// The driver end to end: the built program's output and exit status for the classic
// command lines (no argument starting with "-": every message on standard output, status 0
// for a usage problem) and for the modern ones (GNU conventions, diagnostics on standard
// error, status 2 for a refused command line).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "songs.h"
#include "test_support.h"

namespace zirpel {
namespace {

const std::string kBanner =
    "ZIRPEL v0.1 - command-line AHX replayer\n"
    "replay routine: the Zirpel replay engine\n"
    "by the Zirpel contributors\n\n";

const std::string kUsage =
    "usage: ZIRPEL <file> [<freq> <bits>]\n"
    "\tfile\tfilename incl. path of the ahx/thx file; e.g. test.ahx\n"
    "\tfreq\tsample frequenz, 22050, 44100 are valid; e.g. freq=22050\n"
    "\t\tstandard is freq=44100\n"
    "\tbits\tbits of one sample, 8 and 16 are valid; e.g. bits=8\n"
    "\t\tstandard is bits=16\n";

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // Arguments are given relative to the temporary folder: "song.ahx" exists, "gone.ahx" not.
        test::writeFile(dir.file("song.ahx"), "not a module at all");
    }
    test::ProgramResult run(const std::vector<std::string>& arguments) {
        test::ProgramOptions options;
        options.workingDirectory = dir.path();
        return test::runZirpel(arguments, options);
    }
    test::TempDir dir;
};

// Usage outcomes: banner, at most one message, the usage text, status 0.
TEST_F(CommandLine, UsageOutcomes) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, ""},
        {{"song.ahx", "freq=22050", "bits=8", "extra"}, ""},
        {{"gone.ahx", "a", "b", "c"}, ""},
        {{"gone.ahx", "freq=1"}, "couldn't find file \"gone.ahx\"\n"},
        {{"song.ahx", "freq="}, "sample frequence (0) not supported!\n"},
        {{"song.ahx", "xfreq=22050"}, "\"xfreq=22050\" is an unknown argument\n"},
        {{"song.ahx", "BITS=9"}, "bits per sample (9) not supported!\n"},
        {{"song.ahx", "Volume=3"}, "\"Volume=3\" is an unknown argument\n"},
        {{"song.ahx", "freq=48000", "bits=9"}, "sample frequence (48000) not supported!\n"},
        {{"song.ahx", "bits=12", "Volume=3"}, "bits per sample (12) not supported!\n"},
        {{"song.ahx", "freq=-22050"}, "sample frequence (-22050) not supported!\n"},
        {{"song.ahx", "freq= \t 8x"}, "sample frequence (8) not supported!\n"},
        {{"song.ahx", "freq=99999999999"}, "sample frequence (2147483647) not supported!\n"},
        // Two paths of which one does not exist are no list: the classic rules decide.
        {{"song.ahx", "gone.ahx"}, "\"gone.ahx\" is an unknown argument\n"},
    };
    for (const Case& c : cases) {
        test::ProgramResult result = run(c.arguments);
        std::string line;
        for (const std::string& a : c.arguments) line += a + " ";
        EXPECT_EQ(result.exitStatus, 0) << line;
        EXPECT_EQ(result.out, kBanner + c.message + kUsage) << line;
        EXPECT_EQ(result.err, "") << line;
    }
}

// Accepted option spellings reach the run with the right settings: the placeholder-free
// way to see them is the playing or loading message, so use a file that is no module.
TEST_F(CommandLine, AcceptedOptionsReachTheRun) {
    const std::vector<std::vector<std::string>> accepted = {
        {"song.ahx"},
        {"song.ahx", "FREQ=22050", "Bits=8"},
        {"song.ahx", "freq=22050hz"},
        {"song.ahx", "freq=+44100"},
        {"song.ahx", "freq=22050", "freq=44100"},
        {"song.ahx", "bits=8"},
        {"song.ahx", "bits=16", "freq=22050"},
    };
    for (const auto& arguments : accepted) {
        test::ProgramResult result = run(arguments);
        EXPECT_EQ(result.out.find("usage:"), std::string::npos) << arguments[1 % arguments.size()];
        EXPECT_NE(result.exitStatus, 0) << "not a module, so the run fails after the checks";
    }
}

TEST_F(CommandLine, LongOptionValueErrorsExitWithStatusTwo) {
    for (const std::string option : {"--rate=7999", "--rate=192001", "--rate=44k", "--bits=12", "--volume=256",
                                      "--loops=1001", "--seconds=-1", "--seconds=abc", "--output=", "--trace=x",
                                      "--jobs=0", "--format=mp3"}) {
        test::ProgramResult result = run({option, "song.ahx"});
        EXPECT_EQ(result.exitStatus, 2) << option;
        EXPECT_EQ(result.out, "") << option;
        EXPECT_EQ(result.err.rfind("zirpel: " + option + ": ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("\nTry 'zirpel --help'.\n"), result.err.size() - 22) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << "one line and the hint: " << result.err;
    }
}

// A modern command line that cannot be run as asked: one line naming the problem, the hint,
// status 2; nothing is played, rendered or printed on standard output.
TEST_F(CommandLine, ModernRefusalsNameTheProblem) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--nonsense", "song.ahx"}, "unrecognized option '--nonsense'"},
        {{"-x", "song.ahx"}, "invalid option -- 'x'"},
        {{"song.ahx", "--rate"}, "option '--rate' requires an argument"},
        {{"song.ahx", "-o"}, "option requires an argument -- 'o'"},
        {{"--info=yes", "song.ahx"}, "option '--info' doesn't allow an argument"},
        {{"--s", "song.ahx"}, "option '--s' is ambiguous"},
        {{"-q"}, "no module file given"},
        {{"--output=o.wav", "--trace=3", "song.ahx"}, "--output and --trace cannot go together: give one"},
        {{"--trace=3", "--rate=22050", "song.ahx"}, "--rate has no effect with --trace"},
        {{"--trace=3", "song.ahx", "freq=22050"}, "freq=22050 has no effect with --trace"},
        {{"--trace=3", "song.ahx", "song.ahx"}, "--trace takes exactly one module file"},
        {{"--device=x", "-o", "o.wav", "song.ahx"}, "--device has no effect with --output"},
        {{"--shuffle", "-o", "o.wav", "song.ahx"}, "--shuffle has no effect with --output"},
        {{"--format=wav", "song.ahx"}, "--format goes with --output"},
        {{"--jobs=2", "song.ahx"}, "--jobs goes with --output"},
        {{"--json", "song.ahx"}, "--json goes with --info"},
        {{"--subsong=1", "--all-subsongs", "song.ahx"}, "--subsong and --all-subsongs both choose subsongs: give one"},
        {{"-o", "o.wav", "song.ahx", "song.ahx"}, "several songs need a folder to render into: -o DIR/"},
        {{"-q", "song.ahx", "freq=48000"}, "freq=48000: freq= takes 22050 or 44100 (--rate takes 8000 to 192000)"},
    };
    for (const Case& c : cases) {
        const test::ProgramResult result = run(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zirpel: " + c.line + "\nTry 'zirpel --help'.\n");
    }
    EXPECT_FALSE(test::fileExists(dir.file("o.wav")));
}

TEST_F(CommandLine, HelpAndVersion) {
    test::ProgramResult version = run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "ZIRPEL v0.1 - command-line AHX replayer\n");

    test::ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind(kBanner + kUsage, 0), 0u);
    for (const char* option : {"--output=", "--rate=", "--bits=", "--interpolate", "--volume=", "--loops=",
                               "--seconds=", "--device=", "--trace=", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(CommandLine, AudioOnStandardOutputMovesMessagesToStandardError) {
    test::ProgramResult result = run({"--output=-", "gone.ahx"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBanner + "zirpel: gone.ahx: No such file or directory\n");
    EXPECT_EQ(result.exitStatus, 1);
    // -q leaves errors alone.
    result = run({"-q", "--output=-", "gone.ahx"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zirpel: gone.ahx: No such file or directory\n");
}


// The GNU spellings of one render all give its bytes: values after "=" or as the next
// argument, short options and clusters, abbreviations, "--" before a file, "-" for standard
// input, and of two settings of the rate (--rate and freq=) the later one.
TEST(ModernCommandLine, GnuFormsGiveTheSameRender) {
    test::TempDir dir;
    const std::string song = dir.file("song.ahx");
    ASSERT_TRUE(writeModuleFile(busySong(test::BusySongShape{}), song));
    const std::string dashed = dir.file("-song.ahx");
    ASSERT_TRUE(writeModuleFile(busySong(test::BusySongShape{}), dashed));
    const test::ProgramResult reference = test::runZirpel({"--output=-", "--rate=22050", song});
    ASSERT_EQ(reference.exitStatus, 0);
    ASSERT_GT(reference.out.size(), 1000u);
    const test::ProgramResult other = test::runZirpel({"--output=-", "--rate=44100", song});
    ASSERT_NE(other.out, reference.out);

    struct Case {
        std::vector<std::string> arguments;
        bool songOnStandardInput;
    };
    const Case cases[] = {
        {{"--rate", "22050", "--output", "-", song}, false},
        {{"-o", "-", "--rate=22050", "--", song}, false},
        {{"-qo-", "--rate", "22050", song}, false},
        {{"--out=-", "--ra=22050", song}, false},
        {{"freq=44100", "--rate=22050", "-o", "-", song}, false},
        {{"--rate=48000", song, "freq=22050", "-o-"}, false},
        {{"-o", "-", "--rate=22050", "-"}, true},
        {{"-o-", "--rate=22050", "--", "-"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        test::ProgramOptions options;
        if (c.songOnStandardInput) options.input = test::readFile(song);
        const test::ProgramResult result = test::runZirpel(c.arguments, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(result.out == reference.out) << result.out.size() << " bytes";
    }
    // After "--" a name that begins with "-" is a file.
    test::ProgramOptions inFolder;
    inFolder.workingDirectory = dir.path();
    const test::ProgramResult afterDashes = test::runZirpel({"-o-", "--rate=22050", "--", "-song.ahx"}, inFolder);
    EXPECT_EQ(afterDashes.exitStatus, 0) << afterDashes.err;
    EXPECT_TRUE(afterDashes.out == reference.out);
}

}  // namespace
}  // namespace zirpel
