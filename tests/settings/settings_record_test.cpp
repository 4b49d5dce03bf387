// The settings record: layout, factory defaults, lazy access and the generation counter.
#include <gtest/gtest.h>

#include <set>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_chunks.h"
#include "settings/settings_test_helper.h"
#include "platform/max/max_io.h"

using namespace settings_test;

namespace {

// Resets the process record before and after each test, so the generation counter starts at 0 and
// the lazy defaults have not yet run.
class SettingsRecord : public ::testing::Test {
protected:
    void SetUp() override { resetSettingsProcessState(); }
    void TearDown() override { resetSettingsProcessState(); }
};

// The 0x1000 payload that saveSettingsChunks writes, without its version and size.
std::vector<uint8_t> savedRecordBytes() {
    // Saves into memory and expects exactly one chunk, with id 0x1000 and a payload of 8 header
    // bytes plus the 5,388-byte record. Short or missing chunks return an empty vector, so the
    // byte comparison fails instead of indexing out of range.
    MemorySave save;
    EXPECT_EQ(saveSettingsChunks(&save), IO_OK);
    std::vector<Chunk> chunks = decodeChunks(save.bytes());
    EXPECT_EQ(chunks.size(), 1u);
    if (chunks.empty()) return {};
    EXPECT_EQ(chunks[0].id, 0x1000);
    EXPECT_EQ(chunks[0].payload.size(), 8u + 5388u);
    if (chunks[0].payload.size() < 8) return {};
    return std::vector<uint8_t>(chunks[0].payload.begin() + 8, chunks[0].payload.end());
}

// Offset of the first differing byte, for readable failures.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Names the field that covers the first differing byte by searching expectedFields(). A byte
    // in padding or a reserved block reports "?".
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            std::string field = "?";
            for (const ExpectedField& f : expectedFields())
                if (i >= f.offset && i < f.offset + f.count * elementSize(f.type)) field = f.name;
            return "byte " + std::to_string(i) + " (" + field + ")";
        }
    }
    return "none";
}

}  // namespace

TEST(SettingsLayout, ExpectedTableCoversTheRecordWithoutOverlap) {
    // Guards the hand-written expectation itself: 502 named fields in offset order, inside 5,388
    // bytes, 4-byte values 4-aligned.
    const auto& rows = expectedFields();
    ASSERT_EQ(rows.size(), 502u);
    std::set<std::string> names;
    uint32_t end = 0;
    for (const ExpectedField& f : rows) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        // `end` is where the previous field stopped. An offset at or past it rules out overlap but
        // allows gaps for padding and reserved blocks.
        EXPECT_GE(f.offset, end) << f.name;
        if (f.type == F32 || f.type == I32) {
            EXPECT_EQ(f.offset % 4, 0u) << f.name;
        }
        end = f.offset + f.count * elementSize(f.type);
    }
    // The last row, crushLost, starts at 5384 and is 4 bytes long, so the layout ends at 5388,
    // which must equal sizeof(FluidSettings).
    EXPECT_EQ(end, 5388u);
    EXPECT_EQ(sizeof(FluidSettings), 5388u);
}

TEST_F(SettingsRecord, FactoryRecordMatchesGoldenBytes) {
    // Touches the record first, so the lazy defaults are applied before the save.
    settingsBlock();
    const std::vector<uint8_t> expected = expectedFactoryBytes();
    const std::vector<uint8_t> saved = savedRecordBytes();
    EXPECT_EQ(saved, expected) << "first difference: " << firstDifference(saved, expected);
}

TEST_F(SettingsRecord, SaveBeforeAnyAccessWritesDefaultsNotZeros) {
    const std::vector<uint8_t> saved = savedRecordBytes();
    EXPECT_EQ(saved, expectedFactoryBytes()) << firstDifference(saved, expectedFactoryBytes());
    // Saving without any earlier access must still run the defaults once, which moves the
    // generation from 0 to 1.
    EXPECT_EQ(settingsGeneration(), 1);
}

TEST_F(SettingsRecord, LazyPathAppliesDefaultsOnce) {
    EXPECT_EQ(settingsGeneration(), 0);
    FluidSettings& s = settingsBlock();
    EXPECT_EQ(settingsGeneration(), 1);
    s.domX = 777.0f;
    EXPECT_EQ(&settingsBlock(), &s);
    EXPECT_EQ(settingsBlock().domX, 777.0f) << "a second access must not re-apply the defaults";
    EXPECT_EQ(settingsGeneration(), 1);
}

TEST_F(SettingsRecord, DefaultsTwiceGiveSameRecordAndBumpGenerationByTwo) {
    FluidSettings& s = settingsBlock();
    const int32_t before = settingsGeneration();
    // Each explicit call bumps the generation even when the bytes do not change. Two calls on an
    // already defaulted record must leave identical bytes and raise the count by exactly 2.
    applyFactoryDefaults();
    const std::vector<uint8_t> once = recordBytes(s);
    applyFactoryDefaults();
    EXPECT_EQ(recordBytes(s), once);
    EXPECT_EQ(settingsGeneration(), before + 2);
}

TEST_F(SettingsRecord, DefaultsRestoreEditedFieldsAndKeepTheFourMeasurements) {
    FluidSettings& s = settingsBlock();
    s.domX = 1.0f;
    s.resolution = 500;
    s.rk2 = 2;
    s.channelRampMax[4] = 99.0f;
    s.heatCustomCold[1] = 0.5f;
    s.facesById[17] = 42;
    s.gpuTempC = 95;
    s.cacheStem[0] = u'x';
    s.cacheStem[1] = u'y';
    s.surfaceMs = 12.5f;
    s.surfaceVelMs = 3.25f;
    s.cloudReduced = 1;
    s.renderMeshAskGB = 7.5f;
    // Fields set to odd values return to their factory values. The four kept measurements
    // (surfaceMs, surfaceVelMs, cloudReduced, renderMeshAskGB) keep what was written, and a text
    // only gets its first unit zeroed.
    applyFactoryDefaults();
    EXPECT_EQ(s.domX, 200.0f);
    EXPECT_EQ(s.resolution, 96);
    EXPECT_EQ(s.rk2, 1);
    EXPECT_EQ(s.channelRampMax[4], 1.0f);
    EXPECT_EQ(s.heatCustomCold[1], 0.045f);
    EXPECT_EQ(s.facesById[17], 0);
    EXPECT_EQ(s.gpuTempC, 0);
    EXPECT_EQ(s.cacheStem[0], 0) << "texts become empty";
    EXPECT_EQ(s.cacheStem[1], u'y') << "only the first unit of a text is cleared";
    EXPECT_EQ(s.surfaceMs, 12.5f);
    EXPECT_EQ(s.surfaceVelMs, 3.25f);
    EXPECT_EQ(s.cloudReduced, 1);
    EXPECT_EQ(s.renderMeshAskGB, 7.5f);
}

TEST_F(SettingsRecord, DefaultsClearReservedBytes) {
    FluidSettings& s = settingsBlock();
    uint8_t* raw = reinterpret_cast<uint8_t*>(&s);
    // 1152..1159 sits between foamErosion (ending at 1152) and narrowBand (at 1160), and
    // 4936..4939 sits between cacheSubstanceWarn and fillText. No field covers either block, yet
    // the defaults must zero both.
    std::memset(raw + 1152, 0xAB, 8);
    std::memset(raw + 4936, 0xCD, 4);
    s.fsReserved1 = 5;
    applyFactoryDefaults();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(raw[1152 + i], 0) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(raw[4936 + i], 0) << i;
    EXPECT_EQ(s.fsReserved1, 0);
}

TEST_F(SettingsRecord, WriteFactoryDefaultsLeavesGenerationAlone) {
    settingsBlock();
    const int32_t gen = settingsGeneration();
    FluidSettings copy{};
    // Writing defaults into a separate record must not bump the process generation, and the copy
    // must still match the golden bytes.
    writeFactoryDefaults(copy);
    EXPECT_EQ(settingsGeneration(), gen);
    EXPECT_EQ(recordBytes(copy), expectedFactoryBytes());
}
