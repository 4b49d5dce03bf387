// pfx-host: the headless host program. It loads the plug-ins, plays scene files and writes what
// they produce; see host/commands.h for the commands.
#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"

int main(int argc, char** argv) {
    return runHostCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
