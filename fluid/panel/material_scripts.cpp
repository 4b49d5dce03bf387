/*
 * Builds the text of the host's render-material scripts in memory, writes each file whole and runs
 * it through the host's `fileIn`. tempScriptPath picks a unique file beside the open scene or in
 * the temporary folder, and scriptPathLiteral is the single gate a path passes before it goes into
 * script text. The three generators each build one std::string through put and plain appends, then
 * hand it to writeWhole, so the file either appears complete or not at all. Each generated script
 * first defines a try-wrapped pfSet and then sets every property through it.
 */
#include "fluid/panel/material_scripts.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <random>

#include "fluid/files/atomic_file.h"
#include "fluid/substances/substance_presets.h"
#include "platform/max/interface.h"
#include "platform/max/maxscript.h"
#include "platform/win/files.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

// Appends printf-formatted text.
__attribute__((format(printf, 2, 3))) void put(std::string& out, const char* format, ...) {
    // The buffer holds 1023 characters plus the terminator. vsnprintf returns the length the full
    // text would have had, so a 1500-character result keeps only its first 1023 characters.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative return (encoding error) or zero appends nothing. A longer result is clamped to
    // what actually landed in the buffer.
    if (n > 0) out.append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// The steps are open, write, then commit. Any failed step returns false before commit, so nothing
// is left at `path` for a caller to run.
bool writeWhole(const std::wstring& path, const std::string& text) {
    AtomicFile file;
    if (!file.open(widePath(path.c_str()))) return false;
    if (!file.write(text)) return false;
    return file.commit();
}

// Indexed by `kind` only after writeShaderPresetScript has checked that it lies in 0..3.
const char* const kKindNames[4] = {"Water", "Honey", "Lava", "Snow"};

// Each ramp key sits in its own try, so a flag missing on the installed ramp keeps its default and
// prints a note. The script must already hold a `grad` variable; both callers emit "grad =
// Gradient_Ramp()" just before calling this.
void putLavaGradient(std::string& s) {
    s += "try (grad.gradient_ramp.flag__1.color = color 0 0 0) catch (format \"PellimarFluid: skipped "
         "gradient "
         "start color\\n\")\n";
    s += "try (grad.gradient_ramp.flag__3.position = 40) catch (format \"PellimarFluid: skipped gradient mid "
         "position\\n\")\n";
    s += "try (grad.gradient_ramp.flag__3.color = color 90 8 2) catch (format \"PellimarFluid: skipped "
         "gradient "
         "mid color\\n\")\n";
    s += "try (grad.gradient_ramp.flag__2.color = color 255 70 0) catch (format \"PellimarFluid: skipped "
         "gradient end color\\n\")\n";
}

// Twelve hexadecimal digits.
std::wstring formatTag(unsigned long long tag) {
    // The tag is masked to 48 bits, so %012llx gives exactly 12 digits. With the terminator that
    // is 13 characters, which fits the 16-wide buffer.
    wchar_t text[16];
    std::swprintf(text, 16, L"%012llx", tag);
    return text;
}

}  // namespace

std::wstring tempScriptPath(const wchar_t* fileName) {
    // The open scene's folder, else the temporary folder.
    std::wstring folder;
    // With no interface, or a scene that has never been saved, the path is null or empty and the
    // temporary folder is used instead.
    Interface* ip = GetCOREInterface();
    const MCHAR* scene = ip ? ip->GetCurFilePath() : nullptr;
    if (scene && *scene) {
        std::wstring s(scene);
        const size_t cut = s.find_last_of(L"/\\");
        // The cut keeps the trailing separator, so folder + name joins without adding one. A scene
        // path with no separator at all leaves `folder` empty and falls through to the temporary
        // folder.
        if (cut != std::wstring::npos) folder = s.substr(0, cut + 1);
    }
    if (folder.empty()) {
        wchar_t temp[261] = {};
        // GetTempPathW returns the length it wrote, 0 on failure, or the size it needs when that
        // exceeds the buffer. Any value above 260 means the folder did not fit.
        DWORD n = GetTempPathW(261, temp);
        if (n == 0 || n > 260) return {};
        folder = temp;
    }
    // A name of its own for every script: two runs (or two hosts) never write or run each
    // other's file.
    static std::atomic<unsigned> counter{0};
    // The seed is computed once per process, from two random_device draws and the steady clock.
    // Two hosts running at the same moment therefore still start from different values.
    static const unsigned long long seed = [] {
        std::random_device rd;
        return (static_cast<unsigned long long>(rd()) << 32) ^ rd() ^
               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    // Each call takes the next counter value, so successive calls in one process always mix a
    // different number into the seed. The result is masked to 48 bits to match the 12 digits
    // formatTag writes.
    const unsigned long long tag =
        (seed ^ (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull)) &
        0xFFFFFFFFFFFFull;
    std::wstring name(fileName);
    const size_t dot = name.rfind(L'.');
    const std::wstring unique = formatTag(tag);
    // The tag goes before the last dot: "pfluid_shader.ms" becomes "pfluid_shader_<tag>.ms", and
    // "a.b.ms" becomes "a.b_<tag>.ms". A name with no dot gets "_<tag>" at its end.
    name = dot == std::wstring::npos ? name + L"_" + unique
                                     : name.substr(0, dot) + L"_" + unique + name.substr(dot);
    std::wstring path = folder + name;
    // This limit applies to the whole path, not just the folder. Callers treat the empty return as
    // "write nothing".
    if (path.size() >= 260) return {};
    return path;
}

bool scriptPathLiteral(const std::wstring& path, std::wstring* literal) {
    if (path.empty()) return false;
    for (wchar_t c : path)
        if (c == L'"' || c < 0x20 || c == 0x7F) return false;
    // Inside the verbatim @"..." form, backslashes are taken literally, so a Windows path such as
    // C:\scenes\a.ms goes in unchanged. Only a double quote could end the literal, and that has
    // already been refused.
    if (literal) *literal = L"@\"" + path + L"\"";
    return true;
}

bool runScriptFile(const std::wstring& path) {
    std::wstring literal;
    if (!scriptPathLiteral(path, &literal)) return false;
    // Whether the script ran is reported by ExecuteMAXScriptScript. Errors inside the file are not
    // seen here, because every pfSet call catches its own.
    std::wstring script = L"fileIn " + literal;
    return ExecuteMAXScriptScript(script.c_str()) != FALSE;
}

std::string libraryMaterialName(const std::wstring& name) {
    std::string out;
    // `walked` counts input characters, including the blanks that get skipped. The 120 limit
    // therefore caps how much of the input is read, not the length of the output.
    size_t walked = 0;
    for (wchar_t c : name) {
        if (walked++ >= 120) break;
        if (c == L' ') {
            // A second blank in a row adds nothing. A leading blank still produces a leading "_",
            // because `out` is empty at that point.
            if (!out.empty() && out.back() == '_') continue;
            out += '_';
        } else if (c == L'/') {
            out += '_';
        } else {
            // Masking drops the high bits rather than mapping the character: "é" (0xE9) becomes
            // "i" (0x69).
            out += char(uint32_t(c) & 0x7F);
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

bool writeMaterialLibraryScript(const std::wstring& path, const std::wstring& name, int renderer, float ior,
                                int red, int green, int blue, float absorption, float glossiness, bool glow) {
    std::string n = libraryMaterialName(name);
    std::string s;
    put(s, "-- PellimarFX material library: %s\n", n.c_str());
    // pfSet is defined first so every later line of the generated script can call it.
    s += "fn pfSet obj propName val = (\n";
    s += "    try (setProperty obj propName val) catch ()\n)\n\n";
    // Any renderer value other than kRendererCorona takes the second branch.
    if (renderer == kRendererCorona) {
        put(s, "m = CoronaMtl name:\"PFX_%s\"\n", n.c_str());
        s += "pfSet m #refractionAmount 1.0\n";
        put(s, "pfSet m #ior %.3f\n", ior);
        put(s, "pfSet m #absorptionColor (color %d %d %d)\n", red, green, blue);
        // The distance is the inverse of the absorption scaled by 100: absorption 4 gives 25.000.
        // Values at or below 0.01 use 100, so the division never meets zero.
        put(s, "pfSet m #absorptionDistance %.3f\n", absorption > 0.01f ? 100.0f / absorption : 100.0f);
        put(s, "pfSet m #reflectionGlossiness %.3f\n", glossiness);
        s += "pfSet m #baseLevel 1.0\n";
        if (glow) {
            s += "grad = Gradient_Ramp()\n";
            s += "pfSet m #selfIllumTexmap grad\n";
            // The script runs top to bottom, so for a glowing material this line overrides the 1.0
            // set a few lines earlier.
            s += "pfSet m #refractionAmount 0.0\n";
        }
    } else {
        put(s, "m = VRayMtl name:\"PFX_%s\"\n", n.c_str());
        s += "pfSet m #refraction_color (color 255 255 255)\n";
        put(s, "pfSet m #refraction_ior %.3f\n", ior);
        put(s, "pfSet m #refraction_fogColor (color %d %d %d)\n", red, green, blue);
        put(s, "pfSet m #refraction_fogMult %.3f\n", absorption);
        s += "pfSet m #reflection_color (color 255 255 255)\n";
        s += "pfSet m #reflection_fresnel true\n";
        put(s, "pfSet m #reflection_glossiness %.3f\n", glossiness);
        // Integer division gives a darker tint of the absorption colour: 240, 120, 60 becomes 40,
        // 20, 10.
        put(s, "pfSet m #diffuse (color %d %d %d)\n", red / 6, green / 6, blue / 6);
        if (glow) {
            s += "-- glowing material: drive this ramp from the\n";
            s += "-- Temperature channel, 0 crust to 1 white hot\n";
            s += "grad = Gradient_Ramp()\n";
            s += "pfSet m #selfIllumination grad\n";
            s += "pfSet m #refraction_color (color 0 0 0)\n";
        }
    }
    // Slot 1 of the material editor is overwritten by each library material built this way.
    s += "\nmeditMaterials[1] = m\n";
    put(s, "format \"PellimarFX: material %s is in slot 1\\n\"\n", n.c_str());
    return writeWhole(path, s);
}

bool writeShaderPresetScript(const std::wstring& path, int kind, int renderer) {
    // This check comes before anything is written, so an invalid kind leaves no file behind.
    if (kind < 0 || kind > 3) return false;
    const char* kn = kKindNames[kind];
    bool corona = renderer == kRendererCorona;
    std::string s;
    put(s, "-- PellimarFluid shader preset: %s (%s)\n", kn, corona ? "Corona" : "VRay");
    s += "-- Run this script in the host to build the material.\n\n";
    s += "fn pfSet obj propName val = (\n";
    s += "    local ok = true\n";
    s += "    try (setProperty obj propName val) catch (ok = false)\n";
    // The "%" in this line is the host script's own format placeholder, filled with propName. It
    // is appended with += rather than put, so printf never sees it.
    s +=
        "    if not ok then format \"PellimarFluid: skipped % (not on this material version)\\n\" propName\n";
    s += "    ok\n)\n\n";
    if (corona) {
        put(s, "m = CoronaPhysicalMtl name:\"PFluid_%s\"\n", kn);
        switch (kind) {
            case 0:
                s += "pfSet m #refractionAmount 1.0\npfSet m #ior 1.33\npfSet m #baseColor (color 200 225 "
                     "240)\n"
                     "pfSet m #volumetricAbsorptionColor (color 150 200 230)\n";
                break;
            case 1:
                s += "pfSet m #refractionAmount 1.0\npfSet m #ior 1.45\n"
                     "pfSet m #volumetricAbsorptionColor (color 240 170 40)\n"
                     "pfSet m #volumetricAbsorptionDistance 5.0\n";
                break;
            case 2:
                s += "grad = Gradient_Ramp()\n";
                putLavaGradient(s);
                s += "pfSet m #selfIllumColor (color 255 255 255)\npfSet m #selfIllumMap grad\n"
                     "pfSet m #selfIllumLevel 6.0\n";
                break;
            default:
                s += "pfSet m #baseColor (color 240 244 255)\npfSet m #roughness 0.35\npfSet m #sssAmount "
                     "0.6\n"
                     "pfSet m #sssColor (color 210 225 245)\n";
                break;
        }
    } else {
        put(s, "m = VRayMtl name:\"PFluid_%s\"\n", kn);
        switch (kind) {
            case 0:
                s += "pfSet m #refraction_color (color 255 255 255)\npfSet m #refraction_ior 1.33\n"
                     "pfSet m #reflection_color (color 255 255 255)\npfSet m #reflection_fresnel true\n"
                     "pfSet m #diffuse (color 8 20 30)\npfSet m #refraction_fogColor (color 180 220 240)\n"
                     "pfSet m #refraction_fogMult 0.15\n";
                break;
            case 1:
                s += "pfSet m #refraction_color (color 255 255 255)\npfSet m #refraction_ior 1.45\n"
                     "pfSet m #refraction_fogColor (color 240 170 40)\npfSet m #refraction_fogMult 1.2\n"
                     "pfSet m #reflection_glossiness 0.9\n";
                break;
            case 2:
                s += "grad = Gradient_Ramp()\n-- map this ramp to the PRT Temperature channel:\n"
                     "-- 0 = black crust, 1 = white-hot core\n";
                putLavaGradient(s);
                s += "pfSet m #selfIllumination_map grad\npfSet m #selfIllumination_multiplier 6.0\n"
                     "pfSet m #diffuse (color 15 6 4)\npfSet m #reflection_glossiness 0.55\n";
                break;
            default:
                s += "pfSet m #diffuse (color 240 244 255)\npfSet m #reflection_color (color 40 40 40)\n"
                     "pfSet m #reflection_glossiness 0.7\nsss = VRayFastSSS2()\npfSet m #diffuse_map sss\n";
                break;
        }
    }
    // This is the map's material index for each kind, read at kMapMaterial[kind]: Water and Honey
    // use 0, Lava 2, Snow 3.
    static const int kMapMaterial[4] = {0, 0, 2, 3};
    s += "\n-- PellimarFX Fluid Map (skipped if not installed)\n";
    // The whole block is inside a single try. When the map class is not installed, every line in
    // it is skipped together and the catch prints the note.
    s += "try (\n";
    s += "    local pfDiff = PellimarFX_Fluid_Map()\n";
    put(s, "    pfDiff.material = %d\n", kMapMaterial[kind]);
    s += "    pfDiff.output = 0        -- Color\n";
    s += "    pfDiff.detail = 0.45\n";
    s += "    pfDiff.detailScale = 8.0\n";
    s += "    pfDiff.warp = 0.6\n";
    // The pattern is 1 for Lava, 3 for Snow and 0 otherwise. Contrast is 0.55 for Lava and 0.15
    // for the rest.
    put(s, "    pfDiff.pattern = %d\n", kind == 2 ? 1 : kind == 3 ? 3 : 0);
    put(s, "    pfDiff.contrast = %.2f\n", kind == 2 ? 0.55 : 0.15);
    // The bump and displacement maps are copies of pfDiff taken after its settings are made. They
    // share every setting and differ only in output.
    s += "    local pfBump = copy pfDiff\n";
    s += "    pfBump.output = 1        -- Bump\n";
    s += "    pfBump.bumpStrength = 1.5\n";
    s += "    local pfDisp = copy pfDiff\n";
    s += "    pfDisp.output = 2        -- Displacement\n";
    s += "    pfDisp.dispDetail = 1.0  -- holds up close\n";
    // Both renderers' property names are set one after another. pfSet skips whichever ones the
    // material class lacks.
    s += "    pfSet m #texmap_diffuse pfDiff\n";
    s += "    pfSet m #texmap_bump pfBump\n";
    s += "    pfSet m #texmap_bump_multiplier 30\n";
    s += "    pfSet m #baseColorMap pfDiff\n";
    s += "    pfSet m #bumpMap pfBump\n";
    if (kind == 2) {
        s += "    local pfGlow = copy pfDiff\n";
        s += "    pfGlow.output = 3    -- Glow\n";
        s += "    pfGlow.glowStrength = 4.0\n";
        s += "    pfSet m #texmap_self_illumination pfGlow\n";
        s += "    pfSet m #selfIllumMap pfGlow\n";
    }
    s += "    format \"PellimarFluid: Fluid Map wired into the material.\\n\"\n";
    s += ") catch (\n";
    s += "    format \"PellimarFluid: PellimarFXMap.dlt not installed - material built without it.\\n\"\n";
    s += ")\n";
    s += "\nmeditMaterials[1] = m\n";
    // This places the material in slot 1 through the editor call as well as assigning
    // meditMaterials[1].
    s += "medit.PutMtlToMtlEditor m 1\n";
    s += "(\n";
    // Selected fluid objects are preferred. Only when none is selected does every fluid object in
    // the scene get the material.
    s += "    local pfTargets = for o in selection where (classof o == PellimarFluid) collect o\n";
    s += "    if pfTargets.count == 0 then pfTargets = for o in objects where (classof o == PellimarFluid) "
         "collect o\n";
    s += "    for o in pfTargets do o.material = m\n";
    // "%%" becomes a single "%" after put, which is the script's placeholder for pfTargets.count.
    put(s,
        "    if pfTargets.count == 0 then (format \"PellimarFluid: material built but no PellimarFluid "
        "object found "
        "in the scene to assign it to.\\n\") else (format \"PellimarFluid: %s material assigned to %% "
        "object(s).\\n\" pfTargets.count)\n",
        kn);
    s += ")\n";
    put(s, "format \"PellimarFluid %s material ready.\\n\"\n", kn);
    return writeWhole(path, s);
}

bool writeSubstanceMaterialScript(const std::wstring& path) {
    std::string s;
    s += "-- PellimarFX Vozova: substance material\n";
    s += "-- Generated. One slot per material id the mesher emits.\n\n";
    s += "(\n";
    // The slot count is fixed at 17: slot 1 for the domain, slot 17 for foam, and the presets in
    // between.
    s += "  local m = multiSubMaterial numsubs:17 name:\"PellimarFX Substances\"\n";
    s += "  m.materialList[1] = standardMaterial name:\"1 domain\" diffuse:(color 40 90 190) opacity:70\n";
    s += "  m.materialIDList[1] = 1\n";
    for (size_t i = 0; i < kSubstancePresetCount; ++i) {
        const SubstancePreset& p = substancePresets[i];
        // Preset i goes into slot and material id i+2, so the first preset takes slot 2.
        int n = int(i) + 2;
        std::string name = wideToUtf8(p.name);
        // Colour components run from 0 to 1 and are truncated when scaled, so 0.5 becomes 127.
        put(s, "  m.materialList[%d] = standardMaterial name:\"%d %s\" diffuse:(color %d %d %d)\n", n, n,
            name.c_str(), int(p.colour[0] * 255.0f), int(p.colour[1] * 255.0f), int(p.colour[2] * 255.0f));
        put(s, "  m.materialIDList[%d] = %d\n", n, n);
    }
    s += "  m.materialList[17] = standardMaterial name:\"17 foam\" diffuse:(color 245 245 250) "
         "selfIllumAmount:20\n";
    s += "  m.materialIDList[17] = 17\n\n";
    s += "  local targets = for o in selection where (classof o == PellimarFluid) collect o\n";
    s += "  if targets.count == 0 do\n";
    s += "    targets = for o in objects where (classof o == PellimarFluid) collect o\n";
    s += "  for o in targets do o.material = m\n";
    s += "  if targets.count == 0 then\n";
    s += "    format \"PellimarFX: material built but no PellimarFluid object to assign it to.\\n\"\n";
    s += "  else\n";
    s += "    format \"PellimarFX: substance material assigned to % object(s).\\n\" targets.count\n";
    s += "  meditMaterials[1] = m\n";
    s += ")\n";
    return writeWhole(path, s);
}
