#pragma once
// A data table of every FluidSettings field: name, byte offset, type, element count and role.
//
// The table lets text address any field by its name: the host program's scene-file overrides,
// the preset files (whose keys are field names) and the scene load's clean-up of requests and
// status values all go through it instead of hand-written lists.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fluid/object/fluid_settings.h"

enum class SettingFieldType : uint8_t { Float32, Int32, Bool8, Utf16 };

// What writes the field, which decides how a scene load treats a stored value.
enum class SettingFieldRole : uint8_t {
    Setting,   // edited by the user (panel, presets, scene overrides): loaded as saved
    Request,   // one-shot request consumed by the next evaluation: never taken from a scene file
    Status,    // written back by the evaluation, the drawing or the panel: reset on load
    Reserved,  // kept for the layout; nothing reads it
};

struct SettingField {
    const char* name;  // the field name, case-sensitive (also the preset key)
    uint32_t offset;   // byte offset in the record
    SettingFieldType type;
    uint32_t count;  // elements: 1, the array length, or the text buffer's UTF-16 units
    SettingFieldRole role;

    constexpr uint32_t elementSize() const {
        return type == SettingFieldType::Bool8 ? 1 : type == SettingFieldType::Utf16 ? 2 : 4;
    }
    constexpr uint32_t byteSize() const { return elementSize() * count; }
};

constexpr size_t kSettingFieldCount = 502;

// Every field in record order.
std::span<const SettingField> settingFieldTable();

// The field called `name` (exact, case-sensitive), or nullptr.
const SettingField* findSettingField(std::string_view name);

// Sets one field of `s` from text. `name` is a field name, optionally with an element index
// ("channelRampMax[2]"). Values: float fields take a finite decimal number; int32 fields a decimal
// integer within int32; bool8 fields 0, 1, "true" or "false"; arrays without an index take exactly
// `count` numbers separated by commas or blanks; texts take UTF-8 that fits the buffer with its
// terminator. Returns false with a readable reason in `error` (when not null) and leaves `s`
// unchanged on any failure.
bool setSettingFieldFromText(FluidSettings& s, const char* name, const char* value, std::string* error);

// Exported for the host program: sets a field of the process record by name (settingsBlock()).
// Returns 1 on success, 0 on failure.
extern "C" __attribute__((visibility("default"))) int pfxSetSettingByName(const char* name,
                                                                          const char* value);
