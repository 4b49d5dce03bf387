#pragma once
// A data table of every FluidSettings field: name, byte offset, type, element count and role,
// expanded from the rows of settings_rows.def (padding and reserved blocks are not fields).
//
// The table lets text address any field by its name: the host program's scene-file overrides,
// the preset files (whose keys are field names) and the scene load's clean-up of requests and
// status values all go through it instead of hand-written lists; the panel's controls bind to
// its rows by name or offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"

// SettingFieldType and SettingFieldRole are declared in settings_rows.h (through fluid_settings.h).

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

// Number of rows in the table: the SETTING rows of settings_rows.def.
constexpr size_t kSettingFieldCount = 0
#define SETTING(name, type, count, offset, role, step, ...) +1
#define SETTING_PADDING(offset, bytes)
#define SETTING_RESERVED(offset, bytes)
#include "fluid/settings/settings_rows.def"
    ;

// Every field in record order.
std::span<const SettingField> settingFieldTable();

// The field called `name` (exact, case-sensitive), or nullptr.
const SettingField* findSettingField(std::string_view name);

// The field whose first byte is at `offset` in the record, or nullptr (padding, reserved bytes,
// the middle of a field, or past the end).
const SettingField* findSettingFieldAt(uint32_t offset);

// Sets one field of `s` from text. `name` is a field name, optionally with an element index
// ("channelRampMax[2]"). Values: float fields take a finite decimal number; int32 fields a decimal
// integer within int32; bool8 fields 0, 1, "true" or "false"; arrays without an index take exactly
// `count` numbers separated by commas or blanks; texts take UTF-8 that fits the buffer with its
// terminator. Returns false with a readable reason in `error` (when not null) and leaves `s`
// unchanged on any failure.
bool setSettingFieldFromText(FluidSettings& s, const char* name, const char* value, std::string* error);

// The ranges of the writable numbers (setting_ranges.h), derived at compile time: the rows of
// settings_ranges.def, then the sliders' ranges of the fields they do not name, in control table
// order. Every Float32 or Int32 field of role Setting has one.
std::span<const SettingRange> settingRangeTable();
// The range of the field called `name`, or nullptr (switches, texts, requests, status values).
const SettingRange* findSettingRange(std::string_view name);

// Sets one field from a value that comes from outside the plug-in: a scene file, a scene action
// or the host program's setters. On top of setSettingFieldFromText it refuses a name that is not a
// field (suggesting a near one), a field the user does not write (status values and reserved
// words, named as read-only) and a number outside the field's range (the range in the message).
// Values are quoted in messages up to 40 characters. The record is unchanged on any failure.
bool setSettingFromOutside(FluidSettings& s, const char* name, const char* value, std::string* error);

// The value as a message quotes it: at most 40 characters, then "...".
std::string quoteSettingValue(std::string_view value);

// Exported for the host program: sets a field of the process record by name (settingsBlock()).
// Returns 1 on success, 0 on failure.
extern "C" __attribute__((visibility("default"))) int pfxSetSettingByName(const char* name,
                                                                          const char* value);

// Exported for the host program: the name of the field at `index` of the table when the host may
// write it (a setting or a request): 1 with the name in `out`; 0 for a status or reserved field
// (or a name that does not fit `capacity` bytes); -1 past the table's end.
extern "C" __attribute__((visibility("default"))) int pfxWritableSettingName(int index, char* out,
                                                                             int capacity);
