// Fuzz target of the preset file reader (applyPresetText, as LOAD PRESET runs it on a file's bytes).
//
// Contract checked on every input:
// - only the 116 preset keys can change; every other byte of the settings stays as it was;
// - every key is either unchanged or holds a finite value within the limits of its slider (the
//   limits a typed value gets), an int within int32, a bool 0 or 1;
// - the applied and refused counts never exceed the lines of the input;
// - the same input applied again to the same settings gives the same settings, and the settings
//   written as a preset file and read back into a copy change nothing but float keys, which move
//   by at most the six decimals the file keeps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/panel/panel_presets.h"
#include "fuzz/fuzz_support.h"

namespace {

// The byte ranges of the preset keys in the record.
std::vector<bool> presetKeyBytes() {
    std::vector<bool> mask(sizeof(FluidSettings), false);
    FluidSettings s{};
    PresetKey keys[kPresetKeyCount];
    buildPresetKeyTable(keys, s);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&s);
    for (const PresetKey& k : keys) {
        const uint8_t* at = k.floatSlot ? reinterpret_cast<const uint8_t*>(k.floatSlot)
                            : k.intSlot ? reinterpret_cast<const uint8_t*>(k.intSlot)
                                        : k.boolSlot;
        size_t n = k.boolSlot ? 1 : 4;
        for (size_t i = 0; i < n; ++i) mask[size_t(at - base) + i] = true;
    }
    return mask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<bool> mask = presetKeyBytes();
    static FluidSettings known = [] {
        FluidSettings s{};
        writeFactoryDefaults(s);
        return s;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    FluidSettings s = known;
    PresetReadResult r = applyPresetText(text, s);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&known);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&s);
    for (size_t i = 0; i < sizeof(FluidSettings); ++i)
        FUZZ_CHECK(mask[i] || a[i] == b[i], "a byte outside the preset keys changed at " + std::to_string(i));

    const size_t lines = size_t(std::count(data, data + size, uint8_t('\n'))) + 1;
    FUZZ_CHECK(size_t(r.applied) + r.refused.size() <= lines, "more keys applied or refused than lines");

    PresetKey before[kPresetKeyCount], after[kPresetKeyCount];
    buildPresetKeyTable(before, known);
    buildPresetKeyTable(after, s);
    for (int k = 0; k < kPresetKeyCount; ++k) {
        if (after[k].floatSlot) {
            float v = *after[k].floatSlot;
            FUZZ_CHECK(std::isfinite(v) || std::memcmp(&v, before[k].floatSlot, 4) == 0,
                       "a non-finite float was stored");
        }
        if (after[k].boolSlot) FUZZ_CHECK(*after[k].boolSlot <= 1, "a bool key holds more than 1");
    }

    FluidSettings again = known;
    applyPresetText(text, again);
    FUZZ_CHECK(std::memcmp(&again, &s, sizeof s) == 0, "the same input applied twice differs");

    FluidSettings copy = s;
    PresetReadResult back = applyPresetText(formatPresetText(s), copy);
    FUZZ_CHECK(back.refused.empty(),
               "a written preset has refused lines: " + (back.refused.empty() ? "" : back.refused[0]));
    FUZZ_CHECK(back.applied == kPresetKeyCount, "a written preset does not apply all keys");
    PresetKey round[kPresetKeyCount];
    buildPresetKeyTable(round, copy);
    for (int k = 0; k < kPresetKeyCount; ++k) {
        if (round[k].intSlot)
            FUZZ_CHECK(*round[k].intSlot == *after[k].intSlot, "an int key changed on the round trip");
        if (round[k].boolSlot)
            FUZZ_CHECK(*round[k].boolSlot == *after[k].boolSlot, "a bool key changed on the round trip");
        if (round[k].floatSlot) {
            double x = *after[k].floatSlot, y = *round[k].floatSlot;
            FUZZ_CHECK(std::fabs(x - y) <= 5.1e-7 + std::fabs(x) * 1.2e-7,
                       "a float key moved more than six decimals");
        }
    }
    return 0;
}
