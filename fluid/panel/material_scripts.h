#pragma once
// Render-material scripts: the panel writes a script file beside the open scene and
// runs it in the host with `fileIn`. Three generators: the material of a material-library row,
// the four shader presets (Water, Honey, Lava, Snow; they also wire a Fluid Map of the texture-map
// plug-in when it is installed) and the 17-slot substance material. Every property is set through
// the script's try-wrapped `pfSet`, so a property missing from the installed renderer is skipped.
//
// Files are written whole or not at all (AtomicFile): a failed write leaves no half script behind
// and the caller runs nothing.
#include <string>

// Renderers (shaderRenderer).
constexpr int kRendererVRay = 0;
constexpr int kRendererCorona = 1;

// The scripts' file names (each written with a tag of its own; see tempScriptPath).
constexpr const wchar_t* kMatLibScriptName = L"pfluid_matlib.ms";
constexpr const wchar_t* kShaderScriptName = L"pfluid_shader.ms";
constexpr const wchar_t* kSubstanceScriptName = L"pfluid_substances.ms";

// Where a script named after `fileName` is written: the open scene's folder (the temporary folder
// while the scene has no file), under the name with a tag no other script gets ("pfluid_shader.ms"
// becomes "pfluid_shader_<12 hex digits>.ms"); empty when it does not fit in 260 characters.
std::wstring tempScriptPath(const wchar_t* fileName);

// The one way a path goes into a script: a verbatim string literal @"path". False (nothing to run)
// when the path is empty or holds a double quote or a control character, which could end the
// literal early and change what the script does.
bool scriptPathLiteral(const std::wstring& path, std::wstring* literal);
// Runs "fileIn @"path"" in the host. False when the path was refused or the script did not run.
bool runScriptFile(const std::wstring& path);

// The material name a library entry's name becomes: at most 120 characters are walked; a run of
// blanks becomes one "_", "/" becomes "_", every other character keeps its low 7 bits; trailing
// "_" are dropped. "WATER  Fresh water" becomes "WATER_Fresh_water".
std::string libraryMaterialName(const std::wstring& name);

// The material of a library row. False when the file could not be written completely.
bool writeMaterialLibraryScript(const std::wstring& path, const std::wstring& name, int renderer, float ior,
                                int red, int green, int blue, float absorption, float glossiness, bool glow);
// Shader preset `kind` (0 Water, 1 Honey, 2 Lava, 3 Snow). False for another kind or when the file
// could not be written completely.
bool writeShaderPresetScript(const std::wstring& path, int kind, int renderer);
// The 17-slot Multi/Sub-Object material: slot 1 the domain, 2..16 the substances in table order,
// 17 the foam shell. False when the file could not be written completely.
bool writeSubstanceMaterialScript(const std::wstring& path);
