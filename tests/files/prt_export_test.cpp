/*
 * Tests the PRT writers: the stored zlib stream and its Adler-32, and the fluid, whitewater,
 * foam-spray and sand exports, including particle replication. CacheEngineTest supplies scripted
 * engine arrays and factory settings, which a test adjusts through engine() and settingsBlock()
 * before exporting. Exported files are read by a Python script in the source tree, and
 * readWithPython parses its text output into PrtContent. Rows are then compared with values
 * recomputed from the engine arrays. Refusal tests expect false, no new file and an untouched
 * older file.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cache_test_engine.h"
#include "fluid/files/atomic_file.h"
#include "fluid/files/prt_export.h"

using cache_test::CacheEngineTest;
using files_test::FileSizeLimit;
using files_test::readFile;
using files_test::writeFile;

namespace {

// What the independent reader (tests/files/prt_reader.py) found in a file.
struct PrtContent {
    // Set only when the reader script exited with status 0.
    bool ok = false;
    std::string error;
    // Stays -1 unless the output has a count line.
    long long count = -1;
    struct Channel {
        std::string name;
        int type, arity, offset;
    };
    std::vector<Channel> channels;
    // Every output line that is neither a count nor a channel line becomes one row.
    std::vector<std::vector<double>> rows;  // one per particle, values in table order
};

// lastChannelSizing: size the records as a common open reader library does (the last channel's
// offset plus one value of its type).
PrtContent readWithPython(const std::filesystem::path& file, bool lastChannelSizing = false) {
    PrtContent out;
    const std::string script = std::string(PFX_SOURCE_DIR) + "/tests/files/prt_reader.py";
    const std::string text = file.string() + ".txt";
    const std::string err = file.string() + ".err";
    const std::string cmd = "python3 '" + script + "' " +
                            (lastChannelSizing ? "--last-channel-sizing " : "") + "'" + file.string() +
                            "' '" + text + "' 2> '" + err + "'";
    if (std::system(cmd.c_str()) != 0) {
        out.error = readFile(err);
        return out;
    }
    std::ifstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "count") {
            words >> out.count;
        } else if (first == "channel") {
            PrtContent::Channel c;
            words >> c.name >> c.type >> c.arity >> c.offset;
            out.channels.push_back(c);
        } else {
            std::vector<double> row;
            // Each whitespace-separated word is converted with strtod, so integer channels also
            // arrive as doubles.
            for (std::istringstream values(line); values;) {
                std::string v;
                if (!(values >> v)) break;
                row.push_back(std::strtod(v.c_str(), nullptr));
            }
            out.rows.push_back(row);
        }
    }
    // On success the side files are removed, so later entries() checks see only export files.
    std::filesystem::remove(text);
    std::filesystem::remove(err);
    out.ok = true;
    return out;
}

// The channel table a file must carry: names, types, arities and running byte offsets.
void expectChannels(const PrtContent& c, const PrtChannelSpec* table, int n) {
    ASSERT_EQ(int(c.channels.size()), n);
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c.channels[i].name, table[i].name);
        EXPECT_EQ(c.channels[i].type, table[i].dataType);
        EXPECT_EQ(c.channels[i].arity, table[i].arity);
        EXPECT_EQ(c.channels[i].offset, offset);
        offset += 4 * table[i].arity;
    }
}

float len3(const float4& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Exact comparison of a float value the reader printed (float32 widened to double).
#define EXPECT_FLOAT_BITS(actual, expected) EXPECT_EQ(float(actual), float(expected))

class Prt : public CacheEngineTest {};

// ---- the zlib stream --------------------------------------------------------------------------

std::string zlibOf(const std::filesystem::path& p, const std::string& payload) {
    // Writes the payload as a stored zlib stream through an AtomicFile, commits it and returns the
    // file's bytes.
    AtomicFile f;
    EXPECT_TRUE(f.open(p));
    EXPECT_TRUE(writeStoredZlib(f, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    EXPECT_TRUE(f.commit());
    return readFile(p);
}

// Adler-32 by its definition: both sums are taken modulo 65521 per byte, with b in the high 16
// bits. An empty input gives 1.
uint32_t slowAdler(const std::string& bytes) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

TEST_F(Prt, EmptyPayloadIsOneEmptyFinalBlock) {
    const std::string z = zlibOf(path("e.z"), "");
    EXPECT_EQ(z, std::string("\x78\x01\x01\x00\x00\xFF\xFF\x00\x00\x00\x01", 11));
}

// 200000 bytes = 3 x 65535 + 3395. The payload bytes vary with i, so a shifted or dropped byte
// shows.
TEST_F(Prt, PayloadsSplitIntoStoredBlocksOfAtMost65535Bytes) {
    struct Case {
        size_t bytes;
        std::vector<size_t> blocks;
    } cases[] = {{1, {1}}, {65535, {65535}}, {65536, {65535, 1}}, {200000, {65535, 65535, 65535, 3395}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string payload(c.bytes, '\0');
        for (size_t i = 0; i < c.bytes; ++i) payload[i] = char((i * 7919) >> 3);
        const std::string z = zlibOf(path("p.z"), payload);
        ASSERT_EQ(z.substr(0, 2), std::string("\x78\x01", 2));
        size_t at = 2, data = 0;
        for (size_t k = 0; k < c.blocks.size(); ++k) {
            const auto* h = reinterpret_cast<const unsigned char*>(z.data() + at);
            // Each stored block is a flag byte (1 only on the last block), a little-endian length,
            // that length's ones' complement, then the raw bytes.
            const unsigned len = h[1] | (h[2] << 8), nlen = h[3] | (h[4] << 8);
            EXPECT_EQ(h[0], k + 1 == c.blocks.size() ? 1 : 0);
            EXPECT_EQ(len, c.blocks[k]);
            EXPECT_EQ(nlen, ~len & 0xFFFF);
            EXPECT_EQ(z.compare(at + 5, len, payload, data, len), 0);
            at += 5 + len;
            data += len;
        }
        // After the last block come exactly four bytes: the Adler-32 of the whole payload, high
        // byte first.
        ASSERT_EQ(z.size(), at + 4);
        const auto* t = reinterpret_cast<const unsigned char*>(z.data() + at);
        EXPECT_EQ(uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3],
                  slowAdler(payload));
        // The writer's adler32 must match the byte-by-byte definition for each size.
        EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                  slowAdler(payload));
    }
    EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>("Wikipedia"), 9), 0x11E60398u);
}

TEST_F(Prt, ShortWriteFailsTheStream) {
    const std::string payload(100000, 'x');
    AtomicFile f;
    ASSERT_TRUE(f.open(path("full.z")));
    // 100000 bytes cannot fit under 8192, so either the stream write or the commit must report the
    // failure.
    FileSizeLimit limit(8192);
    EXPECT_FALSE(writeStoredZlib(f, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()) &&
                 f.commit());
}

// ---- the fluid export ---------------------------------------------------------------------------

TEST_F(Prt, FluidFileReadsBackInAnIndependentReader) {
    // 40 particles with a manual speed ramp from 0 to 20. Particle 5 gets a zero velocity to test
    // the no-normal case.
    cache_test::fillParticles(engine(), 40);
    engine().vel[5] = float4{0, 0, 0, -0.3f};  // at rest
    settingsBlock().rampManual = 1;
    settingsBlock().rampMin = 0.0f;
    settingsBlock().rampMax = 20.0f;
    ASSERT_TRUE(exportFluidPrt(wpath("fluid.prt")));

    const PrtContent c = readWithPython(path("fluid.prt"));
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.count, 40);
    expectChannels(c, kPrtFluidChannels, 10);
    ASSERT_EQ(c.rows.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const float4& p = engine().pos[i];
        const float4& v = engine().vel[i];
        const std::vector<double>& r = c.rows[i];
        // 18 values per row across 10 channels: position 0-2, velocity 3-5, p.w at 6, colour 7-9,
        // then the values at 10-13, normal 14-16 and age 17.
        ASSERT_EQ(r.size(), 18u);
        const double want[7] = {p.x, p.y, p.z, v.x, v.y, v.z, p.w};
        for (int k = 0; k < 7; ++k) EXPECT_FLOAT_BITS(r[size_t(k)], want[k]);
        const float speed = len3(v);
        // Colour blends from (0.1, 0.35, 0.9) to white by g = min(1, speed / 20). Speed 10 gives g
        // = 0.5 and red 0.55.
        const float g = std::min(1.0f, speed / 20.0f);
        EXPECT_NEAR(r[7], 0.1 + 0.9 * g, 1e-6);
        EXPECT_NEAR(r[8], 0.35 + 0.65 * g, 1e-6);
        EXPECT_NEAR(r[9], 0.9 + 0.1 * g, 1e-6);
        // The absolute value of v.w; the denormal of particle 2 must survive bit for bit.
        EXPECT_FLOAT_BITS(r[10], std::fabs(v.w));
        EXPECT_FLOAT_BITS(r[11], speed);
        EXPECT_EQ(r[12], 1.0);
        EXPECT_EQ(r[13], double(i + 1));  // no stable ids: index + 1
        for (int k = 0; k < 3; ++k) {
            const float comp = k == 0 ? v.x : (k == 1 ? v.y : v.z);
            // The normal is the unit velocity, or zero when the speed is at most 1e-6.
            EXPECT_NEAR(r[14 + size_t(k)], speed > 1e-6f ? comp / speed : 0.0f, 1e-6);
        }
        EXPECT_EQ(r[17], 0.0);  // Age, the one-value channel that ends the table
    }
    EXPECT_EQ(c.rows[5][14], 0.0);  // a particle at rest has no normal
    EXPECT_EQ(c.rows[5][15], 0.0);
    EXPECT_EQ(c.rows[5][16], 0.0);
}

// Readers that size a record from the last channel without its arity read our tables as we
// wrote them (each ends with a one-value channel); a table ending with a three-value channel
// (the fixture) reads wrong in them after the first particle.
TEST_F(Prt, TablesReadTheSameWhenRecordsAreSizedFromTheLastChannel) {
    cache_test::fillParticles(engine(), 30);
    cache_test::fillWhitewater(engine(), 64);
    ASSERT_TRUE(exportFluidPrt(wpath("f.prt")));
    ASSERT_TRUE(exportWhitewaterPrt(wpath("w.prt"), 0));
    for (const char* name : {"f.prt", "w.prt"}) {
        SCOPED_TRACE(name);
        const PrtContent whole = readWithPython(path(name));
        const PrtContent lastSized = readWithPython(path(name), true);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_TRUE(lastSized.ok) << lastSized.error;
        ASSERT_GT(whole.rows.size(), 1u);
        // The exported tables end in a one-value channel, so both sizings give the same record
        // length.
        EXPECT_EQ(whole.channels.back().arity, 1);
        EXPECT_EQ(lastSized.rows, whole.rows);
    }

    // A two-particle table ending in a three-value channel. Record size from the last channel is
    // 12 + 4 = 16 bytes instead of 24, so the second row is read from float 4 and becomes {0, 1,
    // 4, 5, 6, 0}.
    const PrtChannelSpec normalLast[2] = {{"Position", 3, kPrtFloat32}, {"Normal", 3, kPrtFloat32}};
    const float records[12] = {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0};
    ASSERT_TRUE(writePrtFile(wpath("n.prt"), records, 2, normalLast, 2));
    const PrtContent lastSized = readWithPython(path("n.prt"), true);
    ASSERT_TRUE(lastSized.ok) << lastSized.error;
    ASSERT_EQ(lastSized.rows.size(), 2u);
    EXPECT_EQ(lastSized.rows[0], (std::vector<double>{1, 2, 3, 0, 0, 1}));
    EXPECT_NE(lastSized.rows[1], (std::vector<double>{4, 5, 6, 0, 1, 0}));
}

TEST_F(Prt, StableIdsAreUsedOnlyWhenEveryParticleHasOne) {
    cache_test::fillParticles(engine(), 6);
    // Six ids for six particles, so the stable ids are used as they are.
    for (uint32_t id : {900u, 901u, 0x80000001u, 903u, 904u, 905u}) engine().ids.push_back(id);
    ASSERT_TRUE(exportFluidPrt(wpath("ids.prt")));
    PrtContent c = readWithPython(path("ids.prt"));
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.rows[0][13], 900.0);
    EXPECT_EQ(c.rows[2][13], double(int32_t(0x80000001u)));  // an int32 channel: the bits as signed

    // One id short, or one particle without an id (0: uploaded from a cache frame): every particle
    // falls back to index + 1, so that no two share an ID.
    for (const bool short_ : {true, false}) {
        SCOPED_TRACE(short_ ? "one id short" : "an id of 0");
        // The full id list is restored each pass before one defect is made.
        engine().ids = {900u, 901u, 0x80000001u, 903u, 904u, 905u};
        if (short_)
            engine().ids.pop_back();
        else
            engine().ids[3] = 0u;
        ASSERT_TRUE(exportFluidPrt(wpath("ids.prt")));
        c = readWithPython(path("ids.prt"));
        ASSERT_TRUE(c.ok) << c.error;
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c.rows[i][13], double(i + 1));
    }
}

// Temperature p.w is clamped to [0, 1] (-1 and 2 give the end colours) and mapped piecewise: 0,
// 0.25, 0.6 and 1 give the listed stops. Case 0.125 lies halfway, giving red (0.03 + 0.45) / 2 =
// 0.24. Velocity is the same for all, so only temperature varies.
TEST_F(Prt, TemperatureColourRamp) {
    struct Case {
        float t;
        float r, g, b;
    } cases[] = {
        {-1.0f, 0.03f, 0.02f, 0.02f}, {0.0f, 0.03f, 0.02f, 0.02f},  {0.125f, 0.24f, 0.02f, 0.02f},
        {0.25f, 0.45f, 0.02f, 0.02f}, {0.425f, 0.7f, 0.16f, 0.02f}, {0.6f, 0.95f, 0.3f, 0.02f},
        {0.8f, 0.975f, 0.6f, 0.295f}, {1.0f, 1.0f, 0.9f, 0.57f},    {2.0f, 1.0f, 0.9f, 0.57f},
    };
    engine().pos.clear();
    engine().vel.clear();
    for (const Case& c : cases) {
        engine().pos.push_back(float4{0, 0, 0, c.t});
        engine().vel.push_back(float4{1, 0, 0, 0.5f});
    }
    settingsBlock().colorByTemp = 1;
    ASSERT_TRUE(exportFluidPrt(wpath("t.prt")));
    const PrtContent content = readWithPython(path("t.prt"));
    ASSERT_TRUE(content.ok) << content.error;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].t);
        EXPECT_NEAR(content.rows[i][7], cases[i].r, 1e-5);
        EXPECT_NEAR(content.rows[i][8], cases[i].g, 1e-5);
        EXPECT_NEAR(content.rows[i][9], cases[i].b, 1e-5);
        EXPECT_FLOAT_BITS(content.rows[i][6], cases[i].t);  // Temperature keeps the raw value
    }
}

TEST_F(Prt, AutomaticRampTopIsTheSpeedBelow92Percent) {
    // Speeds 1..100: the running count reaches 92 in the bin of speed 92, bin floor(92 x 5.12) =
    // 471, so the top is 472 / 512 x 100.
    engine().pos.assign(100, float4{0, 0, 0, 0});
    engine().vel.clear();
    // Speed i along -z for i = 1..100; speeds 93 and 100 lie above the top and saturate at g = 1.
    for (int i = 1; i <= 100; ++i) engine().vel.push_back(float4{0, 0, -float(i), 0});
    settingsBlock().rampManual = 0;
    ASSERT_TRUE(exportFluidPrt(wpath("auto.prt")));
    const PrtContent c = readWithPython(path("auto.prt"));
    ASSERT_TRUE(c.ok) << c.error;
    // 472 / 512 x 100 = 92.1875. Speed 46 gives g of about 0.499.
    const double top = 472.0 / 512.0 * 100.0;
    for (int s : {1, 46, 92, 93, 100}) {
        SCOPED_TRACE(s);
        const double g = std::min(1.0, s / top);
        EXPECT_NEAR(c.rows[size_t(s - 1)][7], 0.1 + 0.9 * g, 1e-5);
        EXPECT_NEAR(c.rows[size_t(s - 1)][9], 0.9 + 0.1 * g, 1e-5);
    }
    // A manual window whose top is not above its bottom falls back to the automatic top.
    settingsBlock().rampManual = 1;
    // A window of 50..50 is not used. Row 45 (speed 46) must match the automatic top.
    settingsBlock().rampMin = 50.0f;
    settingsBlock().rampMax = 50.0f;
    ASSERT_TRUE(exportFluidPrt(wpath("auto.prt")));
    const PrtContent again = readWithPython(path("auto.prt"));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_NEAR(again.rows[45][7], 0.1 + 0.9 * (46 / top), 1e-5);
}

TEST_F(Prt, FluidExportRefusals) {
    // A fresh engine holds no particle.
    EXPECT_FALSE(exportFluidPrt(wpath("none.prt")));  // no particle
    cache_test::fillParticles(engine(), 3);
    // The count reports 5 while the copy returns 3, so the export must refuse rather than write a
    // mismatched file.
    engine().countExtra = 2;
    EXPECT_FALSE(exportFluidPrt(wpath("none.prt")));  // count differs from the copy
    EXPECT_TRUE(entries().empty());
    engine().countExtra = 0;
    writeFile(path("old.prt"), "old");
    EXPECT_FALSE(exportFluidPrt(wpath("missing/dir.prt")));
    {
        // 100 bytes cannot hold the file, so the export fails. The old content and a single folder
        // entry prove that nothing replaced it and no temporary file is left.
        FileSizeLimit limit(100);
        EXPECT_FALSE(exportFluidPrt(wpath("old.prt")));
    }
    EXPECT_EQ(readFile(path("old.prt")), "old");
    EXPECT_EQ(entries().size(), 1u);
}

// ---- replication ------------------------------------------------------------------------------

TEST_F(Prt, ReplicationFollowsEachParticleWithItsJitteredCopies) {
    const int n = 1000;
    cache_test::fillParticles(engine(), n);
    FluidSettings& s = settingsBlock();
    // Two copies per particle within radius 0.75, with velocity jitter 0.4. The file has 3n rows:
    // each particle followed by its copies.
    s.replicateCount = 2;
    s.replicateRadius = 0.75f;
    s.replicateJitter = 0.4f;
    ASSERT_TRUE(exportFluidPrt(wpath("rep.prt")));
    const PrtContent c = readWithPython(path("rep.prt"));
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.count, 3 * n);
    ASSERT_EQ(c.rows.size(), size_t(3 * n));

    // The writer's random sequence rebuilt here: a linear congruential step, then 16 bits from
    // bits 8..23 scaled to [0, 1]. Each copy draws four values in a fixed order.
    uint32_t state = 0x9E3779B9u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return double((state >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& orig = c.rows[size_t(3 * i)];
        const float4& p = engine().pos[size_t(i)];
        ASSERT_EQ(float(orig[0]), p.x);
        EXPECT_EQ(orig[13], double(i + 1));
        for (int k = 1; k <= 2; ++k) {
            const std::vector<double>& copy = c.rows[size_t(3 * i + k)];
            const double u1 = uniform(), u2 = uniform(), u3 = uniform(), u4 = uniform();
            // A point in the ball: z uniform in [-1, 1], ring radius sqrt(1 - z^2), distance 0.75
            // x cbrt(u3). For example, u3 = 0.125 gives 0.375.
            const double z = 2 * u2 - 1, ring = std::sqrt(1 - z * z), r = 0.75 * std::cbrt(u3);
            const double twoPi = 6.283185307179586;
            // float arithmetic in the writer: a few units in the last place of the coordinate
            auto tol = [](double v) { return 2e-5 + 4e-7 * std::fabs(v); };
            EXPECT_NEAR(copy[0], p.x + r * std::cos(twoPi * u1) * ring, tol(p.x));
            EXPECT_NEAR(copy[1], p.y + r * std::sin(twoPi * u1) * ring, tol(p.y));
            EXPECT_NEAR(copy[2], p.z + r * z, tol(p.z));
            // Velocity components are scaled by 1 + (u - 0.5) x 0.4 with u4, u1 and u2 in turn, so
            // the factor stays between 0.8 and 1.2.
            EXPECT_NEAR(copy[3], orig[3] * (1 + (u4 - 0.5) * 0.4), 1e-4 * (1 + std::fabs(orig[3])));
            EXPECT_NEAR(copy[4], orig[4] * (1 + (u1 - 0.5) * 0.4), 1e-4 * (1 + std::fabs(orig[4])));
            EXPECT_NEAR(copy[5], orig[5] * (1 + (u2 - 0.5) * 0.4), 1e-4 * (1 + std::fabs(orig[5])));
            EXPECT_NEAR(copy[10], u4, 1e-6);  // Random
            EXPECT_EQ(copy[13], orig[13]);    // a copy keeps its particle's id
            // Temperature and colour (values 6..9) are copied unchanged.
            for (int ch = 6; ch <= 9; ++ch) EXPECT_EQ(copy[size_t(ch)], orig[size_t(ch)]);
        }
        // Stops after the first failing particle so one mismatch does not repeat through all 1000.
        if (HasFailure()) break;
    }
}

// In every case multiplyParticles returns true and leaves both count and records as they were. The
// large cases exceed 400,000,000 rows: 200,000,001 x 2 and 133,333,334 x 3 both give 400,000,002.
TEST_F(Prt, ReplicationIsSkippedAboveTheCapOrWithoutPosition) {
    FluidSettings& s = settingsBlock();
    const PrtChannelSpec noPosition[2] = {{"Velocity", 3, kPrtFloat32}, {"Random", 1, kPrtFloat32}};
    struct Case {
        const char* name;
        int32_t copies;
        int64_t count;
        const PrtChannelSpec* table;
        int32_t channels;
    } cases[] = {
        {"no copies asked", 0, 10, kPrtFluidChannels, 10},
        {"negative copies", -4, 10, kPrtFluidChannels, 10},
        {"no Position channel", 3, 10, noPosition, 2},
        {"no channel", 3, 10, kPrtFluidChannels, 0},
        {"above 400,000,000 (int32 products would wrap)", 2147483647, 3, kPrtFluidChannels, 10},
        {"200,000,001 x 2", 1, 200000001, kPrtFluidChannels, 10},
        {"133,333,334 x 3", 2, 133333334, kPrtFluidChannels, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.replicateCount = c.copies;
        std::vector<float> records(10 * 18, 1.0f);
        int64_t count = c.count;
        // 18 is the record stride in floats, matching the fluid table.
        EXPECT_TRUE(multiplyParticles(records, &count, c.table, c.channels, 18));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(records.size(), size_t(10 * 18));
    }
    // Without Velocity and Random, only positions move.
    s.replicateCount = 1;
    // Record {0, 1, 2, 3} is ID 0 with position (1, 2, 3). The copy must keep ID 0 and lie within
    // 1.5 of that position.
    const PrtChannelSpec positionOnly[2] = {{"ID", 1, kPrtInt32}, {"Position", 3, kPrtFloat32}};
    std::vector<float> records = {0, 1, 2, 3};
    int64_t count = 1;
    ASSERT_TRUE(multiplyParticles(records, &count, positionOnly, 2, 4));
    ASSERT_EQ(count, 2);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[4], 0.0f);
    const double d = std::hypot(records[5] - 1, records[6] - 2, records[7] - 3);
    EXPECT_LE(d, 1.5 + 1e-5);
}

// ---- whitewater and sand ----------------------------------------------------------------------

TEST_F(Prt, WhitewaterClassesAreExportedLiveSlotsInSlotOrder) {
    // Slot 7 is class 0 with 0.7 of its life left. Slot 10 has class value 4.5, which min(2,
    // floor(w)) maps to class 2. Slot 13 is class 1 with 0.99 left.
    cache_test::fillWhitewater(engine(), 64);
    engine().wwVel[7] = float4{0, 0, 0, 0.7f};    // foam, 0.7 of its life left
    engine().wwVel[10] = float4{0, 0, 0, 4.5f};   // smoke counts as bubbles
    engine().wwVel[13] = float4{0, 0, 0, 1.99f};  // spray at the end of its life
    struct Case {
        int32_t cls;
        float r, g, b;
    } cases[] = {{0, 0.95f, 0.97f, 1.0f}, {1, 0.8f, 0.88f, 1.0f}, {2, 0.55f, 0.7f, 0.95f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const std::string name = "ww" + std::to_string(c.cls) + ".prt";
        ASSERT_TRUE(exportWhitewaterPrt(wpath(name), c.cls));
        const PrtContent content = readWithPython(path(name));
        ASSERT_TRUE(content.ok) << content.error;
        expectChannels(content, kPrtWhitewaterChannels, 5);
        std::vector<size_t> slots;
        // Expected rows are the live slots (pos.w >= 0) of the class, in slot order; every fifth
        // slot is free.
        for (size_t i = 0; i < 64; ++i) {
            const float w = engine().wwVel[i].w;
            const int cls = std::min(2, int(std::floor(w)));
            if (engine().wwPos[i].w >= 0 && cls == c.cls) slots.push_back(i);
        }
        ASSERT_EQ(content.rows.size(), slots.size());
        ASSERT_EQ(content.count, (long long)slots.size());
        for (size_t k = 0; k < slots.size(); ++k) {
            const size_t i = slots[k];
            const std::vector<double>& r = content.rows[k];
            EXPECT_FLOAT_BITS(r[0], engine().wwPos[i].x);
            EXPECT_FLOAT_BITS(r[5], engine().wwVel[i].z);
            EXPECT_NEAR(r[6], c.r, 1e-6);
            EXPECT_NEAR(r[7], c.g, 1e-6);
            EXPECT_NEAR(r[8], c.b, 1e-6);
            const float age = engine().wwPos[i].w;
            EXPECT_FLOAT_BITS(r[9], age);
            // f is the part of vel.w above the class. The life value is age / (1 - f), or age + 2
            // when 1 - f is at most 0.02. Slot 13 gives 1 - 0.99 = 0.01, so the result is age + 2.
            const float f = engine().wwVel[i].w - float(c.cls);
            EXPECT_NEAR(r[10], 1 - f > 0.02f ? age / (1 - f) : age + 2, 1e-5);
        }
    }
    // The slot with 0.7 left: foam with a life span of age / 0.3.
    const PrtContent foam = readWithPython(path("ww0.prt"));
    ASSERT_TRUE(foam.ok);
    bool found = false;
    for (const auto& r : foam.rows) {
        // Slot 7 is the only one whose x is 7.
        if (float(r[0]) != 7.0f) continue;
        found = true;
        EXPECT_NEAR(r[10], 0.7 / 0.3, 1e-5);
    }
    EXPECT_TRUE(found);

    ASSERT_TRUE(exportFoamSprayPrt(wpath("fs.prt")));
    const PrtContent fs = readWithPython(path("fs.prt"));
    ASSERT_TRUE(fs.ok) << fs.error;
    // The foam-spray file holds the class 0 and class 1 rows together.
    EXPECT_EQ(fs.rows.size(),
              readWithPython(path("ww0.prt")).rows.size() + readWithPython(path("ww1.prt")).rows.size());
}

TEST_F(Prt, WhitewaterExportWritesNothingWithoutMatchingSlots) {
    // The slot arrays are still empty, so the whitewater read returns nothing.
    EXPECT_FALSE(exportWhitewaterPrt(wpath("a.prt"), 0));  // no pool
    cache_test::fillWhitewater(engine(), 64);
    for (float4& p : engine().wwPos) p.w = -1.0f;  // every slot free
    EXPECT_FALSE(exportWhitewaterPrt(wpath("a.prt"), 0));
    EXPECT_FALSE(exportFoamSprayPrt(wpath("a.prt")));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Prt, SandGrainsWithTintAndWetness) {
    // pos.w selects the grain's base colour after clamping to [0, 1]; vel.w is the wetness, also
    // clamped (-2 gives 0, 9 gives 1).
    engine().sandPos = {float4{1, 2, 3, 0.0f}, float4{4, 5, 6, 1.0f}, float4{7, 8, 9, 3.0f}};
    engine().sandVel = {float4{0, 0, -1, 0.5f}, float4{0, 0, 0, -2.0f}, float4{1, 1, 1, 9.0f}};
    struct Case {
        float tint;
        double t;
    } cases[] = {{1.0f, 1.0}, {5.0f, 1.0}, {0.0f, 0.0}, {-1.0f, 0.0}, {0.5f, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tint);
        settingsBlock().sandTint = c.tint;
        ASSERT_TRUE(exportSandPrt(wpath("sand.prt")));
        const PrtContent content = readWithPython(path("sand.prt"));
        ASSERT_TRUE(content.ok) << content.error;
        expectChannels(content, kPrtSandChannels, 5);
        ASSERT_EQ(content.rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const double d = std::clamp(double(engine().sandPos[i].w), 0.0, 1.0);
            const double base[3] = {0.36 + 0.46 * d, 0.27 + 0.43 * d, 0.17 + 0.31 * d};
            const double earth[3] = {0.55, 0.5, 0.42};
            for (int k = 0; k < 3; ++k) {
                // Tint blends from the earth colour to the base colour. With d = 1 the base red is
                // 0.82, so tint 0.5 gives 0.55 + 0.27 x 0.5 = 0.685.
                const double want = c.t >= 0.999 ? base[k] : earth[k] + (base[k] - earth[k]) * c.t;
                EXPECT_NEAR(content.rows[i][6 + size_t(k)], want, 1e-5);
            }
            EXPECT_EQ(content.rows[i][9], std::clamp(double(engine().sandVel[i].w), 0.0, 1.0));
            EXPECT_EQ(content.rows[i][10], double(i + 1));
        }
    }
    engine().sandPos.clear();
    engine().sandVel.clear();
    // No sand grain means no export and no file.
    EXPECT_FALSE(exportSandPrt(wpath("nosand.prt")));
    EXPECT_FALSE(std::filesystem::exists(path("nosand.prt")));
}

}  // namespace
