// Built-in presets, preset files and the subsystem presets (foam, material library, avalanche,
// dynamic container).
#include "fluid/colliders/domain_motion.h"
#include "fluid/panel/panel_presets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "fluid/engine/failure_events.h"
#include "fluid/files/atomic_file.h"
#include "fluid/object/fluid_object.h"
#include "fluid/panel/panel_input.h"
#include "fluid/panel/panel_presets_link.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/preset_tables.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/settings/settings_fields.h"
#include "platform/win/file_dialog.h"
#include "platform/win/files.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {

// The keys of a preset file, in the order formatPresetText writes them. Each index is also the
// key's slot in the key table. Each name must be the name of a settings field, because
// buildPresetKeyTable, limitsOf and presetKeyIndex all look it up by this text.
constexpr const char* kPresetKeyNames[kPresetKeyCount] = {"domX",
                                                          "domY",
                                                          "domZ",
                                                          "resolution",
                                                          "sceneScale",
                                                          "maxParticles",
                                                          "fillHeight",
                                                          "gravity",
                                                          "flipRatio",
                                                          "substeps",
                                                          "maxSubsteps",
                                                          "cfl",
                                                          "rk2",
                                                          "viscosity",
                                                          "viscIters",
                                                          "damping",
                                                          "pressureIters",
                                                          "timeScale",
                                                          "volumeStiff",
                                                          "sepStrength",
                                                          "cohesion",
                                                          "waveMode",
                                                          "waveAmp",
                                                          "waveSpacing",
                                                          "waveFreq",
                                                          "emitRate",
                                                          "emitSpeed",
                                                          "windX",
                                                          "windY",
                                                          "vortex",
                                                          "turbulence",
                                                          "expRadius",
                                                          "expPower",
                                                          "wwEnable",
                                                          "wwRate",
                                                          "wwThresh",
                                                          "wwMax",
                                                          "foamLife",
                                                          "sprayLife",
                                                          "bubbleLife",
                                                          "buoyancy",
                                                          "airDrag",
                                                          "colFriction",
                                                          "colBounce",
                                                          "solidInteriors",
                                                          "colOffset",
                                                          "colSub",
                                                          "colGridFill",
                                                          "rigidVsCollider",
                                                          "gridByCell",
                                                          "cellSize",
                                                          "meshRipple",
                                                          "poolGrow",
                                                          "rigidHydroTorque",
                                                          "showTips",
                                                          "quickFrames",
                                                          "vramGuard",
                                                          "vramReserveMB",
                                                          "resimWW",
                                                          "rigidRighting",
                                                          "rippleHeight",
                                                          "rippleSize",
                                                          "rippleOctaves",
                                                          "rippleDecay",
                                                          "rippleSharp",
                                                          "rippleSpeed",
                                                          "rippleSpread",
                                                          "rippleAngle",
                                                          "displayMax",
                                                          "particleSize",
                                                          "cloudCeiling",
                                                          "renderMax",
                                                          "flatMode",
                                                          "dotCloud",
                                                          "emitterOnly",
                                                          "foamBind",
                                                          "foamBindRadius",
                                                          "ww2Preview",
                                                          "sprayAirTurb",
                                                          "wwSize",
                                                          "psRenderMult",
                                                          "psFoamSize",
                                                          "psSpraySize",
                                                          "psBubbleSize",
                                                          "psMistSize",
                                                          "psFoamShape",
                                                          "psSprayShape",
                                                          "psBubbleShape",
                                                          "psMistShape",
                                                          "psSizeVar",
                                                          "psSizeAge",
                                                          "colorBySpeed",
                                                          "showWW",
                                                          "meshInViewport",
                                                          "surfaceMesh",
                                                          "meshIsoLevel",
                                                          "meshSplatRadius",
                                                          "meshMode",
                                                          "meshDetail",
                                                          "meshSmooth",
                                                          "meshWeld",
                                                          "meshColorMode",
                                                          "meshFoamLayer",
                                                          "meshFoamIso",
                                                          "meshMicroAmp",
                                                          "meshFeature",
                                                          "gridShow",
                                                          "gridAxis",
                                                          "gridSlice",
                                                          "foamOn",
                                                          "splashOn",
                                                          "bubbleOn",
                                                          "mistOn",
                                                          "meshMicroScale",
                                                          "meshFoamRadius",
                                                          "meshFoamDetail"};

constexpr size_t kPresetFileLimit = 1 << 20;  // a preset is a few kB; more is not a preset
// At most this many refused lines are listed in the load warning; the others are only counted.
constexpr int kShownRefusedLines = 20;
constexpr int kSavePresetId = ctl::SavePreset;
constexpr int kLoadPresetId = ctl::LoadPreset;
constexpr int kApplyFoamId = ctl::ApplyFoamPreset;
constexpr int kApplyMaterialId = ctl::ApplyThisMaterial;

// The values a key accepts: the limits of its slider when typed, else the field's valid range,
// else any finite value (within int32 for an int key).
struct KeyLimits {
    // Inclusive bounds: applyPresetText accepts a value equal to either one.
    double low, high;
};
// The limits are intersected: first the int32 or infinite range, then the slider's typed limits,
// then the field's range. For example, an int key whose slider types 8..1024 and whose field takes
// 16..512 ends at 16..512. If the ranges do not overlap, low exceeds high and every value for the
// key is refused. The slider map is built once; when two sliders name the same setting, the first
// one's limits are used.
KeyLimits limitsOf(const char* key, bool isInt) {
    static const std::unordered_map<std::string, int32_t> sliderOfSetting = [] {
        std::unordered_map<std::string, int32_t> m;
        for (const ControlRow& r : panelControlTable())
            if (r.kind == ControlKind::Slider && r.setting) m.emplace(r.setting, r.id);
        return m;
    }();
    KeyLimits l{isInt ? double(INT32_MIN) : -HUGE_VAL, isInt ? double(INT32_MAX) : HUGE_VAL};
    double a = 0, b = 0;
    auto it = sliderOfSetting.find(key);
    if (it != sliderOfSetting.end() && typedValueLimits(it->second, &a, &b)) {
        l.low = std::max(l.low, a);
        l.high = std::min(l.high, b);
    }
    // Both limits hold: a preset takes no value that the setting itself refuses (a typed value's
    // limits can be wider than what the setting takes, e.g. the resolution's 1,024 cells).
    if (const SettingRange* r = findSettingRange(key)) {
        l.low = std::max(l.low, r->min);
        l.high = std::min(l.high, r->max);
    }
    return l;
}

// A number as the preset reader takes it: leading blanks skipped, then as much as forms a number.
bool parsePresetNumber(std::string_view text, double* value) {
    // One leading plus is stepped over because std::from_chars accepts none. Text after the number
    // is ignored, so 5abc reads as 5. from_chars also reads inf and nan, which the caller then
    // refuses as not finite.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // Reported as a number, so a value too large for an on/off key is refused rather than read as
    // text meaning on.
    if (ec == std::errc::result_out_of_range) {
        *value = HUGE_VAL;  // beyond double: refused as not finite
        return true;
    }
    if (ec != std::errc() || end == text.data() + i) return false;
    *value = v;
    return true;
}

// Fixed notation with six decimals; for example, 9.81f is written 9.810000. The 64-byte buffer
// holds even the largest float in this form.
void appendFixed6(std::string& out, float v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 6);
    if (ec == std::errc()) out.append(buf, end);
}

void appendInt(std::string& out, int64_t v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) out.append(buf, end);
}

FluidSettings& settings() {
    return settingsBlock();
}

// Without a panel the controls are not refreshed, but the fluid objects are still notified and
// redrawn.
void refreshAndNotify(HWND panel) {
    if (panel) refreshAllControls(panel);
    notifyFluidObjectsAndRedraw();
}

// Pairs of description and pattern, each ended by a null; the literal's own closing null ends the
// list, as the file dialog requires.
const wchar_t kPresetFilter[] = L"PellimarFluid Preset (*.pfpre)\0*.pfpre\0All\0*.*\0";

// The file dialog of SAVE and LOAD PRESET, owned by the panel, answering into `path` (MAX_PATH).
OPENFILENAMEW presetDialog(HWND panel, wchar_t* path, DWORD flags) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = panel;
    ofn.lpstrFilter = kPresetFilter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"pfpre";
    ofn.Flags = flags;
    return ofn;
}

}  // namespace

// Points each key at its field inside `s` by the field's byte offset, so the table reads and
// writes that settings block directly and is valid only while the block lives. Each entry is reset
// first, so exactly one slot matching the field's type is set, and a field of any other type gets
// none. Returns the number of entries written, which is how many `table` must hold.
int buildPresetKeyTable(PresetKey* table, FluidSettings& s) {
    // The keys' rows and wide names, looked up once.
    struct KeyRow {
        const SettingField* field;
        std::wstring name;
    };
    // Built on the first call and reused by every later call.
    static const std::vector<KeyRow> rows = [] {
        std::vector<KeyRow> r;
        for (const char* name : kPresetKeyNames) r.push_back({findSettingField(name), utf8ToWide(name)});
        return r;
    }();
    uint8_t* base = reinterpret_cast<uint8_t*>(&s);
    for (int k = 0; k < kPresetKeyCount; ++k) {
        const SettingField* f = rows[size_t(k)].field;
        PresetKey& key = table[k];
        key = PresetKey{};
        key.key = rows[size_t(k)].name;
        if (!f) continue;  // cannot happen: the settings rows declare every key (tested)
        if (f->type == SettingFieldType::Float32) key.floatSlot = reinterpret_cast<float*>(base + f->offset);
        if (f->type == SettingFieldType::Int32) key.intSlot = reinterpret_cast<int32_t*>(base + f->offset);
        if (f->type == SettingFieldType::Bool8) key.boolSlot = base + f->offset;
    }
    return kPresetKeyCount;
}

// Binds the keys to the live settings block.
int buildPresetKeyTable(PresetKey* table) {
    return buildPresetKeyTable(table, settingsBlock());
}

namespace {

// The fields the built-in presets retune beyond the base: whatever one preset writes there would
// otherwise stay for the next (WATER after OCEAN kept OCEAN's foam lace). The base returns each to
// its factory value. Kept as they are: the four granular fields, which OCEAN 100M leaves to the
// previous settings while every other preset sets them, and the three fields one preset names on
// top of a base that leaves them (LAVA's crust on all faces, OCEAN 100M's grown pool and sea
// detail).
struct RetunedField {
    // Byte offset of the field in FluidSettings and its size, used for a raw copy from the factory
    // block.
    uint32_t offset, bytes;
};
// Built once. Every field named by any built-in preset is listed unless the base names it, it is
// on the kept list, or it is not a known field. Entries are deduplicated by offset, so two names
// for the same storage yield one entry.
const std::vector<RetunedField>& presetRetunedFields() {
    static const std::vector<RetunedField> fields = [] {
        constexpr std::string_view kept[] = {
            "internalFrictionM", "compactionHardening", "carryDefGrad", "apic", "crustAllFaces", "poolGrow",
            "seaDetail"};
        std::vector<std::string_view> base;
        for (const PresetValue& v : presetBaseValues()) base.push_back(v.field);
        std::vector<RetunedField> out;
        for (int32_t id : builtInPresetIds()) {
            for (const PresetValue& v : builtInPresetValues(id)) {
                const SettingField* f = findSettingField(v.field);
                if (!f || std::find(base.begin(), base.end(), v.field) != base.end() ||
                    std::find(std::begin(kept), std::end(kept), v.field) != std::end(kept))
                    continue;
                auto same = [&](const RetunedField& r) { return r.offset == f->offset; };
                if (std::none_of(out.begin(), out.end(), same)) out.push_back({f->offset, f->byteSize()});
            }
        }
        return out;
    }();
    return fields;
}

}  // namespace

// The base values are written first. The retuned fields then get the bytes of a block holding the
// factory defaults, built on the first call. The two sets never overlap, since presetRetunedFields
// leaves out every field the base names.
void applyPresetBase(FluidSettings& s) {
    writePresetValues(s, presetBaseValues());
    static const FluidSettings factory = [] {
        FluidSettings f{};
        writeFactoryDefaults(f);
        return f;
    }();
    for (const RetunedField& r : presetRetunedFields())
        std::memcpy(reinterpret_cast<uint8_t*>(&s) + r.offset,
                    reinterpret_cast<const uint8_t*>(&factory) + r.offset, r.bytes);
}

// Domain size and resolution are saved before anything is written so they can be put back. The
// keep-domain flag is read after the base and the preset are written, so if either of them sets
// it, that value decides whether the old domain stays.
void applyBuiltInPreset(int32_t id) {
    FluidSettings& s = settings();
    const float domX = s.domX, domY = s.domY, domZ = s.domZ;
    const int32_t resolution = s.resolution;
    applyPresetBase(s);
    writePresetValues(s, builtInPresetValues(id));
    if (s.presetKeepDomain) {
        s.domX = domX;
        s.domY = domY;
        s.domZ = domZ;
        s.resolution = resolution;
    }
}

std::string formatPresetText(const FluidSettings& constSettings) {
    // The key table binds slots; reading through a copy keeps `constSettings` untouched.
    FluidSettings s = constSettings;
    PresetKey keys[kPresetKeyCount];
    buildPresetKeyTable(keys, s);
    // A UTF-8 byte order mark and a comment line open the file; applyPresetText skips both when
    // reading it back.
    std::string out = "\xEF\xBB\xBF# PellimarFluid preset v1\n";
    for (int k = 0; k < kPresetKeyCount; ++k) {
        out += kPresetKeyNames[k];
        out += '=';
        // A known key has exactly one bound slot, so each line carries one value; on/off fields
        // are written as 1 or 0.
        if (keys[k].floatSlot) appendFixed6(out, *keys[k].floatSlot);
        if (keys[k].intSlot) appendInt(out, *keys[k].intSlot);
        if (keys[k].boolSlot) appendInt(out, *keys[k].boolSlot ? 1 : 0);
        out += '\n';
    }
    return out;
}

namespace {

// The index of a preset key by name, or -1.
int presetKeyIndex(std::string_view name) {
    // The map's keys are views of the static name literals, so they stay valid for the life of the
    // map; a duplicate name would keep its first index.
    static const std::unordered_map<std::string_view, int> byName = [] {
        std::unordered_map<std::string_view, int> m;
        for (int k = 0; k < kPresetKeyCount; ++k) m.emplace(kPresetKeyNames[k], k);
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? -1 : it->second;
}

}  // namespace

// Each accepted value is written at once into the keys bound to `s`, so a later line for the same
// key overwrites an earlier one. Blank lines, comments, lines without an equals sign, overlong
// lines and unknown names are skipped and counted nowhere. A known name is either applied or
// listed as refused. Names must match exactly: gravity followed by a space before the equals sign
// is an unknown name.
PresetReadResult applyPresetText(std::string_view text, FluidSettings& s) {
    PresetReadResult result;
    PresetKey keys[kPresetKeyCount];
    buildPresetKeyTable(keys, s);
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    while (!text.empty()) {
        // For a last line without a newline, find gives npos and substr takes the rest of the
        // text.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Files with CRLF line ends read the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kPresetLineLimit) continue;  // one ignored line, however long
        if (line.empty() || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        const int index = presetKeyIndex(name);
        if (index < 0) continue;
        const char* const* it = std::begin(kPresetKeyNames) + index;
        const PresetKey& key = keys[index];
        double v = 0;
        bool number = parsePresetNumber(line.substr(eq + 1), &v);
        bool ok = false;
        // For example, off, yes, 2 and -1 all switch the field on, 0 switches it off, and inf is
        // refused.
        if (key.boolSlot) {
            // Any value that is not a number counts as on; a non-finite number is refused.
            if (!number || std::isfinite(v)) {
                *key.boolSlot = (!number || v != 0.0) ? 1 : 0;
                ok = true;
            }
        } else if (number && std::isfinite(v)) {
            KeyLimits lim = limitsOf(*it, key.intSlot != nullptr);
            if (key.intSlot) {
                // An int value is cut toward zero before the range check, so 2.9 becomes 2 and
                // -2.9 becomes -2.
                double t = std::trunc(v);
                if (t >= lim.low && t <= lim.high) {
                    *key.intSlot = int32_t(t);
                    ok = true;
                }
            } else if (v >= lim.low && v <= lim.high && std::isfinite(float(v))) {
                *key.floatSlot = float(v);
                ok = true;
            }
        }
        if (ok)
            ++result.applied;
        else
            result.refused.emplace_back(line.substr(0, 80));
    }
    return result;
}

// Writes the live settings through AtomicFile; returns false when the file cannot be opened or the
// commit fails.
bool writePresetFile(const std::filesystem::path& path) {
    std::string text = formatPresetText(settings());
    AtomicFile f;
    if (!f.open(path)) return false;
    f.write(text);
    return f.commit();
}

// Reads the file in 8-KB blocks and stops as soon as the text passes kPresetFileLimit (1,048,576
// bytes). A file that is too large, or a read error, returns false before anything is applied, so
// the settings stay as they were. An empty file returns true with nothing applied. `result` may be
// null.
bool readPresetFile(const std::filesystem::path& path, PresetReadResult* result) {
    std::FILE* f = openStdioFile(path, "rb");
    if (!f) return false;
    std::string text;
    char buf[8192];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if (text.size() > kPresetFileLimit) {
            tooLarge = true;
            break;
        }
    }
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge || readError) return false;
    PresetReadResult r = applyPresetText(text, settings());
    if (result) *result = std::move(r);
    return true;
}

namespace {

// A preset file that could not be saved or read: the warning box, and a failure event.
void presetFailed(HWND panel, const char* what, const std::wstring& path, const std::wstring& why,
                  const std::wstring& text) {
    // Records the failure event first, then shows the warning box owned by the panel.
    reportFailure(what, path, why);
    MessageBoxW(panel, text.c_str(), L"PellimarFluid", MB_OK | MB_ICONWARNING);
}

// A preset dialog that failed because the chosen path does not fit its buffer (a cancel says
// nothing).
void presetPathTooLong(HWND panel, const char* what) {
    // Any dialog error other than a too-small buffer passes without a message.
    if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL) return;
    const std::wstring why = formatWideString(
        L"the chosen path is longer than %d characters - pick a shorter folder or name", MAX_PATH - 1);
    presetFailed(panel, what, L"", why, L"The preset file was not used: " + why + L".");
}

}  // namespace

bool savePresetFile(HWND panel) {
    // The buffer starts with a suggested file name, which the save dialog shows and overwrites
    // with the chosen path.
    wchar_t path[MAX_PATH] = L"MyFluid.pfpre";
    OPENFILENAMEW ofn = presetDialog(panel, path, OFN_OVERWRITEPROMPT);
    if (!GetSaveFileNameW(&ofn)) {
        presetPathTooLong(panel, "SAVE PRESET");
        return false;
    }
    if (writePresetFile(widePath(path))) return true;
    std::wstring text = formatWideString(
        L"The preset could not be saved to\n%ls\n\nCheck that the folder exists and can be "
        L"written to. Nothing was changed there.",
        path);
    // The failure event gets the short reason, while the box gets the longer text with the path.
    presetFailed(panel, "SAVE PRESET", path,
                 L"cannot write the file (check that its folder exists and can be written)", text);
    return false;
}

// Returns true only when at least one line was applied. Reading already writes every accepted line
// into the settings, so when some lines are refused, the others are in effect by the time the
// warning lists the refused ones.
bool loadPresetFile(HWND panel) {
    wchar_t path[MAX_PATH] = L"";
    OPENFILENAMEW ofn = presetDialog(panel, path, OFN_FILEMUSTEXIST);
    if (!GetOpenFileNameW(&ofn)) {
        presetPathTooLong(panel, "LOAD PRESET");
        return false;
    }
    PresetReadResult r;
    if (!readPresetFile(widePath(path), &r)) {
        const std::wstring why =
            formatWideString(L"cannot read the file, or it is larger than %d bytes; nothing was applied",
                             int(kPresetFileLimit));
        presetFailed(panel, "LOAD PRESET", path, why,
                     formatWideString(L"The preset\n%ls\n\n", path) + why + L".");
        return false;
    }
    // A file that reads but holds no accepted line, such as an empty file, counts as a failure;
    // nothing changed, because no line was written.
    if (r.applied == 0) {
        const std::wstring why = L"no line of the file is a setting this version takes; nothing was applied";
        presetFailed(panel, "LOAD PRESET", path, why,
                     formatWideString(L"The preset\n%ls\n\n", path) + why + L".");
        return false;
    }
    if (!r.refused.empty()) {
        std::wstring text =
            L"These preset lines were not applied (the value is not a number the setting accepts); "
            L"every other line was:\n";
        int shown = 0;
        for (const std::string& line : r.refused) {
            // With 25 refused lines, 20 are listed and then "... and 5 more". With exactly 20, the
            // loop ends before the 21st check and no count is added.
            if (shown++ == kShownRefusedLines) {
                text += formatWideString(L"\n... and %d more", int(r.refused.size()) - kShownRefusedLines);
                break;
            }
            text += L"\n" + utf8ToWide(line);
        }
        MessageBoxW(panel, text.c_str(), L"PellimarFluid", MB_OK | MB_ICONWARNING);
    }
    return true;
}

// An index outside the list falls back to the first look. The float fields are copied through
// kFoamPresetFloats, which pairs field names with members. Mist is switched on only when the look
// spawns any.
void applyFoamPreset(int32_t index) {
    FluidSettings& s = settings();
    if (index < 0 || index >= kFoamPresetCount) index = 0;
    const FoamPreset& p = foamPresets()[size_t(index)];
    // A look that left the system switched off would seem to do nothing.
    s.wwEnable = 1;
    s.foamOn = 1;
    s.showWW = 1;
    s.ww2Preview = 1;
    s.foamField = 1;
    for (const FoamPresetFloat& f : kFoamPresetFloats) writePresetValue(s, f.field, p.*f.member);
    s.foamSpawn = p.foamSpawn;
    s.splashOn = p.splashOn != 0;
    s.bubbleOn = p.bubbleOn != 0;
    s.mistSpawn = p.mistSpawn;
    s.mistOn = p.mistSpawn > 0;
    s.foamDepth = p.foamDepth;
}

// Starts from the built-in preset the entry names, falling back to the first base when that index
// is out of range, then overrides the material fields. Grain fields are written only for granular
// entries, so other entries keep what the base preset left. The stored library index is the one
// after clamping, so a bad index is saved as 0.
void applyMaterialLibraryEntry(int32_t index) {
    if (index < 0 || index >= kMaterialLibraryCount) index = 0;
    const MaterialLibraryEntry& e = materialLibrary()[size_t(index)];
    std::span<const int32_t> bases = materialBasePresetIds();
    int32_t base = e.basePreset >= 0 && size_t(e.basePreset) < bases.size() ? e.basePreset : 0;
    applyBuiltInPreset(bases[size_t(base)]);
    FluidSettings& s = settings();
    s.viscosity = e.viscosity;
    s.viscYield = e.viscYield;
    s.cohesion = e.cohesion;
    s.sepStrength = e.sepStrength;
    s.damping = e.damping;
    writePresetValue(s, "granular", e.granular != 0);
    if (e.granular) {
        s.grainYield = e.grainYield;
        s.grainCohesion = e.grainCohesion;
        s.internalFrictionM = e.internalFrictionM;
        s.compactionHardening = e.compactionHardening;
    }
    s.matLibIndex = index;
    writePresetValue(s, "thermalOn", e.thermal != 0);
    writePresetValue(s, "wwEnable", e.whitewater != 0);
}

// The avalanche preset buttons in the order of the values of an AvalancheRow.
constexpr ctl::Id kAvalanchePresets[] = {ctl::PresetSnowStill, ctl::PresetSlabAvalanche,
                                         ctl::PresetPowderAvalanche, ctl::PresetWetSnow};

bool isAvalanchePreset(int32_t id) {
    return std::find(std::begin(kAvalanchePresets), std::end(kAvalanchePresets), id) !=
           std::end(kAvalanchePresets);
}

bool isContainerPreset(int32_t id) {
    const std::span<const ContainerPreset> presets = containerPresets();
    return std::any_of(presets.begin(), presets.end(), [id](const ContainerPreset& p) { return p.id == id; });
}

// The button's position in kAvalanchePresets picks the value column of every table row; for
// example, the wet snow button reads column 3. Avalanches and the snowpack request are then
// switched on.
bool applyAvalanchePreset(int32_t id) {
    if (!isAvalanchePreset(id)) return false;
    const size_t column = size_t(std::find(std::begin(kAvalanchePresets), std::end(kAvalanchePresets), id) -
                                 std::begin(kAvalanchePresets));
    FluidSettings& s = settings();
    for (const AvalancheRow& row : avalanchePresetTable())
        writePresetValue(s, row.field, row.values[column]);  // NaN: kept
    s.avOn = 1;
    s.snowpackRequest = 1;
    return true;
}

// The first preset whose id matches is applied; returns false when none matches.
bool applyContainerPreset(int32_t id) {
    for (const ContainerPreset& p : containerPresets()) {
        if (p.id != id) continue;
        FluidSettings& s = settings();
        s.dynMass = p.mass;
        s.dynBounce = p.bounce;
        s.dynFriction = p.friction;
        s.dynTumble = p.tumble;
        s.dynDomain = 1;
        s.dynFloor = 1;
        resetDomainMotion();  // the container starts at rest
        return true;
    }
    return false;
}

// Returns true for every preset button, even for notifications other than a click, and false for
// any other id. After a click the controls and objects are refreshed. SAVE PRESET and a failed
// LOAD PRESET return early, since neither changed the settings.
bool handlePresetCommand(HWND panel, int id, WORD code, HWND) {
    const std::span<const int32_t> builtIns = builtInPresetIds();
    bool builtIn = std::find(builtIns.begin(), builtIns.end(), id) != builtIns.end();
    bool button = builtIn || id == kSavePresetId || id == kLoadPresetId || id == kApplyFoamId ||
                  id == kApplyMaterialId || isAvalanchePreset(id) || isContainerPreset(id);
    if (!button) return false;
    if (code != BN_CLICKED) return true;
    if (builtIn) {
        applyBuiltInPreset(id);
    } else if (id == kSavePresetId) {
        savePresetFile(panel);
        return true;  // nothing changed in the settings
    } else if (id == kLoadPresetId) {
        if (!loadPresetFile(panel)) return true;
    } else if (id == kApplyFoamId) {
        applyFoamPreset(settings().foamPresetIndex);
    } else if (id == kApplyMaterialId) {
        applyMaterialLibraryEntry(settings().matLibIndex);
    } else if (!applyAvalanchePreset(id)) {
        applyContainerPreset(id);
    }
    refreshAndNotify(panel);
    return true;
}

// Copies the display look of a library entry. Unlike applyMaterialLibraryEntry, an index out of
// range or a null `look` returns false instead of falling back to the first entry.
bool libraryMaterialLook(int index, LibraryMaterialLook* look) {
    const std::span<const MaterialLibraryEntry> library = materialLibrary();
    if (!look || index < 0 || index >= int(library.size())) return false;
    const MaterialLibraryEntry& e = library[size_t(index)];
    look->name = e.name;
    look->ior = e.ior;
    look->red = e.red;
    look->green = e.green;
    look->blue = e.blue;
    look->absorption = e.absorption;
    look->glossiness = e.glossiness;
    look->glow = e.glow != 0;
    return true;
}
