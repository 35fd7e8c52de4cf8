// The manual page and the program agree: every option that --help lists is described in
// docs/zirpel.1, so a new option cannot ship undocumented.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace zirpel {
namespace {

TEST(Manual, DescribesEveryOptionThatHelpLists) {
    const std::string manual = test::readFile(ZIRPEL_SOURCE_DIR "/docs/zirpel.1");
    ASSERT_FALSE(manual.empty());
    const test::ProgramResult help = test::runZirpel({"--help"});
    ASSERT_EQ(help.exitStatus, 0);

    std::set<std::string> options;
    const std::regex option("--[a-z]+");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 15u);
    // The option names that head an entry: a bold line (.B, .BI, .BR) that begins with one.
    // In roff a minus is written \-.
    std::set<std::string> described;
    std::istringstream lines(manual);
    std::string line;
    const std::regex entry(R"(^\.B[IR]? \\-\\-([a-z]+))");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, entry)) described.insert("--" + match[1].str());
    }
    for (const std::string& name : options) EXPECT_EQ(described.count(name), 1u) << name << " is not in the manual";
    for (const char* classic : {".BI freq= hz", ".BI bits= n"}) EXPECT_NE(manual.find(classic), std::string::npos);
}

}  // namespace
}  // namespace zirpel
