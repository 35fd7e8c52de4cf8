// The example songs in examples/ are exactly what tools/make_examples composes, and they
// load.
#include <gtest/gtest.h>

#include "files/module_file.h"
#include "module/module_loader.h"
#include "test_support.h"

namespace zirpel {
namespace {

// Runs the example-composing tool, then holds each committed song to its output and loads it.
TEST(Examples, RebuildIdenticallyAndLoad) {
    test::TempDir dir;
    // The tool writes into a fresh temporary directory given as its only argument; a non-zero
    // status stops the test and shows the tool's standard error.
    test::ProgramResult made = test::runProgram(ZIRPEL_BINARY_DIR "/tools/make_examples", {dir.path()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    for (const char* name : {"zirpel-theme.ahx", "chirp-circuit.ahx"}) {
        const std::string committed = std::string(ZIRPEL_SOURCE_DIR "/examples/") + name;
        // Compares byte for byte, so any change to the tool's composition that is not carried into
        // examples/ fails here.
        EXPECT_EQ(test::readFile(dir.file(name)), test::readFile(committed))
            << name << " differs from what tools/make_examples writes; rebuild the examples";
        Module module;
        // A result of 1 is what this test takes as a successful load of the committed copy.
        EXPECT_EQ(loadModuleFile(module, committed.c_str()), 1) << name;
    }
}

}  // namespace
}  // namespace zirpel
