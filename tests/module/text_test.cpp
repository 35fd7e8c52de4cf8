/*
 * Checks that latin1ToUtf8 turns bytes 0x80 to 0xFF into two-byte UTF-8, and every control byte
 * (escape, DEL, the 0x80 to 0x9F range, tab, newline) into U+FFFD, encoded EF BF BD.
 */
#include <gtest/gtest.h>

#include "module/text.h"

namespace zirpel {
namespace {

TEST(Text, Latin1ToUtf8) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"caf\xE9 \xFF\xA0", "caf\xC3\xA9 \xC3\xBF\xC2\xA0"},
        {"a\x1B[2Jb", "a\xEF\xBF\xBD[2Jb"},          // an escape sequence cannot reach the terminal
        {"\x7F\x85\x9F\t\n", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(latin1ToUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zirpel
