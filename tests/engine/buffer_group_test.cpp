// The owning device buffer and the registered buffer groups on the simulated card.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_test_helper.h"
#include "fluid/engine/buffer_group.h"
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/engine/step_buffers.h"
#include "fluid/engine/text_copy.h"
#include "fluid/engine/wet_map.h"
#include "fluid/substances/sand_state.h"
#include "fluid/substances/substance_state.h"
#include "fluid/whitewater/whitewater_state.h"

using namespace engine_test;

namespace {

using DeviceBufferTest = EngineTest;
using BufferGroups = EngineTest;

// Walks the registered groups in their registration order and returns the position of the first
// whose name equals the argument, or -1 when none does; the name is wrapped in std::string so
// names are compared by content, not by pointer.
int indexOf(const char* name) {
    const BufferGroupList& groups = engineBufferGroups();
    for (size_t i = 0; i < groups.size(); ++i)
        if (std::string(groups[i]->name()) == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

// A default buffer tests false and holds nothing; allocate(1000, true) takes 1000 float4 items of
// 16 bytes each, so count is 1000, bytes is 16000, and the simulator reports the same 16000 bytes
// in use, all read back as zero.
TEST_F(DeviceBufferTest, AllocatesZeroedAndKnowsItsBytes) {
    DeviceBuffer<float4> b;
    EXPECT_FALSE(b);
    ASSERT_EQ(b.allocate(1000, true), cudaSuccess);
    EXPECT_TRUE(b);
    EXPECT_EQ(b.count(), 1000u);
    EXPECT_EQ(b.bytes(), 16000u);
    EXPECT_EQ(pfxSimBytesInUse(), 16000u);
    for (const float4& v : readDevice(b.data(), 1000)) {
        ASSERT_EQ(v.x, 0.0f);
        ASSERT_EQ(v.w, 0.0f);
    }
    // A second allocation replaces the first.
    ASSERT_EQ(b.allocate(10), cudaSuccess);
    // The earlier 16000-byte array is gone, leaving 10 x 16 = 160 bytes in one allocation, so
    // reallocating does not stack arrays.
    EXPECT_EQ(pfxSimBytesInUse(), 160u);
    EXPECT_EQ(pfxSimAllocationCount(), 1u);
    b.release();
    EXPECT_FALSE(b);
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
    b.release();  // harmless when empty
}

// Moving construction leaves the source empty with count 0 and hands over the same device pointer
// (64 x 4 = 256 bytes); moving into c frees c's own 8-item array first, so one 256-byte allocation
// remains, and leaving the scope destroys all three so the count drops to zero.
TEST_F(DeviceBufferTest, ReleasesOnDestructionAndMovesOwnership) {
    {
        DeviceBuffer<int32_t> a;
        ASSERT_EQ(a.allocate(64), cudaSuccess);
        int32_t* raw = a.data();
        DeviceBuffer<int32_t> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.count(), 0u);
        EXPECT_EQ(b.data(), raw);
        EXPECT_EQ(b.bytes(), 256u);
        DeviceBuffer<int32_t> c;
        ASSERT_EQ(c.allocate(8), cudaSuccess);
        c = std::move(b);  // c's own array goes back
        EXPECT_EQ(c.data(), raw);
        EXPECT_EQ(pfxSimAllocationCount(), 1u);
        EXPECT_EQ(pfxSimBytesInUse(), 256u);
    }
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

// detach returns the raw array and empties the buffer, so the buffer's destructor frees nothing;
// the 32 x 4 = 128 bytes stay in use until releaseDevice frees them and nulls the caller's
// pointer.
TEST_F(DeviceBufferTest, DetachHandsTheArrayToItsPublisher) {
    float* published = nullptr;
    {
        DeviceBuffer<float> b;
        ASSERT_EQ(b.allocate(32), cudaSuccess);
        published = b.detach();
        EXPECT_FALSE(b);
    }
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(pfxSimBytesInUse(), 128u) << "a detached array outlives its buffer";
    releaseDevice(published);
    EXPECT_EQ(published, nullptr);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

// After a successful 4-item allocation, failNthAlloc = 1 makes the next allocation fail.
TEST_F(DeviceBufferTest, FailedAllocationHoldsNothing) {
    DeviceBuffer<float> b;
    ASSERT_EQ(b.allocate(4), cudaSuccess);
    PfxSimConfig sim;
    sim.failNthAlloc = 1;
    configure(sim);
    EXPECT_NE(b.allocate(100, true), cudaSuccess);
    // Reads and resets the error left by the failed allocation so it does not leak into later
    // calls.
    cudaGetLastError();
    EXPECT_FALSE(b);
    EXPECT_EQ(b.count(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 0u) << "the old array is released before the new one is asked";
}

namespace {

// Holds the device arrays that the rows below point into, plus the item count the on-demand row
// reports; it lives at namespace scope so the row pointers and size functions can reach it.
struct TableRecord {
    float* cells = nullptr;
    int32_t* counters = nullptr;
    double* made = nullptr;
    uint64_t madeCount = 0;
} g_table;

// Size functions give each row's item count from the config: one float per grid cell, a fixed 3
// counters, and whatever madeCount the test has set for the on-demand row.
uint64_t tableCells(const SolverConfig& c) {
    return static_cast<uint64_t>(gridCellCount(c.grid));
}
uint64_t tableCounters(const SolverConfig&) {
    return 3;
}
uint64_t tableMade(const SolverConfig&) {
    return g_table.madeCount;
}

// Each row ties a pointer, a size function, when it is made and the bill category it is charged
// to; only the two AtSetup rows are made by reserveBufferRows, and each row carries the table line
// that setup errors quote.
const BufferRow kTableRows[] = {
    PFX_BUFFER_ROW(g_table.cells, tableCells, BufferMade::AtSetup, grid),
    PFX_BUFFER_ROW(g_table.counters, tableCounters, BufferMade::AtSetup, pool),
    PFX_BUFFER_ROW(g_table.made, tableMade, BufferMade::OnDemand, wet),
};

}  // namespace

// Worked bill: the grid row costs 4 bytes per cell, the pool row 3 x 4 = 12 bytes, and the wet row
// nothing at setup; once 10 doubles are made on demand, the held bill charges wet 10 x 8 = 80
// bytes, and the held total matches the simulator's bytes in use.
TEST_F(BufferGroups, TableRowsReserveReleaseAndBillEachBufferOnce) {
    const SolverConfig config = makeConfig(8, 1000);
    const uint64_t cells = static_cast<uint64_t>(gridCellCount(config.grid));
    SolverBytes setup;
    billSetupRows(kTableRows, config, setup);
    EXPECT_EQ(setup.grid, 4 * cells);
    EXPECT_EQ(setup.pool, 12u);
    EXPECT_EQ(setup.wet, 0u) << "a buffer made on demand is not made by setup";
    ASSERT_TRUE(reserveBufferRows(kTableRows, config));
    EXPECT_EQ(pfxSimBytesInUse(), setup.total());
    EXPECT_EQ(g_table.made, nullptr);
    std::vector<float> host(cells, 1.0f);
    ASSERT_EQ(cudaMemcpy(host.data(), g_table.cells, 4 * cells, cudaMemcpyDeviceToHost), cudaSuccess);
    for (float v : host) ASSERT_EQ(v, 0.0f) << "setup rows are zeroed";
    g_table.madeCount = 10;
    // The zeroed array is detached into the table pointer so that releaseBufferRows, not a
    // DeviceBuffer destructor, frees it.
    g_table.made = allocZeroed<double>(g_table.madeCount).detach();
    SolverBytes held;
    billHeldRows(kTableRows, config, held);
    EXPECT_EQ(held.grid, setup.grid);
    EXPECT_EQ(held.pool, setup.pool);
    EXPECT_EQ(held.wet, 80u);
    EXPECT_EQ(held.total(), pfxSimBytesInUse());
    // Release frees every row that is set, including the on-demand one, and nulls the pointers,
    // which is why a second call finds nothing to free.
    releaseBufferRows(kTableRows);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
    EXPECT_EQ(g_table.cells, nullptr);
    EXPECT_EQ(g_table.made, nullptr);
    releaseBufferRows(kTableRows);  // harmless twice

    // A failing row stops setup and names its own table line; what was made stays for release.
    PfxSimConfig sim;
    // The first allocation (cells) succeeds and the second (counters) fails, so reserve returns
    // false with cells still held and counters null; the error text must quote row 1's line, and
    // the simulator is reset before the release that frees what was made.
    sim.failNthAlloc = 2;
    configure(sim);
    EXPECT_FALSE(reserveBufferRows(kTableRows, config));
    EXPECT_NE(g_table.cells, nullptr);
    EXPECT_EQ(g_table.counters, nullptr);
    const std::wstring text = engineState().status.setupError;
    EXPECT_NE(text.find(L"(line " + std::to_wstring(kTableRows[1].line) + L")"), std::wstring::npos);
    configure(PfxSimConfig{});
    releaseBufferRows(kTableRows);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

// Inserting each name into a set fails on a duplicate, so the first loop catches two groups
// sharing a name; the index checks then pin the required order: pool first, grid after pool, sand
// after grid, whitewater after every listed group, and foam bins merely present.
TEST_F(BufferGroups, EveryFolderRegistersInEveryLink) {
    // This executable links the fluid library as an ordinary static library: groups of other
    // folders are present only because registration is explicit.
    const BufferGroupList& groups = engineBufferGroups();
    std::set<std::string> names;
    for (const BufferGroup* g : groups) EXPECT_TRUE(names.insert(g->name()).second) << g->name();
    EXPECT_EQ(indexOf("particle pool"), 0) << "the pool is claimed first";
    EXPECT_GT(indexOf("grid fields"), indexOf("particle pool"));
    EXPECT_GT(indexOf("sand pool"), indexOf("grid fields"));
    const int whitewater = indexOf("whitewater pool");
    ASSERT_GE(whitewater, 0);
    for (const char* g : {"grid fields", "sand pool", "step buffers", "cluster records", "mesher buffers",
                          "staging buffers", "statistics counters"})
        EXPECT_LT(indexOf(g), whitewater) << g << ": the whitewater pool is made last";
    EXPECT_GE(indexOf("foam bins"), 0);
}

// The check runs once with the whitewater pool in system RAM and once in device memory. Setup, a
// filled box, the optional particle buffers and a staging call give every group something to hold.
// Teardown's reported total must equal the sum of the groups' own claims, and releasing each group
// must lower bytes in use by exactly its claim and leave its claim at zero.
TEST_F(BufferGroups, EachGroupFreesWhatItSaysTeardownGivesBack) {
    for (bool inRam : {false, true}) {
        SCOPED_TRACE(inRam ? "whitewater in RAM" : "whitewater in VRAM");
        whitewaterState().pool.inSystemRamRequested = inRam;
        ASSERT_TRUE(setupSolver(makeConfig(16, 200000, 3000, true)));
        ASSERT_GT(fillBox(-4, -4, 0, 4, 4, 6, 1, 8), 0);
        // These make the optional per-particle arrays, so that their groups report nonzero
        // teardown bytes.
        prepareAffineMatrices(true);
        prepareDeformationRecords(true);
        std::vector<float4> out(512), vel(512);
        std::vector<uint8_t> cls(512);
        // Staging allocates the staging buffers, so their group is exercised too.
        ASSERT_GT(stageParticles(out.data(), 512, 0, vel.data(), cls.data()), 0);
        EXPECT_EQ(teardownFreedBytes(), [] {
            uint64_t sum = 0;
            for (const BufferGroup* g : engineBufferGroups()) sum += g->teardownBytes();
            return sum;
        }());
        for (BufferGroup* g : engineBufferGroups()) {
            SCOPED_TRACE(g->name());
            const uint64_t before = pfxSimBytesInUse();
            const uint64_t claimed = g->teardownBytes();
            g->release(ReleaseScope::Teardown);
            EXPECT_EQ(before - pfxSimBytesInUse(), claimed);
            EXPECT_EQ(g->teardownBytes(), 0u);
            g->release(ReleaseScope::Teardown);  // harmless twice
        }
        // Every group has been torn down, so the engine bills nothing; the allocation still
        // counted is freed only by shutdownSolver.
        EXPECT_EQ(engineHeldBytes().total(), 0u);
        EXPECT_GT(pfxSimAllocationCount(), 0u) << "the class staging buffer is kept across teardown";
        shutdownSolver();
        EXPECT_EQ(pfxSimAllocationCount(), 0u);
    }
}

// A pass short of memory takes back, through every owner's own entry, exactly what passes make
// again on their next use; setup buffers and the figures' other words stay.
TEST_F(BufferGroups, RebuildableReleaseTakesBackOnlyWhatPassesMakeAgain) {
    // Setup, the optional arrays, the wet map and the substance grids are all made by hand so that
    // every buffer in the table below is held before the reclaim.
    ASSERT_TRUE(setupSolver(makeConfig(16, 20000, 3000)));
    ASSERT_GT(fillBox(-4, -4, 0, 4, 4, 6, 1, 8), 0);
    prepareAffineMatrices(true);
    prepareDeformationRecords(true);
    ASSERT_TRUE(ensureWetMap());
    const uint64_t cells = uint64_t(gridCellCount(engineState().config.grid));
    SubstanceGrids& sg = substanceState().grids;
    SubstanceStats& ss = substanceState().stats;
    ASSERT_TRUE(replaceDeviceZeroed(sg.matSum, cells) && replaceDeviceZeroed(sg.matWeight, cells) &&
                replaceDeviceZeroed(sg.matMaxWeight, cells) && replaceDeviceZeroed(sg.matDensity, cells));
    ASSERT_TRUE(replaceDeviceZeroed(ss.crushCountersDev, 2) && replaceDeviceZeroed(ss.defCountDev, 2));
    ASSERT_TRUE(replaceDeviceZeroed(sandState().splat, cells));

    // Each entry reads its pointer through a function rather than a stored copy, so the check
    // after the reclaim sees the current value; rebuilt says whether the reclaim must null it.
    struct Buffer {
        const char* name;
        const void* (*held)();
        bool rebuilt;  // taken back by the reclaim
    };
    const Buffer buffers[] = {
        {"APIC matrices", []() -> const void* { return engineState().pool.affine; }, true},
        {"deformation records", []() -> const void* { return engineState().pool.deform; }, true},
        {"wet map", []() -> const void* { return engineState().grid.wetMap; }, true},
        {"heat sums", []() -> const void* { return substanceState().grids.matSum; }, true},
        {"heat weights", []() -> const void* { return substanceState().grids.matWeight; }, true},
        {"density pairs", []() -> const void* { return substanceState().grids.matDensity; }, true},
        {"crush counters", []() -> const void* { return substanceState().stats.crushCountersDev; }, true},
        {"sand splat", []() -> const void* { return sandState().splat; }, true},
        {"heat maxima", []() -> const void* { return substanceState().grids.matMaxWeight; }, false},
        {"deformation counters", []() -> const void* { return substanceState().stats.defCountDev; }, false},
        {"face velocities", []() -> const void* { return engineState().grid.u; }, false},
        {"positions", []() -> const void* { return engineState().pool.pos; }, false},
        {"lace field", []() -> const void* { return whitewaterState().lace.field; }, false},
        {"foam census", []() -> const void* { return whitewaterState().census.dev; }, false},
        {"whitewater slots", []() -> const void* { return whitewaterState().pool.pos; }, false},
        {"sand grains", []() -> const void* { return sandState().pos; }, false},
    };
    // Precondition: every listed buffer is held, so a null afterwards can only come from the
    // reclaim.
    for (const Buffer& b : buffers) ASSERT_NE(b.held(), nullptr) << b.name;

    releaseRebuildableBuffers();
    // A pointer must be null exactly when rebuilt is set, so heat maxima and deformation counters
    // must stay even though their neighbours in the same state are taken back.
    for (const Buffer& b : buffers) EXPECT_EQ(b.held() == nullptr, b.rebuilt) << b.name;
    const ParticlePool& p = engineState().pool;
    EXPECT_FALSE(p.affineActive || p.deformActive) << "the features' switches make them again";
    EXPECT_EQ(p.affineCapacity + p.deformCapacity, 0);
    EXPECT_TRUE(isSolverReady());

    shutdownSolver();
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

// copyCut writes at most size - 1 characters and then a terminator: "abcdefgh" into 5 bytes keeps
// "abcd", "abc" fits a 4-byte array exactly, a 1-byte array gets only the terminator, and an empty
// source overwrites the old "zzzzzzz".
TEST(CopyCut, CutsAndAlwaysTerminates) {
    char small[5];
    copyCut(small, sizeof small, "abcdefgh");
    EXPECT_STREQ(small, "abcd");
    char exact[4];
    copyCut(exact, sizeof exact, "abc");
    EXPECT_STREQ(exact, "abc");
    char one[1] = {'x'};
    copyCut(one, sizeof one, "abc");
    EXPECT_EQ(one[0], '\0');
    char empty[8] = "zzzzzzz";
    copyCut(empty, sizeof empty, "");
    EXPECT_STREQ(empty, "");
}
