// The diagnostic log: its sections over a snapshot of engine values, the particle census, where
// the file goes and what a whole file looks like.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/diag_test_helper.h"
#include "fluid/diagnostics/diagnostic_log.h"
#include "fluid/engine/engine_accessors.h"

using namespace diag_test;

namespace {

// Formats the whole log from the given settings and snapshot into a fresh DiagText and returns its
// bytes.
std::string logText(const FluidSettings& s, const DiagnosticSnapshot& d) {
    DiagText t;
    formatDiagnosticLog(t, s, d);
    return t.bytes();
}

// A snapshot with a fill of 1,000 particles asked.
DiagnosticSnapshot filled(int64_t asked, int64_t made, int status, int64_t cap) {
    DiagnosticSnapshot d;
    d.fillAsked = asked;
    d.fillMade = made;
    d.fillStatus = status;
    d.fillCap = cap;
    return d;
}

// The log of a whitewater pool of `pool` slots (65,536 of them stepped).
std::string whitewaterLog(bool enabled, int wwMax, int pool, int births, int alive) {
    FluidSettings s = quietSettings();
    s.wwEnable = enabled ? 1 : 0;
    s.wwMax = wwMax;
    DiagnosticSnapshot d;
    d.doctor.wwPoolSize = pool;
    d.doctor.wwBirths = births;
    d.doctor.wwAlive = alive;
    d.wwRoom = 65536;
    return logText(s, d);
}

}  // namespace

// The dot shape picks tetra, octa or sphere; 7 reads as sphere and -3 as tetra, so out-of-range
// values land on the nearest end. Colouring by speed raises the tetra figure from 280 to 520 B,
// and the line says why.
TEST(DiagnosticLog, DotShapeBytesPerParticle) {
    struct Case {
        int shape;
        bool speedColours;
        std::string line;
    };
    const Case cases[] = {
        {0, false, "  shape: tetra - 4 verts + 4 faces each, 280 B per drawn particle | asking"},
        {0, true,
         "  shape: tetra - 4 verts + 4 faces each, 520 B per drawn particle (colour arrays doubled it) | "
         "asking"},
        {1, false, "  shape: octa - 6 verts + 8 faces each, 500 B per drawn particle | asking"},
        {2, false, "  shape: sphere - 12 verts + 20 faces each, 1160 B per drawn particle | asking"},
        {7, false, "  shape: sphere - 12 verts + 20 faces each, 1160 B"},
        {-3, false, "  shape: tetra - 4 verts + 4 faces each, 280 B"},
    };
    for (const Case& c : cases) {
        FluidSettings s = quietSettings();
        s.dotShape = c.shape;
        s.colorBySpeed = c.speedColours ? 1 : 0;
        const std::string text = logText(s, DiagnosticSnapshot{});
        EXPECT_TRUE(contains(text, c.line)) << c.line << "\n" << text;
    }
}

// Each case names what ended the fill. When the cap in the solver differs from the Max particles
// setting (800,000 against 1,000,000), the line says the solver was not rebuilt at the slider's
// value. Status 0 with fewer made than asked blames solid cells or the fill box, and a full fill
// has no ending at all.
TEST(DiagnosticLog, FillLineEndings) {
    struct Case {
        const char* name;
        DiagnosticSnapshot d;
        std::string line;
    };
    const Case cases[] = {
        {"stopped, solver at the slider", filled(5000000, 1000000, 1, 1000000),
         "Fill: asked for 5000000, made 1000000  <- STOPPED BY 'Max particles' (1000000 in the solver). "
         "Raise it and "
         "RESET.\r\n"},
        {"stopped, slider moved", filled(5000000, 800000, 1, 800000),
         "Fill: asked for 5000000, made 800000  <- STOPPED BY 'Max particles' (800000 in the solver, 1000000 "
         "on the "
         "slider - the solver has not been rebuilt at the slider's value). Raise it and RESET.\r\n"},
        {"candidate ceiling", filled(500000000, 384000000, 2, 1000000),
         "Fill: asked for 500000000, made 384000000  <- stopped by the 384M candidate ceiling\r\n"},
        {"solid cells", filled(1000, 900, 0, 1000000),
         "Fill: asked for 1000, made 900  <- the rest fell in solid cells or outside the fill box\r\n"},
        {"all made", filled(1000, 1000, 0, 1000000), "Fill: asked for 1000, made 1000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluidSettings s = quietSettings();
        s.maxParticles = 1000000;
        const std::string text = logText(s, c.d);
        EXPECT_TRUE(contains(text, c.line)) << text;
        // The Infinite ocean line is written in each of these logs, each of which carries a fill.
        EXPECT_TRUE(contains(text, "Infinite ocean: off | horizon")) << text;
    }
}

// Worked numbers: a fill height of 0.25 at resolution 64 is 16 cells deep, matching the box's
// third extent, and 8 per voxel against 16 gives the x2.0 factor. These explanation lines appear
// only while nothing capped the fill.
TEST(DiagnosticLog, FillBoxExplainsAnUncappedFill) {
    FluidSettings s = quietSettings();
    s.fillHeight = 0.25f;
    s.resolution = 64;
    DiagnosticSnapshot d = filled(1000, 1000, 0, 1000000);
    d.fillDims[0] = 64, d.fillDims[1] = 32, d.fillDims[2] = 16;
    d.fillPerCell = 8;
    std::string text = logText(s, d);
    EXPECT_TRUE(contains(text, "  box 64 x 32 x 16 cells x 8 per voxel\r\n  ^ NOTHING capped this.")) << text;
    EXPECT_TRUE(contains(text, "     Fill height  0.250 = 16 cells deep of the domain\r\n")) << text;
    EXPECT_TRUE(contains(text, "     Particles per voxel 8 of 16 -> x2.0\r\n")) << text;
    d.fillStatus = 1;  // capped: the box line only
    text = logText(s, d);
    EXPECT_TRUE(contains(text, "  box 64 x 32 x 16 cells x 8 per voxel\r\n")) << text;
    EXPECT_FALSE(contains(text, "NOTHING capped")) << text;
}

// facesById is indexed from zero while the log numbers material IDs from one, so index 2 prints as
// ID 3 and index 17 as ID 18. No faces means no per-ID line, one ID gets the ONE ID ONLY note, and
// two get the note that the substances are separated.
TEST(DiagnosticLog, FacesByMaterialId) {
    FluidSettings s = quietSettings();
    std::string text = logText(s, DiagnosticSnapshot{});
    EXPECT_TRUE(contains(text, "material IDs in use: 0\r\n")) << text;
    EXPECT_FALSE(contains(text, "faces by host material ID")) << text;
    EXPECT_FALSE(contains(text, "ONE ID ONLY")) << text;
    EXPECT_FALSE(contains(text, "ARE separated")) << text;

    s.facesById[2] = 120;  // material ID 3
    text = logText(s, DiagnosticSnapshot{});
    EXPECT_TRUE(
        contains(text, "material IDs in use: 1\r\n  faces by host material ID:  3=120\r\n  ^ ONE ID ONLY"))
        << text;
    s.facesById[17] = 5;  // material ID 18
    text = logText(s, DiagnosticSnapshot{});
    EXPECT_TRUE(
        contains(text, "  faces by host material ID:  3=120  18=5\r\n  ^ the substances ARE separated"))
        << text;
}

// With 100 births, 20 alive brings the survivors note and 25 does not; zero births bring the ZERO
// births note instead.
TEST(DiagnosticLog, WhitewaterNotes) {
    struct Case {
        int births, alive;
        bool survivorsNote;
    };
    for (const Case& c : {Case{100, 20, true}, Case{100, 25, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(c.alive);
        const std::string text = whitewaterLog(true, 65536, 65536, c.births, c.alive);
        EXPECT_EQ(contains(text, "  ^ births ARE happening (100) but almost nothing survives"),
                  c.survivorsNote)
            << text;
        EXPECT_EQ(contains(text, "  ^ ZERO births"), c.births == 0) << text;
        EXPECT_FALSE(contains(text, "WHITEWATER IS OFF")) << text;
    }
    // Whitewater off: the pool is the 64K floor, below the setting.
    const std::string text = whitewaterLog(false, 800000, 65536, 0, 0);
    // A setting of 800,000 with a 65,536 pool and whitewater off gives both the floor note and the
    // silent clamp note.
    EXPECT_TRUE(contains(text, "  ^ WHITEWATER IS OFF, so this pool is now the 64K floor")) << text;
    EXPECT_TRUE(
        contains(text, "  ^ the pool was SILENTLY CLAMPED to 65536 - the setting 800000 was never allocated"))
        << text;
    EXPECT_FALSE(contains(text, "ZERO births")) << text;  // only while whitewater is on
}

// 50,000,000 x 52 B is 2,600,000,000 bytes, past the signed 32-bit maximum of 2,147,483,647;
// divided by 2^30 it is 2.42, printed 2.4 GB. The WORK line shows 65,536 stepped of 50,000,000,
// which is 0.13%, printed 0.1%.
TEST(DiagnosticLog, PoolMemoryInSixtyFourBits) {
    // 50M slots x 52 B does not fit 32 bits.
    const std::string text = whitewaterLog(true, 50000000, 50000000, 10, 10);
    EXPECT_TRUE(contains(text, "  ww POOL MEMORY: 2.4 GB of VRAM at 52 B/particle\r\n")) << text;
    EXPECT_TRUE(contains(text, "  ww WORK: 65536 slots stepped of 50000000 reserved (0.1%)")) << text;
}

TEST(DiagnosticCensus, CountsBadAndOutsideParticles) {
    // Static so the captureless lambda below can reach them; the census calls read with a starting
    // index and a capacity, and the lambda copies what exists from there.
    static std::vector<float4> pos, vel;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    pos = {{0, 0, 1, 0}, {nan, 0, 1, 0}, {0, 0, 1, 0}, {80, 0, 1, 0}, {0, 0, -1.5f, 0}};
    // Speeds are 5, 1,000 (not looked at, since its position is NaN), infinite (counted as a NaN
    // velocity), 12 and 0, so the maximum is 12.
    vel = {{3, 4, 0, 0}, {1000, 0, 0, 0}, {inf, 0, 0, 0}, {0, 0, 12, 0}, {0, 0, 0, 0}};
    auto read = [](int first, float4* p, float4* v, int capacity) {
        int n = 0;
        // Stops at the capacity or at the end of the vectors, so asking past the five particles
        // returns a short count.
        for (; n < capacity && first + n < int(pos.size()); ++n)
            p[n] = pos[size_t(first + n)], v[n] = vel[size_t(first + n)];
        return n;
    };
    // Domain 100 x 60 x 50: x within -51..51, z within -1..51.
    const ParticleCensus c = takeParticleCensus(5, 100.f, 60.f, 50.f, read);
    ASSERT_TRUE(c.taken);
    EXPECT_EQ(c.alive, 5);
    EXPECT_EQ(c.nanPos, 1);   // counted there only: its speed and place are not looked at
    EXPECT_EQ(c.nanVel, 1);   // the infinite velocity
    EXPECT_EQ(c.outside, 2);  // x 80 and z -1.5
    EXPECT_FLOAT_EQ(c.maxSpeed, 12.f);

    // A taken census in the snapshot is what puts the census line and its verdict into the log.
    DiagnosticSnapshot d;
    d.census = c;
    const std::string text = logText(quietSettings(), d);
    EXPECT_TRUE(
        contains(text,
                 "Particle census: alive 5 | NaN pos 1 | NaN vel 1 | outside domain 2 | max speed 12.0\r\n"
                 "  VERDICT: NaN>0 -> solver blew up"))
        << text;

    // A read that comes back short leaves the census out.
    EXPECT_FALSE(takeParticleCensus(6, 100.f, 60.f, 50.f, read).taken);
    // A count of 0 yields no census either.
    EXPECT_FALSE(takeParticleCensus(0, 100.f, 60.f, 50.f, read).taken);
    // A default snapshot carries no taken census, so the log leaves the census line out.
    EXPECT_FALSE(contains(logText(quietSettings(), DiagnosticSnapshot{}), "Particle census")) << text;
}

TEST(DiagnosticCensus, ReadsInChunks) {
    // Static so the lambda can count without a capture; reset here because statics keep their
    // values across test runs.
    static int calls = 0, largest = 0;
    calls = largest = 0;
    // Returns the full capacity each time, with x cycling through 0..6 inside the 10-unit domain
    // and one particle moving at 30.
    auto read = [](int first, float4* p, float4* v, int capacity) {
        ++calls;
        largest = std::max(largest, capacity);
        for (int i = 0; i < capacity; ++i) {
            const float x = float((first + i) % 7);
            p[i] = {x, 0, 1, 0};
            v[i] = {0, 0, float(first + i == 100000 ? 30 : 1), 0};
        }
        return capacity;
    };
    // Two full chunks plus 5 must take exactly three reads, none asking for more than
    // kCensusChunk.
    const int count = 2 * kCensusChunk + 5;
    const ParticleCensus c = takeParticleCensus(count, 10.f, 10.f, 10.f, read);
    ASSERT_TRUE(c.taken);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(largest, kCensusChunk);
    EXPECT_EQ(c.alive, count);
    EXPECT_EQ(c.outside, 0);
    EXPECT_FLOAT_EQ(c.maxSpeed, 30.f);
}

class DiagnosticLogFile : public DiagFixture {};

// Before the solver is set up, the file starts with the UTF-8 byte order mark, then the header and
// a zero particle count. The fill, ocean, census and autopsy sections are absent, while DOCTOR,
// ACTIVE SYSTEMS and the domain lines are written.
TEST_F(DiagnosticLogFile, BeforeSetupHasNoFillCensusOrAutopsy) {
    ASSERT_FALSE(isSolverReady());
    const std::filesystem::path p = dir_ / "diag.txt";
    ASSERT_TRUE(writeDiagnosticLog(utf8ToWide(p.string()).c_str()));
    const std::string bytes = readFile(p);
    ASSERT_GE(bytes.size(), 3u);
    // EF BB BF is the UTF-8 byte order mark.
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::string text = bytes.substr(3);
    expectCleanText(text);
    EXPECT_EQ(text.rfind("PellimarFX Vozova v3.90 - diagnostic log\r\n============================\r\n\r\n"
                         "Particles (fluid): 0\r\n",
                         0),
              0u)
        << text;
    for (const char* absent : {"Fill: asked", "Infinite ocean:", "Particle census", "FOUNTAIN AUTOPSY"})
        EXPECT_FALSE(contains(text, absent)) << absent;
    for (const char* present : {"--- DOCTOR (what is wrong, in words) ---", "--- ACTIVE SYSTEMS",
                                "Dynamic domain: ", "Domain exit: -X0 +X0 -Y0 +Y0 -Z0 +Z0"})
        EXPECT_TRUE(contains(text, present)) << present;
    // The build stamp closes the file: "(build: Mmm dd yyyy hh:mm:ss)".
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\n\r\n\\(build: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)\r\n$")))
        << text.substr(text.size() - 60);
}

// A null or empty path means the default: the temporary folder while no scene is open, and the
// open scene's folder once one is.
TEST_F(DiagnosticLogFile, DefaultPathIsTheSceneFolderElseTheTemporaryFolder) {
    // No scene file: the temporary folder.
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L""}) {
        ASSERT_TRUE(writeDiagnosticLog(path));
        EXPECT_TRUE(std::filesystem::exists(tmp_ / "PellimarFluid_diag.txt"));
        // Removed after each write so the later absence check proves where the default write went.
        std::filesystem::remove(tmp_ / "PellimarFluid_diag.txt");
    }
    wchar_t where[260];
    getDefaultDiagnosticLogPath(where);
    EXPECT_EQ(std::wstring(where), utf8ToWide((tmp_ / "PellimarFluid_diag.txt").string()));
    const std::filesystem::path scenes = openSceneIn(dir_ / "scenes");
    getDefaultDiagnosticLogPath(where);
    EXPECT_EQ(std::wstring(where), utf8ToWide((scenes / "PellimarFluid_diag.txt").string()));
    ASSERT_TRUE(writeDiagnosticLog(L""));
    EXPECT_TRUE(std::filesystem::exists(scenes / "PellimarFluid_diag.txt"));
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "PellimarFluid_diag.txt"));
}

// The second write replaces the first file: only the later resolution appears, and the header
// occurs once.
TEST_F(DiagnosticLogFile, SecondWriteOverwrites) {
    const std::filesystem::path p = dir_ / "diag.txt";
    const std::wstring wide = utf8ToWide(p.string());
    settingsBlock().resolution = 77;
    ASSERT_TRUE(writeDiagnosticLog(wide.c_str()));
    settingsBlock().resolution = 91;
    ASSERT_TRUE(writeDiagnosticLog(wide.c_str()));
    const std::string text = readFile(p);
    EXPECT_TRUE(contains(text, "Domain: 91 res")) << text;
    EXPECT_FALSE(contains(text, "Domain: 77 res"));
    EXPECT_EQ(text.find("PellimarFX Vozova"), text.rfind("PellimarFX Vozova"));  // one log, not two
}

// A path that is too long is refused before any file is made, and a missing folder fails. A scene
// folder too deep for the default name sends the default log to the temporary folder.
TEST_F(DiagnosticLogFile, RefusesAPathThatDoesNotFitAndKeepsAnEarlierFile) {
    // A caller's path of 260 characters or more: nothing is written.
    std::filesystem::path deep = dir_;
    while (deep.string().size() < 300) deep /= "folder_with_a_long_name";
    std::filesystem::create_directories(deep);
    const std::filesystem::path tooLong = deep / "diag.txt";
    EXPECT_FALSE(writeDiagnosticLog(utf8ToWide(tooLong.string()).c_str()));
    EXPECT_FALSE(std::filesystem::exists(tooLong));

    // A folder that does not exist: false.
    EXPECT_FALSE(writeDiagnosticLog(utf8ToWide((dir_ / "missing" / "diag.txt").string()).c_str()));

    // A deep scene folder: the default log goes to the temporary folder instead.
    openSceneIn(deep);
    ASSERT_TRUE(writeDiagnosticLog(nullptr));
    EXPECT_TRUE(std::filesystem::exists(tmp_ / "PellimarFluid_diag.txt"));
    EXPECT_FALSE(std::filesystem::exists(deep / "PellimarFluid_diag.txt"));
}
