#include "host/run_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/host_session.h"
#include "host/output_files.h"
#include "host/scene_file.h"
#include "host/panel_shot.h"
#include "host/viewport_pictures.h"
#include "platform/max/fpinterface.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {

// The output folder of a scene played without --out or "output": out/SCENE in the build folder.
std::string defaultOutputDir(const std::string& scenePath) {
    const std::filesystem::path build = std::filesystem::path(defaultPluginDir()).parent_path();
    return (build / "out" / std::filesystem::path(scenePath).stem()).lexically_normal().string();
}

// The files a scene writes by a relative path (panel shots, file-dialog answers, bakes, the OBJ
// export path and the cache stem it plays its own bakes back from) are written under the run's output folder
// `outDir` rather than beside the scene file, so that playing a scene leaves the scene's folder as it was.
// Returns true when the scene writes any such file.
bool pathSetting(const std::string& field) {
    return field == "objExportPath" || field == "cacheStem";
}

bool rebaseSceneOutputs(SceneDescription& desc, const std::string& sceneDir, const std::string& outDir) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(sceneDir).lexically_normal(), out = fs::path(outDir);
    bool any = false;
    // A path the scene file gave as relative was resolved against its folder: moved under outDir.
    auto rebase = [&](std::string& path) {
        if (path.empty()) return;
        const fs::path rel = base.empty() ? fs::path(path) : fs::path(path).lexically_relative(base);
        if (rel.empty() || rel.is_absolute() ||
            (!base.empty() && fs::path(path).is_relative() != base.is_relative()))
            return;
        if (!rel.empty() && *rel.begin() == "..") return;
        path = (out / rel).lexically_normal().string();
        any = true;
    };
    for (SceneFileDialogAnswer& a : desc.fileDialogs) rebase(a.path);
    for (SceneAction& action : desc.actions) {
        if (!action.bake.kind.empty()) rebase(action.bake.file);
        for (ScenePanelAction& p : action.panel)
            if (p.verb == ScenePanelAction::Verb::Shot) rebase(p.file);
        for (auto& [field, value] : action.settings) {
            if (!pathSetting(field) || value.empty() || fs::path(value).is_absolute()) continue;
            value = (out / value).lexically_normal().string();
            any = true;
        }
    }
    for (auto& [field, value] : desc.fluid.settings) {
        if (!pathSetting(field) || value.empty() || fs::path(value).is_absolute()) continue;
        value = (out / value).lexically_normal().string();
        any = true;
    }
    return any;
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

// Whether a status text of the plug-in reports a failure: a cache frame not found, a bake stopped,
// an export or a bake that wrote nothing, an audio file it could not read.
bool reportsFailure(const std::string& text) {
    static const char* const kPhrases[] = {
        "NOT FOUND", "UNREADABLE", "bake STOPPED", "export: FAILED", "offline sim: nothing written",
        "export: 0 frames written",
        // the audio readers' refusals
        "cannot open file", "cannot read file", "not a RIFF file", "truncated WAV header",
        "RIFF file is not WAVE", "no data chunk in WAV", "no fmt chunk in WAV", "compressed WAV",
        "unsupported channel count", "odd sample rate", "unsupported bit depth", "not enough memory to",
        "WAV is too short", "CSV is not plain text", "CSV has fewer than"};
    for (const char* p : kPhrases)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

// Whether a message box's text tells that something could not be done.
bool boxReportsFailure(const std::string& text) {
    return text.find("could not") != std::string::npos || text.find("Could not") != std::string::npos ||
           text.find("cannot") != std::string::npos || reportsFailure(text);
}

// The plug-in's status texts that report failures, each once per change: the cache and notice
// status fields, and the labels of its editor panel (audio, exports, bakes).
class FailureTexts {
public:
    explicit FailureTexts(HostSession& session) : session_(session) {}
    // Prints what changed to `err`; returns how many failures were new.
    int report(std::ostream& err) {
        int found = 0;
        auto consider = [&](const std::string& source, const std::string& text) {
            std::string& before = last_[source];
            if (text == before) return;
            before = text;
            // A label shows what a status field said: each text once.
            if (!reportsFailure(text) || !printed_.insert(text).second) return;
            err << "pfx-host run: the plug-in reports: " << text << "\n";
            ++found;
        };
        std::string value;
        if (session_.pluginSetting("cacheText", value)) consider("cacheText", value);
        if (session_.pluginSetting("noticeText", value)) consider("noticeText", value);
        for (HWND top : pfxWinTopLevelWindows()) {
            if (pfxWinClassName(top) != L"PellimarFluidEditorWnd") continue;
            std::vector<HWND> labels;
            EnumChildWindows(
                top,
                [](HWND h, LPARAM list) -> BOOL {
                    std::wstring cls = pfxWinClassName(h);
                    for (wchar_t& c : cls) c = wchar_t(std::towlower(c));
                    if (cls == L"static") reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&labels));
            for (HWND h : labels) {
                wchar_t text[512] = {};
                GetWindowTextW(h, text, int(std::size(text)));
                consider("label " + std::to_string(GetDlgCtrlID(h)), wideToUtf8(text));
            }
        }
        failures_ += found;
        return found;
    }
    int failures() const { return failures_; }

private:
    HostSession& session_;
    std::map<std::string, std::string> last_;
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

// The plug-in's per-frame writers, found by name in the fluid plug-in (null when it has none).
using ExportPrtFn = int (*)(const char*, int, int*);
using WriteCacheFn = int (*)(const char*, int);
using ExportObjFn = int (*)(const char*, int);

// What prepareRun sets up for the frames. The session's handlers point into it, so it stays where
// it was made for the whole run.
struct RunSetup {
    SceneDescription desc;
    int first = 0, last = 0;  // the frames to play
    std::string outDir;       // the run's output folder; empty when it has none
    std::unique_ptr<HostSession> session;
    std::unique_ptr<ViewportPictures> pictures;  // --pictures; declared after the session it draws
    ExportPrtFn exportPrt = nullptr;
    WriteCacheFn writeCache = nullptr;
    ExportObjFn exportObj = nullptr;
    std::string prtStem;  // OUTDIR/NODE, the stem of the files written per frame
    // Heard from the session while the scene plays.
    bool longWork = false;  // a bake or an offline simulation ran (it shows progress)
    int bakeFailures = 0;   // bakes that wrote nothing though the user did not decline them
    size_t boxesBeforeBake = 0;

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
    explicit RunTally(HostSession& session) : failureTexts(session) {}
    FailureTexts failureTexts;
    size_t boxesBefore = messageBoxRecords().size();  // the message boxes of this run follow
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double simulationSeconds = 0, pictureSeconds = 0, filesSeconds = 0;
    int frames = 0, particles = 0, simulated = 0, mostParticles = 0;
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
    s.outDir = o.outDir.empty() ? s.desc.outputDir : o.outDir;
    if (o.loadPath.empty()) {
        const std::string sceneOut = s.outDir.empty() ? defaultOutputDir(o.scenePath) : s.outDir;
        if (rebaseSceneOutputs(s.desc, std::filesystem::path(o.scenePath).parent_path().string(), sceneOut))
            s.outDir = sceneOut;
    }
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
    // A bake that wrote nothing failed, unless the user declined its question.
    s.boxesBeforeBake = messageBoxRecords().size();
    session.onBake = [&out, &err, &s](const SceneBake& bake, int written) {
        out << "bake " << bake.kind << " " << bake.file << " frames " << bake.first << " to " << bake.last
            << ": " << written << " files written";
        if (!s.session->lastBakeHeld().empty())
            out << "; held (not simulated, state shown): " << s.session->lastBakeHeld();
        out << "\n" << std::flush;
        const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
        bool declined = false;
        for (size_t b = std::min(s.boxesBeforeBake, boxes.size()); b < boxes.size(); ++b)
            declined = declined || boxes[b].answer == IDNO || boxes[b].answer == IDCANCEL;
        s.boxesBeforeBake = boxes.size();
        if (written == 0 && !declined) {  // the plug-in's reason, when it gives one, follows
            err << "pfx-host run: the bake " << bake.kind << " of " << bake.file << " frames " << bake.first
                << " to " << bake.last << " wrote nothing\n";
            ++s.bakeFailures;
        }
    };
    // The plug-in stays mapped between runs in one process (tests run many), and its node lists
    // hold node handles, which the new scene hands out again from 1: a reset first, as the host
    // does before a new scene, so no pick of an earlier run names a node of this one.
    session.scene().ResetScene();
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
    if (!o.overrides.empty()) {
        if (!s.desc.fluid.present) {
            err << "pfx-host run: --set: the scene has no fluid to set\n";
            return 1;
        }
        if (!session.applySettings(o.overrides, "--set", error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
    }
    return std::nullopt;
}

// Starts the pictures, says what the scene will not do as asked, and finds the writers of the
// files asked for per frame.
std::optional<int> prepareOutputs(const RunOptions& o, RunSetup& s, std::ostream& out, std::ostream& err) {
    std::string error;
    HostSession& session = *s.session;
    if (!s.outDir.empty()) out << "output folder: " << s.outDir << "\n";
    if (!o.picturesDir.empty()) {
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
    if (o.wantObj) s.exportObj = reinterpret_cast<ExportObjFn>(session.pluginSymbol("pfxExportFrameObj"));
    if (o.wantPrt) s.exportPrt = reinterpret_cast<ExportPrtFn>(session.pluginSymbol("pfxExportFramePrt"));
    if (o.wantCache)
        s.writeCache = reinterpret_cast<WriteCacheFn>(session.pluginSymbol("pfxWriteCacheFrame"));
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
    if (o.wantPrt || o.wantCache || o.wantObj) {
        // The node's name is one file name inside the output folder, whatever it holds.
        INode* fluid = session.fluidNode();
        const std::string name = fluid ? wideToUtf8(fluid->GetName()) : std::string("fluid");
        const std::string fileName = fileNameComponent(name);
        if (fileName != name)
            err << "pfx-host run: note: the fluid node '" << name << "' names its files '" << fileName
                << "'\n";
        s.prtStem = (std::filesystem::path(s.outDir) / fileName).string();
        // What a run killed while it wrote these files left behind.
        removeStaleTemporaries(s.outDir, fileName + "_");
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
    return prepareOutputs(o, s, out, err);
}

// Writes the files asked for of a simulated frame; the first failure is kept in t.fileError.
void writeFrameFiles(const RunOptions& o, const RunSetup& s, RunTally& t, const FrameReport& r) {
    int written[4] = {0, 0, 0, 0};
    if (o.wantPrt && !s.exportPrt(s.prtStem.c_str(), r.frame, written))
        t.fileError = "cannot write the PRT file of frame " + std::to_string(r.frame) + " at " + s.prtStem;
    for (int k = 0; k < 4; ++k) t.prtWritten[k] += written[k];
    if (o.wantCache && r.particles > 0) {
        if (s.writeCache(s.prtStem.c_str(), r.frame))
            ++t.cacheWritten;
        else if (t.fileError.empty())
            t.fileError =
                "cannot write the cache frame of frame " + std::to_string(r.frame) + " at " + s.prtStem;
    }
    if (o.wantObj && t.fileError.empty()) {
        const int faces = s.exportObj(s.prtStem.c_str(), r.frame);
        if (faces > 0)
            ++t.objWritten;
        else if (faces == 0)
            ++t.objEmpty;
        else
            t.fileError =
                "cannot write the OBJ file of frame " + std::to_string(r.frame) + " at " + s.prtStem;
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
    const bool ok = session.playFrames(
        s.desc, s.first, s.last,
        [&](const FrameReport& r) {
            ++t.frames;
            t.particles = r.simParticles;
            t.mostParticles = std::max(t.mostParticles, r.simParticles);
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
                s.pictures->addFrame(r.frame, r.particles, t.pictureError);
                t.pictureSeconds += seconds(pictureStart);
            }
            printFrameLine(r, t, frameCount, out);
            t.failureTexts.report(err);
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

// Prints the message boxes the run answered; returns how many only told that something failed.
int reportMessageBoxes(const RunTally& t, std::ostream& out, std::ostream& err) {
    const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    int boxFailures = 0;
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
        // A warning or an error box that only tells (one OK button) that something failed is a
        // failure of the run.
        const UINT icon = box.type & 0xF0;
        if ((icon == MB_ICONERROR || icon == MB_ICONWARNING) && (box.type & 0xF) == MB_OK &&
            boxReportsFailure(text)) {
            err << "pfx-host run: the plug-in reports: " << text << "\n";
            ++boxFailures;
        }
    }
    return boxFailures;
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
    const int boxFailures = reportMessageBoxes(t, out, err);
    if (auto code = writeEndFiles(o, s, t, out, err)) return *code;
    char summary[300];
    std::snprintf(summary, sizeof summary,
                  "run: %d frames (%d to %d), %d simulated  %d particles%s  wall %.1f s: simulation %.1f s, "
                  "pictures %.1f s, files %.1f s\n",
                  t.frames, s.first, s.last, t.simulated, t.particles, t.meshText.c_str(), seconds(t.start),
                  t.simulationSeconds, t.pictureSeconds, t.filesSeconds);
    out << summary;
    for (const HoldReason& h : t.holdReasons)
        out << "run: not simulated (" << h.frames << (h.frames == 1 ? " frame): " : " frames): ") << h.text
            << "\n";
    t.failureTexts.report(err);
    const int failures = t.failureTexts.failures() + s.bakeFailures + boxFailures;
    if (failures > 0) {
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
    if (t.frames > 0 && t.mostParticles == 0 && !s.longWork) {
        err << "pfx-host run: no frame simulated anything: the fluid held no particles in any frame (nothing "
               "was "
               "emitted, filled or played from a cache)\n";
        return 3;
    }
    return 0;
}

}  // namespace

int runRun(const RunOptions& options, std::ostream& out, std::ostream& err) {
    RunSetup setup;
    if (auto code = prepareRun(options, setup, out, err)) return *code;
    RunTally tally(*setup.session);
    if (auto code = playRun(options, setup, tally, out, err)) return *code;
    return reportRun(options, setup, tally, out, err);
}
