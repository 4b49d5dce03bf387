// Frame evaluation through the host: the VRAM and thermal holds, LIVE RUN pacing, and the
// blocked gate with its placeholder cube.
#include "eval_test_helper.h"

namespace {

using eval_test::EvalSession;
using eval_test::kSmallScene;

using EvalHolds = EvalSession;

TEST_F(EvalHolds, VramHoldWithHysteresis) {
    build(kSmallScene);
    set("vramGuard", "1");
    set("vramReserveMB", "512");
    frame(0);
    ASSERT_EQ(steps(), 1);
    struct Case {
        int freeMB;
        int steps;
        int vramHold;
        const char* holdText;
    };
    // Below the reserve: held. Between the reserve and 1.5 x the reserve (768): steps run while the
    // hold is still reported. Above 768: released. A frame after a held one catches the held
    // frame up (the timeline steps from the last stepped frame).
    const Case table[] = {
        {500, 0, 1, "VRAM HOLD: 500 MB free, reserve 512 - lower Resolution or Max particles"},
        {700, 2, 1, ""},
        {769, 1, 0, ""},
        {300, 0, 1, "VRAM HOLD: 300 MB free, reserve 512 - lower Resolution or Max particles"},
        {768, 2, 1, ""},
    };
    int f = 0;
    for (const Case& c : table) {
        setFreeVram(c.freeMB);
        frame(++f);
        EXPECT_EQ(getInt("vramFreeMB"), c.freeMB);
        EXPECT_EQ(steps(), c.steps) << c.freeMB;
        EXPECT_EQ(getInt("vramHold"), c.vramHold) << c.freeMB;
        EXPECT_EQ(get("holdText"), c.holdText) << c.freeMB;
    }
}

TEST_F(EvalHolds, VramReserveIsClamped) {
    build(kSmallScene);
    set("vramGuard", "1");
    frame(0);
    set("vramReserveMB", "10");  // used as 64
    setFreeVram(60);
    frame(1);
    EXPECT_EQ(get("holdText"), "VRAM HOLD: 60 MB free, reserve 64 - lower Resolution or Max particles");
    set("vramReserveMB", "20000");  // used as 8192
    setFreeVram(5000);
    frame(2);
    EXPECT_EQ(get("holdText"), "VRAM HOLD: 5000 MB free, reserve 8192 - lower Resolution or Max particles");
    // With the guard off nothing holds: frame 3 steps the held frames 1 and 2 and itself.
    set("vramGuard", "0");
    frame(3);
    EXPECT_EQ(steps(), 3);
}

TEST_F(EvalHolds, ThermalHoldTable) {
    build(kSmallScene);
    frame(0);
    struct Case {
        int tempC;
        int steps;
        const char* holdText;
    };
    // 91 holds; 88 keeps the hold; 84 releases it; 0 (not measured) keeps whatever state there
    // was, held or not. The release catches up at most four held frames.
    const Case table[] = {
        {91, 0, "THERMAL HOLD: gpu 91C - resumes below 85C"},
        {88, 0, "THERMAL HOLD: gpu 88C - resumes below 85C"},
        {0, 0, "THERMAL HOLD: gpu 0C - resumes below 85C"},
        {84, 4, ""},
        {88, 1, ""},
        {0, 1, ""},
    };
    int f = 0;
    for (const Case& c : table) {
        set("gpuTempC", std::to_string(c.tempC));
        frame(++f);
        EXPECT_EQ(steps(), c.steps) << c.tempC;
        EXPECT_EQ(get("holdText"), c.holdText) << c.tempC;
    }
    EXPECT_EQ(lastSteppedFrame(), f);
}

TEST_F(EvalHolds, LiveRunStepsAtMostOncePer15Ms) {
    build(kSmallScene);
    frame(0);
    set("liveRun", "1");
    struct Case {
        uint64_t tick;
        int steps;
    };
    // The scene time does not move; a change message (as the panel's timer sends) evaluates again.
    const Case table[] = {{1000, 1}, {1010, 0}, {1014, 0}, {1015, 1}, {1015, 0}, {1100, 1}, {1101, 0}};
    for (const Case& c : table) {
        pfxWinSetTickCount(c.tick);
        reevaluate();
        EXPECT_EQ(steps(), c.steps) << c.tick;
    }
    // LIVE RUN ignores the scene time: a frame far ahead still takes one step at most.
    pfxWinSetTickCount(2000);
    frame(30);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastSteppedFrame(), 0);
}

TEST_F(EvalHolds, FailedSetupBlocksWithThePlaceholderCube) {
    build(kSmallScene);
    PfxSimConfig c = pfxSimConfig();
    c.failNthAlloc = 1;  // the solver's first allocation fails
    pfxSimConfigure(c);
    frame(0);
    std::string hold = get("holdText");
    EXPECT_EQ(hold.rfind("blocked: ", 0), 0u) << hold;
    EXPECT_GT(hold.size(), std::string("blocked: ").size()) << "the engine's reason follows";
    EXPECT_EQ(getInt("particleCount"), 0);
    EXPECT_EQ(steps(), 0);
    Mesh& m = mesh();
    ASSERT_EQ(m.getNumVerts(), 8);
    ASSERT_EQ(m.getNumFaces(), 12);
    Box3 box = m.getBoundingBox();
    EXPECT_EQ(box.pmin, Point3(-10.f, -10.f, 0.f));
    EXPECT_EQ(box.pmax, Point3(10.f, 10.f, 20.f));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(m.faces[i].getSmGroup(), 1u);
        EXPECT_TRUE(m.faces[i].getEdgeVis(0) && m.faces[i].getEdgeVis(1) && m.faces[i].getEdgeVis(2));
    }
    EXPECT_EQ(simpleObject().ivalid, Interval(0, 0));

    // Once the card allows it, the next evaluation sets up, fills and steps.
    c.failNthAlloc = -1;
    pfxSimConfigure(c);
    frame(1);
    EXPECT_EQ(get("holdText"), "");
    EXPECT_EQ(getInt("particleCount"), 6144);
    EXPECT_EQ(steps(), 1);
}

}  // namespace
