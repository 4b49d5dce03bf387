#pragma once
// FluidSettings: the one process-wide settings record of the fluid plug-in.
//
// The record holds every panel setting, the one-shot requests that the panel and the object pass
// to the next frame evaluation, the status numbers the evaluation writes back, and nine status
// texts. There is no per-object copy: every fluid object reads and writes this record, and it is
// saved raw into the scene (chunk 0x1000, settings_chunks.h). Its byte layout is therefore a file
// format: 5,388 bytes, little-endian, natural alignment, padding bytes kept and saved.
//
// Each field is declared once, as a row of settings_rows.def (name, type, count, offset, role,
// how it reaches the step record, factory value, and a comment saying what it is); the struct
// below, the offset asserts, the factory defaults, the field table and the step record's straight
// copies are all expanded from those rows. A row whose offset does
// not match the compiled member cannot build.
//
// Types: float (IEEE single), int32_t, uint8_t for the one-byte switches (never C++ bool: a scene
// may store 2 and it must come back as 2), char16_t[N] for UTF-16 texts (zero-terminated; empty
// means the first unit is 0, the rest of the buffer is left as it was).
//
// Everything outside this file reaches the record through settingsBlock(), which applies the
// factory defaults the first time it is called. Only the host's main thread touches it; no lock.
#include <cstddef>
#include <cstdint>

#include "fluid/settings/settings_rows.h"

struct FluidSettings {
#define SETTING(name, type, count, offset, role, step, ...) \
    settings_rows::Member<SettingFieldType::type, count> name;
#define SETTING_PADDING(offset, bytes) uint8_t pad##offset##_[bytes];
#define SETTING_RESERVED(offset, bytes) uint8_t reserved##offset##_[bytes];
#include "fluid/settings/settings_rows.def"
};

// Size of the record in bytes, as stored in the scene.
constexpr uint32_t kFluidSettingsSize = 5388;

// The record, after the factory defaults when this is the first access in the process (the lazy
// path sets a guard and calls applyFactoryDefaults once). Never null.
FluidSettings& settingsBlock();

// Bumps settingsGeneration, then writes the factory default of every field except surfaceMs,
// surfaceVelMs, cloudReduced and renderMeshAskGB, which keep their values. Texts become empty
// (first unit 0), reserved bytes 0; padding is not touched. Does not touch the lazy guard.
void applyFactoryDefaults();

// Writes the factory defaults into `s` exactly as applyFactoryDefaults does to the process record,
// without touching settingsGeneration (used to look up a field's default).
void writeFactoryDefaults(FluidSettings& s);

// Count of applyFactoryDefaults calls in this process (starts at 0). The panel compares it with
// its own copy to notice that the defaults were applied and refreshes every control.
int32_t settingsGeneration();

// Returns the record, the lazy guard and settingsGeneration to their state at plug-in load (all
// zero). For tests that need a fresh process state; the plug-in never calls it.
void resetSettingsProcessState();
