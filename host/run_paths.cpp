/*
 * Places a scene's paths for a run and checks that no output overwrites an input. placeRunPaths
 * sends the scene's file dialog answers, bakes, panel shots and path settings through one Placer.
 * The Placer moves relative outputs under the output folder, adds them to `written` and collects
 * the stems of the sequences the scene writes. The stems must be gathered before any settings are
 * placed, because a cacheStem that names one of them plays that output. findOutputOverInput
 * matches each output against each input, first by resolved name and then, for files that already
 * exist, by device and inode. OutputSet and suffixMatches do the matching for both single files
 * and sequences, and playedCacheFiles reuses the same matching to list the cache files that exist.
 */
#include "host/run_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Only these two settings are treated as paths; every other setting passes through unchanged.
bool isPathSetting(const std::string& field) {
    return field == "objExportPath" || field == "cacheStem";
}

// `rel` under `out`; empty when it would leave `out` or name `out` itself.
std::string underOutput(const fs::path& out, const fs::path& rel) {
    // Normalising is purely textual and never touches the disk. With out "out" and rel "../x",
    // placed becomes "x", its path relative to "out" is "../x", and the leading ".." makes the
    // result empty.
    const fs::path placed = (out / rel).lexically_normal();
    const fs::path inside = placed.lexically_relative(out.lexically_normal());
    // An empty or "." relative path means `rel` names `out` itself, which is refused like one that
    // leaves it.
    if (inside.empty() || inside == "." || *inside.begin() == "..") return {};
    return placed.string();
}

// A path the scene file resolved beside itself, as it was given (relative to the scene's folder).
fs::path givenPath(const std::string& resolved, const fs::path& sceneDir) {
    // With sceneDir "scenes", a resolved "scenes/shot.png" gives back "shot.png", which is then
    // placed under the output folder.
    return sceneDir.empty() ? fs::path(resolved) : fs::path(resolved).lexically_relative(sceneDir);
}

// The stem of a sequence file ("out/water.pel" -> "out/water").
std::string stemOf(const std::string& file) {
    fs::path p(file);
    // Only the last extension is removed, so "a.b.pel" becomes "a.b".
    return p.replace_extension().lexically_normal().string();
}

class Placer {
public:
    // The scene folder is normalised so that lexically_relative in givenPath strips it cleanly.
    // `written` is held by reference and must outlive the Placer.
    Placer(const std::string& sceneDir, const std::string& outDir, std::vector<std::string>& written)
        : sceneDir_(fs::path(sceneDir).lexically_normal()), out_(outDir), written_(written) {}

    // An output path the scene file resolved beside itself: moved under the output folder.
    bool placeResolved(std::string& path, bool givenRelative, const std::string& place) {
        // Absolute outputs stay as given and are not added to `written_`.
        if (!givenRelative) return true;
        const std::string placed = underOutput(out_, givenPath(path, sceneDir_));
        // Refusing only records `error`; the caller decides whether that fails the run.
        if (placed.empty()) return refuse(place, path);
        path = placed;
        written_.push_back(path);
        return true;
    }

    // The path settings of one place: objExportPath is an output, cacheStem an input unless the
    // scene writes that sequence.
    bool placeSettings(SceneSettings& settings, const std::string& place,
                       const std::vector<std::string>& stems) {
        // Values are rewritten in place through the reference.
        for (auto& [field, value] : settings) {
            if (!isPathSetting(field) || value.empty() || fs::path(value).is_absolute()) continue;
            if (field == "objExportPath") {
                const std::string placed = underOutput(out_, value);
                if (placed.empty()) return refuse(place + "." + field, value);
                value = placed;
                written_.push_back(value);
                continue;
            }
            // A cacheStem is first placed as if it were an output. With stems holding "out/water",
            // the value "water" becomes "out/water". The value "../x" gives an empty asOutput, is
            // never ours, and resolves beside the scene as "scenes/../x" normalised.
            const std::string asOutput = underOutput(out_, value);
            bool ours = false;
            // The empty check keeps a refused placement from matching anything.
            for (const std::string& stem : stems) ours = ours || (!asOutput.empty() && stem == asOutput);
            value = ours ? asOutput : (sceneDir_ / value).lexically_normal().string();
        }
        return true;
    }

    // Holds the message of the latest refusal, which placeRunPaths copies into its own `error`.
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

// Dialogs and bakes are placed before any settings, since placeSettings needs their stems.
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
        // Fails only when the answer would leave the output folder.
        if (!placer.placeResolved(out, a.givenRelative,
                                  scene + ": file_dialogs[" + std::to_string(i) + "].path")) {
            // Kept as an input only when there is one to read.
            if (!fs::is_regular_file(a.path, ec)) {
                error = placer.error;
                return false;
            }
            // The answer is then usable only by open dialogs: it gets no outputPath and adds no
            // stem.
            a.leavesOutput = true;
            continue;
        }
        a.outputPath = out;
        stems.push_back(stemOf(out));
    }
    for (size_t i = 0; i < desc.actions.size(); ++i) {
        SceneAction& action = desc.actions[i];
        const std::string place = scene + ": actions (frame " + std::to_string(action.frame) + ")";
        // An empty kind means the action bakes nothing.
        if (!action.bake.kind.empty()) {
            if (!placer.placeResolved(action.bake.file, action.bake.givenRelative, place + ".bake.file")) {
                error = placer.error;
                return false;
            }
            std::error_code ec;
            // This tests the placed path, so a relative bake file is checked under the output
            // folder.
            if (fs::is_directory(action.bake.file, ec)) {
                error = place + ".bake.file: " + action.bake.file +
                        " is a folder; a bake names its sequence's first file (e.g. water.pel)";
                return false;
            }
            stems.push_back(stemOf(action.bake.file));
        }
        for (ScenePanelAction& p : action.panel) {
            // Only shots name a file; other panel verbs are skipped.
            if (p.verb != ScenePanelAction::Verb::Shot) continue;
            if (!placer.placeResolved(p.file, p.givenRelative, place + ".panel.shot")) {
                error = placer.error;
                return false;
            }
            std::error_code ec;
            if (fs::is_directory(p.file, ec)) {
                error = place + ".panel.shot: " + p.file +
                        " is a folder; a panel shot names its picture file (e.g. panel.png)";
                return false;
            }
        }
    }
    // Because of `&&`, the first refusal stops all later placement, so `error` keeps that place.
    // The order is the fluid settings, then the actions, then --set.
    bool ok = placer.placeSettings(desc.fluid.settings, scene + ": fluid.settings", stems);
    for (SceneAction& action : desc.actions)
        ok = ok && placer.placeSettings(
                       action.settings,
                       scene + ": actions (frame " + std::to_string(action.frame) + ").settings", stems);
    ok = ok && placer.placeSettings(overrides, "--set", stems);
    if (!ok) error = placer.error;
    return ok;
}

namespace {

// `path` absolute, its symbolic links resolved as far as it exists, and normal.
fs::path identityPath(const std::string& path) {
    // If making the path absolute fails, the path is used as given. weakly_canonical resolves the
    // links of the existing prefix and keeps the rest as written.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = fs::path(path);
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return (ec ? p : resolved).lexically_normal();
}

// The file a path leads to, when it exists: device and inode (symbolic links followed).
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // Two missing files never compare equal, so sameFile falls back to comparing their paths.
    bool operator==(const FileId& o) const { return exists && o.exists && dev == o.dev && ino == o.ino; }
};

FileId fileId(const std::string& path) {
    struct stat st {};
    FileId id;
    // stat follows symbolic links, so a link and its target share an id.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

// Whether `text` starts at `at` with a frame as the sequences write it ("%04d"): true with `at`
// past it and the frame in `frame`.
bool takeFrame(const std::string& text, size_t& at, long& frame) {
    // An optional '-' is followed by at most 10 digits.
    size_t end = at;
    if (end < text.size() && text[end] == '-') ++end;
    const size_t digits = end;
    while (end < text.size() && end - digits < 10 && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == digits) return false;
    const std::string token = text.substr(at, end - at);
    // The round-trip check accepts only the "%04d" spelling. "0012" and "12345" pass, "12" fails
    // because it prints "0012", "00012" fails, and -1 must be written as "-001".
    frame = std::strtol(token.c_str(), nullptr, 10);
    char again[24];
    std::snprintf(again, sizeof again, "%04ld", frame);
    if (token != again) return false;
    at = end;
    return true;
}

// Whether `name` is "<stemName><suffix>" with the suffix's frame in range (see RunFile).
bool suffixMatches(const std::string& name, const std::string& stemName, const std::string& suffix,
                   const RunFile& f) {
    // The stem's name must be a prefix of the file name.
    if (name.compare(0, stemName.size(), stemName) != 0) return false;
    size_t at = stemName.size();
    for (size_t k = 0; k < suffix.size(); ++k) {
        // With stem "water", suffix "_%F.pel" and frames 1..5, "water_0003.pel" matches and
        // "water_0009.pel" does not, unless anyFrame is set.
        if (suffix[k] == '%' && k + 1 < suffix.size() && suffix[k + 1] == 'F') {
            long frame = 0;
            if (!takeFrame(name, at, frame) || (!f.anyFrame && (frame < f.first || frame > f.last)))
                return false;
            ++k;
        } else if (suffix[k] == '%' && k + 1 < suffix.size() && suffix[k + 1] == 'N') {
            // "%N" takes any non-empty run of digits, with no range or width check.
            const size_t start = at;
            while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
            if (at == start) return false;
            ++k;
        } else if (at >= name.size() || name[at++] != suffix[k]) {
            return false;
        }
    }
    // The whole name must be consumed, so "water_0003.pel.bak" does not match.
    return at == name.size();
}

// The files of one output set, as the checks need them.
struct OutputSet {
    const RunFile* file = nullptr;
    fs::path folder;          // the folder it writes into, as spelled
    fs::path folderIdentity;  // the same, resolved
    std::string stemName;     // the stem's (or the file's) name
    bool writesName(const std::string& name) const {
        // A single-file output writes only its own name.
        if (file->suffixes.empty()) return name == stemName;
        for (const std::string& suffix : file->suffixes)
            if (suffixMatches(name, stemName, suffix, *file)) return true;
        return false;
    }
};

std::string clashText(const RunFile& out, const std::string& outFile, const RunFile& in) {
    return out.label + ": the output " + outFile + " is " + in.label + " " + in.path +
           ", which this run reads; it would be overwritten, so nothing was played (choose another "
           "output)";
}

}  // namespace

bool sameFile(const std::string& path, const std::string& other) {
    return fileId(path) == fileId(other) || identityPath(path) == identityPath(other);
}

std::string findOutputOverInput(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs,
                                const std::vector<std::pair<size_t, size_t>>& allowedPairs) {
    // Inputs are resolved once here, not again for each output.
    std::vector<fs::path> inPaths;
    std::vector<FileId> inIds;
    for (const RunFile& in : inputs) {
        inPaths.push_back(identityPath(in.path));
        inIds.push_back(fileId(in.path));
    }
    auto allowed = [&](size_t o, size_t i) {
        return std::find(allowedPairs.begin(), allowedPairs.end(), std::make_pair(o, i)) !=
               allowedPairs.end();
    };
    for (size_t o = 0; o < outputs.size(); ++o) {
        const RunFile& out = outputs[o];
        if (out.path.empty()) continue;
        OutputSet set;
        set.file = &out;
        const fs::path given(out.path);
        set.folder = given.parent_path();
        set.stemName = given.filename().string();
        // An empty folder stands for the current directory.
        set.folderIdentity = identityPath(set.folder.empty() ? "." : set.folder.string());
        // By name: an input whose resolved path is one of the files the output writes.
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (allowed(o, i)) continue;
            // Matching by name also catches files that do not exist yet, because it compares the
            // input's resolved folder with the output's resolved folder.
            if (inPaths[i].parent_path() == set.folderIdentity &&
                set.writesName(inPaths[i].filename().string()))
                return clashText(
                    out, out.suffixes.empty() ? out.path : (set.folder / inPaths[i].filename()).string(),
                    inputs[i]);
        }
        // By identity: an existing file the output would write that is an input under another
        // name (a symbolic or hard link).
        auto check = [&](const std::string& written) -> std::string {
            // Identity only catches files that exist now; missing files were covered by name
            // above.
            const FileId id = fileId(written);
            if (!id.exists) return {};
            for (size_t i = 0; i < inputs.size(); ++i)
                if (!allowed(o, i) && id == inIds[i]) return clashText(out, written, inputs[i]);
            return {};
        };
        if (out.suffixes.empty()) {
            if (std::string clash = check(out.path); !clash.empty()) return clash;
            continue;
        }
        std::error_code ec;
        // Existing files in the output's folder that fit its patterns are checked. An unreadable
        // folder ends the scan without a clash.
        for (fs::directory_iterator it(set.folder.empty() ? fs::path(".") : set.folder, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!set.writesName(name)) continue;
            if (std::string clash = check((set.folder / name).string()); !clash.empty()) return clash;
        }
    }
    return {};
}

std::vector<std::string> playedCacheFiles(const std::string& stem, int first, int last) {
    std::vector<std::string> files;
    if (stem.empty()) return files;
    // The label is unused here. The frames are limited to first..last, and the bare ".pel" file is
    // matched too.
    const RunFile sequence = sequenceFiles("", stem, {"_%F.pel", ".pel"}, first, last);
    const fs::path given(stem);
    OutputSet set;
    set.file = &sequence;
    set.stemName = given.filename().string();
    std::error_code ec;
    const fs::path folder = given.parent_path().empty() ? fs::path(".") : given.parent_path();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only regular files are kept, and they are sorted for a stable order.
        if (set.writesName(name) && it->is_regular_file(ec))
            files.push_back((given.parent_path() / name).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}
