#include "host/run_paths.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

bool isPathSetting(const std::string& field) {
    return field == "objExportPath" || field == "cacheStem";
}

// `rel` under `out`; empty when it would leave `out` or name `out` itself.
std::string underOutput(const fs::path& out, const fs::path& rel) {
    const fs::path placed = (out / rel).lexically_normal();
    const fs::path inside = placed.lexically_relative(out.lexically_normal());
    if (inside.empty() || inside == "." || *inside.begin() == "..") return {};
    return placed.string();
}

// A path the scene file resolved beside itself, as it was given (relative to the scene's folder).
fs::path givenPath(const std::string& resolved, const fs::path& sceneDir) {
    return sceneDir.empty() ? fs::path(resolved) : fs::path(resolved).lexically_relative(sceneDir);
}

// The stem of a sequence file ("out/water.pel" -> "out/water").
std::string stemOf(const std::string& file) {
    fs::path p(file);
    return p.replace_extension().lexically_normal().string();
}

class Placer {
public:
    Placer(const std::string& sceneDir, const std::string& outDir, std::vector<std::string>& written)
        : sceneDir_(fs::path(sceneDir).lexically_normal()), out_(outDir), written_(written) {}

    // An output path the scene file resolved beside itself: moved under the output folder.
    bool placeResolved(std::string& path, bool givenRelative, const std::string& place) {
        if (!givenRelative) return true;
        const std::string placed = underOutput(out_, givenPath(path, sceneDir_));
        if (placed.empty()) return refuse(place, path);
        path = placed;
        written_.push_back(path);
        return true;
    }

    // The path settings of one place: objExportPath is an output, cacheStem an input unless the
    // scene writes that sequence.
    bool placeSettings(SceneSettings& settings, const std::string& place,
                       const std::vector<std::string>& stems) {
        for (auto& [field, value] : settings) {
            if (!isPathSetting(field) || value.empty() || fs::path(value).is_absolute()) continue;
            if (field == "objExportPath") {
                const std::string placed = underOutput(out_, value);
                if (placed.empty()) return refuse(place + "." + field, value);
                value = placed;
                written_.push_back(value);
                continue;
            }
            const std::string asOutput = underOutput(out_, value);
            bool ours = false;
            for (const std::string& stem : stems) ours = ours || (!asOutput.empty() && stem == asOutput);
            value = ours ? asOutput : (sceneDir_ / value).lexically_normal().string();
        }
        return true;
    }

    std::string error;

private:
    bool refuse(const std::string& place, const std::string& path) {
        error = place + ": the output " + path + " would leave the output folder " + out_.string() +
                " (a relative output stays inside it)";
        return false;
    }
    fs::path sceneDir_, out_;
    std::vector<std::string>& written_;
};

}  // namespace

bool placeRunPaths(SceneDescription& desc, SceneSettings& overrides, const std::string& sceneDir,
                   const std::string& outDir, std::vector<std::string>& written, std::string& error) {
    Placer placer(sceneDir, outDir, written);
    std::vector<std::string> stems;  // the sequences the scene writes
    const std::string scene = desc.path;
    for (size_t i = 0; i < desc.fileDialogs.size(); ++i) {
        SceneFileDialogAnswer& a = desc.fileDialogs[i];
        if (a.path.empty()) continue;
        std::string out = a.path;
        std::error_code ec;
        if (!placer.placeResolved(out, a.givenRelative,
                                  scene + ": file_dialogs[" + std::to_string(i) + "].path")) {
            // Kept as an input only when there is one to read.
            if (!fs::is_regular_file(a.path, ec)) {
                error = placer.error;
                return false;
            }
            a.leavesOutput = true;
            continue;
        }
        a.outputPath = out;
        stems.push_back(stemOf(out));
    }
    for (size_t i = 0; i < desc.actions.size(); ++i) {
        SceneAction& action = desc.actions[i];
        const std::string place = scene + ": actions (frame " + std::to_string(action.frame) + ")";
        if (!action.bake.kind.empty()) {
            if (!placer.placeResolved(action.bake.file, action.bake.givenRelative, place + ".bake.file")) {
                error = placer.error;
                return false;
            }
            std::error_code ec;
            if (fs::is_directory(action.bake.file, ec)) {
                error = place + ".bake.file: " + action.bake.file +
                        " is a folder; a bake names its sequence's first file (e.g. water.pel)";
                return false;
            }
            stems.push_back(stemOf(action.bake.file));
        }
        for (ScenePanelAction& p : action.panel)
            if (p.verb == ScenePanelAction::Verb::Shot &&
                !placer.placeResolved(p.file, p.givenRelative, place + ".panel.shot")) {
                error = placer.error;
                return false;
            }
    }
    bool ok = placer.placeSettings(desc.fluid.settings, scene + ": fluid.settings", stems);
    for (SceneAction& action : desc.actions)
        ok = ok && placer.placeSettings(
                       action.settings,
                       scene + ": actions (frame " + std::to_string(action.frame) + ").settings", stems);
    ok = ok && placer.placeSettings(overrides, "--set", stems);
    if (!ok) error = placer.error;
    return ok;
}

std::vector<std::string> runInputs(const SceneDescription& desc, const std::string& sceneFile) {
    std::vector<std::string> inputs = {sceneFile};
    for (const SceneNode& n : desc.nodes)
        if (n.type == SceneNodeType::Obj) inputs.push_back(n.file);
    std::error_code ec;
    for (const SceneFileDialogAnswer& a : desc.fileDialogs)
        if (!a.path.empty() && fs::is_regular_file(a.path, ec)) inputs.push_back(a.path);
    return inputs;
}

bool sameFile(const std::string& path, const std::string& other) {
    std::error_code ec;
    if (fs::equivalent(path, other, ec)) return true;
    const fs::path a = fs::absolute(path, ec).lexically_normal(),
                   b = fs::absolute(other, ec).lexically_normal();
    return a == b;
}
