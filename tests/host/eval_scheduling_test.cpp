// Frame evaluation through the host: the first fill, timeline scheduling, strict stepping,
// rewinds, held frames, and the closed box keeping its particles.
#include "eval_test_helper.h"

namespace {

using eval_test::EvalSession;
using eval_test::kSmallScene;

using EvalScheduling = EvalSession;

TEST_F(EvalScheduling, FactoryFirstEvaluationFillsLogsAndStepsOnce) {
    build(R"({ "frames": [0, 2], "fluid": { "name": "Water" } })");
    frame(0);
    // 96 x 96 cells, 26 layers up to 35% of 150 units, 8 particles each.
    EXPECT_EQ(getInt("particleCount"), 96 * 96 * 26 * 8);
    EXPECT_EQ(getInt("particleCount"), 1916928);
    EXPECT_EQ(getInt("gridNx"), 96);
    EXPECT_EQ(getInt("gridNy"), 96);
    EXPECT_EQ(getInt("gridNz"), 72);
    EXPECT_EQ(getInt("resetCount"), 1);
    EXPECT_EQ(getInt("resetRequest"), 0);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastSteppedFrame(), 0);
    EXPECT_NE(eventHistory().find("fill/reset #1  (particles 0, frame 0)"), std::string::npos)
        << eventHistory();
    EXPECT_GE(getInt("substepsUsed"), 2);
}

// The next frames keep every particle in the closed box (on a small domain: the factory grid is
// too slow for the sanitizer build over many frames).
TEST_F(EvalScheduling, ClosedBoxKeepsEveryParticle) {
    build(kSmallScene);
    frame(0);
    ASSERT_EQ(getInt("particleCount"), 16 * 16 * 3 * 8);
    for (int f = 1; f <= 12; ++f) {
        frame(f);
        EXPECT_EQ(steps(), 1) << f;
        EXPECT_EQ(getInt("particleCount"), 6144) << f;
    }
    EXPECT_EQ(getInt("resetCount"), 1);
}

TEST_F(EvalScheduling, TimelineTable) {
    build(kSmallScene);
    struct Step {
        int frame;
        int steps;             // steps the evaluation takes
        int lastSteppedFrame;  // afterwards
    };
    // The first evaluation after a reset at frame 10 steps once (from 9 to 10), not ten times; a
    // jump to 30 steps four times and lands on 30 (frames 11 to 25 are never simulated);
    // evaluating 30 again takes no step; scrubbing back inside simulated frames is covered by the
    // rewind test; forward by one steps once, by three steps three times.
    const Step table[] = {{10, 1, 10}, {30, 4, 30}, {31, 1, 31}, {34, 3, 34}, {40, 4, 40}};
    float expectedTime = 0.f;
    for (const Step& s : table) {
        frame(s.frame);
        EXPECT_EQ(steps(), s.steps) << "frame " << s.frame;
        EXPECT_EQ(lastSteppedFrame(), s.lastSteppedFrame) << "frame " << s.frame;
        expectedTime += float(s.steps) / 30.f;
        EXPECT_NEAR(simTime(), expectedTime, 1e-4f) << "frame " << s.frame;
    }
    reevaluate();
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(lastSteppedFrame(), 40);
    EXPECT_EQ(getInt("resetCount"), 1);
}

TEST_F(EvalScheduling, StrictStepOnlyAdvancesByOne) {
    build(kSmallScene);
    set("strictStep", "1");
    frame(10);
    EXPECT_EQ(steps(), 1);  // after a reset any frame >= 0 steps
    frame(12);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(lastSteppedFrame(), 10);
    EXPECT_EQ(get("holdText"),
              "FRAME HOLD: frame 12 shows frame 10 - STRICT +1 STEP steps one frame at a time");
    frame(11);
    EXPECT_EQ(steps(), 1);
    frame(12);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastSteppedFrame(), 12);
}

// A rewind with AUTO RESET ON REWIND on (and the RAM cache off) resets in the evaluation that
// goes back and takes the new run's first step there, as the first evaluation of a fresh scene
// does: nothing of the old state is shown, and the next frame is one step on. A fresh run stands
// there at the timeline's first frame, so the frame is named as showing that frame.
TEST_F(EvalScheduling, RewindResetsAndTakesTheNewRunsFirstStepAtOnce) {
    build(kSmallScene);
    for (int f = 0; f <= 30; f += 4) frame(f);
    frame(30);
    ASSERT_EQ(lastSteppedFrame(), 30);
    ASSERT_EQ(getInt("resetCount"), 1);
    frame(5);
    EXPECT_EQ(getInt("resetCount"), 2);
    EXPECT_EQ(getInt("resetRequest"), 0);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastSteppedFrame(), 5);
    EXPECT_EQ(getInt("particleCount"), 6144);
    EXPECT_NEAR(simTime(), 1.f / 30.f, 1e-6f);
    EXPECT_EQ(get("holdText"), "FRAME HOLD: frame 5 shows frame 0 - the run started at frame 5");
    EXPECT_NE(eventHistory().find("fill/reset #2  (particles 6144, frame 5)"), std::string::npos)
        << eventHistory();
    // Evaluating the frame again takes no step and resets nothing; the next frame steps once.
    reevaluate();
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(getInt("resetCount"), 2);
    frame(6);
    EXPECT_EQ(steps(), 1);
    EXPECT_NEAR(simTime(), 2.f / 30.f, 1e-6f);
}

// A frame the simulation was not stepped to and that nothing replays shows another frame's state:
// it is held, named by the hold text and in the event log, until the simulation stands at the
// frame shown again.
TEST_F(EvalScheduling, AFrameShowingAnotherFramesStateIsNamedAsHeld) {
    struct Case {
        const char* name;
        const char* setting;  // set to 1 (or 0 for autoResetOnRewind) before the frames
        std::vector<int> frames;
        int shown;         // the frame the simulation stands at, which the last frame shows
        const char* hold;  // the hold text after the last frame
        const char* event;
    } cases[] = {
        {"a rewind without the auto reset",
         "autoResetOnRewind",
         {0, 4, 2},
         4,
         "FRAME HOLD: frame 2 shows frame 4 - AUTO RESET ON REWIND is off",
         "frame 2 held: it shows frame 4 (AUTO RESET ON REWIND is off)"},
        {"a frame STRICT +1 STEP skips",
         "strictStep",
         {0, 1, 3},
         1,
         "FRAME HOLD: frame 3 shows frame 1 - STRICT +1 STEP steps one frame at a time",
         "frame 3 held: it shows frame 1 (STRICT +1 STEP steps one frame at a time)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->scene().ResetScene();
        build(kSmallScene);
        set(c.setting, std::string(c.setting) == "autoResetOnRewind" ? "0" : "1");
        frame(c.frames[0]);
        const int resets = getInt("resetCount");
        for (int f : c.frames) frame(f);
        EXPECT_EQ(steps(), 0);
        EXPECT_EQ(lastSteppedFrame(), c.shown);
        EXPECT_EQ(getInt("resetRequest"), 0);
        EXPECT_EQ(getInt("resetCount"), resets);
        EXPECT_EQ(get("holdText"), c.hold);
        EXPECT_NE(eventHistory().find(c.event), std::string::npos) << eventHistory();
        // Back at the frame the simulation stands at: nothing is held, nothing steps.
        frame(c.shown);
        EXPECT_EQ(steps(), 0);
        EXPECT_EQ(get("holdText"), "");
        frame(c.shown + 1);
        EXPECT_EQ(steps(), 1);
        EXPECT_EQ(get("holdText"), "");
    }
}

// A frame stepped to or replayed whose state is not its own is named as held, with the frame of a
// fresh run whose state it shows: every frame of a run a rewind started after the timeline's
// start, and every frame from a jump that took fewer steps than frames on. A rewind to the first
// frame starts a run that is the fresh run again.
TEST_F(EvalScheduling, AFrameWhoseStateTrailsItsOwnIsNamedAsHeld) {
    struct Check {
        int frame;
        const char* hold;  // after evaluating the frame
    };
    struct Case {
        const char* name;
        bool ramCache;
        std::vector<int> played;  // evaluated first, in order
        std::vector<Check> checks;
        const char* event;
    } cases[] = {
        {"a scrub back into the middle",
         false,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {{4, "FRAME HOLD: frame 4 shows frame 0 - the run started at frame 4"},
          {5, "FRAME HOLD: frame 5 shows frame 1 - the run started at frame 4"},
          {8, "FRAME HOLD: frame 8 shows frame 4 - the run started at frame 4"},
          {0, ""},
          {1, ""}},
         "frame 5 held: it shows frame 1 (the run started at frame 4)"},
        {"a capped jump",
         false,
         {0},
         {{10, "FRAME HOLD: frame 10 shows frame 4 - the jump to frame 10 took 4 steps for 10 frames"},
          {11, "FRAME HOLD: frame 11 shows frame 5 - the jump to frame 10 took 4 steps for 10 frames"},
          {0, ""}},
         "frame 11 held: it shows frame 5 (the jump to frame 10 took 4 steps for 10 frames)"},
        {"RAM cache: replays of the frames before and after a capped jump",
         true,
         {0, 1, 2, 8},
         {{2, ""},
          {8, "FRAME HOLD: frame 8 shows frame 6 - the jump to frame 8 took 4 steps for 6 frames"},
          {1, ""},
          {9, "FRAME HOLD: frame 9 shows frame 7 - the jump to frame 8 took 4 steps for 6 frames"}},
         "frame 8 held: it shows frame 6 (the jump to frame 8 took 4 steps for 6 frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->scene().ResetScene();
        build(kSmallScene);
        if (c.ramCache) set("ramCache", "1");
        for (int f : c.played) frame(f);
        for (const Check& k : c.checks) {
            frame(k.frame);
            EXPECT_EQ(get("holdText"), k.hold) << "frame " << k.frame;
        }
        EXPECT_NE(eventHistory().find(c.event), std::string::npos) << eventHistory();
    }
}

TEST_F(EvalScheduling, TimelineOffTakesNoStep) {
    build(kSmallScene);
    set("simWithTimeline", "0");
    frame(0);
    EXPECT_EQ(getInt("resetCount"), 1);  // the first evaluation still fills
    EXPECT_EQ(steps(), 0);
    frame(5);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(lastSteppedFrame(), -1);
    EXPECT_EQ(getInt("particleCount"), 6144);
}

}  // namespace
