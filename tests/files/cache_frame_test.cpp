/*
 * Tests the cache frame file: writeCacheFrame stores the scripted engine's fluid and whitewater,
 * and readCacheFrame, readCacheFrameReusing and loadCacheFrame must read it back bit for bit or
 * refuse it. Frames are also built byte by byte with frameBytes, so the header layout, cut files,
 * bad counts and non-finite positions can be run through each reader. CallerState fills the
 * outputs with sentinel values before a read. Each test can then tell whether a refused read left
 * the arrays alone and cleared the whitewater count and grid. Write tests check that a refused or
 * failing write, including one under FileSizeLimit, creates no new file and keeps the old one.
 * Many cases are also exported to the fuzz corpus.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "cache_test_engine.h"
#include "fluid/files/cache_frame.h"
#include "fuzz/corpus_export.h"

using cache_test::CacheEngineTest;
using cache_test::sameBits;
using files_test::FileSizeLimit;
using files_test::readFile;
using files_test::writeFile;

namespace {

// Appends the object representation of value, in host byte order, so T must be trivially copyable.
template <class T>
void put(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a T through memcpy, which works at offsets not aligned for T, such as a float4 at 44 + 16
// * k. The caller must keep offset + sizeof(T) within bytes.
template <class T>
T get(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A frame built byte by byte from the layout: magic, version, grid, counts, then `fluidVectors`
// and `whitewaterVectors` float4 records whose components count up from `first`.
std::string frameBytes(const char* magic, int32_t version, int32_t n, int32_t m, int64_t fluidVectors,
                       int64_t whitewaterVectors, float first = 0.0f) {
    // The magic is the first four characters, with no terminator. Header fields follow at offsets
    // 4, 8, 12 and on, up to the two counts at 36 and 40, so the records start at byte 44.
    std::string b(magic, 4);
    put(b, version);
    // The grid fields are fixed. Only the version, the two counts and the record values vary
    // between cases.
    put(b, int32_t(16));
    put(b, int32_t(12));
    put(b, int32_t(8));
    put(b, 0.5f);
    put(b, -4.0f);
    put(b, -3.0f);
    put(b, 0.0f);
    // n and m are written independently of the record counts, so a case can make the header claim
    // more or fewer records than the file holds.
    put(b, n);
    put(b, m);
    float v = first;
    // Each float4 takes four consecutive values. With first 0 and 4 fluid vectors, floats 0 to 15
    // fill the fluid block and the whitewater block starts at 16.
    for (int64_t i = 0; i < 4 * (fluidVectors + whitewaterVectors); ++i) put(b, v++);
    return b;
}

// `bytes` with the float at `offset` replaced.
std::string withFloat(std::string bytes, size_t offset, float value) {
    // bytes is taken by value, so the caller's frame stays intact and each case gets its own copy.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// What a caller holds before a read; a refused read must leave its arrays as they were and clear
// the whitewater count and the grid, so that nothing of an earlier frame passes for this one.
struct CallerState {
    // No test frame produces these sentinel values, so any read that touched an array shows up as
    // a change.
    std::vector<float4> fp{float4{1, 2, 3, 4}}, fv{float4{5, 6, 7, 8}}, wp{float4{9, 9, 9, 9}},
        wv{float4{7, 7, 7, 7}};
    int32_t wwCount = 77;
    float grid[7] = {1, 2, 3, 4, 5, 6, 7};

    // Passes both optional outputs and returns what readCacheFrame returns: the fluid count, or 0
    // when the file is refused.
    int32_t read(const std::wstring& path) { return readCacheFrame(path, fp, fv, wp, wv, &wwCount, grid); }
    bool refused() const {
        // A default-constructed CallerState supplies the starting values to compare against.
        const CallerState fresh;
        const float zeros[7] = {};
        return sameBits(fp, fresh.fp) && sameBits(fv, fresh.fv) && sameBits(wp, fresh.wp) &&
               sameBits(wv, fresh.wv) && wwCount == 0 && std::memcmp(grid, zeros, sizeof grid) == 0;
    }
};

class CacheFrame : public CacheEngineTest {};

TEST_F(CacheFrame, WritesTheLayoutAndReadsFluidAndWhitewaterBackBitExact) {
    cache_test::fillParticles(engine(), 37);
    cache_test::fillWhitewater(engine(), 64);
    // wwRoom limits the stored whitewater to the first 40 of the 64 pool slots, so the second
    // count is 40, not 64.
    engine().wwRoom = 40;
    ASSERT_TRUE(writeCacheFrame(wpath("f.pel")));

    const std::string bytes = readFile(path("f.pel"));
    fuzz_corpus::exportCase("cache_frame", "frame with whitewater", bytes);
    // The header takes 44 bytes, then each particle stores a 16-byte position and a 16-byte
    // velocity: 44 + 37*32 + 40*32 = 2508 bytes.
    ASSERT_EQ(bytes.size(), 44u + 32u * 37 + 32u * 40);
    EXPECT_EQ(bytes.substr(0, 4), "PELF");
    EXPECT_EQ(get<int32_t>(bytes, 4), 1);
    EXPECT_EQ(get<int32_t>(bytes, 8), 16);
    EXPECT_EQ(get<int32_t>(bytes, 12), 12);
    EXPECT_EQ(get<int32_t>(bytes, 16), 8);
    EXPECT_EQ(get<float>(bytes, 20), 0.5f);
    EXPECT_EQ(get<float>(bytes, 24), -4.0f);
    EXPECT_EQ(get<float>(bytes, 28), -3.0f);
    EXPECT_EQ(get<float>(bytes, 32), 0.0f);
    EXPECT_EQ(get<int32_t>(bytes, 36), 37);
    EXPECT_EQ(get<int32_t>(bytes, 40), 40);
    // The velocity block follows the positions; the whitewater follows the fluid.
    EXPECT_TRUE(sameBits(get<float4>(bytes, 44 + 16 * 37), engine().vel[0]));
    // Whitewater positions begin after both fluid blocks, at 44 + 32 * 37 = 1228, and whitewater
    // velocities begin 16 * 40 = 640 bytes later.
    EXPECT_TRUE(sameBits(get<float4>(bytes, 44 + 32 * 37), engine().wwPos[0]));
    EXPECT_TRUE(sameBits(get<float4>(bytes, 44 + 32 * 37 + 16 * 40), engine().wwVel[0]));

    std::vector<float4> fp, fv, wp, wv;
    int32_t m = -1;
    float grid[7] = {};
    // The call returns the fluid count, 37. The whitewater count comes out through m, which starts
    // at -1 so an unwritten count would show.
    ASSERT_EQ(readCacheFrame(wpath("f.pel"), fp, fv, wp, wv, &m, grid), 37);
    EXPECT_TRUE(sameBits(fp, engine().pos));
    EXPECT_TRUE(sameBits(fv, engine().vel));
    ASSERT_EQ(m, 40);
    // Live slots come back bit for bit; a free slot (every fifth here) is written as zeros with
    // its age, whatever the pool left in it.
    std::vector<float4> liveWp(engine().wwPos.begin(), engine().wwPos.begin() + 40);
    std::vector<float4> liveWv(engine().wwVel.begin(), engine().wwVel.begin() + 40);
    // Indices 4, 9, … 39 are the free slots as the pool is filled here. Each one is checked for a
    // negative w before its expected bits are rewritten.
    for (size_t i = 4; i < 40; i += 5) {
        ASSERT_LT(liveWp[i].w, 0.0f);
        liveWp[i] = float4{0.0f, 0.0f, 0.0f, liveWp[i].w};
        liveWv[i] = float4{};
    }
    EXPECT_TRUE(sameBits(wp, liveWp));
    EXPECT_TRUE(sameBits(wv, liveWv));
    // The seven grid values come back in header order: the three integer sizes, then the four
    // floats.
    const float expectedGrid[7] = {16, 12, 8, 0.5f, -4, -3, 0};
    EXPECT_EQ(std::memcmp(grid, expectedGrid, sizeof grid), 0);
}

TEST_F(CacheFrame, WhitewaterBlockIsTheWorkingSetCappedByThePool) {
    cache_test::fillParticles(engine(), 5);
    cache_test::fillWhitewater(engine(), 64);
    // Each case gives the room the engine reports, whether the engine's whitewater copy comes back
    // short, and the number of slots the file must then hold.
    struct Case {
        int32_t room;
        bool shortCopy;
        int32_t stored;
    } cases[] = {{0, false, 0},   {-3, false, 0},   {1, false, 1},
                 {64, false, 64}, {500, false, 64}, {10, true, 0}};
    // Room 0 or a negative room stores nothing. A room above the 64-slot pool is capped at 64. A
    // short copy stores no whitewater at all, while the fluid is still written.
    for (const Case& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room) + (c.shortCopy ? " short copy" : ""));
        engine().wwRoom = c.room;
        engine().wwReadShort = c.shortCopy;
        ASSERT_TRUE(writeCacheFrame(wpath("w.pel")));
        // The expected size is 44 + 32 * 5 + 32 * stored. For example, room 500 gives 44 + 160 +
        // 2048 = 2252 bytes.
        EXPECT_EQ(readFile(path("w.pel")).size(), 44u + 32u * 5 + 32u * uint64_t(c.stored));
        fuzz_corpus::exportCase("cache_frame", "whitewater slots", readFile(path("w.pel")));
        CacheFrameFile frame;
        ASSERT_TRUE(loadCacheFrame(wpath("w.pel"), frame));
        EXPECT_EQ(frame.header.whitewaterCount, c.stored);
        EXPECT_EQ(frame.whitewaterPositions.size(), size_t(c.stored));
    }
}

TEST_F(CacheFrame, FrameWithoutWhitewaterLeavesTheCallersWhitewaterArraysAlone) {
    cache_test::fillParticles(engine(), 3);
    ASSERT_TRUE(writeCacheFrame(wpath("plain.pel")));
    CallerState s;
    ASSERT_EQ(s.read(wpath("plain.pel")), 3);
    EXPECT_EQ(s.wwCount, 0);
    // A frame without whitewater must not resize or clear the caller's whitewater arrays; only the
    // zero count says there is none.
    EXPECT_TRUE(sameBits(s.wp, CallerState().wp));
    EXPECT_TRUE(sameBits(s.fp, engine().pos));
    // Both optional outputs may be left out.
    std::vector<float4> a, b, c, d;
    EXPECT_EQ(readCacheFrame(wpath("plain.pel"), a, b, c, d, nullptr, nullptr), 3);
}

// The player's reader reads frame after frame into the same storage: the same arrays as
// readCacheFrame, no whitewater left from a frame that had it, and a refused file clears the
// scalar outputs.
TEST_F(CacheFrame, PlayerReaderReusesItsStorage) {
    // a.pel has 6 fluid particles and 2 whitewater slots. b.pel has 5 particles and none, with
    // floats counting from 100. bad.pel has version 2 and must be refused.
    writeFile(path("a.pel"), frameBytes("PELF", 1, 6, 2, 12, 4));
    writeFile(path("b.pel"), frameBytes("PELF", 1, 5, 0, 10, 0, 100.f));
    writeFile(path("bad.pel"), frameBytes("PELF", 2, 5, 0, 10, 0));
    std::vector<float4> fp, fv, wp, wv;
    int32_t m = -1;
    float grid[7] = {};
    ASSERT_EQ(readCacheFrameReusing(wpath("a.pel"), fp, fv, wp, wv, &m, grid), 6);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(wp.size(), 2u);
    // Reading 5 particles into vectors that held 6 needs no growth, so the reused storage keeps
    // this address.
    const float4* storage = fp.data();
    CallerState plain;
    // plain reads b.pel through readCacheFrame, which gives a reference to compare the reusing
    // reader's output against.
    ASSERT_EQ(plain.read(wpath("b.pel")), 5);
    ASSERT_EQ(readCacheFrameReusing(wpath("b.pel"), fp, fv, wp, wv, &m, grid), 5);
    EXPECT_EQ(fp.data(), storage) << "the second frame was read into new storage";
    EXPECT_TRUE(sameBits(fp, plain.fp));
    EXPECT_TRUE(sameBits(fv, plain.fv));
    EXPECT_EQ(m, 0);
    // a.pel's whitewater must not carry over into b.pel's result. readCacheFrame, by contrast,
    // leaves the caller's whitewater arrays as they were.
    EXPECT_TRUE(wp.empty() && wv.empty());
    EXPECT_EQ(std::memcmp(grid, plain.grid, sizeof grid), 0);
    // A refused file returns 0 and zeroes m and the grid.
    EXPECT_EQ(readCacheFrameReusing(wpath("bad.pel"), fp, fv, wp, wv, &m, grid), 0);
    const float zeros[7] = {};
    EXPECT_EQ(m, 0);
    EXPECT_EQ(std::memcmp(grid, zeros, sizeof grid), 0);
}

TEST_F(CacheFrame, RefusedWritesCreateNoFileAndKeepTheOldOne) {
    struct Case {
        const char* name;
        void (*script)(cache_test::ScriptedEngine&);
    } cases[] = {
        {"solver not set up", [](cache_test::ScriptedEngine& e) { e.setUp = false; }},
        {"empty frame", [](cache_test::ScriptedEngine& e) { e.pos.clear(), e.vel.clear(); }},
        {"count differs from the copy", [](cache_test::ScriptedEngine& e) { e.countExtra = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh engine with a small config and 4 particles, and its script
        // then breaks exactly one thing.
        engine() = cache_test::ScriptedEngine{};
        engine().config = cache_test::smallConfig();
        cache_test::fillParticles(engine(), 4);
        c.script(engine());
        EXPECT_FALSE(writeCacheFrame(wpath("new.pel")));
        EXPECT_FALSE(std::filesystem::exists(path("new.pel")));
        // old.pel is rewritten in every case before the refused write, so each case checks on its
        // own that a refusal does not replace it.
        writeFile(path("old.pel"), "previous frame");
        EXPECT_FALSE(writeCacheFrame(wpath("old.pel")));
        EXPECT_EQ(readFile(path("old.pel")), "previous frame");
    }
    EXPECT_EQ(entries().size(), 1u);  // only old.pel: no temporary file left behind
}

TEST_F(CacheFrame, FullDiskFailsAndKeepsThePreviousGoodFrame) {
    cache_test::fillParticles(engine(), 2000);  // 64 KB of particles
    writeFile(path("good.pel"), "good frame");
    {
        // Only 4096 bytes may be written while limit lives, far below the 44 + 2000 * 32 = 64044
        // bytes the frame needs.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(writeCacheFrame(wpath("good.pel")));
    }
    EXPECT_EQ(readFile(path("good.pel")), "good frame");
    EXPECT_EQ(entries().size(), 1u);
    // A folder that does not exist and an empty path must fail too.
    EXPECT_FALSE(writeCacheFrame(wpath("missing_folder/f.pel")));
    EXPECT_FALSE(writeCacheFrame(L""));
}

TEST_F(CacheFrame, CorruptFilesAreRefusedWithArraysKeptAndOutputsCleared) {
    // good holds 3 fluid particles and no whitewater: 3 positions then 3 velocities, 44 + 96 = 140
    // bytes.
    const std::string good = frameBytes("PELF", 1, 3, 0, 6, 0);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zero-length file", ""},
        {"short header", good.substr(0, 20)},
        {"header without counts", good.substr(0, 40)},
        {"wrong magic", frameBytes("PELG", 1, 3, 0, 6, 0)},
        {"lower-case magic", frameBytes("pelf", 1, 3, 0, 6, 0)},
        {"version 2", frameBytes("PELF", 2, 3, 0, 6, 0)},
        {"version 0", frameBytes("PELF", 0, 3, 0, 6, 0)},
        {"no particles", frameBytes("PELF", 1, 0, 0, 0, 0)},
        {"negative count", frameBytes("PELF", 1, -5, 0, 6, 0)},
        {"count above the limit", frameBytes("PELF", 1, 200000001, 0, 6, 0)},
        {"count larger than the file", frameBytes("PELF", 1, 200000000, 0, 6, 0)},
        {"count just larger than the file", frameBytes("PELF", 1, 4, 0, 6, 0)},
        {"cut inside the position block", good.substr(0, 44 + 16 * 2)},
        {"cut inside the velocity block", good.substr(0, good.size() - 1)},
        {"a position x that is not a number", withFloat(good, 44 + 16 * 1, std::nanf(""))},
        {"a position z that is infinite", withFloat(good, 44 + 16 * 2 + 8, INFINITY)},
    };
    // In "count just larger than the file", 4 particles need 8 vectors but only 6 are present. The
    // cut at 44 + 32 bytes leaves 2 of the 3 positions. The position cases replace particle 1's x
    // with NaN and particle 2's z, at offset 44 + 32 + 8, with infinity.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("bad.pel"), c.bytes);
        fuzz_corpus::exportCase("cache_frame", c.name, c.bytes);
        CallerState s;
        EXPECT_EQ(s.read(wpath("bad.pel")), 0);
        EXPECT_TRUE(s.refused());
        CacheFrameFile frame;
        // The 99 shows that loadCacheFrame leaves the frame untouched when it refuses a file.
        frame.header.fluidCount = 99;
        EXPECT_FALSE(loadCacheFrame(wpath("bad.pel"), frame));
        EXPECT_EQ(frame.header.fluidCount, 99);
        // The reason is given where there is more to say than "unreadable".
        CacheFrameNotes notes;
        EXPECT_EQ(readCacheFrameReusing(wpath("bad.pel"), s.fp, s.fv, s.wp, s.wv, &s.wwCount, s.grid, &notes),
                  0);
        // Only the non-finite position cases set notes.refused; every other refusal leaves it
        // null.
        EXPECT_EQ(notes.refused != nullptr, std::strstr(c.name, "a position") != nullptr);
    }
    CallerState s;
    EXPECT_EQ(s.read(wpath("does_not_exist.pel")), 0);
    // dir_ is the test folder itself, which must not be read as a frame.
    EXPECT_EQ(s.read(dir_.wstring()), 0);  // a folder
    EXPECT_EQ(s.read(L""), 0);
    EXPECT_TRUE(s.refused());
    writeFile(path("good.pel"), good);
    // After all those refusals, the same CallerState still reads a good file and gets 3.
    EXPECT_EQ(s.read(wpath("good.pel")), 3);
}

// The damaged blocks are told (notes.whitewaterCut); a block written whole but larger than a
// reader loads is no damage.
TEST_F(CacheFrame, DamagedWhitewaterBlockLoadsTheFluidWithoutWhitewater) {
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"cut inside the whitewater block", frameBytes("PELF", 1, 2, 3, 4, 5), true},
        {"whitewater block missing", frameBytes("PELF", 1, 2, 3, 4, 0), true},
        {"more slots than a reader loads", frameBytes("PELF", 1, 2, 16000001, 4, 6), false},
        {"negative slot count", frameBytes("PELF", 1, 2, -1, 4, 6), true},
    };
    // Each case claims 2 fluid particles and supplies 4 fluid vectors, so the fluid block is
    // whole. Only the whitewater block is cut, missing, larger than a reader loads or has a
    // negative count. The fluid must load anyway, while the whitewater count comes back 0 and the
    // whitewater arrays are left alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("ww.pel"), c.bytes);
        fuzz_corpus::exportCase("cache_frame", c.name, c.bytes);
        CallerState s;
        ASSERT_EQ(s.read(wpath("ww.pel")), 2);
        EXPECT_EQ(s.wwCount, 0);
        EXPECT_TRUE(sameBits(s.wp, CallerState().wp));
        ASSERT_EQ(s.fv.size(), 2u);
        EXPECT_EQ(s.fp[0].x, 0.0f);
        EXPECT_EQ(s.fv[1].w, 15.0f);  // the last float of the fluid block
        CacheFrameNotes notes;
        ASSERT_EQ(readCacheFrameReusing(wpath("ww.pel"), s.fp, s.fv, s.wp, s.wv, &s.wwCount, s.grid, &notes),
                  2);
        // whitewaterCut is true for the damaged cases, but false when a whole block merely holds
        // more slots than a reader loads.
        EXPECT_EQ(notes.whitewaterCut, c.damaged);
    }
    // A complete block of 3 slots loads, and extra bytes after it are ignored.
    writeFile(path("ww.pel"), frameBytes("PELF", 1, 2, 3, 4, 7));
    CallerState s;
    // With 3 slots claimed and 7 vectors present, the 6 whitewater vectors hold floats 16 to 39.
    // The seventh, floats 40 to 43, is extra.
    ASSERT_EQ(s.read(wpath("ww.pel")), 2);
    ASSERT_EQ(s.wwCount, 3);
    EXPECT_EQ(s.wp[0].x, 16.0f);
    EXPECT_EQ(s.wv[2].w, 39.0f);
    CacheFrameNotes notes;
    // The flag is set beforehand to show that the reader clears it rather than leaving it as
    // found.
    notes.whitewaterCut = true;
    ASSERT_EQ(readCacheFrameReusing(wpath("ww.pel"), s.fp, s.fv, s.wp, s.wv, &s.wwCount, s.grid, &notes), 2);
    EXPECT_FALSE(notes.whitewaterCut);
}

TEST_F(CacheFrame, SaveChecksCountsAgainstArrays) {
    CacheFrameFile frame;
    frame.header.grid = cache_test::smallConfig().grid;
    frame.header.fluidCount = 2;
    frame.fluidPositions.assign(2, float4{1, 2, 3, 4});
    frame.fluidVelocities.assign(1, float4{});
    // Two positions but only one velocity, so the save is refused.
    EXPECT_FALSE(saveCacheFrame(wpath("s.pel"), frame));
    frame.fluidVelocities.assign(2, float4{5, 6, 7, 8});
    frame.header.whitewaterCount = 1;
    // A whitewater count of 1 with empty whitewater arrays is refused as well.
    EXPECT_FALSE(saveCacheFrame(wpath("s.pel"), frame));
    frame.whitewaterPositions.assign(1, float4{});
    frame.whitewaterVelocities.assign(1, float4{0, 0, 0, 1.5f});
    ASSERT_TRUE(saveCacheFrame(wpath("s.pel"), frame));
    CacheFrameFile back;
    ASSERT_TRUE(loadCacheFrame(wpath("s.pel"), back));
    EXPECT_EQ(std::memcmp(&back.header.grid, &frame.header.grid, sizeof(GridP)), 0);
    EXPECT_EQ(back.header.fluidCount, 2);
    EXPECT_EQ(back.header.whitewaterCount, 1);
    EXPECT_EQ(back.whitewaterVelocities[0].w, 1.5f);
}

TEST_F(CacheFrame, WhitewaterRewriteKeepsGridAndFluidBitsAndReplacesWhitewater) {
    // A frame from another grid origin, with whitewater of its own.
    CacheFrameFile frame;
    frame.header.grid = GridP{16, 12, 8, 0.51f, 100.0f, -3.0f, 7.0f};
    frame.header.fluidCount = 3;
    // -0.0f and 1e-40f, a subnormal float, are included so the bit comparison catches any rewrite
    // that sends the fluid through arithmetic instead of copying its bits.
    frame.fluidPositions = {float4{1, 2, 3, -0.0f}, float4{4, 5, 6, 1e-40f}, float4{7, 8, 9, 0.5f}};
    frame.fluidVelocities = {float4{-1, -2, -3, -0.5f}, float4{0, 0, 0, 0}, float4{3, 3, 3, 0.25f}};
    frame.header.whitewaterCount = 1;
    frame.whitewaterPositions = {float4{9, 9, 9, 9}};
    frame.whitewaterVelocities = {float4{9, 9, 9, 9}};
    ASSERT_TRUE(saveCacheFrame(wpath("r.pel"), frame));

    cache_test::fillParticles(engine(), 50);  // the engine's own fluid must not be stored
    cache_test::fillWhitewater(engine(), 64);
    // The rewrite takes its whitewater from the engine, capped by wwRoom at 6 slots, and keeps the
    // file's grid and fluid.
    engine().wwRoom = 6;
    ASSERT_TRUE(rewriteCacheFrameWhitewater(wpath("r.pel"), frame));
    CacheFrameFile back;
    ASSERT_TRUE(loadCacheFrame(wpath("r.pel"), back));
    EXPECT_EQ(std::memcmp(&back.header.grid, &frame.header.grid, sizeof(GridP)), 0);
    EXPECT_TRUE(sameBits(back.fluidPositions, frame.fluidPositions));
    EXPECT_TRUE(sameBits(back.fluidVelocities, frame.fluidVelocities));
    ASSERT_EQ(back.header.whitewaterCount, 6);
    EXPECT_TRUE(sameBits(back.whitewaterPositions[5], engine().wwPos[5]));

    // A failing rewrite leaves the file as it was.
    const std::string before = readFile(path("r.pel"));
    {
        // 64 bytes cannot hold even the header plus 3 fluid particles (140 bytes), so the rewrite
        // must fail without replacing r.pel.
        FileSizeLimit limit(64);
        EXPECT_FALSE(rewriteCacheFrameWhitewater(wpath("r.pel"), frame));
    }
    EXPECT_EQ(readFile(path("r.pel")), before);
}

}  // namespace
