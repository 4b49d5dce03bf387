// pfx-host: the headless host program. It loads the plug-ins, plays scene files and writes what
// they produce; see host/commands.h for the commands.
#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/map_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help") {
        std::cout << hostUsage();
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "info") return runInfoCommand(rest, std::cout, std::cerr);
    if (command == "run") return runRunCommand(rest, std::cout, std::cerr);
    if (command == "load") {
        // load FILE ... is run --load FILE ...
        std::vector<std::string> asRun = {"--load"};
        asRun.insert(asRun.end(), rest.begin(), rest.end());
        if (rest.empty() || rest[0].empty() || rest[0][0] == '-') {
            std::cerr << "pfx-host load: no saved scene file\n" << hostUsage();
            return 2;
        }
        return runRunCommand(asRun, std::cout, std::cerr);
    }
    if (command == "map") return runMapCommand(rest);
    std::cerr << "pfx-host: unknown command '" << command << "'\n" << hostUsage();
    return 2;
}
