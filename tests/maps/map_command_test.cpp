// `pfx-host map`: the host program loads the plug-in library and writes a picture of each
// pattern, look and output. Runs the built host program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture for tests that run the built host binary. Each test gets a fresh scratch directory under
// the system temp directory, and TearDown removes it with everything written there.
class MapCommandTest : public ::testing::Test {
protected:
    // The path comes from PFX_BUILD_DIR, fixed at compile time, so the tests run the host from
    // their own build tree. The host is not built here; SetUp only checks that it exists.
    fs::path host = fs::path(PFX_BUILD_DIR) / "host" / "pfx-host";
    fs::path dir;

    void SetUp() override {
        // An ASSERT in SetUp skips the test body. A missing binary therefore fails once, with its
        // path, instead of producing a string of exit-code mismatches.
        ASSERT_TRUE(fs::exists(host)) << "build the pfx-host target first: " << host;
        // The process id keeps two runs of this test binary from writing to or removing each
        // other's files. Tests in one process reuse the name, but TearDown clears it between them.
        dir = fs::temp_directory_path() / ("pfx_map_command_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal instead of throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    // Runs `pfx-host map ARGS` quietly; returns its exit code.
    int run(const std::string& args) {
        // Only the host path is quoted for the shell. ARGS is pasted in as it is, so callers wrap
        // their own paths in single quotes, as in --out '...'.
        std::string cmd = "'";
        cmd += host.string();
        cmd += "' map ";
        cmd += args;
        // Both streams are discarded so the test log stays readable; only the exit status is
        // judged.
        cmd += " >/dev/null 2>&1";
        int st = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. A run ended by a signal, such as a
        // crash, maps to -1, which matches none of the 0, 1 or 2 the tests expect.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // A file that is missing or cannot be opened reads as an empty vector, which pngSize then
    // reports as (0, 0). A failed write therefore shows up as a size mismatch.
    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    // Width and height from a PNG's header; (0, 0) when the file is not a PNG.
    static std::pair<uint32_t, uint32_t> pngSize(const std::vector<uint8_t>& b) {
        // These are the 8 signature bytes every PNG file starts with.
        static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // After the signature come the first chunk's 4-byte length and 4-byte type, then the width
        // at offset 16 and the height at offset 20. Reading both needs at least 24 bytes.
        if (b.size() < 24 || !std::equal(sig, sig + 8, b.begin())) return {0, 0};
        // Reads four bytes in big-endian order: 00 00 00 18 at offset 16 gives a width of 24.
        auto be = [&](size_t o) {
            return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
        };
        return {be(16), be(20)};
    }
};

}  // namespace

// Every case renders at 24x16 to its own file and must exit 0 with a PNG header giving exactly
// that size. The map is named in three spellings: with a space, quoted for the shell; run
// together; and with an underscore.
TEST_F(MapCommandTest, WritesEveryPatternLookAndOutput) {
    struct Case {
        std::string args;
    } cases[] = {
        {"PellimarFX_Fluid_Map --param pattern=0"},
        {"PellimarFX_Fluid_Map --param pattern=1"},
        {"PellimarFX_Fluid_Map --param pattern=2"},
        {"PellimarFX_Fluid_Map --param pattern=3"},
        {"PellimarFX_Fluid_Map --param pattern=4"},
        {"PellimarFX_Fluid_Map --param material=2 --param look=3"},
        {"PellimarFX_Fluid_Map --output 1 --normalize"},
        {"PellimarFX_Fluid_Map --output 2 --param dispDetail=1 --normalize"},
        {"PellimarFX_Fluid_Map --output 3 --param tintHigh=1,0.5,0 --param useTint=on"},
        {"PellimarFX_Fluid_Map --output 4"},
        {"PellimarFX_Fluid_Map --output 5"},
        {"'PellimarFX Ocean' --output 0 --normalize"},
        {"PellimarFXOcean --output 1 --normalize"},
        {"PellimarFX_Ocean --output 2"},
        {"PellimarFX_Ocean --output 3 --frame 12 --extent 40"},
    };
    // Each case writes pic0.png, pic1.png and so on, so no case can read a picture left by an
    // earlier one.
    int i = 0;
    for (const Case& c : cases) {
        fs::path out = dir / ("pic" + std::to_string(i++) + ".png");
        EXPECT_EQ(run(c.args + " --size 24x16 --out '" + out.string() + "'"), 0) << c.args;
        auto size = pngSize(read(out));
        EXPECT_EQ(size.first, 24u) << c.args;
        EXPECT_EQ(size.second, 16u) << c.args;
    }
}

// The two runs differ only in --threads. Comparing the whole PNG files needs both the pixels and
// their encoding to match byte for byte.
TEST_F(MapCommandTest, ThreadCountDoesNotChangeThePicture) {
    fs::path one = dir / "one.png", eight = dir / "eight.png";
    std::string args = "PellimarFX_Fluid_Map --param pattern=3 --param warp=1 --frame 5 --size 40x30 ";
    ASSERT_EQ(run(args + "--threads 1 --out '" + one.string() + "'"), 0);
    ASSERT_EQ(run(args + "--threads 8 --out '" + eight.string() + "'"), 0);
    std::vector<uint8_t> a = read(one), b = read(eight);
    // Two empty files would compare equal, so the first run must have written something.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// Exit code 2 covers requests refused before anything is drawn: an unknown map, option or
// parameter, a value that does not parse, a colour with two components, a size of zero or one too
// large, and no --out at all.
TEST_F(MapCommandTest, BadRequestsFailWithoutAPicture) {
    fs::path out = dir / "bad.png";
    std::string o = " --out '" + out.string() + "'";
    EXPECT_EQ(run("NoSuchMap" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --param noSuchParam=1" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --param waveSize=big" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --param worldSpace=maybe" + o), 2);
    EXPECT_EQ(run("PellimarFX_Fluid_Map --param tintLow=1,2" + o), 2);
    EXPECT_EQ(run("PellimarFX_Fluid_Map --param subLow=1" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --size 0x10" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --size 100000x10" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean --frobnicate 1" + o), 2);
    EXPECT_EQ(run("PellimarFX_Ocean"), 2);  // no --out
    // This is checked once, after all ten refusals, so it fails if any one of them left a file
    // behind.
    EXPECT_FALSE(fs::exists(out));
    // The missing subdirectory is never created, so the request is valid but the write fails. Exit
    // code 1 marks that case, as against 2 for a refused request.
    EXPECT_EQ(run("PellimarFX_Ocean --out '" + (dir / "missing" / "x.png").string() + "'"), 1);
}

// A number outside a parameter's range is refused with the parameter and its range named, as
// the run command refuses a setting; a value at either end of the range is taken.
TEST_F(MapCommandTest, NumbersOutsideTheirRangeAreRefused) {
    // stderr goes to range.txt, so the refusal message can be searched after each run.
    const fs::path out = dir / "range.png", said = dir / "range.txt";
    const std::string o = " --size 8x8 --out '" + out.string() + "'";
    struct Case {
        const char* args;
        const char* message;  // on stderr; empty when the value is taken
    } cases[] = {
        {"PellimarFX_Fluid_Map --param detailScale=-5", "detailScale -5 is outside 0.001 .. 10000"},
        {"PellimarFX_Fluid_Map --param detailScale=20000", "detailScale 20000 is outside 0.001 .. 10000"},
        {"PellimarFX_Fluid_Map --param detailScale=0.001", ""},
        {"PellimarFX_Fluid_Map --param detailScale=10000", ""},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // The picture is removed before each case, so the existence checks only see what this run
        // wrote.
        fs::remove(out, ec);
        std::string cmd = "'";
        cmd += host.string();
        cmd += "' map ";
        cmd += c.args;
        cmd += o;
        cmd += " >/dev/null 2>'";
        cmd += said.string();
        cmd += "'";
        const int st = std::system(cmd.c_str());
        const int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // The shell's 2> redirect truncates range.txt on every run, so the text belongs to this
        // case alone.
        const std::vector<uint8_t> bytes = read(said);
        const std::string text(bytes.begin(), bytes.end());
        // An empty message marks an accepted value. The two ends, 0.001 and 10000, must both be
        // accepted, so the range includes its ends.
        if (*c.message) {
            EXPECT_EQ(code, 2) << c.args;
            EXPECT_NE(text.find(c.message), std::string::npos) << c.args << ": " << text;
            EXPECT_FALSE(fs::exists(out)) << c.args;
        } else {
            EXPECT_EQ(code, 0) << c.args << ": " << text;
            EXPECT_TRUE(fs::exists(out)) << c.args;
        }
    }
}

// Runs the info command through a pipe and collects all of stdout; stderr is discarded.
TEST_F(MapCommandTest, InfoListsBothMaps) {
    std::string cmd = "'";
    cmd += host.string();
    cmd += "' info 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    // The listing shows each map's display name in double quotes.
    EXPECT_NE(out.find("\"PellimarFX Fluid Map\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"PellimarFX Ocean\""), std::string::npos) << out;
    EXPECT_NE(out.find("PellimarFX Maps v2.29 - Fluid Map + Ocean (vector waves, whitecaps)"),
              std::string::npos);
}

// Outputs go by name or number; a number outside the map's list or an unknown name is refused,
// and the usage lists every map's outputs by name.
TEST_F(MapCommandTest, OutputsByNameOrNumberInRange) {
    // Each case pairs an output name with its number. The two runs must write identical bytes,
    // which shows the name selects that number.
    struct Case {
        const char* map;
        const char* name;
        int number;
    } cases[] = {{"PellimarFX_Fluid_Map", "bump", 1},
                 {"PellimarFX_Fluid_Map", "colour", 0},
                 {"PellimarFX_Fluid_Map", "mask", 5},
                 {"PellimarFX_Ocean", "whitecaps", 2},
                 {"PellimarFX_Ocean", "normal", 3}};
    for (const Case& c : cases) {
        const fs::path byName = dir / "name.png", byNumber = dir / "number.png";
        const std::string common = std::string(c.map) + " --size 16x16 --out ";
        // ASSERT ends the test early, so the later checks never read a file that was not written.
        ASSERT_EQ(run(common + "'" + byName.string() + "' --output " + c.name), 0) << c.name;
        ASSERT_EQ(run(common + "'" + byNumber.string() + "' --output " + std::to_string(c.number)), 0)
            << c.name;
        EXPECT_EQ(read(byName), read(byNumber)) << c.name << " is output " << c.number;
    }
    // The refused requests are: one past the last output (Ocean has 0 .. 3, Fluid Map has 0 .. 5),
    // a negative number, an output that belongs to the other map, and an unknown name.
    const fs::path out = dir / "refused.png";
    const std::string o = " --out '" + out.string() + "'";
    for (const char* bad :
         {"PellimarFX_Ocean --output 4", "PellimarFX_Ocean --output -1", "PellimarFX_Fluid_Map --output 6",
          "PellimarFX_Ocean --output bump", "PellimarFX_Fluid_Map --output sparkle"})
        EXPECT_EQ(run(std::string(bad) + o), 2) << bad;
    EXPECT_FALSE(fs::exists(out));

    const fs::path said = dir / "said.txt";
    // One refused case runs again with stderr captured, to check that the message gives the
    // allowed range. The exit code was already checked above.
    std::system(("'" + host.string() + "' map PellimarFX_Ocean --output 4" + o + " 2>'" + said.string() + "'")
                    .c_str());
    std::vector<uint8_t> bytes = read(said);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("output 4 is outside 0 .. 3"), std::string::npos) << text;
    // map with no arguments prints its usage on stderr. Each list gives the outputs in number
    // order, matching the pairs above: colour 0, bump 1, mask 5, whitecaps 2, normal 3.
    std::system(("'" + host.string() + "' map 2>'" + said.string() + "'").c_str());
    bytes = read(said);
    const std::string usage(bytes.begin(), bytes.end());
    EXPECT_NE(usage.find("--output colour|bump|displacement|glow|scatter|mask"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--output vector|height|whitecaps|normal"), std::string::npos) << usage;
}
