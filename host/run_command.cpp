#include "host/run_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/host_session.h"
#include "host/output_files.h"
#include "host/run_paths.h"
#include "host/scene_file.h"
#include "host/panel_shot.h"
#include "host/viewport_pictures.h"
#include "platform/max/fpinterface.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

namespace {

// The output folder of a scene played without --out or "output": out/SCENE in the build folder.
std::string defaultOutputDir(const std::string& scenePath) {
    const std::filesystem::path build = std::filesystem::path(defaultPluginDir()).parent_path();
    return (build / "out" / std::filesystem::path(scenePath).stem()).lexically_normal().string();
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds as "M:SS.s" (or "H:MM:SS" from an hour on).
std::string clockText(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    char buf[32];
    long whole = long(seconds);
    if (whole >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", whole / 3600, (whole / 60) % 60, whole % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%04.1f", whole / 60, seconds - double(whole / 60) * 60.0);
    return buf;
}

// A file the run will write at the end must be writable before the first frame is played: not a
// folder, in a folder that exists and takes new files. Empty when fine, else the reason.
std::string checkWritableFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path + " is a folder, not a file";
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec)) return "the folder of " + path + " does not exist";
    if (::access(parent.c_str(), W_OK) != 0) return "cannot write into the folder of " + path;
    if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) return path + " is not writable";
    return {};
}

// A folder the run writes into takes new files: a file is made there and removed again (this
// also finds a read-only disk, which the permission bits do not show). Empty when fine.
std::string checkWritableFolder(const std::string& folder) {
    const std::string probe =
        (std::filesystem::path(folder) / (".pfx-host-probe." + std::to_string(::getpid()))).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write into the folder " + folder;
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// A file as it stands: its identity, size and time of change; empty when it is no regular file.
std::string fileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
           ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The plug-in's failure events (what failed, which file, why), drained from its queue after every
// action and every frame: each is printed once on `err` (a failure repeated, e.g. by a frame
// evaluated twice, is counted once) and fails the run.
class FailureEvents {
public:
    explicit FailureEvents(HostSession& session)
        : take_(PFX_PLUGIN_FN(session, pfxTakeFailureEvent)),
          takeWarning_(PFX_PLUGIN_FN(session, pfxTakeWarningEvent)) {}
    // Prints the events not yet drained, and the plug-in's warnings (each once; they fail
    // nothing); returns how many failures were new.
    int drain(std::ostream& err) {
        int found = 0;
        char what[256], file[4096], why[1024];
        while (take_ && take_(what, int(sizeof what), file, int(sizeof file), why, int(sizeof why)))
            found += add(what, file, why, err);
        while (takeWarning_ &&
               takeWarning_(what, int(sizeof what), file, int(sizeof file), why, int(sizeof why))) {
            std::string line =
                std::string(what) + ": " + (*file ? std::string(file) + ": " : std::string()) + why;
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
            if (printed_.insert("warning " + line).second) err << "pfx-host run: warning: " << line << "\n";
        }
        return found;
    }
    // A failure the host found itself; 1 when it was new (and printed).
    int add(const std::string& what, const std::string& file, const std::string& why, std::ostream& err) {
        std::string line = what + ": " + (file.empty() ? std::string() : file + ": ") + why;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        if (!printed_.insert(line).second) return 0;
        err << "pfx-host run: failed: " << line << "\n";
        ++failures_;
        return 1;
    }
    // Forgets the events an earlier run in this process left (tests play many runs in one).
    void discard() {
        char what[8], file[8], why[8];
        while (take_ && take_(what, 8, file, 8, why, 8)) {
        }
        while (takeWarning_ && takeWarning_(what, 8, file, 8, why, 8)) {
        }
    }
    int failures() const { return failures_; }

private:
    decltype(&pfxTakeFailureEvent) take_;
    decltype(&pfxTakeWarningEvent) takeWarning_;
    std::set<std::string> printed_;
    int failures_ = 0;
};

// Calls the fluid plug-in's scripting function writeDiag(path) the way a script does: the core
// interface "PellimarFluidEngine" by name, the function by its name. Empty when the log was
// written, else the reason.
std::string callWriteDiag(const std::string& path) {
    FPInterface* fp = findCoreInterface(L"PellimarFluidEngine");
    if (!fp) return "the fluid plug-in publishes no scripting interface PellimarFluidEngine";
    const FPFunctionDef* fn = nullptr;
    for (const FPFunctionDef& f : fp->GetDesc().functions)
        if (f.internalName == L"writeDiag") fn = &f;
    if (!fn) return "the scripting interface has no writeDiag";
    const std::wstring widePathText = utf8ToWide(std::filesystem::absolute(path).string());
    FPParams params({FPValue::String(widePathText.c_str())});
    FPValue result;
    if (fp->Invoke(fn->id, result, &params) != FPS_OK) return "writeDiag failed";
    if (result.type != TYPE_BOOL || !result.b) return "writeDiag could not write " + path;
    return {};
}

// What prepareRun sets up for the frames. The session's handlers point into it, so it stays where
// it was made for the whole run.
struct RunSetup {
    SceneDescription desc;
    int first = 0, last = 0;  // the frames to play
    std::string outDir;       // the run's output folder; empty when it has none
    std::unique_ptr<HostSession> session;
    std::unique_ptr<ViewportPictures> pictures;  // --pictures; declared after the session it draws
    // The plug-in's per-frame writers (null when it has none).
    decltype(&pfxExportFramePrt) exportPrt = nullptr;
    decltype(&pfxWriteCacheFrame) writeCache = nullptr;
    decltype(&pfxExportFrameObj) exportObj = nullptr;
    std::string prtStem;                     // OUTDIR/NODE, the stem of the files written per frame
    SceneSettings overrides;                 // --set, its relative paths placed by the run's rules
    std::vector<std::string> sceneOutputs;   // the files the scene writes by a relative path
    std::vector<std::string> outputsBefore;  // each of them as it stood before the first frame
    // Heard from the session while the scene plays.
    bool longWork = false;  // a bake or an offline simulation ran (it shows progress)

    RunSetup() = default;
    RunSetup(const RunSetup&) = delete;
    RunSetup& operator=(const RunSetup&) = delete;
};

// Each kind of reason a frame was not simulated (the words before its first ':'), with its latest
// text and the frames it held.
struct HoldReason {
    std::string kind, text;
    int frames = 0;
};

// What playRun counts, and reportRun reports.
struct RunTally {
    explicit RunTally(HostSession& session) : failures(session) {}
    FailureEvents failures;
    size_t boxesBefore = messageBoxRecords().size();  // the message boxes of this run follow
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double simulationSeconds = 0, pictureSeconds = 0, filesSeconds = 0;
    int frames = 0, particles = 0, simulated = 0;
    int framesWithContent = 0;  // frames after which some solver held anything
    int solveMissFrames = 0;    // frames whose step left a pressure solve above its tolerance
    std::string lastSolveMiss;  // the latest of them, "frame F: missed in ..."
    std::string meshText;  // the last frame's surface mesh, "  mesh V vertices F faces"; empty without one
    std::string lastHold;  // the hold text of the previous frame
    std::vector<HoldReason> holdReasons;  // in the order they first held a frame
    int prtWritten[4] = {0, 0, 0, 0};     // fluid, foam, spray, bubbles
    int cacheWritten = 0, objWritten = 0, objEmpty = 0;
    std::string fileError, pictureError;  // the first failure of each, which stops the run
};

const char* const kPrtKinds[4] = {"fluid", "foam", "spray", "bubbles"};

void printWarnings(HostSession& session, std::ostream& err) {
    for (const std::string& w : session.takeWarnings()) err << "pfx-host run: warning: " << w << "\n";
}

// Places the run's paths (see host/run_paths.h): the output folder, the scene's relative outputs
// under it (made when they lie in a sub-folder), its relative inputs beside it (no output may
// write over an input: checkOutputsOverInputs, once the scene is built).
std::optional<int> placePaths(const RunOptions& o, RunSetup& s, std::ostream& err) {
    const std::string played = o.loadPath.empty() ? o.scenePath : o.loadPath;
    s.outDir = o.outDir.empty() ? s.desc.outputDir : o.outDir;
    const std::string runOut = s.outDir.empty() ? defaultOutputDir(played) : s.outDir;
    s.overrides = o.overrides;
    std::string error;
    if (!placeRunPaths(s.desc, s.overrides, std::filesystem::path(played).parent_path().string(), runOut,
                       s.sceneOutputs, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!s.sceneOutputs.empty()) s.outDir = runOut;
    for (const std::string& file : s.sceneOutputs) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    }
    return std::nullopt;
}

// Reads the scene file (a saved scene is read once the plug-ins are loaded), fixes the frames and
// checks every file and folder the run will write, before anything is played.
std::optional<int> readSceneAndCheckPlaces(const RunOptions& o, RunSetup& s, std::ostream& err) {
    std::string error;
    if (!o.loadPath.empty()) {
        // A saved scene: checked whole when it is loaded; its frame range is read there.
        std::error_code ec;
        if (std::filesystem::is_directory(o.loadPath, ec)) {
            err << "pfx-host run: " << o.loadPath << ": is a folder, not a saved scene\n";
            return 1;
        }
        s.desc.path = o.loadPath;
    } else if (!readSceneFile(o.scenePath, s.desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    s.first = o.haveFrames ? o.first : s.desc.firstFrame;
    s.last = o.haveFrames ? o.last : s.desc.lastFrame;
    const std::pair<const char*, const std::string*> endFiles[] = {
        {"--save", &o.savePath}, {"--diag", &o.diagPath}, {"--panel-shot", &o.panelShot}};
    for (const auto& [option, path] : endFiles) {
        if (path->empty()) continue;
        if (std::string why = checkWritableFile(*path); !why.empty()) {
            err << "pfx-host run: " << option << ": " << why << "\n";
            return 1;
        }
    }
    if (auto code = placePaths(o, s, err)) return code;
    if ((o.wantPrt || o.wantCache || o.wantObj) && s.outDir.empty()) {
        err << "pfx-host run: "
            << (o.wantPrt     ? "--prt"
                : o.wantCache ? "--cache"
                              : "--obj")
            << " needs --out DIR (or the scene's \"output\")\n";
        return 2;
    }
    if (!s.outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(s.outDir, ec);
        if (ec || !std::filesystem::is_directory(s.outDir)) {
            err << "pfx-host run: cannot create the output folder " << s.outDir << "\n";
            return 1;
        }
        if (std::string why = checkWritableFolder(s.outDir); !why.empty()) {
            err << "pfx-host run: " << why << "\n";
            return 1;
        }
    }
    return std::nullopt;
}

// Loads the plug-ins, hooks the session's progress and bakes to `out` and `err`, and builds the
// scene (or loads the saved one) with the --set overrides applied.
std::optional<int> openScene(const RunOptions& o, RunSetup& s, std::ostream& out, std::ostream& err) {
    std::string error;
    s.session = std::make_unique<HostSession>();
    HostSession& session = *s.session;
    const std::filesystem::path plugins(defaultPluginDir());
    if (!session.loadPlugin((plugins / "PellimarFluid.dlo").string(), error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    std::string mapError;
    if (!session.loadPlugin((plugins / "PellimarFXMap.dlt").string(), mapError))
        err << "pfx-host run: note: " << mapError << " (the scene runs without the texture maps)\n";
    session.scene().onProgress = [&err, &s](const SceneHost::ProgressEvent& e) {
        s.longWork = true;
        if (e.kind == SceneHost::ProgressEvent::Start)
            err << "progress: " << wideToUtf8(e.title) << "\n";
        else if (e.kind == SceneHost::ProgressEvent::Update)
            err << "progress: " << e.percent << "%  " << wideToUtf8(e.title) << "\n";
        else
            err << "progress: done\n";
    };
    // A bake that wrote fewer files than its range holds frames records why as a failure event (a
    // bake the user declined or stopped is none).
    session.onBake = [&out, &s](const SceneBake& bake, int written) {
        out << "bake " << bake.kind << " " << bake.file << " frames " << bake.first << " to " << bake.last
            << ": " << written << " files written";
        if (!s.session->lastBakeHeld().empty())
            out << "; held (not simulated, state shown): " << s.session->lastBakeHeld();
        if (!s.session->lastBakeMissing().empty())
            out << "; no file (no particles or not written): " << s.session->lastBakeMissing();
        out << "\n" << std::flush;
    };
    // The plug-in stays mapped between runs in one process (tests run many), and its node lists
    // hold node handles, which the new scene hands out again from 1: a reset first, as the host
    // does before a new scene, so no pick of an earlier run names a node of this one.
    session.scene().ResetScene();
    FailureEvents(session).discard();
    // The scene file is the host's open scene: the reports go to its folder.
    {
        std::error_code ec;
        const std::filesystem::path played =
            std::filesystem::absolute(o.loadPath.empty() ? o.scenePath : o.loadPath, ec);
        if (!ec) session.scene().SetCurFilePath(utf8ToWide(played.string()).c_str());
    }
    if (!o.loadPath.empty()) {
        if (!session.loadScene(o.loadPath, error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        // The saved frame range, unless --frames chose one.
        const int tpf = std::max(1, GetTicksPerFrame());
        const Interval range = session.scene().GetAnimRange();
        s.desc.firstFrame = range.Start() / tpf;
        s.desc.lastFrame = range.End() / tpf;
        s.desc.fps = GetFrameRate();
        s.desc.fluid.present = session.fluidNode() != nullptr;
        // As a user who loads a scene and selects its fluid object: its panel is open.
        session.editFluidObject(0);
        if (!o.haveFrames) s.first = s.desc.firstFrame, s.last = s.desc.lastFrame;
        if (s.first < -kSceneMaxFrame || s.last > kSceneMaxFrame) {
            err << "pfx-host run: " << o.loadPath << ": the saved frames " << s.first << " to " << s.last
                << " are outside " << -kSceneMaxFrame << " .. " << kSceneMaxFrame
                << " (choose frames with --frames)\n";
            return 1;
        }
    } else if (!session.buildScene(s.desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!s.overrides.empty()) {
        if (!s.desc.fluid.present) {
            err << "pfx-host run: --set: the scene has no fluid to set\n";
            return 1;
        }
        if (!session.applySettings(s.overrides, "--set", error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
    }
    return std::nullopt;
}

// The names of the files written per frame (--prt, --cache, --obj) fit what the writers take: each
// file name with its temporary suffix (".XXXXXXXXXXXX.tmp") within 255 bytes, each path within 259
// characters (a name is never cut to fit). The longest of each kind asked for is that of the frame
// with the most digits: the bubbles layer's PRT file, a substance's OBJ file, the cache frame.
// Empty when they fit, else why not.
std::string checkFrameFileNames(const RunOptions& o, const std::string& stem, int first, int last) {
    constexpr size_t kNameMaxBytes = 255, kTemporarySuffix = 17, kPathMaxChars = 259;
    std::string longest;
    for (int frame : {first, last})
        for (const char* format :
             {o.wantPrt ? "_bubbles_%04d.prt" : nullptr, o.wantObj ? "_%04d_id16.obj" : nullptr,
              o.wantCache ? "_%04d.pel" : nullptr}) {
            if (!format) continue;
            char suffix[48];
            std::snprintf(suffix, sizeof suffix, format, frame);
            if (longest.size() < stem.size() + std::strlen(suffix)) longest = stem + suffix;
        }
    const std::string name = std::filesystem::path(longest).filename().string();
    if (name.size() + kTemporarySuffix > kNameMaxBytes)
        return "its files' names (e.g. " + name + ", " + std::to_string(name.size()) +
               " bytes) with their temporary suffix exceed the file-name limit of " +
               std::to_string(kNameMaxBytes) + " bytes; rename the node";
    if (utf8ToWide(longest).size() > kPathMaxChars)
        return "its files' paths (e.g. " + longest + ") exceed " + std::to_string(kPathMaxChars) +
               " characters; rename the node or choose a shorter --out";
    return {};
}

// The scene's actions outside the frames played never run: said before the first frame, and their
// settings' names are checked now (a frame that runs checks names and values as it applies them).
std::optional<int> checkUnplayedActions(RunSetup& s, std::ostream& err) {
    std::set<int> unplayed;
    for (const SceneAction& a : s.desc.actions) {
        if (a.frame >= s.first && a.frame <= s.last) continue;
        unplayed.insert(a.frame);
        for (const auto& [name, value] : a.settings) {
            std::string now;
            if (!s.session->pluginSetting(name.c_str(), now)) {
                err << "pfx-host run: " << s.desc.path << ": actions (frame " << a.frame << ").settings."
                    << name << ": the plug-in has no setting of that name\n";
                return 1;
            }
        }
    }
    if (!unplayed.empty()) {
        std::string frames;
        for (int f : unplayed) frames += (frames.empty() ? " " : ", ") + std::to_string(f);
        err << "pfx-host run: warning: the scene's actions at frames" << frames
            << " lie outside the frames played (" << s.first << " to " << s.last << ") and do not run\n";
    }
    return std::nullopt;
}

// Every file the run will write, checked against every file it reads, by the files' identity:
// an output that would write over an input is refused before the first frame, naming both. The
// outputs: the files written at the end, the frame files (--cache, --prt, --obj) and pictures over
// the frames played, and what the scene writes (save-dialog answers, panel shots, bakes over their
// frames, the OBJ export path however it is set). The inputs: the scene file, its OBJ node files,
// the dialog answers that exist, and the cache frames played (but not a sequence the scene writes
// itself to play it, nor a dialog answer read and written by the scene's own choice).
std::optional<int> checkOutputsOverInputs(const RunOptions& o, RunSetup& s, std::ostream& err) {
    namespace fs = std::filesystem;
    HostSession& session = *s.session;
    const std::string scene = s.desc.path;
    const std::vector<std::string> pelSuffix = {"_%F.pel"},
                                   prtSuffixes = {"_%F.prt", "_foam_%F.prt", "_spray_%F.prt",
                                                  "_bubbles_%F.prt"},
                                   sequenceSuffixes = {"_%F.pel", "_%F.prt", "_foam_%F.prt", "_spray_%F.prt",
                                                       "_bubbles_%F.prt"};
    auto stemOf = [](const std::string& file) { return fs::path(file).replace_extension().string(); };
    std::vector<RunFile> outputs, inputs;
    std::vector<std::pair<size_t, size_t>> allowed;
    std::vector<std::string> ownSequences;  // the stems of the sequences the scene writes
    const std::pair<const char*, const std::string*> endFiles[] = {
        {"--save", &o.savePath}, {"--diag", &o.diagPath}, {"--panel-shot", &o.panelShot}};
    for (const auto& [option, path] : endFiles)
        if (!path->empty()) outputs.push_back(oneFile(option, *path));
    if (!s.prtStem.empty()) {
        if (o.wantCache) outputs.push_back(sequenceFiles("--cache", s.prtStem, pelSuffix, s.first, s.last));
        if (o.wantPrt) outputs.push_back(sequenceFiles("--prt", s.prtStem, prtSuffixes, s.first, s.last));
        if (o.wantObj)
            outputs.push_back(
                sequenceFiles("--obj", s.prtStem, {"_%F.obj", "_%F_id%N.obj"}, s.first, s.last));
    }
    if (!o.picturesDir.empty()) {
        // The pictures of an earlier run go too, whatever their frames.
        outputs.push_back(sequenceFiles("--pictures", (fs::path(o.picturesDir) / "frame").string(),
                                        {"_%F.png"}, 0, 0, true));
        outputs.push_back(oneFile("--pictures", (fs::path(o.picturesDir) / "contact_sheet.png").string()));
    }
    // The scene's dialog answers: each written (as a file, or a sequence's stem) and, when it
    // exists, read.
    std::vector<std::pair<size_t, size_t>> dialogOutputs;  // (first output, answer)
    for (size_t i = 0; i < s.desc.fileDialogs.size(); ++i) {
        const SceneFileDialogAnswer& a = s.desc.fileDialogs[i];
        if (a.path.empty() || a.leavesOutput) continue;
        const std::string file = a.outputPath.empty() ? a.path : a.outputPath;
        const std::string label = scene + ": file_dialogs[" + std::to_string(i) + "].path";
        dialogOutputs.push_back({outputs.size(), i});
        outputs.push_back(oneFile(label, file));
        outputs.push_back(sequenceFiles(label, stemOf(file), sequenceSuffixes, 0, 0, true));
        ownSequences.push_back(stemOf(file));
    }
    std::vector<std::pair<std::string, const SceneSettings*>> settingPlaces = {
        {scene + ": fluid.settings.", &s.desc.fluid.settings}, {"--set ", &s.overrides}};
    for (const SceneAction& action : s.desc.actions) {
        const std::string place = scene + ": actions (frame " + std::to_string(action.frame) + ")";
        for (const ScenePanelAction& p : action.panel)
            if (p.verb == ScenePanelAction::Verb::Shot)
                outputs.push_back(oneFile(place + ".panel.shot", p.file));
        if (!action.bake.kind.empty()) {
            const std::string stem = stemOf(action.bake.file);
            outputs.push_back(sequenceFiles(place + ".bake.file", stem,
                                            action.bake.kind == "prt" ? prtSuffixes : pelSuffix,
                                            action.bake.first, action.bake.last));
            ownSequences.push_back(stem);
        }
        settingPlaces.push_back({place + ".settings.", &action.settings});
    }
    // The OBJ export path and the cache stem, wherever they are set (the scene or the saved scene
    // holds them as the run starts).
    std::vector<std::pair<std::string, std::string>> objPaths;
    std::vector<std::string> cacheStems;
    bool plays = false;
    for (const auto& [place, settings] : settingPlaces)
        for (const auto& [field, value] : *settings) {
            if (field == "objExportPath" && !value.empty()) objPaths.push_back({place + field, value});
            if (field == "cacheStem" && !value.empty()) cacheStems.push_back(value);
            if (field == "playFromCache")
                plays = plays || (value != "0" && value != "false" && !value.empty());
        }
    std::string value;
    if (session.pluginSetting("objExportPath", value) && !value.empty())
        objPaths.push_back({"the fluid's objExportPath", value});
    if (session.pluginSetting("cacheStem", value) && !value.empty()) cacheStems.push_back(value);
    if (session.pluginSetting("playFromCache", value)) plays = plays || std::atoi(value.c_str()) != 0;
    for (const auto& [label, path] : objPaths) {
        const fs::path p(path);
        outputs.push_back(oneFile(label, path));
        outputs.push_back(sequenceFiles(label, stemOf(path), {"_id%N" + p.extension().string()}, 0, 0, true));
    }

    const std::string played = o.loadPath.empty() ? o.scenePath : o.loadPath;
    inputs.push_back(oneFile(o.loadPath.empty() ? "the scene file" : "the saved scene", played));
    for (const SceneNode& n : s.desc.nodes)
        if (n.type == SceneNodeType::Obj)
            inputs.push_back(oneFile("the OBJ node '" + n.name + "' file", n.file));
    for (size_t i = 0; i < s.desc.fileDialogs.size(); ++i) {
        const SceneFileDialogAnswer& a = s.desc.fileDialogs[i];
        std::error_code ec;
        if (a.path.empty() || !fs::is_regular_file(a.path, ec)) continue;
        for (const auto& [output, answer] : dialogOutputs)
            if (answer == i) {
                allowed.push_back({output, inputs.size()});
                allowed.push_back({output + 1, inputs.size()});
            }
        inputs.push_back(oneFile("the file_dialogs[" + std::to_string(i) + "] answer", a.path));
    }
    if (plays) {
        std::set<std::string> listed;
        for (const std::string& stem : cacheStems) {
            // A sequence the scene writes and then plays is no input of the run.
            bool own = false;
            for (const std::string& written : ownSequences) own = own || sameFile(written, stem);
            if (own) continue;
            for (const std::string& file : playedCacheFiles(stem, s.first, s.last))
                if (listed.insert(file).second) inputs.push_back(oneFile("the cache frame", file));
        }
    }
    if (const std::string clash = findOutputOverInput(outputs, inputs, allowed); !clash.empty()) {
        err << "pfx-host run: " << clash << "\n";
        return 1;
    }
    return std::nullopt;
}

// The stem of the files written per frame (--prt, --cache, --obj): the fluid node's name, as one
// file name inside the output folder, whatever it holds.
std::optional<int> placeFrameFiles(const RunOptions& o, RunSetup& s, std::ostream& err) {
    if (!(o.wantPrt || o.wantCache || o.wantObj)) return std::nullopt;
    INode* fluid = s.session->fluidNode();
    const std::string name = fluid ? wideToUtf8(fluid->GetName()) : std::string("fluid");
    const std::string fileName = fileNameComponent(name);
    if (fileName != name)
        err << "pfx-host run: note: the fluid node '" << name << "' names its files '" << fileName << "'\n";
    s.prtStem = (std::filesystem::path(s.outDir) / fileName).string();
    if (std::string why = checkFrameFileNames(o, s.prtStem, s.first, s.last); !why.empty()) {
        err << "pfx-host run: the fluid node '" << name << "': " << why << "\n";
        return 1;
    }
    return std::nullopt;
}

// Starts the pictures, says what the scene will not do as asked, and finds the writers of the
// files asked for per frame.
std::optional<int> prepareOutputs(const RunOptions& o, RunSetup& s, std::ostream& out, std::ostream& err) {
    std::string error;
    HostSession& session = *s.session;
    if (!s.outDir.empty()) out << "output folder: " << s.outDir << "\n";
    if (auto code = placeFrameFiles(o, s, err)) return code;
    if (auto code = checkOutputsOverInputs(o, s, err)) return code;
    if (!o.picturesDir.empty()) {
        // A folder that takes no picture is refused now, before the earlier pictures go.
        std::error_code ec;
        std::filesystem::create_directories(o.picturesDir, ec);
        if (!std::filesystem::is_directory(o.picturesDir, ec)) {
            err << "pfx-host run: --pictures: cannot create the picture folder " << o.picturesDir << "\n";
            return 1;
        }
        if (std::string why = checkWritableFolder(o.picturesDir); !why.empty()) {
            err << "pfx-host run: --pictures: " << why << "\n";
            return 1;
        }
        s.pictures =
            std::make_unique<ViewportPictures>(session, s.desc, o.picturesDir, s.first, s.last, o.sheetEvery);
        if (!s.pictures->begin(error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "pictures: " << o.picturesDir << "\n";
        s.pictures->onProgress = [&err](const std::string& text) { err << "progress: " << text << "\n"; };
    }
    if (!o.panelShot.empty() && !checkPanelSize(o.panelWidth, o.panelHeight, error)) {
        err << "pfx-host run: " << error << "\n";
        return 2;
    }
    printWarnings(session, err);
    if (auto code = checkUnplayedActions(s, err)) return code;
    {
        // PLAY FROM CACHE with no cache frame of the run's range: said now, rather than playing
        // empty frames without a word.
        std::string play, stem;
        if (session.pluginSetting("playFromCache", play) && std::atoi(play.c_str()) != 0 &&
            session.pluginSetting("cacheStem", stem)) {
            bool any = false;
            for (int f = s.first; f <= s.last && !any; ++f) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "_%04d.pel", f);
                std::error_code ec;
                any = !stem.empty() && std::filesystem::is_regular_file(stem + suffix, ec);
            }
            if (!any)
                err << "pfx-host run: warning: PLAY FROM CACHE finds no cache frame " << stem
                    << "_NNNN.pel of frames " << s.first << " to " << s.last
                    << " (bake one first, e.g. with --out DIR --cache)\n";
        }
    }
    // --prt, --cache and --obj: the files of every simulated frame, named after the fluid node,
    // through the plug-in's writers.
    if (o.wantObj) s.exportObj = PFX_PLUGIN_FN(session, pfxExportFrameObj);
    if (o.wantPrt) s.exportPrt = PFX_PLUGIN_FN(session, pfxExportFramePrt);
    if (o.wantCache) s.writeCache = PFX_PLUGIN_FN(session, pfxWriteCacheFrame);
    if ((o.wantPrt && !s.exportPrt) || (o.wantCache && !s.writeCache)) {
        err << "pfx-host run: the fluid plug-in writes no "
            << (o.wantPrt && !s.exportPrt ? "PRT files" : "cache frames") << "\n";
        return 1;
    }
    if (o.wantObj && !s.exportObj) {
        err << "pfx-host run: the fluid plug-in writes no OBJ files\n";
        return 1;
    }
    if (o.wantObj) {
        // The OBJ export writes the surface mesh: without BUILD SURFACE MESH there is none.
        std::string on;
        if (!session.pluginSetting("surfaceMesh", on) || std::atoi(on.c_str()) == 0) {
            err << "pfx-host run: --obj writes the surface mesh, and BUILD SURFACE MESH is off"
                   " (set \"surfaceMesh\": true in the scene's settings or --set surfaceMesh=1)\n";
            return 2;
        }
    }
    if (!s.prtStem.empty()) {
        // What a run killed while it wrote these files left behind.
        removeStaleTemporaries(s.outDir, std::filesystem::path(s.prtStem).filename().string() + "_");
    }
    if (!o.savePath.empty()) {
        const std::filesystem::path save(o.savePath);
        removeStaleTemporaries(save.parent_path().empty() ? "." : save.parent_path().string(),
                               save.filename().string() + ".");
    }
    return std::nullopt;
}

// Everything before the first frame: the scene read and built, every place the run writes checked.
std::optional<int> prepareRun(const RunOptions& o, RunSetup& s, std::ostream& out, std::ostream& err) {
    if (o.viewport) setViewportMode(*o.viewport);
    if (auto code = readSceneAndCheckPlaces(o, s, err)) return code;
    if (auto code = openScene(o, s, out, err)) return code;
    if (auto code = prepareOutputs(o, s, out, err)) return code;
    for (const std::string& file : s.sceneOutputs) s.outputsBefore.push_back(fileStamp(file));
    return std::nullopt;
}

// Writes the files asked for of a simulated frame; the first failure is kept in t.fileError.
void writeFrameFiles(const RunOptions& o, const RunSetup& s, RunTally& t, const FrameReport& r) {
    // The folder took files before the first frame: a write that fails now most likely found the
    // disk full (or the file larger than the system allows).
    auto failed = [&](const char* what, const char* suffix) {
        char name[32];
        std::snprintf(name, sizeof name, "_%04d.%s", r.frame, suffix);
        return std::string("cannot write the ") + what + " " + s.prtStem + name + " of frame " +
               std::to_string(r.frame) + ": the write failed; the disk may be full";
    };
    int written[4] = {0, 0, 0, 0};
    if (o.wantPrt && !s.exportPrt(s.prtStem.c_str(), r.frame, written))
        t.fileError = failed("PRT file", "prt");
    for (int k = 0; k < 4; ++k) t.prtWritten[k] += written[k];
    // The simulation's particles: a surface shows none of its own, and its frames are cached too.
    if (o.wantCache && r.simParticles > 0) {
        if (s.writeCache(s.prtStem.c_str(), r.frame))
            ++t.cacheWritten;
        else if (t.fileError.empty())
            t.fileError = failed("cache frame", "pel");
    }
    if (o.wantObj && t.fileError.empty()) {
        const int faces = s.exportObj(s.prtStem.c_str(), r.frame);
        if (faces > 0)
            ++t.objWritten;
        else if (faces == 0)
            ++t.objEmpty;
        else
            t.fileError = failed("OBJ file", "obj");
    }
}

// The frame line (see host/run_command.h).
void printFrameLine(const FrameReport& r, RunTally& t, int frameCount, std::ostream& out) {
    const double elapsed = seconds(t.start);
    const double left = elapsed / t.frames * (frameCount - t.frames);
    char line[200];
    std::snprintf(line, sizeof line, "frame %5d  particles %9d  substeps %2d  %9.1f ms  elapsed %s  left %s",
                  r.frame, r.simParticles, r.substeps, r.milliseconds, clockText(elapsed).c_str(),
                  clockText(left).c_str());
    out << line;
    out << t.meshText;
    if (!r.solveMiss.empty()) out << "  pressure solve " << r.solveMiss;
    // The reason a frame did not simulate, in full when it changes, else in short.
    const bool blocked = r.holdText.rfind("blocked", 0) == 0;
    if (!r.holdText.empty() && r.holdText != t.lastHold)
        out << (blocked ? "  " : "  held: ") << r.holdText;
    else if (!r.holdText.empty())
        out << (blocked ? "  blocked (as above)" : "  held (as above)");
    else if (!t.lastHold.empty())
        out << "  simulating again";
    t.lastHold = r.holdText;
    out << "\n" << std::flush;
}

// Plays the frames: counts each, writes its files and picture, prints its line. A file or picture
// that cannot be written stops the playing.
std::optional<int> playRun(const RunOptions& o, RunSetup& s, RunTally& t, std::ostream& out,
                           std::ostream& err) {
    HostSession& session = *s.session;
    const int frameCount = s.last - s.first + 1;
    std::string error;
    // Failures are heard after every action and every frame, in the order they happened.
    session.onActionDone = [&] { t.failures.drain(err); };
    session.onFailure = [&](const std::string& what, const std::string& file, const std::string& why) {
        t.failures.drain(err);
        t.failures.add(what, file, why, err);
    };
    const bool ok = session.playFrames(
        s.desc, s.first, s.last,
        [&](const FrameReport& r) {
            ++t.frames;
            t.particles = r.simParticles;
            if (r.solverContent != 0 || r.simParticles > 0) ++t.framesWithContent;
            if (!r.solveMiss.empty()) {
                ++t.solveMissFrames;
                t.lastSolveMiss = "frame " + std::to_string(r.frame) + ": " + r.solveMiss;
            }
            t.meshText = r.meshVertices >= 0 ? "  mesh " + std::to_string(r.meshVertices) + " vertices " +
                                                   std::to_string(r.meshFaces) + " faces"
                                             : std::string();
            t.simulationSeconds += r.milliseconds / 1000.0;
            if (r.holdText.empty()) {
                ++t.simulated;
            } else {
                const std::string kind = r.holdText.substr(0, r.holdText.find(':'));
                auto it = std::find_if(t.holdReasons.begin(), t.holdReasons.end(),
                                       [&](const HoldReason& h) { return h.kind == kind; });
                if (it == t.holdReasons.end())
                    it = t.holdReasons.insert(t.holdReasons.end(), HoldReason{kind, {}, 0});
                it->text = r.holdText;
                ++it->frames;
            }
            // Files only for a frame the simulation stands at (a held frame has nothing new).
            if ((o.wantPrt || o.wantCache || o.wantObj) && t.fileError.empty() && r.holdText.empty()) {
                const auto filesStart = std::chrono::steady_clock::now();
                writeFrameFiles(o, s, t, r);
                t.filesSeconds += seconds(filesStart);
            }
            if (s.pictures && t.pictureError.empty()) {
                const auto pictureStart = std::chrono::steady_clock::now();
                s.pictures->addFrame(r.frame, r.simParticles, t.pictureError);
                t.pictureSeconds += seconds(pictureStart);
            }
            printFrameLine(r, t, frameCount, out);
            t.failures.drain(err);
            if (!t.fileError.empty() || !t.pictureError.empty()) session.stopPlaying();
            printWarnings(session, err);
        },
        error);
    if (!ok) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!t.fileError.empty()) {
        err << "pfx-host run: " << t.fileError << "\n";
        return 1;
    }
    return std::nullopt;
}

// The files written per frame, and the pictures' contact sheet.
std::optional<int> reportFrameFiles(const RunOptions& o, RunSetup& s, RunTally& t, std::ostream& out,
                                    std::ostream& err) {
    const std::string stemName = std::filesystem::path(s.prtStem).filename().string();
    if (o.wantCache)
        out << "files: cache in " << s.outDir << ": " << t.cacheWritten << " frames (" << stemName
            << "_NNNN.pel)\n";
    if (o.wantObj) {
        out << "files: OBJ in " << s.outDir << ": " << t.objWritten << " frames (" << stemName
            << "_NNNN.obj)";
        if (t.objEmpty) out << ", " << t.objEmpty << " frames with no surface (no file)";
        out << "\n";
    }
    if (o.wantPrt) {
        out << "files: PRT in " << s.outDir << ":";
        for (int k = 0; k < 4; ++k)
            if (k == 0 || t.prtWritten[k]) out << " " << kPrtKinds[k] << " " << t.prtWritten[k];
        out << " (" << stemName << "_NNNN.prt";
        if (t.prtWritten[1] + t.prtWritten[2] + t.prtWritten[3]) out << ", " << stemName << "_LAYER_NNNN.prt";
        out << ")\n";
    }
    if (s.pictures) {
        const auto pictureStart = std::chrono::steady_clock::now();
        if (t.pictureError.empty()) s.pictures->finish(t.pictureError);
        t.pictureSeconds += seconds(pictureStart);
        if (!t.pictureError.empty()) {
            err << "pfx-host run: " << t.pictureError << "\n";
            return 1;
        }
        out << "pictures: " << s.pictures->written().size() << " files in " << o.picturesDir
            << " (contact sheet every " << s.pictures->sheetEvery() << " frames)\n";
    }
    return std::nullopt;
}

// Names the files the scene wrote by a relative path (panel shots, dialog answers, the OBJ export
// path, however it was set), each under the output folder: those this run made or changed, not
// what an earlier run left there.
void reportSceneOutputs(const RunSetup& s, std::ostream& out) {
    std::set<std::string> named;
    for (size_t i = 0; i < s.sceneOutputs.size(); ++i) {
        const std::string& file = s.sceneOutputs[i];
        const std::string now = fileStamp(file);
        if (now.empty() || (i < s.outputsBefore.size() && now == s.outputsBefore[i])) continue;
        if (named.insert(file).second) out << "files: written by the scene: " << file << "\n";
    }
}

// Prints the message boxes the run answered (a box that tells of a failure comes with the plug-in's
// failure event, printed when it happened).
void reportMessageBoxes(const RunTally& t, std::ostream& out) {
    const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    for (size_t b = t.boxesBefore; b < boxes.size(); ++b) {
        const MessageBoxRecord& box = boxes[b];
        std::string text = wideToUtf8(box.text);
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        out << "message box \"" << wideToUtf8(box.caption) << "\": "
            << (box.answer == IDYES      ? "yes"
                : box.answer == IDNO     ? "no"
                : box.answer == IDOK     ? "ok"
                : box.answer == IDCANCEL ? "cancel"
                                         : "other")
            << ": " << text << "\n";
    }
}

// The files written after the last frame: the saved scene, the diagnostic log, the panel picture.
std::optional<int> writeEndFiles(const RunOptions& o, RunSetup& s, RunTally& t, std::ostream& out,
                                 std::ostream& err) {
    std::string error;
    if (!o.savePath.empty()) {
        const auto filesStart = std::chrono::steady_clock::now();
        const bool saved = s.session->saveScene(o.savePath, error);
        t.filesSeconds += seconds(filesStart);
        if (!saved) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "scene saved: " << o.savePath << "\n";
    }
    if (!o.diagPath.empty()) {
        const auto filesStart = std::chrono::steady_clock::now();
        const std::string why = callWriteDiag(o.diagPath);
        t.filesSeconds += seconds(filesStart);
        if (!why.empty()) {
            err << "pfx-host run: --diag: " << why << "\n";
            return 1;
        }
        out << "diagnostic log: " << o.diagPath << "\n";
    }
    if (!o.panelShot.empty()) {
        if (!writePanelShot(o.panelShot, o.panelWidth, o.panelHeight, error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "panel picture: " << o.panelShot << "\n";
    }
    return std::nullopt;
}

// After the last frame: the files written, the message boxes, the files written at the end, the
// summary, and the exit code.
int reportRun(const RunOptions& o, RunSetup& s, RunTally& t, std::ostream& out, std::ostream& err) {
    if (auto code = reportFrameFiles(o, s, t, out, err)) return *code;
    reportSceneOutputs(s, out);
    reportMessageBoxes(t, out);
    if (auto code = writeEndFiles(o, s, t, out, err)) return *code;
    char summary[300];
    std::snprintf(summary, sizeof summary,
                  "run: %d frames (%d to %d), %d simulated  %d particles%s  wall %.1f s: simulation %.1f s, "
                  "pictures %.1f s, files %.1f s\n",
                  t.frames, s.first, s.last, t.simulated, t.particles, t.meshText.c_str(), seconds(t.start),
                  t.simulationSeconds, t.pictureSeconds, t.filesSeconds);
    out << summary;
    if (t.solveMissFrames > 0)
        out << "run: the pressure solve missed its tolerance in " << t.solveMissFrames
            << (t.solveMissFrames == 1 ? " frame" : " frames")
            << " (the water there is not incompressible; last " << t.lastSolveMiss << ")\n";
    // A frame hold may have stepped (its state trails its frame): it shows another frame's state.
    for (const HoldReason& h : t.holdReasons)
        out << (h.kind == "FRAME HOLD" ? "run: held, another frame's state shown (" : "run: not simulated (")
            << h.frames << (h.frames == 1 ? " frame): " : " frames): ") << h.text << "\n";
    t.failures.drain(err);
    if (t.failures.failures() > 0) {
        err << "pfx-host run: failed: what was asked was not all done (see above)\n";
        return 1;
    }
    if (t.frames > 0 && t.simulated == 0) {
        err << "pfx-host run: no frame simulated anything"
            << (t.holdReasons.empty() ? std::string() : ": " + t.holdReasons.front().text) << "\n";
        return 3;
    }
    if (t.frames > 0 && !s.desc.fluid.present) {
        err << "pfx-host run: no frame simulated anything: the scene has no fluid object\n";
        return 3;
    }
    if (t.frames > 0 && t.framesWithContent == 0 && !s.longWork) {
        err << "pfx-host run: no frame simulated anything: no solver held anything in any frame (no liquid "
               "particle was emitted, filled or played from a cache, no avalanche pack or sand bed was "
               "laid)\n";
        return 3;
    }
    return 0;
}

}  // namespace

int runRun(const RunOptions& options, std::ostream& out, std::ostream& err) {
    RunSetup setup;
    if (auto code = prepareRun(options, setup, out, err)) return *code;
    RunTally tally(*setup.session);
    std::optional<int> code = playRun(options, setup, tally, out, err);
    const int result = code ? *code : reportRun(options, setup, tally, out, err);
    // The session outlives the tally its hooks report to.
    setup.session->onActionDone = nullptr;
    setup.session->onFailure = nullptr;
    return result;
}
