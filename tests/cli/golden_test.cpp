// Pinned engine output: the per-tick traces of the example songs and a table of render
// CRCs over the options that take different roads through the mixer (mono, stereo,
// interpolation, 8 bits, rates where the ticks do and do not divide a buffer, seeks,
// subsongs). Any change to what the engine or the mixer produces shows up here.
//
// Refreshing on purpose: ZIRPEL_REFRESH_GOLDEN=1 makes the test rewrite tests/data/golden from
// the program under test instead of comparing; the commit must say why the output moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zirpel {
namespace {

const std::string kGolden = ZIRPEL_SOURCE_DIR "/tests/data/golden/";
constexpr int kTraceTicks = 3000;

// CRC-32 as zlib computes it, bit by bit.
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<uint8_t>(byte);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

bool refreshing() {
    const char* value = std::getenv("ZIRPEL_REFRESH_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

TEST(Golden, TracesOfTheExampleSongs) {
    for (const char* song : {"zirpel-theme", "chirp-circuit"}) {
        SCOPED_TRACE(song);
        const test::ProgramResult result = test::runZirpel(
            {"--trace=" + std::to_string(kTraceTicks), std::string(ZIRPEL_SOURCE_DIR "/examples/") + song + ".ahx"});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string file = kGolden + song + ".trace";
        if (refreshing()) {
            test::writeFile(file, result.out);
            continue;
        }
        const std::string pinned = test::readFile(file);
        ASSERT_FALSE(pinned.empty()) << file;
        // The first differing line says more than two large strings.
        std::istringstream expected(pinned), actual(result.out);
        std::string want, got;
        for (int line = 1; std::getline(expected, want); ++line) {
            ASSERT_TRUE(std::getline(actual, got)) << "trace ends before line " << line;
            ASSERT_EQ(got, want) << "line " << line;
        }
        EXPECT_FALSE(std::getline(actual, got)) << "trace goes on past the pinned lines";
    }
}

TEST(Golden, RenderCrcs) {
    const std::string table = kGolden + "renders.tsv";
    std::istringstream in(test::readFile(table));
    ASSERT_TRUE(in.good()) << table;
    std::string refreshed;
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            refreshed += line + "\n";
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 4u) << line;
        const std::string& name = fields[0];
        SCOPED_TRACE(name);
        std::vector<std::string> arguments = {"--output=-"};
        for (const std::string& word : words(fields[3]))
            arguments.push_back(word.find(".ahx") != std::string::npos ? ZIRPEL_SOURCE_DIR "/" + word : word);
        const test::ProgramResult result = test::runZirpel(arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string crc = hex(crc32(result.out));
        const std::string size = std::to_string(result.out.size());
        refreshed += name + "\t" + crc + "\t" + size + "\t" + fields[3] + "\n";
        ++cases;
        if (!refreshing()) {
            EXPECT_EQ(size, fields[2]);
            EXPECT_EQ(crc, fields[1]);
        }
    }
    EXPECT_GT(cases, 0) << table << " has no cases";
    if (refreshing()) test::writeFile(table, refreshed);
}

}  // namespace
}  // namespace zirpel
