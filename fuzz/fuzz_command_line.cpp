// Fuzz target: the command-line driver's checks on arbitrary argument lists. The input is
// split at zero bytes into arguments; messages go to /dev/null. Nothing is played.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size && arguments.size() < 8; ++i) {
        if (data[i] == 0) arguments.emplace_back();
        else arguments.back().push_back(static_cast<char>(data[i]));
    }
    zirpel::parseCommandLine(arguments, sink);
    return 0;
}
