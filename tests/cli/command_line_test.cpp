// The driver end to end: the built program's standard output and exit status for the
// classic command lines and for our long options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/module_writer.h"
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
        {{"song.ahx", "--nonsense"}, "\"--nonsense\" is an unknown argument\n"},
        {{"--rate", "song.ahx"}, "\"--rate\" is an unknown argument\n"},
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
                                      "--loops=0", "--seconds=-1", "--seconds=abc", "--output=", "--trace=x"}) {
        test::ProgramResult result = run({option, "song.ahx"});
        EXPECT_EQ(result.exitStatus, 2) << option;
        const std::string said = result.out + result.err;  // --trace keeps standard output for the trace
        EXPECT_NE(said.find(option), std::string::npos) << option;
        EXPECT_NE(said.find(kUsage), std::string::npos) << option;
    }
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
    EXPECT_EQ(result.err, kBanner + "couldn't find file \"gone.ahx\"\n" + kUsage);
}

}  // namespace
}  // namespace zirpel
