// Program entry: hands the command line to the driver.
#include <csignal>

#include "cli/command_line.h"

int main(int argc, char** argv) {
#if defined(SIGPIPE)
    // A reader that goes away (zirpel ... | head) makes writes fail, which every run handles,
    // instead of ending the program on the spot, perhaps in the middle of playback.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return zirpel::runProgram(argc, argv);
}
