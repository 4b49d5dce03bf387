// The command line of pfx-host: the usage text and each command's help come from the same
// definitions the arguments are read with, and a usage error names the option and shows the
// command's usage.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host_test_helper.h"

namespace {

using CommandLine = host_test::HostFixture;

struct Said {
    int code;
    std::string out, err;
};

Said host(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = runHostCommand(args, out, err);
    return {code, out.str(), err.str()};
}

// With no arguments the host exits with code 2 and prints on out exactly hostUsage(), and "help",
// "--help" and "-h" print that same text with code 0, so the usage text comes from one function.
TEST_F(CommandLine, UsageListsEveryCommandWithItsOptions) {
    const Said none = host({});
    EXPECT_EQ(none.code, 2);
    // Each fragment only has to occur somewhere in the usage, because find is a substring search,
    // so the order of the commands and options is not checked.
    for (const char* line : {"usage: pfx-host info", "pfx-host run SCENE|--load FILE.max [--frames A-B]",
                             "pfx-host load FILE.max [--frames A-B]", "pfx-host map NAME --out FILE.png",
                             "pfx-host help [COMMAND]", "[--set FIELD=VALUE]...", "[--diag FILE]"})
        EXPECT_NE(none.out.find(line), std::string::npos) << line << "\n" << none.out;
    EXPECT_EQ(none.out, hostUsage());
    for (const std::vector<std::string>& help : {std::vector<std::string>{"help"}, {"--help"}, {"-h"}}) {
        const Said said = host(help);
        EXPECT_EQ(said.code, 0) << help[0];
        EXPECT_EQ(said.out, hostUsage()) << help[0];
    }
}

TEST_F(CommandLine, EachCommandsHelpSaysWhatItsOptionsDo) {
    const Said run = host({"run", "--help"});
    EXPECT_EQ(run.code, 0);
    // The search below looks for "\n  " + option + " ", so each option must begin its own line
    // after a two-space indent; a mention of it inside another option's description does not
    // count.
    for (const char* option :
         {"--frames A-B", "--out DIR", "--cache", "--prt", "--obj", "--set FIELD=VALUE", "--save FILE.max",
          "--pictures DIR", "--sheet-every N", "--viewport legacy|items", "--panel-shot FILE.png",
          "--panel-size WxH", "--diag FILE", "--load FILE.max"})
        EXPECT_NE(run.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << "\n"
                                                                                       << run.out;
    // The bound text for --frames, the same range that makes "--frames 100001" a usage error
    // below.
    EXPECT_NE(run.out.find("within -100000 .. 100000"), std::string::npos) << run.out;
    // "help run" and "run --help" must print identical text.
    EXPECT_EQ(host({"help", "run"}).out, run.out);
    const Said map = host({"help", "map"});
    EXPECT_EQ(map.code, 0);
    EXPECT_NE(map.out.find("--output vector|height|whitecaps|normal"), std::string::npos) << map.out;
    const Said load = host({"load", "--help"});
    EXPECT_EQ(load.code, 0);
    // The load command takes its file as a plain argument, so its help must have no "--load" line.
    EXPECT_EQ(load.out.find("\n  --load "), std::string::npos) << "load takes its file as FILE.max\n"
                                                               << load.out;
    const Said unknown = host({"help", "bogus"});
    EXPECT_EQ(unknown.code, 2);
    // rfind(text, 0) == 0 is a starts-with test, so the message must open err with nothing before
    // it.
    EXPECT_EQ(unknown.err.rfind("pfx-host help: unknown command 'bogus'", 0), 0u) << unknown.err;
}

TEST_F(CommandLine, UsageErrorsNameTheOptionAndShowTheCommandsUsage) {
    // The file need not exist: each case expects code 2, while an absent scene gives code 1 (see
    // the last test), so these errors must be caught before the file is read.
    const std::string scene = path("absent.json");
    struct Case {
        std::vector<std::string> args;
        const char* message;  // the first line on err
    } cases[] = {
        {{"bogus"}, "pfx-host: unknown command 'bogus'"},
        {{"run", scene, "--out"}, "pfx-host run: --out needs a folder"},
        {{"run", scene, "--out", ""}, "pfx-host run: --out needs a folder"},
        {{"run", scene, "--viewport", "wireframe"}, "pfx-host run: --viewport takes legacy or items"},
        {{"run", scene, "--sheet-every", "1.5"},
         "pfx-host run: --sheet-every needs a whole number of frames"},
        {{"run", scene, "--frames", "100001"}, "pfx-host run: --frames needs A-B with 0 <= A <= B (or A..B)"},
        {{"run", scene, "--load", "x.max"}, "pfx-host run: a scene file or --load, not both"},
        {{"run", scene, "extra.json"}, "pfx-host run: unexpected argument 'extra.json'"},
        {{"load"}, "pfx-host load: no saved scene file"},
        {{"load", "x.max", "--load", "y.max"}, "pfx-host load: unknown option '--load'"},
        {{"info", "extra"}, "pfx-host info: unexpected argument 'extra'"},
        {{"map", "PellimarFX_Ocean", "--out", path("o.png"), "--size", "0x10"},
         "pfx-host map: --size needs WxH, each 1 to 8192 pixels"},
        {{"map", "PellimarFX_Ocean"}, "pfx-host map: --out is required"},
    };
    // For every case the exit code must be 2 and err must start with the case's message.
    for (const Case& c : cases) {
        const Said said = host(c.args);
        EXPECT_EQ(said.code, 2) << c.message;
        EXPECT_EQ(said.err.rfind(c.message, 0), 0u) << said.err;
        // "bogus" names no command, so there is no command usage to look for.
        if (c.args[0] != "bogus") {
            // Some line after the message must begin with the command's usage; for example "run"
            // needs "\nusage: pfx-host run" in err.
            const std::string usage = "usage: pfx-host " + c.args[0];
            EXPECT_NE(said.err.find("\n" + usage), std::string::npos) << said.err;
        }
    }
}

// Values that look like options are still values where an option takes one: negative frames.
TEST_F(CommandLine, NegativeFramesAreAValue) {
    // "-5..-2" is taken as the value of --frames, not as an option. The run then fails on the
    // missing scene with code 1 instead of 2, and err names absent.json, which shows the arguments
    // were parsed.
    const Said said = host({"run", path("absent.json"), "--frames", "-5..-2"});
    EXPECT_EQ(said.code, 1) << said.err;
    EXPECT_NE(said.err.find("absent.json"), std::string::npos) << said.err;
}

}  // namespace
