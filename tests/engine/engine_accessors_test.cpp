// The setters' clamps, the getters' answers before and after setup, and the memory bill.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fluid/engine/engine_accessors.h"
#include "engine_test_helper.h"
#include "fluid/engine/device_probe.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/mesher/mesher_state.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

using namespace engine_test;

namespace {
using EngineAccessors = EngineTest;
using VramBill = EngineTest;
}  // namespace

// The hide-speed setter stores negatives, -inf and NaN as 0, and keeps 0, finite positives and
// +inf as given.
TEST_F(EngineAccessors, SettersStoreAsTheRulesSay) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, stored;
    };
    for (const Case c : {Case{-1.0f, 0.0f}, Case{0.0f, 0.0f}, Case{2.5f, 2.5f}, Case{-inf, 0.0f},
                         Case{nan, 0.0f}, Case{inf, inf}}) {
        setHideSlowerThan(c.in);
        EXPECT_EQ(engineState().staging.minSpeed, c.stored) << c.in;
    }
    const StagingBuffers& s = engineState().staging;
    // The flags are kept as the integers 1 and 0, not as bools.
    setShowClusters(true);
    setShowWetMap(true);
    EXPECT_EQ(s.showClusters, 1);
    EXPECT_EQ(s.showWetMap, 1);
    setShowClusters(false);
    setShowWetMap(false);
    EXPECT_EQ(s.showClusters, 0);
    EXPECT_EQ(s.showWetMap, 0);
    setGrowPool(true);
    EXPECT_TRUE(engineState().pool.growAsNeeded);
    // The GPU index is stored unchecked, -1 included.
    setGpuDevice(3);
    EXPECT_EQ(engineState().status.gpuIndex, 3);
    setGpuDevice(-1);
    EXPECT_EQ(engineState().status.gpuIndex, -1);
}

// These settings live in staging and pool state that setupSolver and shutdownSolver leave
// untouched. Only the fixture's resetEngine puts them back to their load values.
TEST_F(EngineAccessors, SetterValuesSurviveSetupAndTeardown) {
    setHideSlowerThan(1.25f);
    setShowClusters(true);
    setGrowPool(true);
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    shutdownSolver();
    EXPECT_EQ(engineState().staging.minSpeed, 1.25f);
    EXPECT_EQ(engineState().staging.showClusters, 1);
    EXPECT_TRUE(engineState().pool.growAsNeeded);
}

// Every output starts at 7 or 99, so the test proves what is written before setup. getGridInfo
// returns 0 and zeroes all seven outputs. getSolverConfig returns false and writes nothing.
// Substeps read 1, the error text is empty, and the timings read -1.
TEST_F(EngineAccessors, GettersBeforeAnySetup) {
    int nx = 7, ny = 7, nz = 7;
    float cs = 7, ox = 7, oy = 7, oz = 7;
    EXPECT_EQ(getGridInfo(&nx, &ny, &nz, &cs, &ox, &oy, &oz), 0);
    for (int v : {nx, ny, nz}) EXPECT_EQ(v, 0);
    for (float v : {cs, ox, oy, oz}) EXPECT_EQ(v, 0.0f);
    SolverConfig c{};
    c.maxParticles = 99;
    EXPECT_FALSE(getSolverConfig(&c));
    EXPECT_EQ(c.maxParticles, 99) << "nothing written";
    EXPECT_FALSE(isSolverReady());
    EXPECT_EQ(getParticleCount(), 0);
    EXPECT_EQ(getPoolCapacity(), 0);
    EXPECT_EQ(getSubstepsUsed(), 1);
    EXPECT_EQ(std::wstring(getSetupError()), L"");
    float loop = 0, ww = 0, other = 0;
    getPhaseTimings(&loop, &ww, &other);
    EXPECT_EQ(loop, -1.0f);
    EXPECT_EQ(ww, -1.0f);
    EXPECT_EQ(other, -1.0f);
}

// The fields are set directly, so the getters are shown to answer from host state without a solver
// or device.
TEST_F(EngineAccessors, GettersReturnTheHostCopies) {
    EngineState& e = engineState();
    e.timers.loopMs = 4.5f;
    // With loopMsValid at 0 the loop timing reads -1, even though loopMs holds 4.5.
    e.timers.loopMsValid = 0;
    whitewaterState().timers.ms = 1.5f;
    e.timers.otherMs = 2.5f;
    e.timers.stepMs = 9.0f;
    float loop = 0, ww = 0, other = 0;
    getPhaseTimings(&loop, &ww, &other);
    EXPECT_EQ(loop, -1.0f) << "invalid loop timing";
    e.timers.loopMsValid = 1;
    getPhaseTimings(&loop, &ww, &other);
    EXPECT_EQ(loop, 4.5f);
    EXPECT_EQ(ww, 1.5f);
    EXPECT_EQ(other, 2.5f);
    EXPECT_EQ(getStepMs(), 9.0f);

    // In field order: asked 100, made 90, status 1, cap 1000, box {3, 4, 5}, last fill count 90.
    e.fill = FillStats{100, 90, 1, 1000, {3, 4, 5}, 90};
    e.pool.particlesPerCell = 8;
    int64_t asked = 0, made = 0;
    int status = -1, dims[3] = {}, ppc = 0;
    getFillStats(&asked, &made, &status);
    getFillBox(dims, &ppc);
    EXPECT_EQ(asked, 100);
    EXPECT_EQ(made, 90);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(getFillCap(), 1000);
    EXPECT_EQ(dims[2], 5);
    EXPECT_EQ(ppc, 8);
    EXPECT_EQ(getLastFillCount(), 90);

    // The ledger is given as {1, 2, 3, 4}. The getter returns 4, the last of them, and hands back
    // the first three through a, b and c, which sum to 6.
    e.ledger = ParticleLedger{1, 2, 3, 4};
    int64_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(getParticleLedger(&a, &b, &c, &d), 4);
    EXPECT_EQ(a + b + c, 6);

    whitewaterState().census.counts[4] = 17;
    // 5000000000 is beyond 32 bits, and 1 << 40 is too, so the 64-bit paths of both getters are
    // checked.
    e.stats.solidCells = 5000000000ll;
    e.stats.insideSolid = 12;
    e.stats.unreachable = 3;
    e.stats.ballastInventory = 1ull << 40;
    e.stats.wetCells = 6;
    e.stats.wetMean = 0.25f;
    e.stats.wetMax = 0.75f;
    int census[5];
    getTagCensus(census);
    EXPECT_EQ(census[4], 17);
    int64_t solid = 0;
    int inside = 0, deleted = 0;
    // The return value is the unreachable count, 3.
    EXPECT_EQ(getSolidCensus(&solid, &inside, &deleted), 3);
    EXPECT_EQ(solid, 5000000000ll);
    EXPECT_EQ(inside, 12);
    EXPECT_EQ(getBallastInventory(), 1ull << 40);
    EXPECT_EQ(getWetMapCellCount(), 6);
    EXPECT_EQ(getWetMapMean(), 0.25f);
    EXPECT_EQ(getWetMapMax(), 0.75f);
    // resetEngine does not reset stats, census, fill, ledger or timers, so the test puts them back
    // itself.
    e.stats = StepStats{};
    whitewaterState().census = FoamCensus{};
    e.fill = FillStats{};
    e.ledger = ParticleLedger{};
    e.timers = StepTimers{};
    whitewaterState().timers = WhitewaterTimers{};
    e.pool.particlesPerCell = 0;
}

// Capacity 63 writes nothing, and a null buffer is accepted. Capacity 64 fits the not-set-up line.
TEST_F(VramBill, NotSetUpAndTooSmallBuffers) {
    wchar_t out[128];
    std::fill(std::begin(out), std::end(out), L'#');
    formatVramBill(out, 63);
    EXPECT_EQ(out[0], L'#') << "capacity below 64 writes nothing";
    formatVramBill(nullptr, 100);
    formatVramBill(out, 64);
    EXPECT_EQ(std::wstring(out), L"  VRAM: solver not set up\r\n");
}

// 64^3 = 262144 cells. The 1 GB the simulator reserves shows as unaccounted, and card in use is
// the plugin's 0.28 plus that 1.00. Grow-pool is off after reset, and only 1000 of the 2000000
// slots are used, which adds the empty-slot advice.
TEST_F(VramBill, ExactTextForAKnownConfiguration) {
    PfxSimConfig sim;
    sim.reservedBytes = 1ull << 30;  // the host and others hold 1 GB
    configure(sim);
    ASSERT_TRUE(setupSolver(makeConfig(64, 2000000, 1000000)));
    engineState().pool.count = 1000;
    wchar_t out[2048];
    formatVramBill(out, 2048);
    EXPECT_EQ(std::wstring(out),
              L"  VRAM BILL (what this plugin asked for)\r\n"
              L"    grid fields      0.09 GB   (262144 cells)\r\n"
              L"    fluid pool       0.15 GB   (2000000 allocated of 2000000 max)\r\n"
              L"    whitewater       0.05 GB   (1000000 pool)\r\n"
              L"    mesher grid      0.00 GB\r\n"
              L"    cluster rest     0.00 GB   stable ids  0.00 GB   wet  0.00 GB\r\n"
              L"    -------------------------------------------\r\n"
              L"    plugin total     0.28 GB   card in use    1.28 GB\r\n"
              L"    unaccounted      1.00 GB   (the host, the driver, other apps)\r\n"
              L"  ^ 0.15 GB OF THAT POOL IS EMPTY SLOTS: 1000 particles exist and 2000000 are "
              L"reserved.\r\n"
              L"    GROW POOL AS NEEDED is off, so the whole of Max particles is claimed up "
              L"front.\r\n"
              L"    Tick it, or lower Max particles to what the fill actually makes, and that "
              L"memory goes back to the grid.\r\n");
    // The count is set back to 0 so the next test does not inherit it.
    engineState().pool.count = 0;
}

// Whitewater goes to system memory and stable ids are on. The test then adds buffers other passes
// would make, and every byte the engine holds must agree with the simulator's total.
TEST_F(VramBill, CountsWhatIsReallyHeld) {
    whitewaterState().pool.inSystemRamRequested = true;
    ASSERT_TRUE(setupSolver(makeConfig(16, 5000, 4000, true)));
    EngineState& e = engineState();
    // Buffers other passes make on demand are counted on their lines.
    const int cells = 16 * 16 * 16;
    // 16^3 = 4096 cells at 4 bytes each.
    ASSERT_EQ(cudaMalloc(&e.grid.wetMap, cells * 4), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&mesherState().weight, 1000 * 4), cudaSuccess);
    mesherState().gridNodes = 1000;
    // 5000 records of 16 bytes make the 80000 bytes checked below.
    ASSERT_EQ(cudaMalloc(&clusterState().rest, 5000 * 16), cudaSuccess);
    clusterState().restCapacity = 5000;
    const SolverBytes b = engineHeldBytes();
    EXPECT_EQ(b.total(), pfxSimBytesInUse());
    EXPECT_EQ(b.wet, cells * 4u);
    EXPECT_EQ(b.mesher, 4000u);
    EXPECT_EQ(b.clusterRest, 80000u);
    // 5000 ids of 8 bytes plus 4 is 40004 bytes.
    EXPECT_EQ(b.stableIds, 5000u * 8 + 4);
    // Only 4000 * 4 + 16 = 16016 bytes of whitewater stay on the card.
    EXPECT_EQ(b.whitewater, 4000u * 4 + 16) << "the slot arrays live in system memory";
    // Teardown frees exactly what is in use, which TearDown's zero-allocation check relies on.
    EXPECT_EQ(teardownFreedBytes(), pfxSimBytesInUse());

    wchar_t out[1024];
    formatVramBill(out, 1024);
    EXPECT_NE(std::wstring(out).find(L"(4000 pool)  + 48 B/particle in SYSTEM RAM\r\n"), std::wstring::npos);
    // A small buffer is cut, not overrun.
    wchar_t small[80];
    std::fill(std::begin(small), std::end(small), L'#');
    // Capacity 70 gives 69 characters plus the terminator. small[70] stays '#'.
    formatVramBill(small, 70);
    EXPECT_EQ(std::wstring(small).size(), 69u);
    EXPECT_EQ(small[70], L'#');
}
