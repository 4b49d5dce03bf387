#include "fluid/settings/fluid_settings.h"

#include <bit>
#include <cstring>
#include <type_traits>

// The record is copied raw into and out of scene files, which are little-endian.
static_assert(std::endian::native == std::endian::little, "FluidSettings is stored little-endian");
static_assert(std::is_standard_layout_v<FluidSettings> && std::is_trivially_copyable_v<FluidSettings>);
static_assert(sizeof(float) == 4 && sizeof(char16_t) == 2);
static_assert(sizeof(FluidSettings) == kFluidSettingsSize);
static_assert(alignof(FluidSettings) == 4);

// Offsets of every field, padding and reserved block: part of the scene file format. Each row's
// offset is checked against where the compiler put its member.
#define SETTING(name, type, count, offset, role, step, ...)  \
    static_assert(offsetof(FluidSettings, name) == (offset), \
                  "FluidSettings::" #name " is not at its row's offset");
#define SETTING_PADDING(offset, bytes) static_assert(offsetof(FluidSettings, pad##offset##_) == (offset));
#define SETTING_RESERVED(offset, bytes) \
    static_assert(offsetof(FluidSettings, reserved##offset##_) == (offset));
#include "fluid/settings/settings_rows.def"

namespace {

// The rows tile the record: each starts where the one before ends and the last ends at
// kFluidSettingsSize, so no byte is left to compiler padding that a row does not name.
struct RowSpan {
    uint32_t offset;
    uint32_t bytes;
};

constexpr RowSpan kRowSpans[] = {
#define SETTING(name, type, count, offset, role, step, ...) {offset, sizeof(FluidSettings::name)},
#define SETTING_PADDING(offset, bytes) {offset, bytes},
#define SETTING_RESERVED(offset, bytes) {offset, bytes},
#include "fluid/settings/settings_rows.def"
};

constexpr bool rowsTileRecord() {
    uint32_t end = 0;
    for (const RowSpan& r : kRowSpans) {
        if (r.offset != end) return false;
        end += r.bytes;
    }
    return end == kFluidSettingsSize;
}
static_assert(rowsTileRecord(), "the rows of settings_rows.def leave a gap or an overlap in FluidSettings");

// Process-wide state: zero at plug-in load.
FluidSettings g_settings{};
uint8_t g_defaultsApplied = 0;  // lazy-defaults guard
int32_t g_settingsGeneration = 0;

}  // namespace

FluidSettings& settingsBlock() {
    if (g_defaultsApplied == 0) {
        g_defaultsApplied = 1;
        applyFactoryDefaults();
    }
    return g_settings;
}

void applyFactoryDefaults() {
    ++g_settingsGeneration;
    writeFactoryDefaults(g_settings);
}

int32_t settingsGeneration() {
    return g_settingsGeneration;
}

void resetSettingsProcessState() {
    std::memset(static_cast<void*>(&g_settings), 0, sizeof g_settings);
    g_defaultsApplied = 0;
    g_settingsGeneration = 0;
}

void writeFactoryDefaults(FluidSettings& s) {
    // Rows whose factory value is kKeptAcrossDefaults (surfaceMs, surfaceVelMs, cloudReduced,
    // renderMeshAskGB) are measurements that survive a factory reset: not written. Padding is not
    // touched; reserved blocks are zeroed.
    using settings_rows::kKeptAcrossDefaults;
#define SETTING(name, type, count, offset, role, step, ...)                               \
    static_assert(settings_rows::factoryFits<SettingFieldType::type, count>(__VA_ARGS__), \
                  "the factory value of " #name " does not fit its type and count");      \
    settings_rows::writeFactory(s.name, __VA_ARGS__);
#define SETTING_PADDING(offset, bytes)
#define SETTING_RESERVED(offset, bytes) std::memset(s.reserved##offset##_, 0, bytes);
#include "fluid/settings/settings_rows.def"
}
