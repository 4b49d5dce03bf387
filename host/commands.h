#pragma once
// The commands of pfx-host: info, run, load, map and help. Every command and option is defined
// once (host/commands.cpp, through CLI11), with its help; the usage text, each command's --help
// and the usage errors are made from those definitions.
//
// Each function returns the process exit code: 0 done, 1 failed (one clear message on `err`),
// 2 bad usage (a message naming the option, then the command's usage), 3 (run, load) no frame
// simulated anything.
#include <ostream>
#include <string>
#include <vector>

// `pfx-host ARGS...`: the command named by args[0] with the rest as its arguments. Without
// arguments the usage text goes to `out` (exit 2); `help`, `--help` or `-h` print it (exit 0),
// `help COMMAND` and `COMMAND --help` the command's options.
int runHostCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// `pfx-host info ARGS...`: the plug-ins of this build with their classes, and the simulated card.
int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// `pfx-host run ARGS...`: plays a scene file or a saved scene (see host/run_command.h).
int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The usage text: every command with its options, and what each command does.
std::string hostUsage();
