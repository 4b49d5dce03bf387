// The material-script generators: exact script texts, the material-name rule, the one way a path
// goes into a script, and the panel buttons that write and run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "fluid/panel/material_scripts.h"
#include "fluid/substances/substance_presets.h"
#include "platform/max/maxscript.h"

namespace fs = std::filesystem;

namespace {

// The file is read as raw bytes, so the comparisons see exactly the newlines that were written. A
// missing file yields an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The text between the material line and the Fluid Map block.
std::string materialBlock(const std::string& script) {
    // Both searches include the leading newline, so each marker matches only at the start of a
    // line. The header is preceded by a blank line. The block therefore keeps the newline of its
    // last line and drops the blank line. It is empty if either marker is missing.
    size_t a = script.find("\nm = ");
    size_t b = script.find("\n-- PellimarFX Fluid Map");
    if (a == std::string::npos || b == std::string::npos) return {};
    return script.substr(a + 1, b - a - 1);
}

// Each process gets its own temporary folder named after its process id, so concurrent runs do not
// share script files. The recorded script state is reset before and after each test.
class MaterialScripts : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pfx_ms_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        pfxMaxResetUiState();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
        pfxMaxResetUiState();
    }
    std::wstring path(const char* name) { return (dir_ / name).wstring(); }
    fs::path dir_;
};

// The cases fix the name rule. A run of blanks becomes one "_". Trailing blanks are dropped. An
// all-blank name gives an empty string. "/" turns into "_". A character outside ASCII keeps only
// its low 7 bits.
TEST(MaterialNames, Sanitiser) {
    struct Case {
        const wchar_t* in;
        const char* out;
    } cases[] = {
        {L"WATER  Fresh water", "WATER_Fresh_water"},
        {L"LAVA   Basalt / hot", "LAVA_Basalt__hot"},
        {L"OIL    Crude   ", "OIL_Crude"},
        {L"a/b", "a_b"},
        {L"   ", ""},
        {L"Caf\u00e9", "Caf\x69"},  // low 7 bits of U+00E9
    };
    for (const Case& c : cases) EXPECT_EQ(libraryMaterialName(c.in), c.out);
    // Names are capped at 120 characters: 200 'x' come back as 120.
    EXPECT_EQ(libraryMaterialName(std::wstring(200, L'x')).size(), 120u);
}

// An accepted path is wrapped as @"..." unchanged, backslashes and spaces included. A path
// containing a double quote, newline or tab is refused, and so is an empty path.
TEST(ScriptPaths, OnlyPlainPathsGoIntoAScript) {
    struct Case {
        const wchar_t* path;
        bool ok;
    } cases[] = {
        {L"/tmp/pfluid_shader.ms", true}, {L"C:\\Temp\\a b\\x.ms", true}, {L"/tmp/a\"b.ms", false},
        {L"/tmp/a\nb.ms", false},         {L"/tmp/a\tb.ms", false},       {L"", false},
    };
    for (const Case& c : cases) {
        std::wstring lit;
        EXPECT_EQ(scriptPathLiteral(c.path, &lit), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(lit, L"@\"" + std::wstring(c.path) + L"\"");
        }
    }
    // A path that would end the literal early and append more script is refused before anything
    // runs, so no script record is made.
    EXPECT_FALSE(runScriptFile(L"/tmp/a\"; deleteFile \"x"));
    EXPECT_TRUE(maxScriptRecords().empty());
    // An accepted path produces exactly one record: fileIn followed by its literal.
    EXPECT_TRUE(runScriptFile(L"/tmp/x.ms"));
    EXPECT_EQ(maxScriptRecords(), std::vector<std::wstring>{L"fileIn @\"/tmp/x.ms\""});
}

TEST_F(MaterialScripts, LibraryRowsExact) {
    // The output shows how the arguments land. 1.33 becomes ior 1.330. The colour 120 180 240
    // becomes the fog colour and 0.5 the fog multiplier. 0.95 becomes the glossiness. The diffuse
    // colour is the fog colour divided by six: 120 180 240 gives 20 30 40.
    ASSERT_TRUE(writeMaterialLibraryScript(path("v.ms"), L"WATER  Fresh water", kRendererVRay, 1.33f, 120,
                                           180, 240, 0.5f, 0.95f, false));
    EXPECT_EQ(readAll(dir_ / "v.ms"),
              "-- PellimarFX material library: WATER_Fresh_water\n"
              "fn pfSet obj propName val = (\n"
              "    try (setProperty obj propName val) catch ()\n)\n\n"
              "m = VRayMtl name:\"PFX_WATER_Fresh_water\"\n"
              "pfSet m #refraction_color (color 255 255 255)\n"
              "pfSet m #refraction_ior 1.330\n"
              "pfSet m #refraction_fogColor (color 120 180 240)\n"
              "pfSet m #refraction_fogMult 0.500\n"
              "pfSet m #reflection_color (color 255 255 255)\n"
              "pfSet m #reflection_fresnel true\n"
              "pfSet m #reflection_glossiness 0.950\n"
              "pfSet m #diffuse (color 20 30 40)\n"
              "\nmeditMaterials[1] = m\n"
              "format \"PellimarFX: material WATER_Fresh_water is in slot 1\\n\"\n");
    // With the other renderer constant the same arguments map to absorption fields instead. The
    // trailing true adds the gradient self-illumination lines. A second refractionAmount line sets
    // 0.0 after the earlier 1.0, so the later value is the one the material keeps.
    ASSERT_TRUE(writeMaterialLibraryScript(path("c.ms"), L"LAVA   Glow", kRendererCorona, 1.5f, 255, 60, 0,
                                           0.006f, 0.4f, true));
    EXPECT_EQ(readAll(dir_ / "c.ms"),
              "-- PellimarFX material library: LAVA_Glow\n"
              "fn pfSet obj propName val = (\n"
              "    try (setProperty obj propName val) catch ()\n)\n\n"
              "m = CoronaMtl name:\"PFX_LAVA_Glow\"\n"
              "pfSet m #refractionAmount 1.0\n"
              "pfSet m #ior 1.500\n"
              "pfSet m #absorptionColor (color 255 60 0)\n"
              "pfSet m #absorptionDistance 100.000\n"
              "pfSet m #reflectionGlossiness 0.400\n"
              "pfSet m #baseLevel 1.0\n"
              "grad = Gradient_Ramp()\n"
              "pfSet m #selfIllumTexmap grad\n"
              "pfSet m #refractionAmount 0.0\n"
              "\nmeditMaterials[1] = m\n"
              "format \"PellimarFX: material LAVA_Glow is in slot 1\\n\"\n");
    // A 0.5 multiplier gives an absorption distance of 200.000, where 0.006 gave 100.000 above.
    ASSERT_TRUE(
        writeMaterialLibraryScript(path("d.ms"), L"X", kRendererCorona, 1.f, 0, 0, 0, 0.5f, 0.f, false));
    EXPECT_NE(readAll(dir_ / "d.ms").find("pfSet m #absorptionDistance 200.000\n"), std::string::npos);
}

// Every writer must fail on a folder that does not exist and must not create it. A preset kind of
// 4, one past the four kinds the shader cases use, is refused without leaving a file behind.
TEST_F(MaterialScripts, FailedWritesLeaveNothing) {
    std::wstring bad = (dir_ / "missing" / "x.ms").wstring();
    EXPECT_FALSE(writeMaterialLibraryScript(bad, L"A", 0, 1.f, 0, 0, 0, 0.f, 0.f, false));
    EXPECT_FALSE(writeShaderPresetScript(bad, 0, 0));
    EXPECT_FALSE(writeSubstanceMaterialScript(bad));
    EXPECT_FALSE(writeShaderPresetScript(path("k.ms"), 4, 0));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_FALSE(fs::exists(dir_ / "k.ms"));
}

// The four gradient lines of the Lava material, the same for both renderers.
#define LAVA_GRADIENT                                                                                        \
    "try (grad.gradient_ramp.flag__1.color = color 0 0 0) catch (format \"PellimarFluid: skipped gradient "  \
    "start "                                                                                                 \
    "color\\n\")\n"                                                                                          \
    "try (grad.gradient_ramp.flag__3.position = 40) catch (format \"PellimarFluid: skipped gradient mid "    \
    "position\\n\")\n"                                                                                       \
    "try (grad.gradient_ramp.flag__3.color = color 90 8 2) catch (format \"PellimarFluid: skipped gradient " \
    "mid "                                                                                                   \
    "color\\n\")\n"                                                                                          \
    "try (grad.gradient_ramp.flag__2.color = color 255 70 0) catch (format \"PellimarFluid: skipped "        \
    "gradient "                                                                                              \
    "end color\\n\")\n"

// For each preset kind and renderer the material block must match exactly. Everything else in the
// script is checked by fragments.
TEST_F(MaterialScripts, ShaderPresetMaterialsForBothRenderers) {
    struct Case {
        int kind, renderer;
        const char* block;
    } cases[] = {
        {0, kRendererCorona,
         "m = CoronaPhysicalMtl name:\"PFluid_Water\"\npfSet m #refractionAmount 1.0\npfSet m #ior 1.33\n"
         "pfSet m #baseColor (color 200 225 240)\npfSet m #volumetricAbsorptionColor (color 150 200 230)\n"},
        {1, kRendererCorona,
         "m = CoronaPhysicalMtl name:\"PFluid_Honey\"\npfSet m #refractionAmount 1.0\npfSet m #ior 1.45\n"
         "pfSet m #volumetricAbsorptionColor (color 240 170 40)\npfSet m #volumetricAbsorptionDistance "
         "5.0\n"},
        {2, kRendererCorona,
         "m = CoronaPhysicalMtl name:\"PFluid_Lava\"\ngrad = Gradient_Ramp()\n" LAVA_GRADIENT
         "pfSet m #selfIllumColor (color 255 255 255)\npfSet m #selfIllumMap grad\npfSet m #selfIllumLevel "
         "6.0\n"},
        {3, kRendererCorona,
         "m = CoronaPhysicalMtl name:\"PFluid_Snow\"\npfSet m #baseColor (color 240 244 255)\n"
         "pfSet m #roughness 0.35\npfSet m #sssAmount 0.6\npfSet m #sssColor (color 210 225 245)\n"},
        {0, kRendererVRay,
         "m = VRayMtl name:\"PFluid_Water\"\npfSet m #refraction_color (color 255 255 255)\n"
         "pfSet m #refraction_ior 1.33\npfSet m #reflection_color (color 255 255 255)\n"
         "pfSet m #reflection_fresnel true\npfSet m #diffuse (color 8 20 30)\n"
         "pfSet m #refraction_fogColor (color 180 220 240)\npfSet m #refraction_fogMult 0.15\n"},
        {1, kRendererVRay,
         "m = VRayMtl name:\"PFluid_Honey\"\npfSet m #refraction_color (color 255 255 255)\n"
         "pfSet m #refraction_ior 1.45\npfSet m #refraction_fogColor (color 240 170 40)\n"
         "pfSet m #refraction_fogMult 1.2\npfSet m #reflection_glossiness 0.9\n"},
        {2, kRendererVRay,
         "m = VRayMtl name:\"PFluid_Lava\"\ngrad = Gradient_Ramp()\n-- map this ramp to the PRT Temperature "
         "channel:\n-- 0 = black crust, 1 = white-hot core\n" LAVA_GRADIENT
         "pfSet m #selfIllumination_map grad\npfSet m #selfIllumination_multiplier 6.0\n"
         "pfSet m #diffuse (color 15 6 4)\npfSet m #reflection_glossiness 0.55\n"},
        {3, kRendererVRay,
         "m = VRayMtl name:\"PFluid_Snow\"\npfSet m #diffuse (color 240 244 255)\n"
         "pfSet m #reflection_color (color 40 40 40)\npfSet m #reflection_glossiness 0.7\n"
         "sss = VRayFastSSS2()\npfSet m #diffuse_map sss\n"},
    };
    // The kind indexes this table, so kinds 0 to 3 name Water, Honey, Lava and Snow in the header,
    // the assignment message and the closing line.
    static const char* kNames[4] = {"Water", "Honey", "Lava", "Snow"};
    for (const Case& c : cases) {
        ASSERT_TRUE(writeShaderPresetScript(path("s.ms"), c.kind, c.renderer));
        std::string s = readAll(dir_ / "s.ms");
        std::string header = std::string("-- PellimarFluid shader preset: ") + kNames[c.kind] + " (" +
                             (c.renderer == kRendererCorona ? "Corona" : "VRay") + ")\n";
        EXPECT_EQ(s.rfind(header, 0), 0u) << header;
        // The script's property helper must report the name of any property it could not set,
        // rather than stopping the script.
        EXPECT_NE(
            s.find("    if not ok then format \"PellimarFluid: skipped % (not on this material version)\\n\" "
                   "propName\n"),
            std::string::npos);
        EXPECT_EQ(materialBlock(s), c.block) << c.kind << " " << c.renderer;
        // The Fluid Map block, the same for both renderers.
        EXPECT_NE(s.find(std::string("    pfDiff.material = ") +
                         (c.kind == 2   ? "2"
                          : c.kind == 3 ? "3"
                                        : "0") +
                         "\n"),
                  std::string::npos);
        // Fluid Map settings by kind. Lava (2) gets material 2 and pattern 1. Snow (3) gets 3 and
        // 3. Water and Honey both get 0 and 0.
        EXPECT_NE(s.find(std::string("    pfDiff.pattern = ") +
                         (c.kind == 2   ? "1"
                          : c.kind == 3 ? "3"
                                        : "0") +
                         "\n"),
                  std::string::npos);
        // Only Lava raises the contrast to 0.55, and the glow strength line appears exactly when
        // the kind is 2.
        EXPECT_NE(s.find(c.kind == 2 ? "    pfDiff.contrast = 0.55\n" : "    pfDiff.contrast = 0.15\n"),
                  std::string::npos);
        EXPECT_EQ(s.find("    pfGlow.glowStrength = 4.0\n") != std::string::npos, c.kind == 2);
        // All five wiring lines, covering the property names of both renderers, must appear in
        // every script whichever renderer was chosen.
        for (const char* wire : {"    pfSet m #texmap_diffuse pfDiff\n", "    pfSet m #texmap_bump pfBump\n",
                                 "    pfSet m #texmap_bump_multiplier 30\n",
                                 "    pfSet m #baseColorMap pfDiff\n", "    pfSet m #bumpMap pfBump\n"})
            EXPECT_NE(s.find(wire), std::string::npos) << wire;
        EXPECT_EQ(s.find("pfDisp m"), std::string::npos);  // the displacement copy is not wired
        // The ready message must be the script's very last text.
        std::string tail =
            std::string("format \"PellimarFluid ") + kNames[c.kind] + " material ready.\\n\"\n";
        ASSERT_GE(s.size(), tail.size());
        EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
        EXPECT_NE(s.find(std::string("(format \"PellimarFluid: ") + kNames[c.kind] +
                         " material assigned to % object(s).\\n\" pfTargets.count)\n"),
                  std::string::npos);
    }
}

// Slot 1 is the domain material. Each preset then follows in table order. Foam comes after the
// last preset, in slot 17.
TEST_F(MaterialScripts, SubstanceMaterialHasSeventeenSlotsInTableOrder) {
    ASSERT_TRUE(writeSubstanceMaterialScript(path("sub.ms")));
    std::string s = readAll(dir_ / "sub.ms");
    EXPECT_EQ(s.rfind("-- PellimarFX Vozova: substance material\n", 0), 0u);
    EXPECT_NE(s.find("  local m = multiSubMaterial numsubs:17 name:\"PellimarFX Substances\"\n"),
              std::string::npos);
    EXPECT_NE(s.find("  m.materialList[1] = standardMaterial name:\"1 domain\" diffuse:(color 40 90 190) "
                     "opacity:70\n"),
              std::string::npos);
    size_t last = 0;
    for (size_t i = 0; i < kSubstancePresetCount; ++i) {
        const SubstancePreset& p = substancePresets[i];
        // Slot numbers start at 2 because slot 1 is the domain. Each slot's material ID equals its
        // slot number.
        int n = int(i) + 2;
        char line[256];
        std::string name(p.name, p.name + wcslen(p.name));
        // Colour channels are the preset's 0 to 1 floats times 255, truncated by the int cast. For
        // example, 0.5 gives 127.
        std::snprintf(line, sizeof line,
                      "  m.materialList[%d] = standardMaterial name:\"%d %s\" diffuse:(color %d %d %d)\n"
                      "  m.materialIDList[%d] = %d\n",
                      n, n, name.c_str(), int(p.colour[0] * 255.f), int(p.colour[1] * 255.f),
                      int(p.colour[2] * 255.f), n, n);
        size_t at = s.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // Strictly increasing positions prove that the slots are written in table order.
        EXPECT_GT(at, last);
        last = at;
    }
    size_t foam = s.find("  m.materialList[17] = standardMaterial name:\"17 foam\"");
    EXPECT_GT(foam, last);
    EXPECT_NE(
        s.find("    format \"PellimarFX: substance material assigned to % object(s).\\n\" targets.count\n"),
        std::string::npos);
    // 26 is the length of "  meditMaterials[1] = m\n)\n": 24 for the assignment line and 2 for the
    // closing parenthesis and its newline. This text must end the script.
    EXPECT_EQ(s.substr(s.size() - 26), "  meditMaterials[1] = m\n)\n");
}

}  // namespace

#include <dlfcn.h>
#include <regex>
#include <set>

#include "platform/max/iparamb2.h"
#include "platform/max/plugin_api.h"

namespace {

// The shader scripts create the Fluid Map by its scripting class name and set its parameters by
// name: both must exist in the texture-map plug-in as it is built.
TEST_F(MaterialScripts, FluidMapNamesExistInTheMapPlugin) {
    // Kept mapped after dlclose: loading it also loads the OpenMP runtime, whose start-up memory
    // would become unreachable (a leak report without a module name) if both were unloaded.
    void* lib = dlopen((std::string(PFX_BUILD_DIR) + "/plugins/PellimarFXMap.dlt").c_str(),
                       RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // dlerror's text is attached so a failed load names its cause.
    ASSERT_NE(lib, nullptr) << dlerror();
    // The exported LibClassDesc is called with index 0. Its descriptor is cast to ClassDesc2 to
    // reach the parameter block descriptions.
    auto classDesc = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(lib, "LibClassDesc"));
    ASSERT_NE(classDesc, nullptr);
    auto* cd = static_cast<ClassDesc2*>(classDesc(0));
    ASSERT_NE(cd, nullptr);
    // The scripts construct the map under its class name with each space turned into "_", so the
    // expected constructor line uses the same conversion.
    std::wstring cls = cd->ClassName();
    for (wchar_t& c : cls)
        if (c == L' ') c = L'_';
    ParamBlockDesc2* pb = cd->GetParamBlockDescByID(0);
    ASSERT_NE(pb, nullptr);
    std::set<std::string> props;
    // This collects every property name assigned on the four map variables across all four
    // presets. The set removes repeats, so 10 is the number of distinct names.
    std::regex assign(R"(pf(?:Diff|Bump|Disp|Glow)\.(\w+) =)");
    for (int kind = 0; kind < 4; ++kind) {
        ASSERT_TRUE(writeShaderPresetScript(path("s.ms"), kind, kRendererVRay));
        std::string s = readAll(dir_ / "s.ms");
        EXPECT_NE(s.find("    local pfDiff = " + std::string(cls.begin(), cls.end()) + "()\n"),
                  std::string::npos);
        for (auto it = std::sregex_iterator(s.begin(), s.end(), assign); it != std::sregex_iterator(); ++it)
            props.insert((*it)[1]);
    }
    EXPECT_EQ(props.size(), 10u);
    // A name the parameter block does not define gives a negative index. Every collected name must
    // therefore be a parameter of block 0.
    for (const std::string& p : props) EXPECT_GE(pb->NameToIndex(MSTR(p.begin(), p.end())), 0) << p;
    dlclose(lib);
}

}  // namespace
