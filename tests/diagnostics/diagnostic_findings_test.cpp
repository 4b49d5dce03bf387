// The DOCTOR rules, the ACTIVE SYSTEMS list and the frame split, over settings and fake engine
// counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/diag_test_helper.h"
#include "fluid/diagnostics/diagnostic_findings.h"

using namespace diag_test;

namespace {

// The closing line of the DOCTOR section; the tests read its presence as "no rule fired" and its
// absence as "at least one finding".
const std::string kSane = "settings look sane - if the look is still off, send this log with a screenshot.";

// Writes only the DOCTOR section into a fresh DiagText, so each check sees that section alone and
// no text from another case.
std::string doctor(const FluidSettings& s, const DoctorInputs& in) {
    DiagText t;
    writeDoctorSection(t, s, in);
    return t.bytes();
}

// The 64 x 64 x 64 grid filled to half its height.
FluidSettings halfFullGrid() {
    // 64 x 64 x 64 is 262,144 cells; a fill height of 0.5 fills the lower 32 layers, 131,072
    // cells, which is the figure every particles-per-cell expectation below divides by.
    FluidSettings s = quietSettings();
    s.gridNx = s.gridNy = s.gridNz = 64;
    s.fillHeight = 0.5f;
    s.resolution = 64;
    // One million is the Max particles figure the GRID finding quotes back as "1.0M".
    s.maxParticles = 1000000;
    return s;
}

}  // namespace

TEST(DiagnosticDoctor, QuietSettingsCloseWithTheSaneLine) {
    const std::string text = doctor(quietSettings(), DoctorInputs{});
    EXPECT_EQ(text, "\r\n--- DOCTOR (what is wrong, in words) ---\r\n" + kSane + "\r\n");
}

// Worked numbers: 200,000 particles over 131,072 filled cells is 1.526, printed 1.53; against a
// rest density of 8 that is 19%, and 131,072 x 8 = 1,048,576 is the "about 1.0M" needed. With the
// band on, a width of 10 is quoted as 6 and a width of 1 as 2, and that paragraph still leaves the
// sane line in place. Exactly 4 per cell (524,288) and zero particles both stay silent.
TEST(DiagnosticDoctor, ParticlesPerFilledCell) {
    struct Case {
        const char* name;
        bool band;
        int bandWidth;
        int particles;
        std::vector<std::string> present, absent;
        bool sane;
    };
    const Case cases[] = {
        {"band off",
         false,
         3,
         200000,
         {"[GRID] Only 1.53 particles per filled cell (rest is 8) - the grid is 19% filled. At resolution 64 "
          "this fill "
          "needs about 1.0M particles and Max particles is 1.0M.",
          "Otherwise: raise Max particles to ~1.0M, or lower Resolution."},
         {"NARROW BAND is ON"},
         false},
        {"band on, width clamped to 6",
         true,
         10,
         200000,
         {"[GRID] Only 1.53 particles per filled cell - and NARROW BAND is ON",
          "Band width 6 means about 6 of the 32 filled cell layers hold particles at all",
          "pay for them (1.0M at this resolution)"},
         {"rest is 8"},
         true},
        {"band on, width clamped to 2", true, 1, 200000, {"Band width 2 means about 2 of the 32"}, {}, true},
        {"four per cell is enough", false, 3, 4 * 131072, {}, {"[GRID]"}, true},
        {"no particles", false, 3, 0, {}, {"[GRID]"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluidSettings s = halfFullGrid();
        s.narrowBand = c.band ? 1 : 0;
        s.bandWidth = c.bandWidth;
        DoctorInputs in;
        in.particleCount = c.particles;
        in.lastFillCount = c.particles;  // the band's conservation rule stays quiet
        const std::string text = doctor(s, in);
        // Each expected fragment must appear and each forbidden one must not; the failure message
        // prints the fragment and the whole section.
        for (const std::string& p : c.present) EXPECT_TRUE(contains(text, p)) << p << "\n" << text;
        for (const std::string& a : c.absent) EXPECT_FALSE(contains(text, a)) << a << "\n" << text;
        EXPECT_EQ(contains(text, kSane), c.sane) << text;
    }
}

// The tolerance is the larger of 1,000 and 5% of the fill. A fill of 1,000,000 allows 50,000:
// holding 940,000 loses 60,000 (6%) and fires, holding 960,000 loses 40,000 and reads as
// conserved, and holding 1,060,000 is 60,000 more than was made and is reported as invented. With
// a fill of 5,000 the floor of 1,000 applies: a loss of exactly 1,000 still passes, and 1,001
// fires.
TEST(DiagnosticDoctor, NarrowBandConservation) {
    struct Case {
        int64_t fill;
        int alive;
        uint64_t ballast;
        std::string expected;
        bool finding;
    };
    const Case cases[] = {
        {1000000, 900000, 40000,
         "The fill made 1000000. The domain now holds 900000 as particles + 40000 as grid ballast = 940000. "
         "60000 of "
         "it (6%) is gone",
         true},
        {1000000, 900000, 60000,
         "[NARROW BAND] mass conserved, measured: fill 1000000 = 900000 alive + 60000 standing in the grid "
         "as ballast.",
         false},
        {1000000, 1000000, 60000,
         "[NARROW BAND] water is being INVENTED: fill 1000000, now holding 1060000 (1000000 alive + 60000 "
         "ballast).",
         true},
        // A small fill: the tolerance is the floor of 1,000, not 5% (250).
        {5000, 4000, 0, "[NARROW BAND] mass conserved, measured: fill 5000 = 4000 alive + 0 standing", false},
        {5000, 3999, 0,
         "The fill made 5000. The domain now holds 3999 as particles + 0 as grid ballast = 3999. 1001", true},
    };
    for (const Case& c : cases) {
        // The expected fragment labels the trace, so a failing case names itself.
        SCOPED_TRACE(c.expected);
        FluidSettings s = quietSettings();
        s.narrowBand = 1;
        DoctorInputs in;
        in.lastFillCount = c.fill;
        in.particleCount = c.alive;
        in.ballast = c.ballast;
        const std::string text = doctor(s, in);
        EXPECT_TRUE(contains(text, c.expected)) << text;
        EXPECT_EQ(contains(text, kSane), !c.finding) << text;
    }
}

// Two tests share the rule. Fullness: 92% of 65,536 is 60,293.12, so 60,294 alive fires and 60,293
// does not. Demand: 3,000 births x 2 s x 30 = 180,000 slots, above 1.15 x 65,536 = 75,366, so it
// fires even with 10 alive, quoting 0.2M against 0.1M. A pool size of 0 falls back to wwMax, and
// zero births keep the rule quiet even with the pool full.
TEST(DiagnosticDoctor, WhitewaterPoolPressure) {
    struct Case {
        int births, alive, pool, wwMax;
        std::string expected;  // empty: the rule stays quiet
    };
    const Case cases[] = {
        // 1,000 births x 2 s x 30 = 60,000 slots, below 1.15 x 65,536: only the fullness test applies.
        {1000, 60294, 65536, 800000, "[FOAM] MEASURED: the pool is 92% full (60294 of 65536)."},
        {1000, 60293, 65536, 800000, ""},
        {3000, 10, 65536, 800000,
         "[FOAM] MEASURED: 3000 births last frame x 2.0s life needs about 0.2M slots, but the pool holds "
         "0.1M."},
        // No pool allocated: the setting stands in for it.
        {1000, 60294, 0, 65536, "the pool is 92% full (60294 of 65536)"},
        {0, 65536, 65536, 800000, ""},  // no births: the rule does not apply
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alive);
        FluidSettings s = quietSettings();
        // Foam spawn 10 over splash spawn 1 keeps the foam-versus-splash rule quiet, so only the
        // pool rule can remove the sane line.
        s.wwEnable = 1;
        s.foamSpawn = 10;
        s.splashSpawn = 1;
        s.foamBind = 0.6f;
        s.wwThresh = 40.f;
        s.wwMax = c.wwMax;
        s.foamOn = 1;
        s.foamLife = 2.0f;
        s.splashOn = s.bubbleOn = s.mistOn = 0;
        s.sprayLife = s.bubbleLife = s.mistLife = 9.0f;  // off: not counted
        DoctorInputs in;
        in.wwBirths = c.births;
        in.wwAlive = c.alive;
        in.wwPoolSize = c.pool;
        const std::string text = doctor(s, in);
        // An empty expectation means the section holds no MEASURED line and still closes with the
        // sane line; otherwise the fragment must appear and the sane line must be gone.
        if (c.expected.empty()) {
            EXPECT_FALSE(contains(text, "MEASURED")) << text;
            EXPECT_TRUE(contains(text, kSane)) << text;
        } else {
            EXPECT_TRUE(contains(text, c.expected)) << text;
            EXPECT_FALSE(contains(text, kSane)) << text;
        }
    }
}

// Each case starts from quiet settings and changes only the fields its lambda sets, so the
// fragment shown is the one rule those fields trigger. Equal foam and splash spawn fire while 6
// over 5 stays quiet, and granular yield 25 fires while 20 does not. The sweep report without
// overflow is an information line that keeps the sane line; with 130 positions needed against a
// cap of 96 it becomes a finding.
TEST(DiagnosticDoctor, SingleRules) {
    struct Case {
        const char* name;
        std::function<void(FluidSettings&, DoctorInputs&)> set;
        std::string expected;
        bool sane;  // the closing line is written
    };
    const Case cases[] = {
        {"foam spawn equal to splash spawn",
         [](FluidSettings& s, DoctorInputs&) {
             s.wwEnable = 1, s.foamSpawn = 5, s.splashSpawn = 5, s.foamBind = 0.6f, s.wwThresh = 40.f;
         },
         "[FOAM] Foam spawn 5 vs Splash spawn 5: most whitewater is born as SPRAY", false},
        {"foam spawn above splash spawn",
         [](FluidSettings& s, DoctorInputs&) {
             s.wwEnable = 1, s.foamSpawn = 6, s.splashSpawn = 5, s.foamBind = 0.6f, s.wwThresh = 40.f;
         },
         kSane, true},
        {"spray air turbulence off with whitewater off",
         [](FluidSettings& s, DoctorInputs&) { s.sprayAirTurb = 0.f; },
         "[AIR] Spray air turbulence off: droplets fall like rods. CURE: 0.6-1.5.", false},
        {"granular yield 25 alone",
         [](FluidSettings& s, DoctorInputs&) { s.granular = 1, s.grainYield = 25.f; },
         "[MATERIAL] GRANULAR with yield 25.0 locks like packed sand", false},
        {"granular yield 20 is no paragraph",
         [](FluidSettings& s, DoctorInputs&) { s.granular = 1, s.grainYield = 20.f; }, kSane, true},
        {"two substeps", [](FluidSettings& s, DoctorInputs&) { s.maxSubsteps = 2, s.cfl = 1.5f; },
         "[SOLVER] Max substeps 2 (CFL 1.50)", false},
        {"stale collider",
         [](FluidSettings& s, DoctorInputs& in) {
             s.collisionOn = 1, s.colSubstepMotion = 0, in.colliders = 2;
         },
         "[COLLISION] 2 collider(s) and MOVE COLLIDERS BETWEEN SUBSTEPS is OFF.", false},
        {"sweep without gaps",
         [](FluidSettings& s, DoctorInputs& in) {
             s.collisionOn = 1, s.colSubstepMotion = 1, in.colliders = 1, s.sweepPositions = 7,
             s.sweepOverflow = 0;
         },
         "Collider sweep: 7 intermediate positions plotted this frame (half-cell spacing, no gaps).", true},
        {"sweep overflow",
         [](FluidSettings& s, DoctorInputs& in) {
             s.collisionOn = 1, s.colSubstepMotion = 1, in.colliders = 1, s.sweepPositions = 96,
             s.sweepOverflow = 130;
         },
         "need 130 swept positions and the cap allowed 96", false},
        {"band with an open wall", [](FluidSettings& s, DoctorInputs&) { s.narrowBand = 1, s.openPosX = 1; },
         "[NARROW BAND + DOMAIN EXIT]", false},
        {"clusters without stiffness",
         [](FluidSettings& s, DoctorInputs&) { s.clusterCells = 12, s.clusterStiffness = 0.f; },
         "[CLUSTERS] Cluster cells is 12 but Cluster stiffness is 0", false},
        {"cache not found",
         [](FluidSettings& s, DoctorInputs&) {
             s.playFromCache = 1;
             // Fills the settings' fixed UTF-16 cache status buffer, capped at 200 units, with a
             // not-found message alongside the play flag.
             copyToUtf16Buffer(L"cache: frame 12 NOT FOUND", s.cacheText, 200);
         },
         "[CACHE] PLAY FROM CACHE is on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluidSettings s = quietSettings();
        DoctorInputs in;
        // The lambda may change the settings, the engine counts or both before the section is
        // written.
        c.set(s, in);
        const std::string text = doctor(s, in);
        EXPECT_TRUE(contains(text, c.expected)) << text;
        EXPECT_EQ(contains(text, kSane), c.sane) << text;
    }
}

// writeActiveSystems returns the number of ON rows. The friction hardening row is an indented
// sub-row that still carries the "  ON   " prefix and counts as one. Clusters with nonzero
// stiffness add their row next to Whitewater, and the bodies row appears only once a floater
// exists. With no rows the list says it is the bare solver, and the closing count line appears in
// every case, 0 included.
TEST(DiagnosticActiveSystems, ListsWhatIsOnAndCountsIt) {
    struct Case {
        const char* name;
        std::function<void(FluidSettings&, DoctorInputs&)> set;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"nothing on", [](FluidSettings&, DoctorInputs&) {}, {}},
        {"hardening without foam cohesion",
         [](FluidSettings& s, DoctorInputs&) { s.hardeningH1 = 0.5f; },
         {"  ON     ...with friction hardening  one more exp() per particle per substep"}},
        {"clusters need stiffness",
         [](FluidSettings& s, DoctorInputs&) {
             s.clusterCells = 4, s.clusterStiffness = 100.f, s.wwEnable = 1;
         },
         {"  ON   Whitewater                4 passes over the WORKING SET (not the pool)",
          "  ON   Clusters                  3 passes/particle/substep"}},
        {"bodies need a floater",
         [](FluidSettings& s, DoctorInputs& in) { s.rigidVsCollider = 1, in.floaters = 1; },
         {"  ON   Bodies vs colliders       1 CPU voxelisation per body per frame"}},
        {"bodies without a floater", [](FluidSettings& s, DoctorInputs&) { s.rigidVsCollider = 1; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluidSettings s = quietSettings();
        DoctorInputs in;
        c.set(s, in);
        DiagText t;
        EXPECT_EQ(writeActiveSystems(t, s, in), int(c.rows.size()));
        const std::vector<std::string> lines = linesOf(t.bytes());
        // The prefix match catches every ON row, sub-rows included, so no row may appear beyond
        // those listed.
        EXPECT_EQ(countContaining(lines, "  ON   "), int(c.rows.size())) << t.bytes();
        // Each listed row must appear exactly once, which also catches a system written twice.
        for (const std::string& r : c.rows) EXPECT_EQ(countContaining(lines, r), 1) << r << "\n" << t.bytes();
        EXPECT_EQ(countContaining(lines, "  (none - this is the bare solver)"), c.rows.empty() ? 1 : 0);
        EXPECT_EQ(countContaining(
                      lines, "  " + std::to_string(c.rows.size()) +
                                 " optional system(s) active. Everything not listed launches no kernels"),
                  1)
            << t.bytes();
    }
}

// Worked first case: 10 ms in all, 4 in the loop, 5 in whitewater, and a foam time of -1 shown as
// 0.00, leaving 1 ms of rest at 10%. In the second, rest holds 5 ms (50%), yet the note names foam
// cohesion at 40%, so rest does not compete for that note. A frame time of zero or below prints
// the parts at 0.0% with no notes, and a negative loop time drops the whole section.
TEST(DiagnosticFrameCost, SplitsTheFrame) {
    struct Case {
        float step, loop, ww, foam;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {10.f,
         4.f,
         5.f,
         -1.f,
         {"--- WHERE THE FRAME WENT (10.00 ms total) ---", "  substep loop      4.00 ms   40.0%",
          "  whitewater        5.00 ms   50.0%", "  foam cohesion     0.00 ms    0.0%",
          "  rest              1.00 ms   10.0%", "  ^ WHITEWATER is most of the frame."},
         {"FOAM COHESION is most", "SIMULATION is not the bottleneck"}},
        {10.f,
         1.f,
         0.f,
         4.f,
         {"  ^ FOAM COHESION is most of the frame.", "  ^ the SIMULATION is not the bottleneck"},
         {"WHITEWATER is most"}},
        // No measurable frame time: no percentages, no notes.
        {0.f, 0.f, 5.f, 0.f, {"(0.00 ms total)", "  whitewater        5.00 ms    0.0%"}, {"  ^ "}},
        {-1.f, 0.f, 5.f, 0.f, {"  whitewater        5.00 ms    0.0%"}, {"  ^ "}},
        {10.f, -1.f, 5.f, 0.f, {}, {"WHERE THE FRAME WENT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        FluidSettings s = quietSettings();
        s.stepMs = c.step;
        s.substepLoopMs = c.loop;
        s.wwMs = c.ww;
        s.foamCohesionMs = c.foam;
        s.substepsUsed = 3;
        DiagText t;
        // Only the frame-cost section is written, from the timing fields on the settings.
        writeFrameCost(t, s);
        for (const std::string& p : c.present) EXPECT_TRUE(contains(t.bytes(), p)) << p << "\n" << t.bytes();
        for (const std::string& a : c.absent) EXPECT_FALSE(contains(t.bytes(), a)) << a << "\n" << t.bytes();
    }
}

// Unlike the test above, the engine counts stay empty, so each row here depends on settings alone;
// the returned count must match the rows, and each row must appear once.
TEST(DiagnosticActiveSystems, ListThePassesTheStepWouldRun) {
    struct Case {
        const char* name;
        std::function<void(FluidSettings&)> set;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // The step binds foam only on the WW2 classes, so cohesion alone runs nothing.
        {"foam cohesion without WW2", [](FluidSettings& s) { s.foamCohesion = 0.5f; }, {}},
        {"foam cohesion with WW2",
         [](FluidSettings& s) { s.foamCohesion = 0.5f, s.ww2Preview = 1; },
         {"  ON   WW2 classification", "  ON   Surface foam cohesion"}},
        // Fire burns only with temperature on; then its embers run the whitewater pass too.
        {"fire without temperature", [](FluidSettings& s) { s.fireOn = 1; }, {}},
        {"fire with temperature",
         [](FluidSettings& s) { s.fireOn = 1, s.thermalOn = 1; },
         {"  ON   Whitewater", "  ON   Temperature", "  ON   Fire / embers"}},
        {"sand bed and wet map",
         [](FluidSettings& s) { s.sandBed = 1, s.wetMapOn = 1; },
         {"  ON   Sand bed", "  ON   Wet map"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluidSettings s = quietSettings();
        c.set(s);
        DiagText t;
        EXPECT_EQ(writeActiveSystems(t, s, DoctorInputs{}), int(c.rows.size())) << t.bytes();
        const std::vector<std::string> lines = linesOf(t.bytes());
        for (const std::string& r : c.rows) EXPECT_EQ(countContaining(lines, r), 1) << r << "\n" << t.bytes();
    }
}
