#include "fluid/settings/settings_chunks.h"

#include <cmath>
#include <cstring>
#include <string>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"

namespace {

bool writeAll(ISave* isave, const void* data, ULONG bytes) {
    ULONG written = 0;
    return isave->Write(data, bytes, &written) == IO_OK && written == bytes;
}

bool readExact(ILoad* iload, void* data, ULONG bytes) {
    ULONG got = 0;
    return iload->Read(data, bytes, &got) == IO_OK && got == bytes;
}

// What a load mends, taken from the field table once: a scene may hold many record chunks, and
// each load mends the whole record (walking the table for every chunk made a megabyte of small
// chunks take over a second).
struct MendPlan {
    FluidSettings factory{};            // the four kept fields stay 0 here
    std::vector<SettingField> dropped;  // requests and status values, in record order
    std::vector<SettingField> texts;
    std::vector<uint32_t> floats;  // offset of every float element
};

const MendPlan& mendPlan() {
    static const MendPlan plan = [] {
        MendPlan p;
        writeFactoryDefaults(p.factory);
        for (const SettingField& f : settingFieldTable()) {
            if (f.role == SettingFieldRole::Request || f.role == SettingFieldRole::Status)
                p.dropped.push_back(f);
            if (f.type == SettingFieldType::Utf16) p.texts.push_back(f);
            if (f.type == SettingFieldType::Float32)
                for (uint32_t i = 0; i < f.count; ++i) p.floats.push_back(f.offset + 4 * i);
        }
        return p;
    }();
    return plan;
}

// Cleans a record read from a scene before it replaces the live one. `loadedBytes` is how much of
// `rec` came from the file; fields wholly beyond it are the current in-memory values and are left
// alone, except that every text is terminated and every float made finite wherever it lies.
void mendLoadedRecord(FluidSettings& rec, uint32_t loadedBytes) {
    const MendPlan& plan = mendPlan();
    uint8_t* dst = reinterpret_cast<uint8_t*>(&rec);
    const uint8_t* def = reinterpret_cast<const uint8_t*>(&plan.factory);

    for (const SettingField& f : plan.dropped) {
        if (f.offset >= loadedBytes) break;  // in record order: the rest lies beyond the file's part
        if (f.role == SettingFieldRole::Request) {
            // A stored request would act on the next evaluation (an OBJ export would write to a
            // path the file names): requests are never taken from a file.
            std::memset(dst + f.offset, 0, f.byteSize());
        } else {
            // Stale status (a saved GPU temperature of 91 holds stepping forever) is dropped.
            std::memcpy(dst + f.offset, def + f.offset, f.byteSize());
        }
    }
    for (const SettingField& f : plan.texts) {
        const char16_t* units = reinterpret_cast<const char16_t*>(dst + f.offset);
        if (!std::char_traits<char16_t>::find(units, f.count, u'\0'))
            std::memset(dst + f.offset + f.byteSize() - 2, 0, 2);
    }
    for (uint32_t at : plan.floats) {
        uint32_t bits;
        std::memcpy(&bits, dst + at, 4);
        if ((bits & 0x7F800000u) == 0x7F800000u) std::memcpy(dst + at, def + at, 4);  // infinity or NaN
    }
}

SettingsChunkResult loadRecordChunk(ILoad* iload, StagedSettings* staged) {
    int32_t version = 0, size = 0;
    if (!readExact(iload, &version, 4) || !readExact(iload, &size, 4)) return SettingsChunkResult::Rejected;
    if (version != kSettingsChunkVersion || size <= 0 || uint32_t(size) > kFluidSettingsSize)
        return SettingsChunkResult::Rejected;

    // A shorter record keeps the values beyond it: those of a record staged by an earlier chunk,
    // else the live ones.
    const FluidSettings& base = staged && staged->loaded ? staged->record : settingsBlock();
    FluidSettings scratch;
    std::memcpy(static_cast<void*>(&scratch), &base, sizeof scratch);
    if (!readExact(iload, &scratch, ULONG(size))) return SettingsChunkResult::Rejected;

    mendLoadedRecord(scratch, uint32_t(size));
    if (staged) {
        std::memcpy(static_cast<void*>(&staged->record), &scratch, sizeof scratch);
        staged->loaded = true;
    } else {
        commitLoadedSettings(scratch);
    }
    return SettingsChunkResult::Loaded;
}

SettingsChunkResult loadTrackChunk(ILoad* iload, LoadedSliderTracks* tracks) {
    int32_t version = 0, count = 0;
    if (!readExact(iload, &version, 4) || !readExact(iload, &count, 4)) return SettingsChunkResult::Rejected;
    if (version != kSliderTracksChunkVersion || count <= 0 || count >= kSliderTrackElementLimit)
        return SettingsChunkResult::Rejected;
    // A count larger than what the chunk holds is a short read: reject it before allocating.
    const uint64_t bytes = uint64_t(count) * 4;
    const ULONG length = iload->CurChunkLength();
    if (length < 8 || bytes > uint64_t(length) - 8) return SettingsChunkResult::Rejected;
    std::vector<int32_t> elements(size_t(count), 0);
    if (!readExact(iload, elements.data(), ULONG(bytes))) return SettingsChunkResult::Rejected;
    if (tracks) {
        tracks->replace = true;
        tracks->tracks = decodeSliderTrackElements(elements);
    }
    return SettingsChunkResult::Loaded;
}

}  // namespace

IOResult saveSettingsChunks(ISave* isave, std::span<const int32_t> trackElements) {
    const FluidSettings& s = settingsBlock();
    const int32_t header[2] = {kSettingsChunkVersion, int32_t(kFluidSettingsSize)};
    bool ok = true;
    isave->BeginChunk(SETTINGS_CHUNK);
    ok = writeAll(isave, header, sizeof header) && writeAll(isave, &s, kFluidSettingsSize);
    isave->EndChunk();

    if (ok && trackElements.size() >= size_t(kSliderTrackElementLimit)) {
        // A loader rejects a chunk this large, so writing it would lose the tracks silently.
        ok = false;
    } else if (ok && trackElements.size() >= 2) {
        const int32_t trackHeader[2] = {kSliderTracksChunkVersion, int32_t(trackElements.size())};
        isave->BeginChunk(SLIDER_TRACKS_CHUNK);
        ok = writeAll(isave, trackHeader, sizeof trackHeader) &&
             writeAll(isave, trackElements.data(), ULONG(trackElements.size() * 4));
        isave->EndChunk();
    }
    return ok ? IO_OK : IO_ERROR;
}

void commitLoadedSettings(const FluidSettings& record) {
    FluidSettings& live = settingsBlock();
    std::memcpy(static_cast<void*>(&live), &record, sizeof live);
    // The loaded scene starts from a fresh fill, with no frames cached from the replaced record.
    live.resetRequest = 1;
    live.ramCacheClearRequest = 1;
    live.liveRun = 0;
}

SettingsChunkResult loadSettingsChunk(ILoad* iload, LoadedSliderTracks* tracks, StagedSettings* staged) {
    switch (iload->CurChunkID()) {
        case SETTINGS_CHUNK:
            return loadRecordChunk(iload, staged);
        case SLIDER_TRACKS_CHUNK:
            return loadTrackChunk(iload, tracks);
        default:
            return SettingsChunkResult::Skipped;
    }
}

IOResult loadSettingsChunks(ILoad* iload, LoadedSliderTracks* tracks) {
    while (iload->OpenChunk() == IO_OK) {
        loadSettingsChunk(iload, tracks, nullptr);
        iload->CloseChunk();
    }
    return IO_OK;
}

std::vector<LoadedSliderTrack> decodeSliderTrackElements(std::span<const int32_t> elements) {
    std::vector<LoadedSliderTrack> out;
    if (elements.empty()) return out;
    const uint32_t trackCount = uint32_t(elements[0]);
    if (trackCount > kSliderTrackCountLimit) return out;
    size_t at = 1;
    auto remaining = [&] { return elements.size() - at; };
    while (out.size() < trackCount && remaining() >= 2) {
        LoadedSliderTrack track;
        track.controlId = elements[at];
        const uint32_t keyCount = uint32_t(elements[at + 1]);
        at += 2;
        if (keyCount > kSliderTrackKeyLimit) break;
        for (uint32_t k = 0; k < keyCount && remaining() >= 2; ++k) {
            LoadedSliderKey key;
            key.time = elements[at];
            std::memcpy(&key.value, &elements[at + 1], 4);
            track.keys.push_back(key);
            at += 2;
        }
        out.push_back(std::move(track));
    }
    return out;
}
