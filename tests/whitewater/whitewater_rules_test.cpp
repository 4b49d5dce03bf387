// The births cap and the room's growth and shrink, with the counters set by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fluid/whitewater/whitewater_rules.h"

namespace {

struct RoomCase {
    int32_t room, W;
    WhitewaterCounters c;  // freeFound, cursor, highestLive of the last frame
    int32_t expect;
    const char* what;
};

TEST(WhitewaterRoom, GrowsAndShrinks) {
    const RoomCase cases[] = {
        {10000, 10000, {0, 0, 9999}, 10000, "a pool of 10,000 keeps its room"},
        {100000, 300000, {20000, 0, 99999}, 200000, "80,000 of 100,000 in use doubles"},
        {100000, 150000, {20000, 0, 99999}, 150000, "growth stops at the pool size"},
        {100000, 300000, {25000, 0, 99999}, 100000, "exactly 75,000 in use stays"},
        {100000, 300000, {30000, 10000, 99999}, 200000, "last frame's births count as used"},
        {100000, 300000, {30000, 40000, 99999}, 200000, "births beyond the list count as the list"},
        {200000, 300000, {160000, 0, 40000}, 65536, "highestLive 40,000 shrinks to 65,536"},
        {400000, 400000, {300000, 0, 99999}, 150000, "shrink to 1.5 x the highest live slot"},
        {65536, 300000, {65000, 0, 100}, 65536, "never below 65,536"},
        {200000, 400000, {20000, 0, 100}, 400000, "a frame that grows does not shrink"},
    };
    for (const RoomCase& rc : cases) EXPECT_EQ(nextWhitewaterRoom(rc.room, rc.W, rc.c), rc.expect) << rc.what;
}

StepParams capParams() {
    StepParams p;
    std::memset(&p, 0, sizeof p);
    p.frameDt = 1.0f / 30.0f;
    p.foamLife = 2.5f;
    p.sprayLife = 1.2f;
    p.bubbleLife = 1.6f;
    p.wwRate = 1.5f;
    p.foamPerParticle = 1.5f;
    return p;
}

TEST(WhitewaterBirthsCap, PoolAndRateBounds) {
    StepParams p = capParams();
    // Pool bound: 0.85 x 800,000 / (36 + 150) = 3,655.9 against 800,000 / 45.
    EXPECT_EQ(whitewaterBirthsCap(p, 10000000, 800000), 3656);
    // A rate bound below 1,000 wins over the pool bound's floor: 400 x 1.5 / 75 x 1.5 = 12.
    EXPECT_EQ(whitewaterBirthsCap(p, 400, 800000), 13);
    // Without a budget per particle: N^(2/3) x rate x 2.52 x (1 + 0.06 foamSpawn).
    p.foamPerParticle = 0.0f;
    EXPECT_NEAR(whitewaterBirthsCap(p, 1000, 800000), 379, 1);
    // A small pool still allows 1,000 events when the rate allows them.
    p.foamPerParticle = 1.5f;
    EXPECT_EQ(whitewaterBirthsCap(p, 10000000, 1000), 1001);
    // More droplets per splash lower the pool bound.
    p.splashSpawn = 50;
    EXPECT_LT(whitewaterBirthsCap(p, 10000000, 800000), 3656);
}

TEST(WhitewaterBirthsCap, BrokenSettingsGiveAFiniteCap) {
    StepParams p = capParams();
    p.wwRate = std::nanf("");
    p.foamLife = std::nanf("");
    p.frameDt = 0.0f;
    const int32_t cap = whitewaterBirthsCap(p, 10000000, 300000000);
    EXPECT_GE(cap, 1);
    EXPECT_LE(cap, 2000000001);
    p = capParams();
    p.foamPerParticle = 1e30f;
    EXPECT_EQ(whitewaterBirthsCap(p, 2000000000, 300000000), whitewaterBirthsCap(p, 2000000000, 300000000));
    EXPECT_LE(whitewaterBirthsCap(p, 2000000000, 300000000), 2000000001);
}

}  // namespace
