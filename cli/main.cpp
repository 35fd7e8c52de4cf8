// Program entry: hands the command line to the driver.
#include "cli/command_line.h"

int main(int argc, char** argv) { return zirpel::runProgram(argc, argv); }
