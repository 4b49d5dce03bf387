#pragma once
// Scene chunks of the settings record and of the panel's slider keyframe tracks.
//
//   0x1000  int32 version (1), int32 byte size (5,388), then the record's bytes exactly as they
//           lie in memory, padding included.
//   0x1001  int32 version (1), int32 element count n, then n int32 elements: element 0 the track
//           count, then per track its control id, its key count k and k pairs (time in ticks,
//           value as the bit pattern of a float). Written only when there is at least one track.
//
// Both readers accept only version 1 and exact-size reads, and otherwise leave their state as it
// was. A scene file is outside input: a loaded record never carries one-shot requests or stale
// status values into the session (see loadSettingsChunk).
#include <cstdint>
#include <span>
#include <vector>

#include "fluid/settings/fluid_settings.h"
#include "platform/max/max_io.h"

constexpr USHORT SETTINGS_CHUNK = 0x1000;
constexpr USHORT SLIDER_TRACKS_CHUNK = 0x1001;
constexpr int32_t kSettingsChunkVersion = 1;
constexpr int32_t kSliderTracksChunkVersion = 1;
constexpr int32_t kSliderTrackElementLimit = 40000000;  // element counts must be below this
constexpr uint32_t kSliderTrackCountLimit = 4096;       // more tracks: none is rebuilt
constexpr uint32_t kSliderTrackKeyLimit = 100000;       // more keys in one track: rebuilding stops

struct LoadedSliderKey {
    int32_t time;  // ticks
    float value;
};

struct LoadedSliderTrack {
    int32_t controlId;
    std::vector<LoadedSliderKey> keys;  // in stored order, not re-sorted
};

// What a track chunk asks of the panel's track store.
struct LoadedSliderTracks {
    bool replace = false;                   // a valid chunk was read: discard every existing track
    std::vector<LoadedSliderTrack> tracks;  // then keep these, in stored order
};

// Writes chunk 0x1000 from settingsBlock() (so a save before any access writes the factory
// defaults) and, when `trackElements` holds two elements or more, chunk 0x1001 with them.
// `trackElements` is the serialised form described above, element 0 the track count.
// Returns IO_OK, or IO_ERROR when the stream refused a write or the tracks need 40,000,000
// elements or more (more than a load accepts; the track chunk is then not written).
IOResult saveSettingsChunks(ISave* isave, std::span<const int32_t> trackElements = {});

// A settings record read from a scene but not yet made live: a scene load commits it only once
// the whole scene has loaded, so a load that fails later leaves the open scene's settings.
struct StagedSettings {
    bool loaded = false;
    FluidSettings record{};
};

enum class SettingsChunkResult {
    Loaded,    // the chunk was ours and valid; its data was taken
    Rejected,  // the chunk was ours but invalid (version, size, short read); nothing changed
    Skipped,   // another chunk id
};

// Reads the chunk that `iload` has open (call between OpenChunk and CloseChunk).
// 0x1000: version 1 and 0 < size <= 5,388 with exactly `size` bytes read; the bytes replace the
// start of the record and the rest keeps its current values (an older, shorter record). Before
// the record is replaced, what came from the file is cleaned up: one-shot requests are cleared,
// status values (temperature, counts, timings, status texts) take their factory values, every
// text is terminated within its buffer and a non-finite float takes its factory default. Then a
// reset and a RAM cache clear are requested and LIVE RUN is switched off.
// With `staged`, the mended record goes there instead and the live record is not touched
// (commitLoadedSettings makes it live later).
// 0x1001: version 1 and 0 < n < 40,000,000 with exactly n elements read; `tracks` (may be null)
// receives the rebuilt tracks with replace = true.
SettingsChunkResult loadSettingsChunk(ILoad* iload, LoadedSliderTracks* tracks = nullptr,
                                      StagedSettings* staged = nullptr);

// Makes a loaded (mended) record the live one, then requests a reset and a RAM cache clear and
// switches LIVE RUN off.
void commitLoadedSettings(const FluidSettings& record);

// Walks every chunk at the stream's current level (after the base class load), handing each to
// loadSettingsChunk and skipping unknown ids. Always returns IO_OK.
IOResult loadSettingsChunks(ILoad* iload, LoadedSliderTracks* tracks = nullptr);

// Rebuilds tracks from the serialised elements (element 0 the track count). A count above 4,096
// rebuilds nothing; a key count above 100,000 stops the rebuild; a track cut short by the end of
// the elements keeps the keys that were there.
std::vector<LoadedSliderTrack> decodeSliderTrackElements(std::span<const int32_t> elements);
