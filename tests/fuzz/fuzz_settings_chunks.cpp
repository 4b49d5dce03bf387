// Fuzz target of the settings record and slider track chunks (0x1000, 0x1001), read through the
// host SDK stand-in's chunk stream (MemoryLoad) as a scene load reads them.
//
// The input is a top-level chunk stream. Each chunk is handed to loadSettingsChunk and checked:
// - another id: skipped, nothing changed;
// - refused (version, size, short payload): the record and the caller's tracks are as they were;
// - a record loaded: every field agrees with the chunk's bytes as the load's rules say (requests
//   cleared, status values at their factory values, texts terminated, non-finite floats at their
//   defaults, bytes beyond the stored size kept), a reset and a RAM cache clear requested and
//   LIVE RUN off;
// - tracks loaded: replace is set and the tracks are what the chunk's elements hold.
// Then loadSettingsChunks over the same stream must reach the same record and tracks, and the
// result saved by saveSettingsChunks and loaded into a fresh process must come back as the load's
// rules make it (unchanged when the record itself came from a load).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_chunks.h"
#include "fluid/settings/settings_fields.h"
#include "fuzz/fuzz_support.h"
#include "platform/max/max_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCheckedChunks = 256;

Bytes recordBytes() {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&settingsBlock());
    return Bytes(p, p + kFluidSettingsSize);
}

// A fresh process whose record differs from the factory values, with no reset pending.
void startSession() {
    resetSettingsProcessState();
    FluidSettings& s = settingsBlock();
    s.domX = 333.0f;
    s.resolution = 64;
    s.resetRequest = 0;
    s.ramCacheClearRequest = 0;
    s.liveRun = 1;
    s.particleCount = 4321;
}

LoadedSliderTracks sentinelTracks() {
    LoadedSliderTracks t;
    t.tracks.push_back({987654, {{-3, 2.5f}}});
    return t;
}

bool sameTracks(const std::vector<LoadedSliderTrack>& a, const std::vector<LoadedSliderTrack>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].controlId != b[i].controlId || a[i].keys.size() != b[i].keys.size()) return false;
        if (!a[i].keys.empty() &&
            std::memcmp(a[i].keys.data(), b[i].keys.data(), a[i].keys.size() * sizeof(LoadedSliderKey)) != 0)
            return false;
    }
    return true;
}

bool sameTracks(const LoadedSliderTracks& a, const LoadedSliderTracks& b) {
    return a.replace == b.replace && sameTracks(a.tracks, b.tracks);
}

// The record a loaded chunk must leave: `stored` holds the chunk's `size` record bytes, `prev`
// the record before the load.
Bytes expectedRecord(const Bytes& prev, const uint8_t* stored, uint32_t size) {
    static const FluidSettings factory = [] {
        FluidSettings f{};
        writeFactoryDefaults(f);
        return f;
    }();
    const uint8_t* def = reinterpret_cast<const uint8_t*>(&factory);
    Bytes out = prev;
    std::memcpy(out.data(), stored, size);
    for (const SettingField& f : settingFieldTable()) {
        uint8_t* at = out.data() + f.offset;
        const bool fromFile = f.offset < size;
        if (fromFile && f.role == SettingFieldRole::Request) std::memset(at, 0, f.byteSize());
        if (fromFile && f.role == SettingFieldRole::Status) std::memcpy(at, def + f.offset, f.byteSize());
        if (f.type == SettingFieldType::Utf16) {
            bool terminated = false;
            for (uint32_t i = 0; i < f.count; ++i)
                terminated = terminated || fuzz::load<char16_t>(at + 2 * i) == 0;
            if (!terminated) std::memset(at + f.byteSize() - 2, 0, 2);
        } else if (f.type == SettingFieldType::Float32) {
            for (uint32_t i = 0; i < f.count; ++i)
                if (!std::isfinite(fuzz::load<float>(at + 4 * i)))
                    std::memcpy(at + 4 * i, def + f.offset + 4 * i, 4);
        }
    }
    out[offsetof(FluidSettings, resetRequest)] = 1;
    out[offsetof(FluidSettings, ramCacheClearRequest)] = 1;
    out[offsetof(FluidSettings, liveRun)] = 0;
    return out;
}

// The tracks that elements e[0..n) describe, decoded here: e[0] tracks (none above 4,096), each a
// control id, a key count (the rebuild stops above 100,000) and the keys that are there.
std::vector<LoadedSliderTrack> expectedTracksOf(const uint8_t* e, uint32_t n) {
    std::vector<LoadedSliderTrack> out;
    const uint32_t count = fuzz::load<uint32_t>(e);
    if (count > kSliderTrackCountLimit) return out;
    uint32_t at = 1;
    while (out.size() < count && n - at >= 2) {
        LoadedSliderTrack t{fuzz::load<int32_t>(e + 4 * at), {}};
        const uint32_t keys = fuzz::load<uint32_t>(e + 4 * (at + 1));
        at += 2;
        if (keys > kSliderTrackKeyLimit) break;
        for (uint32_t k = 0; k < keys && n - at >= 2; ++k, at += 2)
            t.keys.push_back({fuzz::load<int32_t>(e + 4 * at), fuzz::load<float>(e + 4 * (at + 1))});
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<int32_t> encodeTracks(const std::vector<LoadedSliderTrack>& tracks) {
    std::vector<int32_t> e{int32_t(tracks.size())};
    for (const LoadedSliderTrack& t : tracks) {
        e.push_back(t.controlId);
        e.push_back(int32_t(t.keys.size()));
        for (const LoadedSliderKey& k : t.keys) {
            e.push_back(k.time);
            e.push_back(fuzz::load<int32_t>(reinterpret_cast<const uint8_t*>(&k.value)));
        }
    }
    return e;
}

bool recordIs(const Bytes& expected) {
    return std::memcmp(&settingsBlock(), expected.data(), kFluidSettingsSize) == 0;
}

// Checks one chunk against its bytes and moves the expected state on. The record is compared
// after every chunk of ours and the tracks after every track chunk (in full when it loaded), so
// that a stream of many chunks costs time in proportion to its length.
void checkChunk(USHORT id, const uint8_t* p, uint32_t len, SettingsChunkResult result, Bytes& record,
                LoadedSliderTracks& expectedTracks, const LoadedSliderTracks& tracks) {
    const std::string where = "chunk 0x" + std::to_string(id) + " of " + std::to_string(len) + " bytes";
    if (id != SETTINGS_CHUNK && id != SLIDER_TRACKS_CHUNK) {
        FUZZ_CHECK(result == SettingsChunkResult::Skipped, where + ": another id was not skipped");
        return;
    }
    const int32_t version = len >= 4 ? fuzz::load<int32_t>(p) : 0;
    const int32_t count = len >= 8 ? fuzz::load<int32_t>(p + 4) : 0;
    bool valid = len >= 8 && count > 0;
    if (id == SETTINGS_CHUNK)
        valid = valid && version == kSettingsChunkVersion && uint32_t(count) <= kFluidSettingsSize &&
                uint32_t(count) <= len - 8;
    else
        valid = valid && version == kSliderTracksChunkVersion && count < kSliderTrackElementLimit &&
                uint64_t(count) * 4 <= len - 8;
    FUZZ_CHECK((result == SettingsChunkResult::Loaded) == valid &&
                   (valid || result == SettingsChunkResult::Rejected),
               where + ": loaded or refused against its bytes");
    if (id == SETTINGS_CHUNK && valid) record = expectedRecord(record, p + 8, uint32_t(count));
    FUZZ_CHECK(recordIs(record),
               where + (id == SETTINGS_CHUNK && valid ? ": the record differs from the chunk's bytes"
                                                      : ": the record changed"));
    if (id != SLIDER_TRACKS_CHUNK) return;
    if (!valid) {
        FUZZ_CHECK(
            tracks.replace == expectedTracks.replace && tracks.tracks.size() == expectedTracks.tracks.size(),
            where + ": a refused track chunk changed the tracks");
        return;
    }
    expectedTracks.replace = true;
    expectedTracks.tracks = expectedTracksOf(p + 8, uint32_t(count));
    FUZZ_CHECK(sameTracks(tracks, expectedTracks), where + ": tracks differ from the elements");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes stream(data, data + size);

    // Chunk by chunk, each checked against its own bytes.
    startSession();
    LoadedSliderTracks tracks = sentinelTracks();
    Bytes record = recordBytes();
    LoadedSliderTracks expectedTracks = tracks;
    {
        MemoryLoad load(stream);
        size_t pos = 0, checked = 0;
        while (load.OpenChunk() == IO_OK) {
            const USHORT id = load.CurChunkID();
            const uint32_t len = load.CurChunkLength();
            FUZZ_CHECK(pos + 6 + len <= size, "the chunk stream reads past its end");
            const SettingsChunkResult r = loadSettingsChunk(&load, &tracks);
            // The first chunks are checked one by one; past them only the state after the last
            // one is (a checked chunk costs far more than the load itself under the sanitizers).
            if (checked < kCheckedChunks)
                checkChunk(id, data + pos + 6, len, r, record, expectedTracks, tracks);
            checked += id == SETTINGS_CHUNK || id == SLIDER_TRACKS_CHUNK;
            load.CloseChunk();
            pos += 6 + len;
        }
        if (checked <= kCheckedChunks)
            FUZZ_CHECK(recordIs(record) && sameTracks(tracks, expectedTracks),
                       "the state after the last chunk differs");
        record = recordBytes();
    }

    // The scene load's walk reaches the same state.
    startSession();
    LoadedSliderTracks walked = sentinelTracks();
    {
        MemoryLoad load(stream);
        FUZZ_CHECK(loadSettingsChunks(&load, &walked) == IO_OK, "the walk did not return IO_OK");
    }
    FUZZ_CHECK(recordIs(record) && sameTracks(walked, tracks), "the walk loaded another state");

    // Saved and loaded into a fresh process: the same record and tracks.
    const std::vector<int32_t> elements =
        tracks.replace ? encodeTracks(tracks.tracks) : std::vector<int32_t>{};
    MemorySave save;
    FUZZ_CHECK(saveSettingsChunks(&save, elements) == IO_OK && save.balanced(),
               "the loaded state cannot be saved");
    resetSettingsProcessState();
    LoadedSliderTracks reloaded;
    {
        MemoryLoad load(save.bytes());
        loadSettingsChunks(&load, &reloaded);
    }
    FUZZ_CHECK(recordIs(expectedRecord(record, record.data(), kFluidSettingsSize)),
               "the saved record loads back different");
    if (tracks.replace && !tracks.tracks.empty())
        FUZZ_CHECK(reloaded.replace && sameTracks(reloaded.tracks, tracks.tracks),
                   "the saved tracks load back different");
    else
        FUZZ_CHECK(!reloaded.replace, "no tracks were saved but a track chunk loaded");
    return 0;
}
