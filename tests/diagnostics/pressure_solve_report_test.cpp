// How a frame's pressure solve is reported where a user looks: the step's figures (the worst
// substep's iterations and true relative residual, the substeps that missed), one warning event
// per frame that missed, the diagnostic log's solver line and DOCTOR finding, and what the host
// program reads for its frame line (pfxPressureSolveMisses).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diagnostics/diag_test_helper.h"
#include "engine/step_test_helper.h"
#include "fluid/diagnostics/diagnostic_log.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/object/plugin_main.h"
#include "local_app_data.h"

namespace {

using namespace step_test;

// The "solver" warnings in the event ring.
int solverWarnings(std::string* last) {
    const EventRing& r = eventRing();
    int n = 0;
    for (int i = 1; i <= r.count; ++i) {
        const EventEntry& e = r.entries[(r.head - i + kEventRingSize) % kEventRingSize];
        if (std::strcmp(e.category, "solver") != 0 || e.level != EventLevel::Warn) continue;
        if (n++ == 0 && last != nullptr) *last = e.message;
    }
    return n;
}

class SolveReporting : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        appData_.enter("pfx_solve_report_");
        closeEventLog();
        startEventLog();
    }
    void TearDown() override {
        // Closed with its ring emptied (a new session starts empty), so that no later test reads
        // this one's events.
        closeEventLog();
        startEventLog();
        closeEventLog();
        appData_.leave();
        StepTest::TearDown();
    }

private:
    test_support::PrivateLocalAppData appData_;
};

TEST_F(SolveReporting, EachOutcomeShowsInTheStatsTheEventLogAndTheDiagnosticLog) {
    struct Case {
        const char* name;
        int budget;
        bool freeFall;  // a blob in mid-air over an open floor, else a collapsing column
        bool missed;
    } cases[] = {
        {"converged", 60, false, false},
        {"budget spent", 1, false, true},
        {"free fall through an open floor", 60, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepParams p = factoryParams();
        p.pressureIters = c.budget;
        if (c.freeFall) {
            setUpSolver(12, 12, 24, 0.1f, 20000);
            fillCells(4, 7, 4, 7, 14, 17);
            p.openSides = OpenSide::NegZ;
        } else {
            setUpSolver(48, 8, 16, 0.05f, 20000);
            fillCells(0, 5, 0, 7, 0, 11);
        }
        std::string before;
        const int warningsBefore = solverWarnings(&before);
        for (int f = 0; f < 2; ++f) ASSERT_TRUE(stepFrame(p));
        const PressureSolveStats s = getPressureSolveStats();
        ASSERT_GE(s.residual, 0.0f);
        EXPECT_EQ(s.residual, getPressureResidual());
        EXPECT_EQ(s.tolerance, kPressureTolerance);
        EXPECT_LE(s.iterations, c.budget);
        std::string event;
        const int warnings = solverWarnings(&event) - warningsBefore;

        DiagnosticSnapshot d;
        d.doctor.pressure = s;
        FluidSettings settings = diag_test::quietSettings();
        settings.pressureIters = c.budget;
        DiagText t;
        formatDiagnosticLog(t, settings, d);
        const std::string log = t.bytes();
        const char* line = "Pressure solve: worst substep ";
        EXPECT_NE(log.find(line), std::string::npos);
        int misses = -1, substeps = -1, stalled = -1;
        float residual = 0, tolerance = 0;
        EXPECT_EQ(pfxPressureSolveMisses(&misses, &substeps, &residual, &tolerance, &stalled), s.missFrames);
        EXPECT_EQ(misses, s.misses);
        EXPECT_EQ(substeps, s.substeps);
        EXPECT_EQ(residual, s.residual);
        EXPECT_EQ(tolerance, s.tolerance);
        EXPECT_EQ(stalled, s.stalled ? 1 : 0);
        if (c.missed) {
            EXPECT_GT(s.residual, kPressureTolerance);
            EXPECT_GE(s.misses, 1);
            EXPECT_FALSE(s.stalled);
            EXPECT_EQ(s.missFrames, 2);
            EXPECT_EQ(warnings, 2) << "one warning per frame";
            EXPECT_NE(event.find("pressure solve missed its tolerance"), std::string::npos) << event;
            EXPECT_NE(event.find("budget spent"), std::string::npos) << event;
            EXPECT_NE(log.find("(budget spent) | frames missed since reset: 2"), std::string::npos) << log;
            EXPECT_NE(log.find("[SOLVER] The pressure solve ended above its tolerance in 2 frame(s)"),
                      std::string::npos);
            EXPECT_NE(log.find("CURE: raise Pressure iterations."), std::string::npos);
        } else {
            // The residual is the true one relative to the solve's own scale: in free fall the
            // right side is float noise and the floor sets the scale, so it never reads above 1.
            EXPECT_LE(s.residual, kPressureTolerance);
            EXPECT_EQ(s.misses, 0);
            EXPECT_EQ(s.missFrames, 0);
            EXPECT_EQ(warnings, 0) << event;
            EXPECT_EQ(log.find("MISSED"), std::string::npos);
            EXPECT_EQ(log.find("[SOLVER] The pressure solve"), std::string::npos);
        }
        shutdownSolver();
    }
}

}  // namespace
