// Solver setup, the memory guards, teardown and pool growth on the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <limits>
#include <string>

#include "engine_test_helper.h"
#include "fluid/engine/device_probe.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/fine_solid.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/whitewater/whitewater_state.h"

using namespace engine_test;

namespace {

using SolverSetup = EngineTest;

// Wraps the engine's last setup message as a wide string; the tests compare it with wide literals
// and, for failure output, copy it into a std::string one character at a time, which reads
// correctly only for ASCII text.
std::wstring setupText() {
    return getSetupError();
}

// A pattern the tests write into live particle slots and read back.
float4 marker(int i) {
    // Every field grows with the slot index, so a copy that shifts, drops or reorders slots fails
    // the comparison in expectParticles.
    return make_float4(static_cast<float>(i), 0.5f * i, -1.0f * i, 0.25f);
}

// Writes n marker particles straight into the live device arrays and sets the count by hand,
// bypassing any upload path; the solver must already be set up with room for n slots and a
// whitewater fuel buffer.
void writeParticles(int n) {
    EngineState& e = engineState();
    std::vector<float4> pos(n);
    std::vector<float> fuel(n);
    std::vector<uint32_t> flags(n);
    for (int i = 0; i < n; ++i) {
        pos[i] = marker(i);
        fuel[i] = 0.5f + i;
        // The flag word cycles through seven upper values over a fixed low part, so a zeroed,
        // truncated or shifted flags array shows up.
        flags[i] = 0x10000u * (i % 7) + 3;
    }
    ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice), cudaSuccess);
    // Velocities get the same markers as positions, which is why expectParticles checks vel.y
    // against marker(i).y.
    ASSERT_EQ(cudaMemcpy(e.pool.vel, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(whitewaterState().fuel.fuel, fuel.data(), n * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    // The flags are 32-bit words, so n * 4 bytes.
    ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), n * 4, cudaMemcpyHostToDevice), cudaSuccess);
    // Setting the count directly makes getParticleCount report n, which the refusal and growth
    // tests check afterwards.
    e.pool.count = n;
}

// Reads back all four arrays and stops at the first mismatch, reporting its slot index; exact
// float equality holds because the values are copied, never computed.
void expectParticles(int n) {
    const EngineState& e = engineState();
    const auto pos = readDevice(e.pool.pos, n);
    const auto vel = readDevice(e.pool.vel, n);
    const auto fuel = readDevice(whitewaterState().fuel.fuel, n);
    const auto flags = readDevice(e.pool.flags, n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(pos[i].x, marker(i).x) << i;
        ASSERT_EQ(pos[i].z, marker(i).z) << i;
        ASSERT_EQ(vel[i].y, marker(i).y) << i;
        ASSERT_EQ(fuel[i], 0.5f + i) << i;
        ASSERT_EQ(flags[i], 0x10000u * (i % 7) + 3) << i;
    }
}

}  // namespace

// Each case sets up on top of the previous solver, then requires three figures to agree with the
// simulated card's live byte count: the predicted table, the engine's own tally and the GB
// estimate.
TEST_F(SolverSetup, AllocatesExactlyTheByteTable) {
    struct Case {
        const char* name;
        SolverConfig config;
        bool grow;
        bool wwInRam;
    };
    // With grow on, "grow below 65536" claims its full 1000 particles and "grow" claims 65536 of
    // 500000, so both branches of the pool claim are priced.
    const Case cases[] = {
        {"plain", makeConfig(16, 100000), false, false},
        {"grow below 65536", makeConfig(16, 1000), true, false},
        {"grow", makeConfig(12, 500000), true, false},
        {"stable ids", makeConfig(8, 70000, 0, true), false, false},
        {"whitewater", makeConfig(20, 5000, 3000), false, false},
        {"whitewater in RAM", makeConfig(10, 5000, 3000, true), false, true},
        {"uneven grid",
         [] {
             // Three different axis counts catch any size formula that swaps or reuses an axis.
             SolverConfig c = makeConfig(8, 2000, 10);
             c.grid.nx = 9;
             c.grid.ny = 13;
             c.grid.nz = 31;
             return c;
         }(),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both options change what setup claims, so they are set before each setup and passed
        // again to solverSetupBytes.
        setGrowPool(c.grow);
        whitewaterState().pool.inSystemRamRequested = c.wwInRam;
        ASSERT_TRUE(setupSolver(c.config)) << std::string(setupText().begin(), setupText().end());
        EXPECT_TRUE(setupText().empty());
        // The table must match to the byte, not approximately.
        EXPECT_EQ(solverSetupBytes(c.config, c.grow, c.wwInRam), pfxSimBytesInUse());
        EXPECT_EQ(engineHeldBytes().total(), pfxSimBytesInUse());
        double needGB = 0, freeGB = 0;
        estimateSolverVram(c.config, &needGB, &freeGB);
        // Exact double equality: the estimate divides the same byte total by kGiB.
        EXPECT_DOUBLE_EQ(needGB, static_cast<double>(pfxSimBytesInUse()) / kGiB);
        // System-RAM placement is reported only when it was requested and there are whitewater
        // slots; with 0 slots the request alone does not set it.
        EXPECT_EQ(whitewaterState().pool.inSystemRam, c.wwInRam && c.config.maxWhitewater > 0);
    }
    // The last setup released the previous solver's buffers first.
    shutdownSolver();
    // Zero bytes and zero allocations after shutdown show that each of the seven setups released
    // its predecessor instead of leaking it.
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

// Without grow the pool claims Max particles; with grow it claims the smaller of Max particles and
// 65536, so 100000 gives 65536, while 1000 and 65536 are claimed whole.
TEST_F(SolverSetup, PoolClaimFollowsGrowOption) {
    struct Case {
        bool grow;
        int maxParticles;
        int capacity;
    };
    for (const Case c : {Case{false, 100000, 100000}, Case{true, 100000, 65536}, Case{true, 1000, 1000},
                         Case{true, 65536, 65536}}) {
        setGrowPool(c.grow);
        ASSERT_TRUE(setupSolver(makeConfig(8, c.maxParticles)));
        EXPECT_EQ(getPoolCapacity(), c.capacity) << c.grow << " " << c.maxParticles;
        // Setup leaves no live particles, whatever the claim.
        EXPECT_EQ(getParticleCount(), 0);
    }
}

TEST_F(SolverSetup, EveryGridArrayIsZeroAfterSetup) {
    const SolverConfig config = makeConfig(10, 5000, 100);
    // Dirty memory first: the simulated card fills new blocks with 0xFF, and a second setup
    // reuses freed memory of the first.
    ASSERT_TRUE(setupSolver(config));
    ASSERT_TRUE(setupSolver(config));
    const EngineState& e = engineState();
    const GridP& g = config.grid;
    // Float arrays take 4 bytes per cell or face, masks 1 byte and solidVel 12 bytes; fuel and
    // flags hold the config's 5000 particles, and the lace fields have a fixed 384 by 384 size
    // whatever the grid.
    const size_t cells = static_cast<size_t>(gridCellCount(g));
    const size_t uF = gridFacesU(g), vF = gridFacesV(g), wF = gridFacesW(g);
    struct Array {
        const char* name;
        const void* p;
        size_t bytes;
    };
    const Array arrays[] = {
        {"u", e.grid.u, uF * 4},
        {"uWeight", e.grid.uWeight, uF * 4},
        {"uOld", e.grid.uOld, uF * 4},
        {"v", e.grid.v, vF * 4},
        {"vWeight", e.grid.vWeight, vF * 4},
        {"vOld", e.grid.vOld, vF * 4},
        {"w", e.grid.w, wF * 4},
        {"wWeight", e.grid.wWeight, wF * 4},
        {"wOld", e.grid.wOld, wF * 4},
        {"pressure", e.grid.pressure, cells * 4},
        {"pressureBack", e.grid.pressureBack, cells * 4},
        {"divergence", e.grid.divergence, cells * 4},
        {"cellCount", e.grid.cellCount, cells * 4},
        {"solid", e.grid.solid, cells},
        {"density", e.grid.density, cells * 4},
        {"solidVel", e.grid.solidVel, cells * 12},
        {"cellTemp", e.grid.cellTemp, cells * 4},
        {"heldU", e.grid.heldU, uF * 4},
        {"heldV", e.grid.heldV, vF * 4},
        {"heldW", e.grid.heldW, wF * 4},
        {"bandDist", e.grid.bandDist, cells * 4},
        {"bandDistBack", e.grid.bandDistBack, cells * 4},
        {"heldMask", e.grid.heldMask, cells},
        {"heldCount", e.grid.heldCount, cells * 4},
        {"interiorMask", e.grid.interiorMask, cells},
        {"laceField", whitewaterState().lace.field, 384 * 384 * 4},
        {"laceFieldBack", whitewaterState().lace.back, 384 * 384 * 4},
        {"columnTop", e.grid.columnTop, static_cast<size_t>(gridColumnCount(g)) * 4},
        {"censusDev", whitewaterState().census.dev, 20},
        {"devCounters", e.step.devCounters, 16},
        {"count64", e.step.count64, 8},
        {"ventKey", e.step.ventKey, 8},
        {"volStats", e.step.volStats, sizeof(VolumeCorrectionStats)},
        {"ventProbe", e.step.ventProbe, sizeof(VentProbe)},
        {"maxSpeedBits", e.step.maxSpeedBits, 4},
        {"whitewater spare", whitewaterState().pool.spare, 4},
        {"whitewater counters", whitewaterState().pool.counters, sizeof(WhitewaterCounters)},
        {"fuel", whitewaterState().fuel.fuel, 5000 * 4},
        {"flags", e.pool.flags, 5000 * 4},
    };
    for (const Array& a : arrays) {
        ASSERT_NE(a.p, nullptr) << a.name;
        // Each array is read as raw bytes and every nonzero byte is counted, so even one 0xFF left
        // from the card's fill shows up with the array's name.
        const auto bytes = readDevice(static_cast<const uint8_t*>(a.p), a.bytes);
        size_t nonZero = 0;
        for (uint8_t b : bytes) nonZero += b != 0;
        EXPECT_EQ(nonZero, 0u) << a.name;
    }
    // The fine solid is reset: no bits, one subdivision.
    FineSolid fine{};
    // The fine solid lives in a device constant symbol, so it is read with cudaMemcpyFromSymbol
    // rather than readDevice.
    ASSERT_EQ(cudaMemcpyFromSymbol(&fine, FluidCuda::c_fine, sizeof fine), cudaSuccess);
    EXPECT_EQ(fine.bits, nullptr);
    EXPECT_EQ(fine.subdivisions, 1);
    EXPECT_EQ(fine.fineNx, 0);
}

// Room is the slot count capped at 65536, so 70000 slots give 65536; a free slot has w equal to
// -1, and with 0 slots no position or free-list buffer is claimed at all.
TEST_F(SolverSetup, WhitewaterSlotsStartFreeWithRoomCapped) {
    struct Case {
        int slots;
        int room;
    };
    for (const Case c : {Case{0, 0}, Case{1000, 1000}, Case{70000, 65536}}) {
        ASSERT_TRUE(setupSolver(makeConfig(8, 2000, c.slots)));
        const WhitewaterPool& ww = whitewaterState().pool;
        EXPECT_EQ(ww.room, c.room);
        if (c.slots == 0) {
            EXPECT_EQ(ww.pos, nullptr);
            EXPECT_EQ(ww.freeList, nullptr);
            continue;
        }
        const auto pos = readDevice(ww.pos, c.slots);
        int notFree = 0;
        // Every claimed slot, not only the ones within room, must start free.
        for (const float4& p : pos) notFree += p.w != -1.0f;
        EXPECT_EQ(notFree, 0);
    }
}

// Failing the first allocation after those of a whitewater-free setup hits the first host block;
// setup must then succeed with the pool in video memory.
TEST_F(SolverSetup, WhitewaterFallsBackToVideoMemory) {
    const SolverConfig config = makeConfig(8, 2000, 500);
    // Count the allocations ahead of the whitewater pool, then fail its first host block.
    ASSERT_TRUE(setupSolver(makeConfig(8, 2000, 0)));
    const int64_t before = static_cast<int64_t>(pfxSimAllocationCount());
    shutdownSolver();
    whitewaterState().pool.inSystemRamRequested = true;
    PfxSimConfig sim;
    sim.failNthAlloc = before + 1;
    configure(sim);
    ASSERT_TRUE(setupSolver(config));
    const WhitewaterPool& ww = whitewaterState().pool;
    EXPECT_TRUE(ww.fellBackToVram);
    EXPECT_FALSE(ww.inSystemRam);
    // No host mirror is kept after the fallback.
    EXPECT_EQ(ww.hostPos, nullptr);
    // The bytes on the card equal the table for a video-memory pool, so nothing from the failed
    // host attempt remains.
    EXPECT_EQ(pfxSimBytesInUse(), solverSetupBytes(config, false, false));
}

// A frameDt set before setup survives it, while getSolverConfig returns the kept leading bytes of
// the config and writes 0 into frameDt, overwriting the caller's 9.
TEST_F(SolverSetup, ConfigKeptAndFrameDtPreserved) {
    engineState().config.frameDt = 0.02f;
    SolverConfig c = makeConfig(12, 4321, 77, true);
    c.grid.cellSize = 0.25f;
    c.grid.originZ = 3.0f;
    ASSERT_TRUE(setupSolver(c));
    EXPECT_EQ(engineState().config.frameDt, 0.02f);
    SolverConfig got{};
    got.frameDt = 9.0f;
    ASSERT_TRUE(getSolverConfig(&got));
    EXPECT_EQ(std::memcmp(&got, &c, kSolverConfigKeptBytes), 0);
    EXPECT_EQ(got.frameDt, 0.0f);
    int nx, ny, nz;
    float cs, ox, oy, oz;
    // getGridInfo returns the cell count, 12 * 12 * 12 = 1728.
    EXPECT_EQ(getGridInfo(&nx, &ny, &nz, &cs, &ox, &oy, &oz), 12 * 12 * 12);
    EXPECT_EQ(nx, 12);
    EXPECT_EQ(cs, 0.25f);
    EXPECT_EQ(oz, 3.0f);
    EXPECT_NE(engineState().pool.ids, nullptr);
    EXPECT_NE(engineState().pool.idCounter, nullptr);
}

// Each case changes only nx, the cell size or Max particles, and each must be refused before the
// running solver is touched: same pool pointer, same bytes, and the 100 particles intact
// afterwards.
TEST_F(SolverSetup, RefusesInvalidRequestsAndKeepsTheRunningSolver) {
    ASSERT_TRUE(setupSolver(makeConfig(8, 3000)));
    writeParticles(100);
    const float4* pool = engineState().pool.pos;
    const uint64_t bytes = pfxSimBytesInUse();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int nx;
        float cellSize;
        int maxParticles;
        const wchar_t* text;
    };
    // Axes must lie in 8 to 1024 inclusive, so 7, 0 and 1025 sit just outside the range.
    const Case cases[] = {
        {"axis 7", 7, 1.0f, 1000, L"invalid grid 7 x 8 x 8 - every axis needs 8 to 1024 cells"},
        {"axis 0", 0, 1.0f, 1000, L"invalid grid 0 x 8 x 8 - every axis needs 8 to 1024 cells"},
        {"axis 1025", 1025, 1.0f, 1000, L"invalid grid 1025 x 8 x 8 - every axis needs 8 to 1024 cells"},
        {"cell 0", 8, 0.0f, 1000, L"invalid cell size 0 - it must be a positive finite number"},
        {"cell -1", 8, -1.0f, 1000, L"invalid cell size -1 - it must be a positive finite number"},
        {"cell NaN", 8, nan, 1000, nullptr},
        {"cell inf", 8, inf, 1000, nullptr},
        {"particles 0", 8, 1.0f, 0, L"invalid Max particles 0 - it must be at least 1"},
        {"particles -5", 8, 1.0f, -5, L"invalid Max particles -5 - it must be at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolverConfig config = makeConfig(8, c.maxParticles);
        config.grid.nx = c.nx;
        config.grid.cellSize = c.cellSize;
        EXPECT_FALSE(setupSolver(config));
        // The NaN and infinity cases check only the message prefix, since their printed form is
        // not pinned here.
        if (c.text)
            EXPECT_EQ(setupText(), c.text);
        else
            EXPECT_EQ(setupText().rfind(L"invalid cell size", 0), 0u);
        EXPECT_TRUE(isSolverReady());
        EXPECT_EQ(engineState().pool.pos, pool);
        EXPECT_EQ(pfxSimBytesInUse(), bytes);
    }
    expectParticles(100);
    EXPECT_EQ(getParticleCount(), 100);
}

TEST_F(SolverSetup, VideoMemoryGuardKeepsTheRunningSimulation) {
    PfxSimConfig sim;
    // 640 MiB is 0.625 GiB, which the one-decimal message prints as 0.6.
    const uint64_t card = 640ull << 20;
    sim.cards[0].totalMem = card;
    configure(sim);
    ASSERT_TRUE(setupSolver(makeConfig(16, 100000)));
    writeParticles(500);
    const EngineState& e = engineState();
    const float4* pool = e.pool.pos;

    // 100,000,000 particles need 7.5 GB; free plus what the running solver gives back is
    // exactly the card's 0.625 GB.
    EXPECT_FALSE(setupSolver(makeConfig(16, 100000000)));
    EXPECT_EQ(setupText(),
              L"needs 7.5 GB VRAM, ceiling is 0.6 GB (90% of 0.6 GB free) - lower Max particles "
              L"or Resolution. The running simulation was kept.");
    EXPECT_TRUE(isSolverReady());
    EXPECT_EQ(e.pool.pos, pool);
    expectParticles(500);
    // The solver still computes: a kernel over its pressure grid and a readback.
    const int cells = 16 * 16 * 16;
    // Zero pressure scaled by 2 stays 0, so this shows a kernel launch and a readback still work
    // on the kept buffers.
    ASSERT_EQ(FluidCuda::launchScaleF(e.grid.pressure, cells, 2.0f), cudaSuccess);
    const auto pressure = readDevice(e.grid.pressure, cells);
    EXPECT_EQ(pressure[123], 0.0f);

    // A request that fits only thanks to the running solver's own memory is accepted.
    const uint64_t held = pfxSimBytesInUse();
    SolverConfig big = makeConfig(16, 1);
    // The table for one particle minus its 80 bytes leaves the cost of everything except the pool.
    const uint64_t grid = solverSetupBytes(big, false, false) - 80;
    // Sized to about 89% of the whole card, which is under the 90% ceiling only if the bytes the
    // running solver holds count as free; the next assertion confirms it would not fit without
    // them.
    big.maxParticles = static_cast<int>((0.89 * card - grid) / 80);
    ASSERT_GT(static_cast<double>(solverSetupBytes(big, false, false)), 0.9 * (card - held))
        << "must need the credit";
    EXPECT_TRUE(setupSolver(big)) << std::string(setupText().begin(), setupText().end());
}

TEST_F(SolverSetup, VideoMemoryGuardJudgesKnownLowMemoryAndSkipsUnknown) {
    PfxSimConfig sim;
    // About 20 MiB stays free; 90% of that prints as 0.0 GB, so even the small request is refused.
    sim.reservedBytes = 8 * kGiB - 20 * (1ull << 20);  // 20 MiB free: below 0.05 GB
    configure(sim);
    EXPECT_FALSE(setupSolver(makeConfig(8, 1000)));
    EXPECT_EQ(setupText().rfind(L"needs 0.1 GB VRAM, ceiling is 0.0 GB (90% of 0.0 GB free)", 0), 0u);
    // No solver was running before, so none is ready after the refusal.
    EXPECT_FALSE(isSolverReady());

    // The free memory cannot be queried: the guard cannot judge and setup goes on.
    sim.reservedBytes = 0;
    sim.failMemGetInfo = true;
    configure(sim);
    EXPECT_TRUE(setupSolver(makeConfig(8, 1000)));
    double needGB = -1, freeGB = -1;
    // With the query failing, the estimate returns 0.0 and reports 0 free, yet still computes the
    // need.
    EXPECT_EQ(estimateSolverVram(makeConfig(8, 1000), &needGB, &freeGB), 0.0);
    EXPECT_EQ(freeGB, 0.0);
    EXPECT_GT(needGB, 0.0);
}

TEST_F(SolverSetup, SystemMemoryGuard) {
    ASSERT_TRUE(setupSolver(makeConfig(16, 2000)));
    writeParticles(10);
    pfxWinSetMemoryStatus(16 * kGiB, 1 * kGiB);  // 15 of 16 GB in use
    // With 15 of 16 GB in use, the guard refuses even a 0.1 GB request.
    EXPECT_FALSE(setupSolver(makeConfig(16, 3000)));
    EXPECT_EQ(setupText(), L"needs 0.1 GB system RAM, only 1.0 GB free (90% cap) - lower Resolution");
    EXPECT_TRUE(isSolverReady());
    // A guard refusal does not store the new request: Max particles stays at the running 2000.
    EXPECT_EQ(engineState().config.maxParticles, 2000);
    expectParticles(10);

    // No answer, or a machine with 0.5 GB or less: the guard does not judge.
    pfxWinFailMemoryStatus(true);
    EXPECT_TRUE(setupSolver(makeConfig(16, 3000)));
    pfxWinFailMemoryStatus(false);
    // Exactly 0.5 GB falls in the "0.5 GB or less" case, so the guard does not judge it.
    pfxWinSetMemoryStatus(kGiB / 2, 0);
    EXPECT_TRUE(setupSolver(makeConfig(16, 4000)));
}

// Fails each allocation of a full setup in turn, from the first to the last, and requires either a
// clean refusal or, for a host block, a fallback.
TEST_F(SolverSetup, EveryFailingAllocationLeavesNothingBehind) {
    for (bool inRam : {false, true}) {
        SCOPED_TRACE(inRam ? "whitewater in RAM" : "whitewater in VRAM");
        const SolverConfig config = makeConfig(8, 3000, 200, true);
        whitewaterState().pool.inSystemRamRequested = inRam;
        // Count the allocations of a complete setup.
        ASSERT_TRUE(setupSolver(config));
        // The total comes from a complete setup with the same options, so each n below names one
        // real allocation.
        const int64_t total = static_cast<int64_t>(pfxSimAllocationCount());
        shutdownSolver();
        ASSERT_EQ(pfxSimAllocationCount(), 0u);
        // The pool takes the first ten (pos, vel, their back buffers, fuel, flags, ids pairs).
        for (int64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            PfxSimConfig sim;
            sim.failNthAlloc = n;
            configure(sim);
            const bool ok = setupSolver(config);
            // These three counts, the fourth-, fifth- and sixth-last allocations, are the host
            // blocks when whitewater is in system RAM; the last three allocations after them fail
            // like any other.
            if (inRam && n > total - 6 && n <= total - 3) {
                // A failing host block is no failure: the pool falls back to video memory.
                EXPECT_TRUE(ok);
                EXPECT_TRUE(whitewaterState().pool.fellBackToVram);
                shutdownSolver();
                continue;
            }
            EXPECT_FALSE(ok);
            const std::wstring text = setupText();
            // Failures among the first ten are reported as the pool claim, with 3000 x 80 = 240000
            // bytes shown as 0.00 GB; later failures carry the CUDA error text instead.
            if (n <= 10)
                EXPECT_EQ(text,
                          L"out of VRAM claiming the particle pool: 3000 particles x 80 bytes = "
                          L"0.00 GB. Lower Max particles, or tick GROW POOL AS NEEDED.");
            else
                EXPECT_EQ(text.rfind(L"CUDA ", 0), 0u) << std::string(text.begin(), text.end());
            EXPECT_FALSE(isSolverReady());
            EXPECT_EQ(pfxSimBytesInUse(), 0u);
            EXPECT_EQ(pfxSimAllocationCount(), 0u);
            EXPECT_EQ(getPoolCapacity(), 0);
            // Unlike a guard refusal, an allocation failure leaves Max particles at the new
            // request even though everything else is freed.
            EXPECT_EQ(engineState().config.maxParticles, 3000);  // the new request is stored
        }
        // Clears the forced failure so the second placement's counting setup runs to the end.
        configure(PfxSimConfig{});
    }
}

TEST_F(SolverSetup, FailureTextNamesTheErrorAndALine) {
    // The 11th allocation is the first grid buffer after the ten pool arrays (stable ids on).
    PfxSimConfig sim;
    // The failure text must embed "(line N)" with a positive N, which swscanf parses from the
    // message.
    sim.failNthAlloc = 12;
    configure(sim);
    EXPECT_FALSE(setupSolver(makeConfig(8, 3000, 0, true)));
    const std::wstring text = setupText();
    EXPECT_EQ(text.rfind(L"CUDA ", 0), 0u);
    ASSERT_NE(text.find(L"(line "), std::wstring::npos);
    int line = 0;
    EXPECT_EQ(std::swscanf(text.c_str() + text.find(L"(line "), L"(line %d)", &line), 1);
    EXPECT_GT(line, 0);
    // Each allocation names its own line.
    sim.failNthAlloc = 13;
    configure(sim);
    EXPECT_FALSE(setupSolver(makeConfig(8, 3000, 0, true)));
    // Failing the next allocation gives a different text, so each allocation reports its own line.
    EXPECT_NE(setupText(), text);
}

// Without timing events setup still succeeds, leaves no message, stores a null start event and
// clears the CUDA error so later calls do not see it.
TEST_F(SolverSetup, FailingEventCreationIsNotAFailure) {
    PfxSimConfig sim;
    sim.failEventCreate = true;
    configure(sim);
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    EXPECT_TRUE(setupText().empty());
    EXPECT_EQ(engineState().timers.evStart, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// With no card, setup refuses before storing anything: Max particles stays 0.
TEST_F(SolverSetup, NoDeviceRefusesAndKeepsState) {
    PfxSimConfig sim;
    sim.cards.clear();
    configure(sim);
    EXPECT_FALSE(setupSolver(makeConfig(8, 1000)));
    EXPECT_EQ(setupText(), L"no CUDA device available");
    EXPECT_FALSE(isSolverReady());
    EXPECT_EQ(engineState().config.maxParticles, 0);
}

// Grow, whitewater in system RAM and stable ids are all on so teardown must free the widest set of
// buffers.
TEST_F(SolverSetup, TeardownThenShutdownFreesEverything) {
    setGrowPool(true);
    whitewaterState().pool.inSystemRamRequested = true;
    ASSERT_TRUE(setupSolver(makeConfig(16, 200000, 1000, true)));
    ASSERT_GT(pfxSimAllocationCount(), 0u);
    teardownSolver();
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
    // Teardown frees the memory but leaves the ready flag; only shutdown clears it and the
    // particle count.
    EXPECT_TRUE(isSolverReady()) << "teardown leaves the flag to its caller";
    shutdownSolver();
    EXPECT_FALSE(isSolverReady());
    EXPECT_EQ(getParticleCount(), 0);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
    // A second shutdown with nothing set up must not fail.
    shutdownSolver();  // harmless when not set up
}

TEST_F(SolverSetup, ShutdownAlsoFreesTheBuffersTeardownKeeps) {
    ASSERT_TRUE(setupSolver(makeConfig(16, 200000)));
    ASSERT_GT(fillBox(0, 0, 0, 4, 4, 4, 1, 8), 0);
    std::vector<float4> out(1024), vel(1024);
    std::vector<uint8_t> cls(1024);
    // Staging claims a class buffer that teardown keeps and only shutdown frees.
    ASSERT_GT(stageParticles(out.data(), 1024, 0, vel.data(), cls.data()), 0);
    teardownSolver();
    EXPECT_GT(pfxSimAllocationCount(), 0u) << "the class staging buffer is kept across teardown";
    shutdownSolver();
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

TEST_F(SolverSetup, RefusalLeavesTheSolverOnItsOwnCard) {
    PfxSimConfig sim;
    sim.cards.resize(2);
    sim.cards[1].name = "Second";
    // Card 1 has 1.5 GiB, so the 1.4 GB request exceeds its 90% ceiling.
    sim.cards[1].totalMem = 3 * kGiB / 2;
    configure(sim);
    ASSERT_TRUE(setupSolver(makeConfig(16, 100000)));
    writeParticles(50);
    const uint64_t onCard0 = pfxSimBytesInUse(0);

    // 1.40 GB does not fit in 90% of card 1's 1.5 GB; the memory card 0 would give back does
    // not count there.
    setGpuDevice(1);
    EXPECT_FALSE(setupSolver(makeConfig(16, 18000000)));
    EXPECT_EQ(setupText().rfind(L"needs 1.4 GB VRAM, ceiling is ", 0), 0u);
    EXPECT_NE(setupText().find(L"(90% of 1.5 GB free)"), std::wstring::npos);
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    // The refusal leaves the current device on card 0 with card 0's bytes and particles untouched.
    EXPECT_EQ(device, 0);
    EXPECT_EQ(pfxSimBytesInUse(0), onCard0);
    expectParticles(50);

    // A request that fits moves the solver to card 1.
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);
    // After the move card 0 holds nothing and card 1 holds exactly the new table.
    EXPECT_EQ(pfxSimBytesInUse(0), 0u);
    EXPECT_EQ(pfxSimBytesInUse(1), solverSetupBytes(makeConfig(8, 1000), false, false));
    shutdownSolver();
    // Restores card 0 as current so later tests start on it.
    cudaSetDevice(0);
}

TEST_F(SolverSetup, UnselectableOrUnknownGpuUsesTheCurrentOne) {
    PfxSimConfig sim;
    sim.cards.resize(2);
    // Selecting card 1 fails, so setup stays on the current card 0 with no message and no CUDA
    // error left set.
    sim.failSetDevice = 1;
    configure(sim);
    setGpuDevice(1);
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    EXPECT_TRUE(setupText().empty());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // Index 5 is at or above the count of two cards, so it is ignored.
    setGpuDevice(5);  // not below the device count: ignored
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
}

TEST_F(SolverSetup, PoolGrowthKeepsLiveParticles) {
    setGrowPool(true);
    ASSERT_TRUE(setupSolver(makeConfig(8, 300000, 0, true)));
    ASSERT_EQ(getPoolCapacity(), 65536);
    EngineState& e = engineState();
    writeParticles(40000);
    std::vector<uint32_t> ids(40000);
    for (int i = 0; i < 40000; ++i) ids[i] = 1000 + i;
    ASSERT_EQ(cudaMemcpy(e.pool.ids, ids.data(), ids.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
    // The rest buffer is claimed by hand so the test can see growth release it and zero its
    // capacity.
    ASSERT_EQ(cudaMalloc(&clusterState().rest, 65536 * sizeof(float4)), cudaSuccess);
    clusterState().restCapacity = 65536;

    // A need of 100000 from 65536 gives 131072 here; the true flag keeps the first count of
    // particles and their ids.
    ASSERT_TRUE(growParticlePool(100000, true));
    EXPECT_EQ(getPoolCapacity(), 131072);
    EXPECT_EQ(getParticleCount(), 40000);
    expectParticles(40000);
    EXPECT_EQ(readDevice(e.pool.ids, 40000), ids);
    // New slots: fuel, flags and ids zero; the rest offsets are dropped for the new pool.
    const auto fuel = readDevice(whitewaterState().fuel.fuel + 40000, 131072 - 40000);
    const auto flags = readDevice(e.pool.flags + 40000, 131072 - 40000);
    EXPECT_EQ(std::count(fuel.begin(), fuel.end(), 0.0f), 131072 - 40000);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0u), 131072 - 40000);
    EXPECT_EQ(clusterState().rest, nullptr);
    EXPECT_EQ(clusterState().restCapacity, 0);
    // The engine's tally follows the new pool and the freed rest buffer exactly.
    EXPECT_EQ(engineHeldBytes().total(), pfxSimBytesInUse());

    // Already big enough; need 0 asks for one particle.
    const float4* pos = e.pool.pos;
    EXPECT_TRUE(growParticlePool(131072, true));
    // Neither a need already met nor a need of 0 reallocates the pool.
    EXPECT_TRUE(growParticlePool(0, true));
    EXPECT_EQ(e.pool.pos, pos);
    // Above Max particles: cut to it.
    EXPECT_TRUE(growParticlePool(1000000000, true));
    // A need above Max particles is cut to 300000, still keeping the live markers.
    EXPECT_EQ(getPoolCapacity(), 300000);
    expectParticles(40000);
}

TEST_F(SolverSetup, PoolGrowthWithoutContentsZeroesFuelFlagsIds) {
    setGrowPool(true);
    ASSERT_TRUE(setupSolver(makeConfig(8, 200000, 0, true)));
    writeParticles(1000);
    // With false, nothing is copied: every slot, the 1000 written ones included, reads zero in
    // fuel, flags and ids.
    ASSERT_TRUE(growParticlePool(70000, false));
    const EngineState& e = engineState();
    const int cap = getPoolCapacity();
    EXPECT_EQ(cap, 131072);
    const auto fuel = readDevice(whitewaterState().fuel.fuel, cap);
    const auto flags = readDevice(e.pool.flags, cap);
    const auto ids = readDevice(e.pool.ids, cap);
    EXPECT_EQ(std::count(fuel.begin(), fuel.end(), 0.0f), cap);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0u), cap);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), cap);
}

TEST_F(SolverSetup, PoolGrowthFailureIsReportedAndKeepsTheOldPool) {
    setGrowPool(true);
    ASSERT_TRUE(setupSolver(makeConfig(8, 500000)));
    writeParticles(3000);
    const float4* pos = engineState().pool.pos;
    const uint64_t bytes = pfxSimBytesInUse();
    // Failing any of the first eight allocations of the growth must report false and leave
    // capacity, pool pointer and bytes exactly as before.
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        PfxSimConfig sim;
        sim.failNthAlloc = n;
        configure(sim);
        EXPECT_FALSE(growParticlePool(100000, true));
        EXPECT_EQ(getPoolCapacity(), 65536);
        EXPECT_EQ(engineState().pool.pos, pos);
        EXPECT_EQ(pfxSimBytesInUse(), bytes);
    }
    configure(PfxSimConfig{});
    expectParticles(3000);
    // Once failures stop, the same growth succeeds and still keeps the 3000 markers.
    EXPECT_TRUE(growParticlePool(100000, true));
    expectParticles(3000);
}

TEST_F(SolverSetup, PoolGrowthNeedsASetUpSolver) {
    engineState().config.maxParticles = 1000;
    // A stored Max particles alone is not enough: without a set-up solver growth refuses and
    // allocates nothing.
    EXPECT_FALSE(growParticlePool(10, false));
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}
