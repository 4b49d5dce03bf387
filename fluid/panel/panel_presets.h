#pragma once
// Presets: the 13 built-in presets over a common base, preset files (".pfpre"), the foam looks,
// the material library, the avalanche presets and the dynamic-container presets.
//
// Preset files are UTF-8 with a byte-order mark and LF line ends: the line
// "# PellimarFluid preset v1", then one "key=value" line per PresetKey in table order (floats
// "%.6f", ints and bools "%d"), numbers written and read without locale. A reader treats a file
// as outside input: it skips a byte-order mark, a CR before LF, comment lines and lines without
// "="; a line longer than 255 characters is one ignored line; unknown keys (case-sensitive) are
// ignored; a value that is not finite, outside the limits the field's slider accepts when typed,
// or outside int32 for an int key is refused for that key alone while the other lines apply.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fluid/settings/fluid_settings.h"
#include "platform/win/win_types.h"

constexpr int kPresetKeyCount = 116;
constexpr size_t kPresetLineLimit = 255;  // characters of one line

struct PresetKey {
    std::wstring key;  // the FluidSettings field name, case-sensitive
    float* floatSlot = nullptr;
    int32_t* intSlot = nullptr;
    uint8_t* boolSlot = nullptr;  // exactly one slot is set
};

// Fills `table` (at least kPresetKeyCount entries) with slots into `s`; returns 116.
int buildPresetKeyTable(PresetKey* table, FluidSettings& s);
int buildPresetKeyTable(PresetKey* table);  // slots into settingsBlock()

// Writes the preset base into `s` (requests a reset and a RAM-cache clear), and returns the
// fields that only some built-in presets write to their factory values, so that no preset keeps
// what an earlier one wrote (the four granular fields, crustAllFaces, poolGrow and seaDetail
// excepted).
void applyPresetBase(FluidSettings& s);
// Applies built-in preset `id` over the base to settingsBlock(), keeping the domain and
// resolution when presetKeepDomain is set; any other id applies the base only.
void applyBuiltInPreset(int32_t id);

// The preset file text of `s` (byte-order mark, header, 116 lines).
std::string formatPresetText(const FluidSettings& s);

// What reading a preset applied and refused.
struct PresetReadResult {
    int applied = 0;                   // keys written
    std::vector<std::string> refused;  // lines whose value was refused (cut to 80 characters)
};
// Applies preset text to `s` (see above).
PresetReadResult applyPresetText(std::string_view text, FluidSettings& s);

// Writes settingsBlock() as a preset file through a temporary file and a rename. False when the
// file could not be written (the target keeps its previous content).
bool writePresetFile(const std::filesystem::path& path);
// Reads a preset file into settingsBlock(). False when it cannot be opened or is larger than a
// preset can be (1 MB); nothing changes then.
bool readPresetFile(const std::filesystem::path& path, PresetReadResult* result);

// SAVE PRESET (ctl::SavePreset) and LOAD PRESET (ctl::LoadPreset) with their file dialogs and boxes. True
// when a file was written / read.
bool savePresetFile(HWND panel);
bool loadPresetFile(HWND panel);

// APPLY FOAM PRESET with foam look `index` (0 outside 0..10): switches the whitewater system on
// and copies the look. No reset is requested.
void applyFoamPreset(int32_t index);
// APPLY THIS MATERIAL with library entry `index` (0 outside 0..51).
void applyMaterialLibraryEntry(int32_t index);
// The four avalanche presets (ctl::PresetSnowStill .. ctl::PresetWetSnow); false for another id.
bool applyAvalanchePreset(int32_t id);
// The DYN PRESET buttons (also zero the container's motion); false for another id.
bool applyContainerPreset(int32_t id);

// The panel commands of the presets: built-in preset buttons, SAVE and LOAD PRESET, the foam
// list and APPLY FOAM PRESET, the library list and APPLY THIS MATERIAL, the avalanche and
// container presets. True when the id was one of them (then refreshes and notifies).
bool handlePresetCommand(HWND panel, int id, WORD code, HWND control);
