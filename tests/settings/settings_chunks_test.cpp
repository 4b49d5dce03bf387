// Scene chunks of the settings record (0x1000) and the slider tracks (0x1001).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_chunks.h"
#include "fluid/settings/settings_fields.h"
#include "fuzz/corpus_export.h"
#include "settings/settings_test_helper.h"
#include "platform/max/max_io.h"

using namespace settings_test;

namespace {

// Fixture for the settings chunk tests: each test starts and ends with resetSettingsProcessState,
// so the record a test edits through settingsBlock() carries nothing in from an earlier test and
// leaves nothing behind. Its helpers build chunk streams in memory and feed them either to the
// single-chunk loader or to the whole-stream loader.
class SettingsChunks : public ::testing::Test {
protected:
    void SetUp() override { resetSettingsProcessState(); }
    void TearDown() override { resetSettingsProcessState(); }

    // Encodes the chunks, opens only the first one and runs loadSettingsChunk on it, so the result
    // reports that single chunk as Loaded, Rejected or Skipped. The OpenChunk check makes a broken
    // encoding fail the test instead of passing as a rejected chunk.
    static SettingsChunkResult loadOne(const std::vector<Chunk>& chunks,
                                       LoadedSliderTracks* tracks = nullptr) {
        MemoryLoad load(encodeChunks(chunks));
        EXPECT_EQ(load.OpenChunk(), IO_OK);
        SettingsChunkResult r = loadSettingsChunk(&load, tracks);
        load.CloseChunk();
        return r;
    }

    // Runs loadSettingsChunks over the whole stream; the tests using it expect unknown chunks to
    // be passed over and, of several settings chunks, the last one to win.
    static IOResult loadAll(const std::vector<uint8_t>& bytes, LoadedSliderTracks* tracks = nullptr) {
        MemoryLoad load(bytes);
        return loadSettingsChunks(&load, tracks);
    }

    // A record as a scene would hold it: the factory record with `edit` applied.
    static std::vector<uint8_t> fileRecord(const std::function<void(FluidSettings&)>& edit) {
        // Brace-initialising and then writing the factory values gives the same bytes on every
        // call, so two records built with the same edit compare equal byte for byte.
        FluidSettings s{};
        writeFactoryDefaults(s);
        // `edit` may be empty; SceneWithoutTrackChunkKeepsTracks passes nullptr to get the plain
        // factory record.
        if (edit) edit(s);
        return recordBytes(s);
    }

    static Chunk settingsChunk(const std::vector<uint8_t>& record) {
        // Payload layout: version 1, the record size as an int32, then the record bytes. The
        // rejection tests vary the version and the size; a full record is 5,388 bytes.
        return {0x1000, settingsPayload(1, int32_t(record.size()), record)};
    }
};

// A live record that differs from the factory values everywhere a test looks, with no reset
// pending, so that an ignored chunk is visible as "nothing changed".
void makeLiveRecordDistinct(FluidSettings& s) {
    s.domX = 333.0f;
    s.resolution = 64;
    // With no reset pending, a rejected chunk shows as resetRequest still 0, while a loaded one
    // sets it to 1.
    s.resetRequest = 0;
    s.ramCacheClearRequest = 0;
    // Live run is on so that a load visibly turns it off.
    s.liveRun = 1;
    // gpuDevice lies beyond the first 5,000 bytes, so the older-record test can see that the live
    // value 3 survives a shorter stored record.
    s.gpuDevice = 3;
    s.crushRate = 0.75f;
    // These status fields also lie beyond 5,000 bytes; they show that status outside a short
    // stored record keeps the session's values and is not reset to factory values.
    s.crushFragments = 17;
    s.maxPiecesPerBreak = 9;
}

// What a successful load does to a stored record beyond copying it: requests cleared, status
// values back to their factory values, reset and RAM cache clear requested, live run off.
std::vector<uint8_t> expectedAfterLoad(std::vector<uint8_t> stored) {
    // Builds the expectation from the field table rather than from a hand-written list: every
    // Request field is zeroed and every Status field gets its factory bytes. For example, the
    // particleCount of 123456 in the round trip is a Status field and comes back as the factory 0.
    FluidSettings factory{};
    writeFactoryDefaults(factory);
    const std::vector<uint8_t> def = recordBytes(factory);
    for (const SettingField& f : settingFieldTable()) {
        if (f.role == SettingFieldRole::Request)
            std::fill(stored.begin() + f.offset, stored.begin() + f.offset + f.byteSize(), 0);
        if (f.role == SettingFieldRole::Status)
            std::copy(def.begin() + f.offset, def.begin() + f.offset + f.byteSize(),
                      stored.begin() + f.offset);
    }
    // These three are written after the role loop, so they hold even if the table marks
    // resetRequest as a Request field, which the loop would have zeroed. Only the first byte at
    // each offset is set.
    stored[offsetof(FluidSettings, resetRequest)] = 1;
    stored[offsetof(FluidSettings, ramCacheClearRequest)] = 1;
    stored[offsetof(FluidSettings, liveRun)] = 0;
    return stored;
}

}  // namespace

// Saves the live block, resets the process, loads the saved stream and compares the whole record
// byte for byte with expectedAfterLoad. A bool8 holding 2, array elements, a UTF-16 path with a
// non-ASCII unit and two raw bytes all have to come back unchanged.
TEST_F(SettingsChunks, RoundTripKeepsTheUsersRecordBytes) {
    FluidSettings& s = settingsBlock();
    s.domX = 512.5f;
    s.resolution = 1024;
    s.rk2 = 2;  // a bool8 may hold 2 and must come back as 2
    s.viscosity = 4000.0f;
    s.waveMode = 5;
    s.channelRampMax[3] = 12.0f;
    s.heatCustomHot[2] = 0.25f;
    s.rampChannel = 4;
    s.debugChannel = 2;
    s.displayChannel = 2;
    s.liveRunWasOff = 1;
    s.ticksPerFrame = 200;
    s.grainStrength = 1234.0f;
    s.crushLost = 0;
    s.avSnowOnTerrainOnly = 0;
    const std::u16string stem = u"D:/sim/ocean_\u00E9";
    std::copy(stem.begin(), stem.end() + 1, s.cacheStem);
    uint8_t* raw = reinterpret_cast<uint8_t*>(&s);
    raw[45] = 0x5A;  // padding travels with the record
    raw[5337] = 0xA5;
    s.particleCount = 123456;  // status: reset by the load
    s.explodeRequest = 1;      // request: cleared by the load
    // The snapshot is taken after the status and request values are set, so it holds them as
    // saved. Their reset must therefore come from the load, and expectedAfterLoad has to apply it.
    const std::vector<uint8_t> saved = recordBytes(s);

    MemorySave save;
    ASSERT_EQ(saveSettingsChunks(&save), IO_OK);
    ASSERT_TRUE(save.balanced());
    fuzz_corpus::exportCase("settings_chunks", "saved record", save.bytes());

    // Clears the block, so every value checked afterwards can only have come from the saved
    // stream.
    resetSettingsProcessState();  // a fresh process opens the scene
    ASSERT_EQ(loadAll(save.bytes()), IO_OK);
    const std::vector<uint8_t> loaded = recordBytes(settingsBlock());
    EXPECT_EQ(loaded, expectedAfterLoad(saved));
    EXPECT_EQ(settingsBlock().rk2, 2);
    EXPECT_EQ(raw[45], 0x5A);
    EXPECT_EQ(raw[5337], 0xA5);
    EXPECT_EQ(std::u16string(settingsBlock().cacheStem), stem);
    EXPECT_EQ(settingsBlock().particleCount, 0);
    EXPECT_EQ(settingsBlock().explodeRequest, 0);
}

// The file asks for no reset and has live run on, so the reset request, the RAM cache clear and
// live run off can only come from the loader itself. domX 200 is the factory value carried by the
// file, and it replaces the live 333.
TEST_F(SettingsChunks, LoadRequestsResetAndStopsLiveRun) {
    FluidSettings& live = settingsBlock();
    makeLiveRecordDistinct(live);
    const std::vector<uint8_t> record = fileRecord([](FluidSettings& s) {
        s.resetRequest = 0;
        s.liveRun = 1;
    });
    EXPECT_EQ(loadOne({settingsChunk(record)}), SettingsChunkResult::Loaded);
    EXPECT_EQ(live.resetRequest, 1);
    EXPECT_EQ(live.ramCacheClearRequest, 1);
    EXPECT_EQ(live.liveRun, 0);
    EXPECT_EQ(live.domX, 200.0f);
}

// Each case must be Rejected and must leave the live record unchanged byte for byte, with no reset
// requested. The cases show the rules: the version must be 1, and the size must be positive and no
// more than 5,388 (5,389 fails even with the bytes present). The payload must also hold the stated
// size, so even one byte missing rejects it, and a header cut short or an empty chunk fails.
TEST_F(SettingsChunks, InvalidSettingsChunksLeaveTheRecordAndRequestNoReset) {
    const std::vector<uint8_t> good = fileRecord([](FluidSettings& s) { s.domX = 999.0f; });
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        {"version 2", settingsPayload(2, 5388, good)},
        {"version 0", settingsPayload(0, 5388, good)},
        {"size 0", settingsPayload(1, 0, good)},
        {"negative size", settingsPayload(1, -4, good)},
        {"size 5,389", settingsPayload(1, 5389, longer)},
        {"short read", settingsPayload(1, 5388, std::vector<uint8_t>(good.begin(), good.begin() + 100))},
        {"one byte short", settingsPayload(1, 5388, std::vector<uint8_t>(good.begin(), good.end() - 1))},
        {"no size", int32Payload({1})},
        {"cut version", {1, 0}},
        {"empty chunk", {}},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a case that wrongly loads cannot change the starting state of
        // the next one.
        resetSettingsProcessState();
        FluidSettings& live = settingsBlock();
        makeLiveRecordDistinct(live);
        const std::vector<uint8_t> before = recordBytes(live);
        fuzz_corpus::exportCase("settings_chunks", c.what, encodeChunks({{0x1000, c.payload}}));
        EXPECT_EQ(loadOne({{0x1000, c.payload}}), SettingsChunkResult::Rejected) << c.what;
        EXPECT_EQ(recordBytes(live), before) << c.what;
        EXPECT_EQ(live.resetRequest, 0) << c.what;
    }
}

// A record stored with size 5,000 is taken as an older, shorter one. The bytes it covers load and
// are mended, and the live bytes after it stay as they were. Bytes 4,936 to 5,259 are not
// compared, because fillText spans the cut.
TEST_F(SettingsChunks, OlderShorterRecordKeepsTheFieldsBeyondIt) {
    FluidSettings& live = settingsBlock();
    makeLiveRecordDistinct(live);
    const std::vector<uint8_t> liveBefore = recordBytes(live);
    std::vector<uint8_t> stored = fileRecord([](FluidSettings& s) {
        s.domX = 640.0f;
        s.avOn = 1;
        s.avDrawMax = 77;  // offset 4728, inside the first 5,000 bytes
        s.gpuDevice = 1;   // offset 5272, beyond them
    });
    // Cutting the bytes and stating 5,000 as the size is what makes this an older record; the full
    // version would be 5,388 bytes.
    stored.resize(5000);
    ASSERT_EQ(loadOne({{0x1000, settingsPayload(1, 5000, stored)}}), SettingsChunkResult::Loaded);

    const std::vector<uint8_t> after = recordBytes(live);
    // A full record with the same edits. After mending, its leading bytes are what the stored part
    // should turn into.
    std::vector<uint8_t> expected = expectedAfterLoad(fileRecord([](FluidSettings& s) {
        s.domX = 640.0f;
        s.avOn = 1;
        s.avDrawMax = 77;
        s.gpuDevice = 1;
    }));
    for (size_t i = 0; i < 4936; ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
    // fillText (4940..5259) straddles the cut; from 5260 on every byte is the live one.
    for (size_t i = 5260; i < 5388; ++i) ASSERT_EQ(after[i], liveBefore[i]) << "byte " << i;
    EXPECT_EQ(live.avDrawMax, 77);
    // The file's gpuDevice 1 was beyond the cut, so the live 3 remains.
    EXPECT_EQ(live.gpuDevice, 3);
    EXPECT_EQ(live.crushFragments, 17) << "status beyond the stored record is the session's own";
    EXPECT_EQ(live.maxPiecesPerBreak, 9);
    EXPECT_EQ(live.resetRequest, 1);
}

// The stream holds unknown ids around the real settings chunk. One of them, 0x2000, carries a
// well-formed record payload with domZ 1. Probing the first chunk alone gives Skipped, and after
// the full load domZ is 321, the value from the 0x1000 chunk.
TEST_F(SettingsChunks, UnknownChunksAreSkipped) {
    FluidSettings& live = settingsBlock();
    makeLiveRecordDistinct(live);
    const std::vector<uint8_t> record = fileRecord([](FluidSettings& s) { s.domZ = 321.0f; });
    const std::vector<uint8_t> stream = encodeChunks({
        {0x2000, settingsPayload(1, 5388, fileRecord([](FluidSettings& s) { s.domZ = 1.0f; }))},
        {0x0FFF, {1, 2, 3}},
        settingsChunk(record),
        {0x1002, {}},
    });
    fuzz_corpus::exportCase("settings_chunks", "unknown chunks", stream);
    MemoryLoad probe(stream);
    ASSERT_EQ(probe.OpenChunk(), IO_OK);
    EXPECT_EQ(loadSettingsChunk(&probe), SettingsChunkResult::Skipped);
    probe.CloseChunk();

    EXPECT_EQ(loadAll(stream), IO_OK);
    EXPECT_EQ(live.domZ, 321.0f);
}

// Both records are valid and load in order, so the second one's domY of 22 overwrites the first
// one's 11.
TEST_F(SettingsChunks, LastSettingsChunkWins) {
    settingsBlock();
    const std::vector<uint8_t> stream = encodeChunks({
        settingsChunk(fileRecord([](FluidSettings& s) { s.domY = 11.0f; })),
        settingsChunk(fileRecord([](FluidSettings& s) { s.domY = 22.0f; })),
    });
    EXPECT_EQ(loadAll(stream), IO_OK);
    EXPECT_EQ(settingsBlock().domY, 22.0f);
}

TEST_F(SettingsChunks, ManySmallRecordChunksEachLoadInTurn) {
    // A thousand one-float records, each an older record holding only domX: each load takes its
    // value and mends the record; the last one's value stays and the rest is the live record's.
    FluidSettings& live = settingsBlock();
    makeLiveRecordDistinct(live);
    std::vector<Chunk> chunks;
    for (int i = 1; i <= 1000; ++i)
        chunks.push_back({0x1000, settingsPayload(1, 4, int32Payload({floatBits(float(i))}))});
    // A final record whose only float is NaN; the load mends a non-finite float to its factory
    // value.
    chunks.push_back({0x1000, settingsPayload(1, 4, int32Payload({floatBits(std::nanf(""))}))});
    const std::vector<uint8_t> stream = encodeChunks(chunks);
    fuzz_corpus::exportCase("settings_chunks", "many small record chunks", stream);
    EXPECT_EQ(loadAll(stream), IO_OK);
    // NaN is replaced by the factory 200 rather than kept, and rather than left at the previous
    // record's 1000.
    EXPECT_EQ(live.domX, 200.0f) << "the last record's NaN takes the factory value";
    EXPECT_EQ(live.resolution, 64) << "beyond the stored bytes the live record stays";
    EXPECT_EQ(live.crushFragments, 17);
    EXPECT_EQ(live.resetRequest, 1);
    // With the NaN record removed, the last record holds 1000.0f. The process is not reset in
    // between, so only domX is checked again.
    chunks.pop_back();
    EXPECT_EQ(loadAll(encodeChunks(chunks)), IO_OK);
    EXPECT_EQ(live.domX, 1000.0f);
}

// One case pairs an edit to the record written into the scene with checks on the live record after
// it loads.
struct MendCase {
    const char* what;
    std::function<void(FluidSettings&)> stored;       // written into the scene's record
    std::function<void(const FluidSettings&)> check;  // on the live record after the load
};

// For each case: reset, make the live record distinct, load one file record carrying the case's
// edits, then run its checks. Factory values need not be zero, as minDrawnCount 2000000000,
// substepLoopMs -1 and emitWanted -1 show, while a finite user value such as flipRatio is kept.
TEST_F(SettingsChunks, LoadMendsWhatCameFromTheFile) {
    const std::u16string path = u"C:/Users/victim/startup/evil.obj";
    const std::vector<MendCase> cases = {
        {"one-shot requests",
         [&](FluidSettings& s) {
             s.fillFromObjectRequest = 1;
             s.explodeRequest = 1;
             s.snowpackRequest = 1;
             s.objExportRequest = 1;
             std::copy(path.begin(), path.end() + 1, s.objExportPath);
             s.ramCacheClearRequest = 0;
             s.resetRequest = 0;
         },
         [&](const FluidSettings& s) {
             EXPECT_EQ(s.fillFromObjectRequest, 0);
             EXPECT_EQ(s.explodeRequest, 0);
             EXPECT_EQ(s.snowpackRequest, 0);
             EXPECT_EQ(s.objExportRequest, 0);
             // The whole path array is checked, not only its first unit, so no part of the stored
             // path survives.
             for (char16_t u : s.objExportPath) ASSERT_EQ(u, 0) << "the stored path is wiped";
             EXPECT_EQ(s.resetRequest, 1);
             EXPECT_EQ(s.ramCacheClearRequest, 1);
         }},
        {"thermal and VRAM holds",
         [](FluidSettings& s) {
             s.gpuTempC = 95;
             s.vramHold = 1;
             s.vramFreeMB = 10;
             const std::u16string hold = u"thermal hold: GPU at 95 C";
             std::copy(hold.begin(), hold.end() + 1, s.holdText);
         },
         [](const FluidSettings& s) {
             EXPECT_EQ(s.gpuTempC, 0);
             EXPECT_EQ(s.vramHold, 0);
             EXPECT_EQ(s.vramFreeMB, 0);
             // Every unit of the hold text is checked to be zero.
             for (char16_t u : s.holdText) ASSERT_EQ(u, 0);
         }},
        {"counts, timings and status texts",
         [](FluidSettings& s) {
             s.particleCount = 5000000;
             s.minDrawnCount = 3;
             s.stepMs = 40.0f;
             s.substepLoopMs = 30.0f;
             s.emitWanted = 100;
             s.surfaceMs = 9.0f;
             s.offlineRunning = 1;
             s.noticeText[0] = u'x';
             s.fillText[0] = u'y';
             s.facesById[3] = 12;
         },
         [](const FluidSettings& s) {
             EXPECT_EQ(s.particleCount, 0);
             EXPECT_EQ(s.minDrawnCount, 2000000000);
             EXPECT_EQ(s.stepMs, 0.0f);
             EXPECT_EQ(s.substepLoopMs, -1.0f);
             EXPECT_EQ(s.emitWanted, -1);
             EXPECT_EQ(s.surfaceMs, 0.0f);
             EXPECT_EQ(s.offlineRunning, 0);
             EXPECT_EQ(s.noticeText[0], 0);
             EXPECT_EQ(s.fillText[0], 0);
             EXPECT_EQ(s.facesById[3], 0);
         }},
        {"unterminated texts",
         [](FluidSettings& s) {
             std::fill(std::begin(s.cacheStem), std::end(s.cacheStem), u'a');
             std::fill(std::begin(s.ventText), std::end(s.ventText), u'v');
         },
         [](const FluidSettings& s) {
             // A cacheStem with no terminator is kept as far as it goes, and its last unit becomes
             // 0: 259 'a' units followed by the terminator.
             EXPECT_EQ(s.cacheStem[259], 0);
             EXPECT_EQ(std::u16string(s.cacheStem), std::u16string(259, u'a')) << "the user's stem is kept";
             // ventText is cleared from its first unit, not only terminated.
             EXPECT_EQ(s.ventText[0], 0);
         }},
        {"non-finite floats",
         [](FluidSettings& s) {
             s.domX = std::numeric_limits<float>::quiet_NaN();
             s.gravity = std::numeric_limits<float>::infinity();
             s.channelRampMax[2] = -std::numeric_limits<float>::infinity();
             s.heatCustomHot[0] = std::numeric_limits<float>::quiet_NaN();
             s.avSteepestMargin = std::numeric_limits<float>::quiet_NaN();
             s.renderMeshAskGB = std::numeric_limits<float>::infinity();
             s.flipRatio = 0.5f;
         },
         [](const FluidSettings& s) {
             EXPECT_EQ(s.domX, 200.0f);
             EXPECT_EQ(s.gravity, -981.0f);
             EXPECT_EQ(s.channelRampMax[2], 50.0f);
             // channelRampMax[1] was not touched in the file, so it keeps its value while element
             // 2 alone is replaced.
             EXPECT_EQ(s.channelRampMax[1], 1.0f);
             EXPECT_EQ(s.heatCustomHot[0], 1.0f);
             // A NaN margin becomes -1e30, not zero; each non-finite float gets its own factory
             // value.
             EXPECT_EQ(s.avSteepestMargin, -1e30f);
             EXPECT_EQ(s.renderMeshAskGB, 0.0f);
             EXPECT_EQ(s.flipRatio, 0.5f) << "finite values are the user's";
         }},
        {"settings next to status are kept",
         [](FluidSettings& s) {
             s.cacheStem[0] = u'q';
             s.cacheStem[1] = 0;
             s.autoLiveRun = 1;
             s.playCacheWasOff = 1;
             s.ticksPerFrame = 192;
             s.matLibIndex = 7;
             s.sharedRefSpeed = 5.0f;
         },
         [](const FluidSettings& s) {
             EXPECT_EQ(s.cacheStem[0], u'q');
             EXPECT_EQ(s.autoLiveRun, 1);
             EXPECT_EQ(s.playCacheWasOff, 1);
             EXPECT_EQ(s.ticksPerFrame, 192);
             EXPECT_EQ(s.matLibIndex, 7);
             // sharedRefSpeed, unlike the other fields in this case, is expected back at 0.
             EXPECT_EQ(s.sharedRefSpeed, 0.0f);
         }},
    };
    for (const MendCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettingsProcessState();
        makeLiveRecordDistinct(settingsBlock());
        fuzz_corpus::exportCase("settings_chunks", c.what,
                                encodeChunks({settingsChunk(fileRecord(c.stored))}));
        // The record is rebuilt here rather than reused from the export above; fileRecord gives
        // identical bytes each time, so both see the same stream.
        ASSERT_EQ(loadOne({settingsChunk(fileRecord(c.stored))}), SettingsChunkResult::Loaded);
        c.check(settingsBlock());
    }
}

// ---- slider tracks -----------------------------------------------------------------------------

TEST_F(SettingsChunks, NoTracksMeansNoTrackChunk) {
    // With no track elements, the save writes only the 0x1000 settings chunk.
    MemorySave save;
    ASSERT_EQ(saveSettingsChunks(&save), IO_OK);
    std::vector<Chunk> chunks = decodeChunks(save.bytes());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, 0x1000);

    // An element list that is only a zero track count is treated like no tracks, and no 0x1001
    // chunk is written.
    const std::vector<int32_t> onlyCount = {0};
    MemorySave save2;
    ASSERT_EQ(saveSettingsChunks(&save2, onlyCount), IO_OK);
    EXPECT_EQ(decodeChunks(save2.bytes()).size(), 1u);
}

TEST_F(SettingsChunks, TrackElementsRoundTrip) {
    // Layout: track count, then for each track its control id and key count, then each key as a
    // time and float bits. Here there are 2 tracks: 2050 with keys (4800, 1.5) and (0, -2.0), and
    // 2007 with one key (9600, 0.25).
    const std::vector<int32_t> elements = {
        2, 2050, 2, 4800, floatBits(1.5f), 0, floatBits(-2.0f), 2007, 1, 9600, floatBits(0.25f)};
    MemorySave save;
    ASSERT_EQ(saveSettingsChunks(&save, elements), IO_OK);
    fuzz_corpus::exportCase("settings_chunks", "saved tracks", save.bytes());
    std::vector<Chunk> chunks = decodeChunks(save.bytes());
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].id, 0x1001);
    std::vector<int32_t> header = {1, int32_t(elements.size())};
    header.insert(header.end(), elements.begin(), elements.end());
    // The 0x1001 payload is version 1, the element count (11), then the elements exactly as given.
    EXPECT_EQ(chunks[1].payload, int32Payload(header));

    LoadedSliderTracks tracks;
    ASSERT_EQ(loadAll(save.bytes(), &tracks), IO_OK);
    ASSERT_TRUE(tracks.replace);
    ASSERT_EQ(tracks.tracks.size(), 2u);
    EXPECT_EQ(tracks.tracks[0].controlId, 2050);
    ASSERT_EQ(tracks.tracks[0].keys.size(), 2u);
    EXPECT_EQ(tracks.tracks[0].keys[0].time, 4800) << "keys stay in stored order";
    EXPECT_EQ(tracks.tracks[0].keys[0].value, 1.5f);
    EXPECT_EQ(tracks.tracks[0].keys[1].time, 0);
    EXPECT_EQ(tracks.tracks[0].keys[1].value, -2.0f);
    EXPECT_EQ(tracks.tracks[1].controlId, 2007);
    ASSERT_EQ(tracks.tracks[1].keys.size(), 1u);
    EXPECT_EQ(tracks.tracks[1].keys[0].value, 0.25f);
}

// Rebuild rules for decodeSliderTrackElements. A count of 5,000 or -1 rebuilds nothing, while
// 4,096 passes. Announced tracks that are missing are not made up, and elements past the count are
// ignored. Only complete key pairs are kept: 10,20,30,40,50 gives two keys and drops 50. A key
// count of 100,001 or a negative one stops the rebuild, keeping the tracks before it. A control id
// with no key count after it is dropped.
TEST(SliderTrackDecode, RebuildRules) {
    struct Case {
        const char* what;
        std::vector<int32_t> elements;
        std::vector<std::pair<int32_t, size_t>> tracks;  // control id, key count
    };
    const std::vector<Case> cases = {
        {"count only", {0}, {}},
        {"5,000 tracks rebuild nothing", {5000, 2001, 0, 2002, 0}, {}},
        {"negative count is huge unsigned", {-1, 2001, 0}, {}},
        {"4,096 tracks are accepted", {4096, 2001, 0}, {{2001, 0}}},
        {"fewer tracks than announced", {3, 2001, 1, 10, 20}, {{2001, 1}}},
        {"extra elements ignored", {1, 2001, 1, 10, 20, 2002, 1, 5, 5}, {{2001, 1}}},
        {"keys cut short keep the ones there", {1, 2001, 3, 10, 20, 30, 40, 50}, {{2001, 2}}},
        {"too many keys stop the rebuild", {3, 2001, 1, 1, 1, 2002, 100001, 1, 1, 2003, 0}, {{2001, 1}}},
        {"negative key count stops", {2, 2001, -5, 1, 1}, {}},
        {"lone control id", {2, 2001, 0, 2002}, {{2001, 0}}},
    };
    for (const Case& c : cases) {
        // The version and count header is added only for the exported stream; the decoder is given
        // the bare elements.
        std::vector<int32_t> chunk = {1, int32_t(c.elements.size())};
        chunk.insert(chunk.end(), c.elements.begin(), c.elements.end());
        fuzz_corpus::exportCase("settings_chunks", c.what, encodeChunks({{0x1001, int32Payload(chunk)}}));
        std::vector<LoadedSliderTrack> got = decodeSliderTrackElements(c.elements);
        ASSERT_EQ(got.size(), c.tracks.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].controlId, c.tracks[i].first) << c.what;
            EXPECT_EQ(got[i].keys.size(), c.tracks[i].second) << c.what;
        }
    }
}

// A track chunk that fails its header or size checks is Rejected, and replace stays false. The
// version must be 1 and the element count positive; 40,000,000 is refused outright, while
// 39,999,999 passes that check but exceeds the payload, as does a count one element too large.
TEST_F(SettingsChunks, InvalidTrackChunksLeaveTracksAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        {"version 2", int32Payload({2, 1, 0})},
        {"count 0", int32Payload({1, 0})},
        {"negative count", int32Payload({1, -3, 0})},
        {"count 40,000,000", int32Payload({1, 40000000, 0})},
        {"count beyond the chunk", int32Payload({1, 39999999, 1, 2001, 0})},
        {"one element short", int32Payload({1, 4, 1, 2001, 0})},
        {"cut header", int32Payload({1})},
    };
    for (const Case& c : cases) {
        LoadedSliderTracks tracks;
        fuzz_corpus::exportCase("settings_chunks", c.what, encodeChunks({{0x1001, c.payload}}));
        EXPECT_EQ(loadOne({{0x1001, c.payload}}, &tracks), SettingsChunkResult::Rejected) << c.what;
        EXPECT_FALSE(tracks.replace) << c.what;
    }
}

// The chunk header is valid, but the track count of 5,000 rebuilds nothing. The chunk still counts
// as Loaded, replace is set and the earlier track 2001 is gone, so the scene's tracks become none.
TEST_F(SettingsChunks, ValidTrackChunkWithRejectedCountStillReplaces) {
    LoadedSliderTracks tracks;
    tracks.tracks.push_back({2001, {}});
    EXPECT_EQ(loadOne({{0x1001, int32Payload({1, 3, 5000, 2001, 0})}}, &tracks), SettingsChunkResult::Loaded);
    EXPECT_TRUE(tracks.replace);
    EXPECT_TRUE(tracks.tracks.empty());
}

// With no 0x1001 chunk, replace stays false, so the caller's existing tracks remain.
TEST_F(SettingsChunks, SceneWithoutTrackChunkKeepsTracks) {
    settingsBlock();
    LoadedSliderTracks tracks;
    ASSERT_EQ(loadAll(encodeChunks({settingsChunk(fileRecord(nullptr))}), &tracks), IO_OK);
    EXPECT_FALSE(tracks.replace);
}

namespace {

// A save stream that refuses every write after `allowed` bytes.
class FailingSave : public ISave {
public:
    // Accepts writes until `allowed` bytes have gone out. A write that crosses the limit stores
    // the part that fits, reports it through `written` and returns IO_ERROR; every write after
    // that stores nothing. Chunk begin and end are no-ops, so only payload bytes count.
    explicit FailingSave(ULONG allowed) : allowed_(allowed) {}
    void BeginChunk(USHORT) override {}
    void EndChunk() override {}
    IOResult Write(const void*, ULONG bytes, ULONG* written) override {
        ULONG n = bytes <= allowed_ ? bytes : allowed_;
        // n never exceeds allowed_, so the unsigned count cannot wrap below zero.
        allowed_ -= n;
        if (written) *written = n;
        return n == bytes ? IO_OK : IO_ERROR;
    }

private:
    ULONG allowed_;
};

}  // namespace

// Budgets: 0 fails the first write. 8 lets the version and size int32s through but not the record.
// 8 + 5,388 covers the whole settings chunk, so a save without tracks succeeds, while a save with
// track elements fails on the track chunk.
TEST_F(SettingsChunks, SaveReportsAFailedWrite) {
    FailingSave none(0);
    EXPECT_EQ(saveSettingsChunks(&none), IO_ERROR);
    FailingSave headerOnly(8);
    EXPECT_EQ(saveSettingsChunks(&headerOnly), IO_ERROR);
    FailingSave recordOnly(8 + 5388);
    const std::vector<int32_t> elements = {1, 2001, 0};
    EXPECT_EQ(saveSettingsChunks(&recordOnly), IO_OK);
    FailingSave recordOnly2(8 + 5388);
    EXPECT_EQ(saveSettingsChunks(&recordOnly2, elements), IO_ERROR);
}
