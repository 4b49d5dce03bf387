// Presets: the base and the built-in presets, preset files through SAVE and LOAD PRESET, the foam
// looks, the material library, the avalanche and the dynamic-container presets.
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "fluid/settings/settings_fields.h"
#include "fluid/panel/panel_commands.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_presets.h"
#include "fluid/panel/preset_tables.h"
#include "platform/max/maxscript.h"
#include "platform/win/file_dialog.h"
#include "platform/win/message_box.h"
#include "panel_test_helper.h"
#include "preset_expectations.h"

using namespace panel_test;

namespace {

// Records are filled with this byte, so any byte a function writes shows up as no longer equal to
// 0x5A.
constexpr uint8_t kSentinel = 0x5A;

// The field `name` ("channelRampMax[1]" for an element) of `s` as a double.
double fieldOf(const FluidSettings& s, std::string name) {
    // An element index comes from a "[k]" suffix; a name without brackets means element 0.
    uint32_t element = 0;
    // The suffix is cut off before the lookup, because the field table holds only the bare names.
    if (size_t b = name.find('['); b != std::string::npos) {
        element = uint32_t(std::stoul(name.substr(b + 1)));
        name.resize(b);
    }
    const SettingField* f = findSettingField(name);
    EXPECT_NE(f, nullptr) << name;
    // Returning NaN for an unknown field makes every later float comparison fail, in addition to
    // the failure reported above.
    if (!f) return NAN;
    // The element's address is the record's start plus the field's offset plus the element index
    // times the element size. memcpy reads the value without relying on its alignment.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(&s) + f->offset + element * f->elementSize();
    if (f->type == SettingFieldType::Float32) {
        float v;
        std::memcpy(&v, at, 4);
        return v;
    }
    if (f->type == SettingFieldType::Int32) {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    // Any other type is read as its first byte, as a flag or a byte value.
    return *at;
}

// The byte range of field `name` (element when given).
std::pair<size_t, size_t> bytesOf(std::string name) {
    uint32_t element = 0;
    if (size_t b = name.find('['); b != std::string::npos) {
        element = uint32_t(std::stoul(name.substr(b + 1)));
        name.resize(b);
    }
    const SettingField* f = findSettingField(name);
    // Gives the offset and size of one element; for example, "channelRampMax[1]" gives the field's
    // offset + elementSize with a length of elementSize.
    return {f->offset + element * f->elementSize(), f->elementSize()};
}

void expectValue(const FluidSettings& s, const char* field, double v, const std::string& where) {
    // Both sides are cast to float, so values from the double tables are compared at float
    // precision, where EXPECT_FLOAT_EQ allows 4 ULPs.
    EXPECT_FLOAT_EQ(float(fieldOf(s, field)), float(v)) << where << " " << field;
}

class Presets : public PanelTest {
protected:
    // Before each test, resets the UI state that pfxMaxResetUiState clears, empties the recorded
    // message boxes and file dialogs, and makes a fresh directory named after the process id and
    // the test.
    void SetUp() override {
        PanelTest::SetUp();
        pfxMaxResetUiState();
        clearMessageBoxes();
        clearFileDialogs();
        dir_ = std::filesystem::temp_directory_path() /
               ("pfx_presets_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settingsBlock();
    }
    // Clears the recordings and removes the directory before the base teardown, and resets the UI
    // state last.
    void TearDown() override {
        clearMessageBoxes();
        clearFileDialogs();
        std::filesystem::remove_all(dir_);
        PanelTest::TearDown();
        pfxMaxResetUiState();
    }
    // Seeds every byte of the process record with a sentinel, so that every write shows.
    static void seedSentinels() { std::memset(&settingsBlock(), kSentinel, sizeof(FluidSettings)); }
    // True only if every byte of the field still holds the sentinel, that is, nothing has written
    // it since seedSentinels.
    static bool isSentinel(const char* field) {
        auto [offset, size] = bytesOf(field);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&settingsBlock()) + offset;
        for (size_t i = 0; i < size; ++i)
            if (p[i] != kSentinel) return false;
        return true;
    }
    std::filesystem::path file(const char* name) const { return dir_ / name; }
    void writeFile(const char* name, const std::string& bytes) const {
        // Writes the bytes in binary mode, so a "\r\n" in a case reaches the reader as it stands.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::filesystem::path dir_;
};

// The fields some built-in preset writes that the base does not list.
std::vector<std::string> fieldsOutsideTheBase() {
    std::vector<std::string> out;
    for (const preset_expect::Preset& p : preset_expect::kPresets)
        for (const PresetValue& v : builtInPresetValues(p.id)) {
            bool inBase = false;
            for (const auto& b : preset_expect::kBase) inBase |= std::strcmp(b.field, v.field) == 0;
            if (!inBase && std::find(out.begin(), out.end(), v.field) == out.end()) out.push_back(v.field);
        }
    return out;
}

// The fields outside the base that the base leaves as they are: the granular four that OCEAN 100M
// keeps, and the three that one preset names over a base that leaves them.
const std::vector<std::string> kLeftByTheBase = {
    "internalFrictionM", "compactionHardening", "carryDefGrad", "apic", "crustAllFaces", "poolGrow",
    "seaDetail"};

bool leftByTheBase(const std::string& field) {
    return std::find(kLeftByTheBase.begin(), kLeftByTheBase.end(), field) != kLeftByTheBase.end();
}

// The base writes its 163 values and returns every other field a preset writes (but the seven it
// leaves) to its factory value; nothing else.
TEST_F(Presets, BaseWritesExactlyItsFields) {
    ASSERT_EQ(std::size(preset_expect::kBase), 163u);
    // factory is value-initialised and then given the factory defaults; it supplies the expected
    // values for the fields that the base resets.
    FluidSettings s, factory{};
    writeFactoryDefaults(factory);
    std::memset(&s, kSentinel, sizeof s);
    applyPresetBase(s);
    std::vector<bool> written(sizeof s, false);
    for (const auto& v : preset_expect::kBase) {
        expectValue(s, v.field, v.value, "base");
        auto [offset, size] = bytesOf(v.field);
        for (size_t i = 0; i < size; ++i) written[offset + i] = true;
    }
    int reset = 0;
    for (const std::string& f : fieldsOutsideTheBase()) {
        // The seven fields are not marked as written, so the final loop also proves that the base
        // leaves them untouched.
        if (leftByTheBase(f)) continue;
        expectValue(s, f.c_str(), fieldOf(factory, f), "base, factory value of a preset's field");
        auto [offset, size] = bytesOf(f);
        for (size_t i = 0; i < size; ++i) written[offset + i] = true;
        ++reset;
    }
    // Requires at least 20 fields that the base returns to their factory values.
    EXPECT_GE(reset, 20) << "the fields only some presets retune";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; ++i)
        if (!written[i]) {
            // An ASSERT, so the test stops at the first stray byte instead of reporting every one.
            ASSERT_EQ(p[i], kSentinel) << "byte " << i << " written by the base";
        }
}

// No preset leaks into the next: B applied after A is B applied after the factory defaults, for
// every ordered pair of the 13, and so is a library material after A, but for the fields the
// base leaves (and the domain, when PRESETS KEEP MY DOMAIN keeps the user's).
TEST_F(Presets, NoPresetLeaksIntoTheNext) {
    // The byte ranges of the seven fields that the base leaves; only their offsets are used, to
    // skip those fields when records are compared.
    std::vector<std::pair<size_t, size_t>> excepted;
    for (const std::string& f : kLeftByTheBase) excepted.push_back(bytesOf(f));
    const auto differing = [&](const FluidSettings& a, const FluidSettings& b) {
        std::vector<std::string> out;
        for (const SettingField& f : settingFieldTable()) {
            bool skip = false;
            // A field is skipped when its offset is the start of one of the excepted ranges.
            for (auto [offset, size] : excepted) skip |= offset == f.offset;
            if (!skip && std::memcmp(reinterpret_cast<const uint8_t*>(&a) + f.offset,
                                     reinterpret_cast<const uint8_t*>(&b) + f.offset, f.byteSize()) != 0)
                out.push_back(f.name);
        }
        return out;
    };
    // Starts from the factory defaults with keep-domain off, so the domain fields are compared
    // too. It applies the first preset unless its id is 0, runs then, and returns a copy of the
    // record.
    const auto after = [](int32_t first, const std::function<void()>& then) {
        applyFactoryDefaults();
        settingsBlock().presetKeepDomain = 0;
        if (first) applyBuiltInPreset(first);
        then();
        return settingsBlock();
    };
    int pairs = 0;
    for (const preset_expect::Preset& b : preset_expect::kPresets) {
        const auto applyB = [&] { applyBuiltInPreset(b.id); };
        // The reference for B is B applied straight after the factory defaults.
        const FluidSettings fresh = after(0, applyB);
        for (const preset_expect::Preset& a : preset_expect::kPresets) {
            EXPECT_EQ(differing(after(a.id, applyB), fresh), std::vector<std::string>{})
                << b.id << " after " << a.id;
            ++pairs;
        }
    }
    // 13 × 13 = 169 ordered pairs, which include each preset applied after itself.
    EXPECT_EQ(pairs, 169);
    // Every third material from 0 to 51, which is 18 materials.
    for (int m = 0; m < 52; m += 3) {
        const auto applyM = [&] {
            settingsBlock().matLibIndex = m;
            // Command 2430 applies the library entry that matLibIndex selects. It is sent with no
            // window, since no panel is open.
            handlePanelCommand(nullptr, 2430, BN_CLICKED, nullptr);
        };
        const FluidSettings fresh = after(0, applyM);
        for (const preset_expect::Preset& a : preset_expect::kPresets)
            EXPECT_EQ(differing(after(a.id, applyM), fresh), std::vector<std::string>{})
                << "material " << m << " after " << a.id;
    }
}

TEST_F(Presets, BuiltInPresetsWriteTheirValuesAndKeepTheDomainWhenAsked) {
    // For both settings of keep-domain, each preset runs over sentinels with the domain set to 11,
    // 12, 13 and resolution 14, values that no preset writes.
    for (bool keep : {false, true}) {
        for (const preset_expect::Preset& p : preset_expect::kPresets) {
            seedSentinels();
            FluidSettings& s = settingsBlock();
            s.domX = 11.f, s.domY = 12.f, s.domZ = 13.f, s.resolution = 14;
            s.presetKeepDomain = keep;
            applyBuiltInPreset(p.id);
            std::string where = std::to_string(p.id) + (keep ? " keep" : " free");
            for (int k = 0; k < p.count; ++k) {
                const auto& v = p.values[k];
                bool domainField = !std::strcmp(v.field, "domX") || !std::strcmp(v.field, "domY") ||
                                   !std::strcmp(v.field, "domZ") || !std::strcmp(v.field, "resolution");
                // With keep-domain on, the preset's domain values are not expected; the test
                // values must remain instead.
                if (keep && domainField) continue;
                expectValue(s, v.field, v.value, where);
            }
            if (keep) {
                EXPECT_EQ(s.domX, 11.f) << where;
                EXPECT_EQ(s.domZ, 13.f) << where;
                EXPECT_EQ(s.resolution, 14) << where;
            }
            // Every built-in preset requests a reset and a RAM cache clear.
            EXPECT_EQ(s.resetRequest, 1) << where;
            EXPECT_EQ(s.ramCacheClearRequest, 1) << where;
            // Every preset but OCEAN 100M sets the granular state and the transfer itself.
            for (const char* f : {"internalFrictionM", "compactionHardening", "carryDefGrad", "apic"})
                EXPECT_EQ(isSentinel(f), p.id == 2106) << where << " " << f;
        }
    }
}

// Each built-in preset writes exactly as many fields beyond the base as its description gives:
// the fields outside the base that it writes (seen through sentinel bytes) plus the base fields
// it sets to another value than the base's. Every value it writes beyond its telling values lies
// within its field's range.
TEST_F(Presets, EachPresetRetunesAsManyFieldsAsItsDescriptionGives) {
    // Runs each preset over a sentinel record and counts the elements it writes beyond the base,
    // then compares the count with fieldsBeyondBase. Along the way, each written value that the
    // description does not give is checked against its slider range.
    std::map<std::string, double> base;
    for (const auto& v : preset_expect::kBase) base[v.field] = v.value;
    std::vector<std::string> retuned;
    // retuned holds the fields outside the base that the base resets to their factory values.
    for (const std::string& f : fieldsOutsideTheBase())
        if (!leftByTheBase(f)) retuned.push_back(f);
    for (const preset_expect::Preset& p : preset_expect::kPresets) {
        const std::string where = std::to_string(p.id);
        FluidSettings s;
        std::memset(&s, kSentinel, sizeof s);
        // The sentinel record is copied into the process record, because applyBuiltInPreset works
        // on that record.
        settingsBlock() = s;
        settingsBlock().presetKeepDomain = 0;
        applyBuiltInPreset(p.id);
        s = settingsBlock();
        s.presetKeepDomain = kSentinel;  // the test's own switch, not the preset's
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&s);
        int beyond = 0;
        // Each element counts in one of three ways: a base field when its value differs from the
        // base's, a retuned field when the preset's own table names it, and any other field when
        // any of its bytes lost the sentinel.
        for (const SettingField& f : settingFieldTable()) {
            // UTF-16 fields are skipped entirely.
            if (f.type == SettingFieldType::Utf16) continue;
            for (uint32_t k = 0; k < f.count; ++k) {
                // Array elements are named "name[k]", the form the tables and fieldOf use.
                const std::string name =
                    f.count > 1 ? std::string(f.name) + "[" + std::to_string(k) + "]" : f.name;
                const double value = fieldOf(s, name);
                auto it = base.find(name);
                bool written;
                if (it != base.end()) {
                    written = float(value) != float(it->second);
                } else if (std::find(retuned.begin(), retuned.end(), f.name) != retuned.end()) {
                    // The base returns it to its factory value; the preset's own table says
                    // whether it retunes it.
                    written = false;
                    for (const PresetValue& v : builtInPresetValues(p.id)) written |= name == v.field;
                } else {
                    written = false;
                    for (uint32_t b = 0; b < f.elementSize(); ++b)
                        written |= bytes[f.offset + k * f.elementSize() + b] != kSentinel;
                }
                if (!written) continue;
                ++beyond;
                bool telling = false;  // given by the description, whatever the slider's range
                for (int v = 0; v < p.count; ++v) telling |= name == p.values[v].field;
                // Only values the description does not give must lie within the slider range; a
                // value the description gives may lie outside it.
                if (const SettingRange* r = findSettingRange(f.name); r && !telling) {
                    EXPECT_GE(value, r->min) << where << " " << name;
                    EXPECT_LE(value, r->max) << where << " " << name;
                }
            }
        }
        EXPECT_EQ(beyond, p.fieldsBeyondBase) << where;
    }
}

// With keep-domain on, OCEAN 100M (2106) keeps the four granular fields and the user's domain, yet
// still sets the particle budget to 110 million and turns poolGrow on.
TEST_F(Presets, Ocean100MKeepsGranularStateAndStillSizesThePool) {
    FluidSettings& s = settingsBlock();
    s.internalFrictionM = 31.f, s.compactionHardening = 1.7f, s.carryDefGrad = 1, s.apic = 1;
    s.domX = 500.f, s.domY = 400.f, s.domZ = 300.f, s.resolution = 99;
    s.presetKeepDomain = 1;
    applyBuiltInPreset(2106);
    EXPECT_EQ(s.internalFrictionM, 31.f);
    EXPECT_EQ(s.compactionHardening, 1.7f);
    EXPECT_EQ(s.carryDefGrad, 1);
    EXPECT_EQ(s.apic, 1);
    EXPECT_EQ(s.domX, 500.f);
    EXPECT_EQ(s.domZ, 300.f);
    EXPECT_EQ(s.resolution, 99);
    EXPECT_EQ(s.maxParticles, 110000000);
    EXPECT_EQ(s.poolGrow, 1);
}

// The granular flags follow whichever preset ran last. The whitewater, foam and splash flags are
// switched off by HONEY and switched back on by OCEAN.
TEST_F(Presets, GranularStateFollowsTheLatestPreset) {
    FluidSettings& s = settingsBlock();
    applyBuiltInPreset(2103);  // SNOW
    applyBuiltInPreset(2111);  // SAND
    EXPECT_EQ(s.granular, 1);
    EXPECT_EQ(s.carryDefGrad, 1);
    applyBuiltInPreset(2099);  // WATER
    EXPECT_EQ(s.granular, 0);
    EXPECT_EQ(s.carryDefGrad, 0);
    // Whitewater switched off by a thick preset comes back with a watery one.
    applyBuiltInPreset(2101);  // HONEY
    EXPECT_EQ(s.wwEnable, 0);
    EXPECT_EQ(s.foamOn, 0);
    applyBuiltInPreset(2100);  // OCEAN
    EXPECT_EQ(s.wwEnable, 1);
    EXPECT_EQ(s.foamOn, 1);
    EXPECT_EQ(s.splashOn, 1);
}

TEST_F(Presets, PresetButtonsApplyAndRefreshThePanel) {
    HWND panel = open();
    settingsBlock().presetKeepDomain = 0;
    // Button 2101 applies HONEY directly, and the panel is refreshed: the viscosity's edit box
    // (slider 2015 + kSliderEditIdOffset) shows the new 900.
    ASSERT_TRUE(handlePanelCommand(panel, 2101, BN_CLICKED, item(2101)));
    EXPECT_EQ(settingsBlock().viscosity, 900.f);
    EXPECT_EQ(textOf(item(2015 + kSliderEditIdOffset)), L"900");
}

TEST_F(Presets, KeyTableHas116KeysTypedByTheirFields) {
    PresetKey keys[kPresetKeyCount];
    ASSERT_EQ(buildPresetKeyTable(keys), 116);
    for (const PresetKey& k : keys) {
        // Each key is bound to exactly one slot, typed by its field: float, int or bool.
        int slots = (k.floatSlot != nullptr) + (k.intSlot != nullptr) + (k.boolSlot != nullptr);
        EXPECT_EQ(slots, 1) << std::string(k.key.begin(), k.key.end());
    }
    // The key order is fixed: domX first, resolution fourth, meshFoamDetail last.
    EXPECT_EQ(keys[0].key, L"domX");
    EXPECT_EQ(keys[0].floatSlot, &settingsBlock().domX);
    EXPECT_EQ(keys[3].intSlot, &settingsBlock().resolution);
    EXPECT_EQ(keys[115].key, L"meshFoamDetail");
}

TEST_F(Presets, SaveFactoryResetLoadRestoresEveryKey) {
    HWND panel = open();
    settingsBlock().presetKeepDomain = 0;
    applyBuiltInPreset(2102);  // LAVA: many keys away from the defaults
    // A value with seven significant digits checks how precisely the file keeps floats; see the
    // tolerance below.
    settingsBlock().flipRatio = 0.1234567f;
    const FluidSettings saved = settingsBlock();
    // The answer has no extension; the save dialog's default extension adds ".pfpre", as the check
    // at the end of this part shows.
    pushFileDialogAnswer((dir_ / "lava").wstring());
    ASSERT_TRUE(handlePanelCommand(panel, 2104, BN_CLICKED, item(2104)));
    std::vector<FileDialogRecord> dialogs = fileDialogRecords();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].owner, panel);
    ASSERT_EQ(dialogs[0].filters.size(), 2u);
    EXPECT_EQ(dialogs[0].filters[0].first, L"PellimarFluid Preset (*.pfpre)");
    EXPECT_EQ(dialogs[0].filters[0].second, L"*.pfpre");
    EXPECT_EQ(dialogs[0].filters[1].second, L"*.*");
    EXPECT_EQ(dialogs[0].defaultName, L"MyFluid.pfpre");
    EXPECT_EQ(dialogs[0].defaultExtension, L"pfpre");
    EXPECT_TRUE(dialogs[0].flags & OFN_OVERWRITEPROMPT);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "lava.pfpre"));  // the default extension was added

    applyFactoryDefaults();
    // Cleared here, so the final check shows that loading a preset does not set it again.
    settingsBlock().resetRequest = 0;
    pushFileDialogAnswer((dir_ / "lava.pfpre").wstring());
    ASSERT_TRUE(handlePanelCommand(panel, 2105, BN_CLICKED, item(2105)));
    EXPECT_TRUE(fileDialogRecords().back().flags & OFN_FILEMUSTEXIST);
    EXPECT_TRUE(messageBoxRecords().empty());
    PresetKey now[kPresetKeyCount], then[kPresetKeyCount];
    buildPresetKeyTable(now);
    FluidSettings copy = saved;
    // The second table is built over a copy of the saved record, so its slots point at the saved
    // values, and the two tables are compared key by key.
    buildPresetKeyTable(then, copy);
    for (int k = 0; k < kPresetKeyCount; ++k) {
        std::string key(now[k].key.begin(), now[k].key.end());
        if (now[k].floatSlot) {
            // The text keeps six decimals (domX=1234.500000 below), so rounding can be off by up
            // to 5e-7; the relative part covers the float precision of large values.
            EXPECT_NEAR(*now[k].floatSlot, *then[k].floatSlot, 5e-7 + std::fabs(*then[k].floatSlot) * 1e-7)
                << key;
        }
        if (now[k].intSlot) {
            EXPECT_EQ(*now[k].intSlot, *then[k].intSlot) << key;
        }
        if (now[k].boolSlot) {
            EXPECT_EQ(*now[k].boolSlot, *then[k].boolSlot) << key;
        }
    }
    EXPECT_EQ(settingsBlock().resetRequest, 0);  // loading a preset requests no reset
}

TEST_F(Presets, SavingOverAFileAsksAndAFailedSaveWarns) {
    HWND panel = open();
    writeFile("old.pfpre", "keep me");
    pushFileDialogAnswer((dir_ / "old.pfpre").wstring());
    // The overwrite question is answered No, so the old file keeps its contents.
    handlePanelCommand(panel, 2104, BN_CLICKED, item(2104));  // the question defaults to No
    ASSERT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(messageBoxRecords()[0].caption, L"Confirm Save As");
    std::ifstream in(file("old.pfpre"));
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "keep me");

    clearMessageBoxes();
    // A path in a folder that does not exist makes the write fail: savePresetFile returns false
    // and shows one box that says the preset could not be saved.
    pushFileDialogAnswer((dir_ / "missing-folder" / "x.pfpre").wstring());
    EXPECT_FALSE(savePresetFile(panel));
    ASSERT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(messageBoxRecords()[0].caption, L"PellimarFluid");
    EXPECT_NE(messageBoxRecords()[0].text.find(L"could not be saved"), std::wstring::npos);
}

TEST_F(Presets, SavedTextIsLocaleFreeWithBomHeaderAndKeysInOrder) {
    settingsBlock().domX = 1234.5f;
    std::string text = formatPresetText(settingsBlock());
    // The text starts with a UTF-8 byte-order mark and a 26-character header line.
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.substr(3, 26), "# PellimarFluid preset v1\n");
    EXPECT_NE(text.find("\ndomX=1234.500000\n"), std::string::npos);
    EXPECT_NE(text.find("\nresolution="), std::string::npos);
    EXPECT_NE(text.find("\nrk2=1\n"), std::string::npos);
    // 117 line feeds, one for the header and one for each of the 116 keys, and no carriage
    // returns.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 117);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(Presets, OneGoodLineChangesOnlyItsKey) {
    struct Case {
        const char* text;
        float domX;  // expected after applying to a record with domX 150
        int applied;
    } cases[] = {
        {"domX=500", 500.f, 1},   {"DomX=500\n", 150.f, 0},          {"# domX=500\n", 150.f, 0},
        {"domX 500\n", 150.f, 0}, {"domX=  +500.5abc\n", 500.5f, 1},
    };
    for (const Case& c : cases) {
        FluidSettings s;
        writeFactoryDefaults(s);
        s.domX = 150.f;
        const FluidSettings before = s;
        PresetReadResult r = applyPresetText(c.text, s);
        EXPECT_EQ(s.domX, c.domX) << c.text;
        EXPECT_EQ(r.applied, c.applied) << c.text;
        s.domX = before.domX;
        // With domX restored, memcmp proves that no other byte of the record changed.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << c.text;
    }
}

TEST_F(Presets, MalformedFilesApplyExactlyTheirGoodLines) {
    // "domY=" and 295 digits make a 300-character line; it is not applied, but the line after it
    // still is.
    const std::string longLine = "domY=" + std::string(295, '7');
    struct Case {
        const char* name;
        std::string bytes;
        float domX, domY;    // from 150, 150
        int32_t resolution;  // from 96
        // refused counts the lines the reader rejects: nan, inf and out-of-range values, and an
        // int beyond int32. Lines without '=', a byte-order mark and CR LF endings are not
        // refused. The warning box has refused + 1 line feeds.
        size_t refused;
    } cases[] = {
        {"nan", "domX=nan\ndomY=300\n", 150.f, 300.f, 96, 1},
        {"inf", "domX=inf\ndomY=-inf\nresolution=128\n", 150.f, 150.f, 128, 2},
        {"too large", "domX=1e20\ndomY=300\n", 150.f, 300.f, 96, 1},
        {"int beyond int32", "resolution=-1e10\ndomX=200\n", 200.f, 150.f, 96, 1},
        {"no equals", "domX 300\ndomY=300\n", 150.f, 300.f, 96, 0},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "domX=300\n",
         300.f, 150.f, 96, 0},
        {"CR LF", "# PellimarFluid preset v1\r\ndomX=300\r\nresolution=64\r\n", 300.f, 150.f, 64, 0},
        {"300-character line", longLine + "\ndomX=300\n", 300.f, 150.f, 96, 0},
    };
    HWND panel = open();
    for (const Case& c : cases) {
        FluidSettings& s = settingsBlock();
        s.domX = 150.f, s.domY = 150.f, s.resolution = 96;
        writeFile("case.pfpre", c.bytes);
        clearMessageBoxes();
        pushFileDialogAnswer(file("case.pfpre").wstring());
        EXPECT_TRUE(loadPresetFile(panel)) << c.name;
        EXPECT_EQ(s.domX, c.domX) << c.name;
        EXPECT_EQ(s.domY, c.domY) << c.name;
        EXPECT_EQ(s.resolution, c.resolution) << c.name;
        std::vector<MessageBoxRecord> boxes = messageBoxRecords();
        // A box appears only when some line was refused.
        EXPECT_EQ(boxes.size(), c.refused ? 1u : 0u) << c.name;
        if (!boxes.empty()) {
            EXPECT_EQ(size_t(std::count(boxes[0].text.begin(), boxes[0].text.end(), L'\n')), c.refused + 1)
                << c.name;
        }
    }
    // A file that applies nothing (empty, junk, only values a setting refuses) fails with a box that
    // says so; nothing changes.
    for (const char* bytes : {"", "junk junk\n", "resolution=5000\n"}) {
        // These files apply nothing: empty, junk, or only a resolution of 5000, which the setting
        // refuses. loadPresetFile returns false, shows one box saying nothing was applied, and
        // leaves the record unchanged.
        FluidSettings& s = settingsBlock();
        s.resolution = 96;
        writeFile("case.pfpre", bytes);
        clearMessageBoxes();
        pushFileDialogAnswer(file("case.pfpre").wstring());
        EXPECT_FALSE(loadPresetFile(panel)) << bytes;
        EXPECT_EQ(s.resolution, 96) << bytes;
        const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u) << bytes;
        EXPECT_NE(boxes[0].text.find(L"nothing was applied"), std::wstring::npos) << bytes;
    }
    // A missing file: the dialog refuses it and nothing changes.
    settingsBlock().domX = 150.f;
    clearMessageBoxes();
    pushFileDialogAnswer(file("nothing-here.pfpre").wstring());
    // Loading a missing file fails and leaves the record unchanged, and readPresetFile itself
    // returns false for it.
    EXPECT_FALSE(loadPresetFile(panel));
    EXPECT_EQ(settingsBlock().domX, 150.f);
    PresetReadResult r;
    EXPECT_FALSE(readPresetFile(file("nothing-here.pfpre"), &r));
}

TEST_F(Presets, FoamLooksSwitchTheSystemOnAndCopyEveryValue) {
    // For each of the 11 foam looks, command 2424 applies the look that foamPresetIndex selects
    // over a sentinel record. It must switch on the five whitewater and foam flags, request no
    // reset, and write every value in that look's column.
    for (int i = 0; i < 11; ++i) {
        seedSentinels();
        FluidSettings& s = settingsBlock();
        s.wwEnable = 0, s.foamOn = 0, s.showWW = 0, s.ww2Preview = 0, s.foamField = 0, s.resetRequest = 0;
        s.foamPresetIndex = i;
        ASSERT_TRUE(handlePanelCommand(nullptr, 2424, BN_CLICKED, nullptr));
        std::string where = "foam " + std::to_string(i);
        EXPECT_EQ(s.wwEnable, 1);
        EXPECT_EQ(s.foamOn, 1);
        EXPECT_EQ(s.showWW, 1);
        EXPECT_EQ(s.ww2Preview, 1);
        EXPECT_EQ(s.foamField, 1);
        EXPECT_EQ(s.resetRequest, 0) << where;
        for (const auto& row : preset_expect::kFoam) {
            double v = row.values[i];
            // splashOn and bubbleOn are flags, so any nonzero value in the table becomes 1.
            if (!std::strcmp(row.field, "splashOn") || !std::strcmp(row.field, "bubbleOn")) v = v != 0;
            expectValue(s, row.field, v, where);
        }
        // mistOn is set exactly when row 21 of the look's column is positive.
        EXPECT_EQ(s.mistOn, preset_expect::kFoam[21].values[i] > 0) << where;
    }
    FluidSettings& s = settingsBlock();
    s.foamPresetIndex = 8;  // SPINDRIFT
    applyFoamPreset(s.foamPresetIndex);
    EXPECT_EQ(s.bubbleOn, 0);
    EXPECT_EQ(s.mistOn, 1);
    applyFoamPreset(9);  // WATERLINE FROTH
    EXPECT_EQ(s.splashOn, 0);
    EXPECT_EQ(s.bubbleOn, 0);
    EXPECT_EQ(s.mistOn, 0);
    // An index outside the 11 looks applies the first look.
    applyFoamPreset(42);  // outside the list: the first look
    EXPECT_EQ(s.wwRate, 55.f);
    EXPECT_EQ(s.foamDepth, 3);
}

TEST_F(Presets, MaterialLibraryAppliesBaseThenMaterial) {
    ASSERT_EQ(std::size(preset_expect::kLibrary), 52u);
    settingsBlock().presetKeepDomain = 0;
    for (int i = 0; i < 52; ++i) {
        const auto& m = preset_expect::kLibrary[i];
        FluidSettings expected;
        {
            applyFactoryDefaults();
            settingsBlock().presetKeepDomain = 0;
            applyBuiltInPreset(preset_expect::kLibraryBases[m.base]);
            expected = settingsBlock();
        }
        applyFactoryDefaults();
        FluidSettings& s = settingsBlock();
        s.presetKeepDomain = 0;
        s.matLibIndex = i;
        ASSERT_TRUE(handlePanelCommand(nullptr, 2430, BN_CLICKED, nullptr));
        std::string where = "material " + std::to_string(i);
        EXPECT_EQ(s.domX, expected.domX) << where;
        EXPECT_EQ(s.flipRatio, expected.flipRatio) << where;
        EXPECT_FLOAT_EQ(s.viscosity, float(m.visc)) << where;
        EXPECT_FLOAT_EQ(s.viscYield, float(m.yield)) << where;
        EXPECT_FLOAT_EQ(s.cohesion, float(m.coh)) << where;
        EXPECT_FLOAT_EQ(s.damping, float(m.damp)) << where;
        EXPECT_EQ(s.sepStrength, 1.f) << where;
        EXPECT_EQ(s.granular, m.granular) << where;
        EXPECT_EQ(s.thermalOn, m.thermal) << where;
        EXPECT_EQ(s.wwEnable, m.whitewater) << where;
        EXPECT_EQ(s.matLibIndex, i) << where;
        const float grain[4] = {s.grainYield, s.grainCohesion, s.internalFrictionM, s.compactionHardening};
        const float baseGrain[4] = {expected.grainYield, expected.grainCohesion, expected.internalFrictionM,
                                    expected.compactionHardening};
        // The grain values come from the material table only for granular materials; otherwise
        // they stay as the base preset set them.
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(grain[k], m.granular ? float(m.grain[k]) : baseGrain[k]) << where;
    }
    // Dry sand: SAND, then the grain values; molten wax: HONEY with heat.
    FluidSettings& s = settingsBlock();
    applyMaterialLibraryEntry(40);
    EXPECT_EQ(s.granular, 1);
    EXPECT_EQ(s.grainYield, 15.f);
    EXPECT_EQ(s.grainCohesion, 0.6f);
    EXPECT_EQ(s.internalFrictionM, 33.f);
    EXPECT_EQ(s.compactionHardening, 0.9f);
    applyMaterialLibraryEntry(39);
    EXPECT_EQ(s.thermalOn, 1);
    EXPECT_EQ(s.cohesion, 0.45f);
    // Out-of-range indices, −3 and 52 alike, apply entry 0 and set matLibIndex to 0.
    applyMaterialLibraryEntry(-3);  // outside: the first entry
    EXPECT_EQ(s.matLibIndex, 0);
    EXPECT_EQ(s.viscosity, 0.6f);
    applyMaterialLibraryEntry(52);
    EXPECT_EQ(s.matLibIndex, 0);
}

TEST_F(Presets, AvalanchePresetsWriteTheirColumnAndKeepTheRest) {
    // Commands 2425 to 2428 are the four avalanche presets; each one uses column id − 2425 of the
    // table.
    for (int id = 2425; id <= 2428; ++id) {
        seedSentinels();
        ASSERT_TRUE(handlePanelCommand(nullptr, id, BN_CLICKED, nullptr));
        FluidSettings& s = settingsBlock();
        std::string where = "avalanche " + std::to_string(id);
        for (const auto& row : preset_expect::kAvalanche) {
            double v = row.values[id - 2425];
            // A negative entry means the preset leaves that field alone, so its bytes must still
            // be sentinels.
            if (v < 0)
                EXPECT_TRUE(isSentinel(row.field)) << where << " " << row.field;
            else
                expectValue(s, row.field, v, where);
        }
        // Each avalanche preset also turns avOn on and requests a snowpack.
        EXPECT_EQ(s.avOn, 1) << where;
        EXPECT_EQ(s.snowpackRequest, 1) << where;
    }
}

TEST_F(Presets, ContainerPresetsSetTheDynamicDomainAtRest) {
    struct Case {
        int id;
        float mass, bounce, friction, tumble;
    } cases[] = {
        {2283, 1.2f, 0.05f, 0.75f, 0.35f}, {2284, 0.25f, 0.3f, 0.45f, 2.f}, {2285, 3.f, 0.1f, 0.85f, 0.6f}};
    for (const Case& c : cases) {
        FluidSettings& s = settingsBlock();
        // Both switches are cleared first, so the command itself must turn them on.
        s.dynDomain = 0, s.dynFloor = 0;
        ASSERT_TRUE(handlePanelCommand(nullptr, c.id, BN_CLICKED, nullptr));
        // Exact float comparisons: each container preset must store these exact values.
        EXPECT_EQ(s.dynMass, c.mass);
        EXPECT_EQ(s.dynBounce, c.bounce);
        EXPECT_EQ(s.dynFriction, c.friction);
        EXPECT_EQ(s.dynTumble, c.tumble);
        EXPECT_EQ(s.dynDomain, 1);
        EXPECT_EQ(s.dynFloor, 1);
    }
}

}  // namespace
