// The frame step's pass table: one ordered list of rows that every folder adds to.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fluid/engine/step_pass_table.h"

TEST(StepPassTable, HoldsEveryFoldersRowsOnceInOrder) {
    const std::vector<StepPassRow>& rows = stepPassTable();
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name != nullptr) {
            EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
        }
        EXPECT_NE(rows[i].run, nullptr) << i;
        if (i == 0) continue;
        const StepPassRow& a = rows[i - 1];
        const StepPassRow& b = rows[i];
        EXPECT_TRUE(a.phase < b.phase || (a.phase == b.phase && a.place < b.place)) << i;
    }
    // Rows of the engine, the whitewater folder and the substances folder are all present: the
    // subsystems register theirs when the library loads.
    for (const char* n : {"particleToGrid", "pressure", "ventProbe", "whitewater", "foamBinding",
                          "fireBirths", "sandSplat", "clusters", "grainCrushing"})
        EXPECT_NE(findStepPass(n), nullptr) << n;
    EXPECT_EQ(findStepPass("noSuchPass"), nullptr);
    const StepPassRow* splat = findStepPass("sandSplat");
    ASSERT_NE(splat, nullptr);
    EXPECT_EQ(splat->phase, StepPhase::BeforeSubsteps);
    EXPECT_EQ(findStepPass("whitewater")->phase, StepPhase::AfterSubsteps);
}

TEST(StepPassTable, TheRecordGateIsTheStepsGate) {
    StepParams p{};
    EXPECT_FALSE(stepPassWanted("foamBinding", p));
    p.foamCohesion = 0.5f;
    EXPECT_FALSE(stepPassWanted("foamBinding", p)) << "foam binds only on the WW2 classes";
    p.ww2Preview = 1;
    EXPECT_TRUE(stepPassWanted("foamBinding", p));
    EXPECT_TRUE(stepPassWanted("pressure", p)) << "a pass without a record gate always runs";
    EXPECT_FALSE(stepPassWanted("noSuchPass", p));
}
