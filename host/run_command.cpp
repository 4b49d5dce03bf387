#include "host/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "host/host_session.h"
#include "host/output_files.h"
#include "host/scene_file.h"
#include "host/panel_shot.h"
#include "host/viewport_pictures.h"
#include "platform/cuda/sim_device.h"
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
// export path and the cache stem it plays its own bakes back from) are written under the run's output folder `outDir` rather than beside the
// scene file, so that playing a scene leaves the scene's folder as it was. Returns true when the
// scene writes any such file.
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
        if (rel.empty() || rel.is_absolute() || (!base.empty() && fs::path(path).is_relative() != base.is_relative()))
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

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string narrow(const MCHAR* s) {
    return s ? wideToUtf8(s) : std::string();
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool parseInt(const std::string& s, int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A-B" or "N" with non-negative frames, or "A..B" (which also allows negative frames); every
// frame within the bounds a scene file has.
bool parseFrames(const std::string& s, int& first, int& last) {
    auto inBounds = [&] { return first >= -kSceneMaxFrame && last <= kSceneMaxFrame && first <= last; };
    size_t dots = s.find("..");
    if (dots != std::string::npos)
        return parseInt(s.substr(0, dots), first) && parseInt(s.substr(dots + 2), last) && inBounds();
    size_t dash = s.find('-', 1);
    if (dash == std::string::npos) return parseInt(s, first) && first >= 0 && (last = first, inBounds());
    return parseInt(s.substr(0, dash), first) && parseInt(s.substr(dash + 1), last) && first >= 0 && inBounds();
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
        "NOT FOUND", "UNREADABLE", "bake STOPPED", "export: FAILED", "offline sim: nothing written", "export: 0 frames written",
        // the audio readers' refusals
        "cannot open file", "cannot read file", "not a RIFF file", "truncated WAV header", "RIFF file is not WAVE",
        "no data chunk in WAV", "no fmt chunk in WAV", "compressed WAV", "unsupported channel count",
        "odd sample rate", "unsupported bit depth", "not enough memory to", "WAV is too short", "CSV is not plain text",
        "CSV has fewer than"};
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

}  // namespace

const char* hostUsage() {
    return "usage: pfx-host info\n"
           "       pfx-host run SCENE [--frames A-B] [--out DIR [--cache] [--prt] [--obj]] [--set FIELD=VALUE]... [--save FILE.max] "
           "[--pictures DIR [--sheet-every N] [--viewport legacy]] [--panel-shot FILE.png [--panel-size WxH]] [--diag FILE]\n"
           "       pfx-host run --load FILE.max [options as for run]\n"
           "       pfx-host load FILE.max [options as for run]  (plays a scene saved with --save)\n"
           "       pfx-host map NAME --output K [--param name=value ...] --size WxH --out FILE.png\n";
}

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "pfx-host info: unexpected argument '" << args[0] << "'\n" << hostUsage();
        return 2;
    }
    HostSession session;
    std::vector<std::string> errors;
    session.loadPlugins(defaultPluginDir(), errors);
    for (const auto& p : session.plugins()) {
        char version[16];
        std::snprintf(version, sizeof version, "0x%08lx", static_cast<unsigned long>(p->version()));
        out << "plug-in " << p->fileName() << ": \"" << wideToUtf8(p->description()) << "\"  version "
            << version << (p->canAutoDefer() ? "  (can defer loading)" : "") << "\n";
        for (ClassDesc* d : p->classes()) {
            out << "  class \"" << narrow(d->ClassName()) << "\"  category \"" << narrow(d->Category())
                << "\"  super class " << hex8(d->SuperClassID()) << "  class id ("
                << hex8(d->ClassID().PartA()) << ", " << hex8(d->ClassID().PartB()) << ")  "
                << (d->IsPublic() ? "public" : "hidden");
            if (d->InternalName()) out << "  internal \"" << narrow(d->InternalName()) << "\"";
            out << "\n";
        }
    }
    PfxSimConfig sim = pfxSimConfig();
    if (sim.cards.empty()) out << "cards: none (no CUDA device)\n";
    for (size_t i = 0; i < sim.cards.size(); ++i) {
        const PfxSimCard& c = sim.cards[i];
        char line[400];
        std::snprintf(line, sizeof line,
                      "card %zu: \"%s\"  %.2f GB  compute capability %d.%d  %d multiprocessors  %d C\n", i,
                      c.name.c_str(), double(c.totalMem) / double(1ull << 30), c.major, c.minor,
                      c.multiProcessorCount, c.temperatureC);
        out << line;
    }
    for (const std::string& e : errors) err << "pfx-host info: " << e << "\n";
    return errors.empty() ? 0 : 1;
}

int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string scenePath, outDir, savePath, picturesDir, panelShot, loadPath, diagPath;
    int sheetEvery = 0, panelWidth = 0, panelHeight = 0;
    SceneSettings overrides;  // --set, applied after the scene's own settings
    bool haveFrames = false, wantPrt = false, wantCache = false, wantObj = false;
    int first = 0, last = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--frames") {
            if (!value(v) || !parseFrames(v, first, last)) {
                err << "pfx-host run: --frames needs A-B with 0 <= A <= B (or A..B), each within " << -kSceneMaxFrame
                    << " .. " << kSceneMaxFrame << "\n";
                return 2;
            }
            haveFrames = true;
        } else if (a == "--out") {
            if (!value(outDir) || outDir.empty()) {
                err << "pfx-host run: --out needs a folder\n";
                return 2;
            }
        } else if (a == "--pictures") {
            if (!value(picturesDir) || picturesDir.empty()) {
                err << "pfx-host run: --pictures needs a folder\n";
                return 2;
            }
        } else if (a == "--viewport") {
            if (!value(v) || (v != "legacy" && v != "items")) {
                err << "pfx-host run: --viewport takes legacy or items\n";
                return 2;
            }
            setViewportMode(v == "legacy" ? ViewportMode::Legacy : ViewportMode::RenderItems);
        } else if (a == "--panel-shot") {
            if (!value(panelShot) || panelShot.empty()) {
                err << "pfx-host run: --panel-shot needs a file\n";
                return 2;
            }
        } else if (a == "--panel-size") {
            if (!value(v) || !parsePanelSize(v, panelWidth, panelHeight)) {
                err << "pfx-host run: --panel-size needs WxH, each 1 to 20000 pixels\n";
                return 2;
            }
        } else if (a == "--sheet-every") {
            if (!value(v) || !parseInt(v, sheetEvery) || sheetEvery < 1) {
                err << "pfx-host run: --sheet-every needs a whole number of frames, 1 or more\n";
                return 2;
            }
        } else if (a == "--set") {
            const size_t eq = value(v) ? v.find('=') : std::string::npos;
            if (eq == std::string::npos || eq == 0) {
                err << "pfx-host run: --set needs FIELD=VALUE\n";
                return 2;
            }
            overrides.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--prt") {
            wantPrt = true;
        } else if (a == "--cache") {
            wantCache = true;
        } else if (a == "--obj") {
            wantObj = true;
        } else if (a == "--load") {
            if (!value(loadPath) || loadPath.empty()) {
                err << "pfx-host run: --load needs a saved scene file\n";
                return 2;
            }
        } else if (a == "--diag") {
            if (!value(diagPath) || diagPath.empty()) {
                err << "pfx-host run: --diag needs a file\n";
                return 2;
            }
        } else if (a == "--save") {
            if (!value(savePath) || savePath.empty()) {
                err << "pfx-host run: --save needs a file\n";
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            err << "pfx-host run: unknown option '" << a << "'\n" << hostUsage();
            return 2;
        } else if (scenePath.empty()) {
            scenePath = a;
        } else {
            err << "pfx-host run: unexpected argument '" << a << "'\n" << hostUsage();
            return 2;
        }
    }
    if (scenePath.empty() == loadPath.empty()) {
        err << "pfx-host run: " << (scenePath.empty() ? "no scene file" : "a scene file or --load, not both")
            << "\n"
            << hostUsage();
        return 2;
    }
    SceneDescription desc;
    std::string error;
    if (!loadPath.empty()) {
        // A saved scene: checked whole when it is loaded below; its frame range is read there.
        std::error_code ec;
        if (std::filesystem::is_directory(loadPath, ec)) {
            err << "pfx-host run: " << loadPath << ": is a folder, not a saved scene\n";
            return 1;
        }
        desc.path = loadPath;
    } else if (!readSceneFile(scenePath, desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!haveFrames) first = desc.firstFrame, last = desc.lastFrame;
    if (!savePath.empty()) {
        std::string why = checkWritableFile(savePath);
        if (!why.empty()) {
            err << "pfx-host run: --save: " << why << "\n";
            return 1;
        }
    }
    if (!diagPath.empty()) {
        std::string why = checkWritableFile(diagPath);
        if (!why.empty()) {
            err << "pfx-host run: --diag: " << why << "\n";
            return 1;
        }
    }
    if (!panelShot.empty()) {
        std::string why = checkWritableFile(panelShot);
        if (!why.empty()) {
            err << "pfx-host run: --panel-shot: " << why << "\n";
            return 1;
        }
    }
    if (outDir.empty()) outDir = desc.outputDir;
    if (loadPath.empty()) {
        const std::string sceneOut = outDir.empty() ? defaultOutputDir(scenePath) : outDir;
        if (rebaseSceneOutputs(desc, std::filesystem::path(scenePath).parent_path().string(), sceneOut))
            outDir = sceneOut;
    }
    if ((wantPrt || wantCache || wantObj) && outDir.empty()) {
        err << "pfx-host run: " << (wantPrt ? "--prt" : wantCache ? "--cache" : "--obj")
            << " needs --out DIR (or the scene's \"output\")\n";
        return 2;
    }
    if (!outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(outDir, ec);
        if (ec || !std::filesystem::is_directory(outDir)) {
            err << "pfx-host run: cannot create the output folder " << outDir << "\n";
            return 1;
        }
        if (std::string why = checkWritableFolder(outDir); !why.empty()) {
            err << "pfx-host run: " << why << "\n";
            return 1;
        }
    }

    HostSession session;
    std::string fluidPlugin = (std::filesystem::path(defaultPluginDir()) / "PellimarFluid.dlo").string();
    if (!session.loadPlugin(fluidPlugin, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    std::string mapError;
    if (!session.loadPlugin((std::filesystem::path(defaultPluginDir()) / "PellimarFXMap.dlt").string(),
                            mapError))
        err << "pfx-host run: note: " << mapError << " (the scene runs without the texture maps)\n";
    bool longWork = false;  // a bake or an offline simulation ran (it shows progress)
    session.scene().onProgress = [&err, &longWork](const SceneHost::ProgressEvent& e) {
        longWork = true;
        if (e.kind == SceneHost::ProgressEvent::Start)
            err << "progress: " << wideToUtf8(e.title) << "\n";
        else if (e.kind == SceneHost::ProgressEvent::Update)
            err << "progress: " << e.percent << "%  " << wideToUtf8(e.title) << "\n";
        else
            err << "progress: done\n";
    };
    // A bake that wrote nothing failed, unless the user declined its question.
    int bakeFailures = 0;
    size_t boxesBeforeBake = messageBoxRecords().size();
    session.onBake = [&](const SceneBake& bake, int written) {
        out << "bake " << bake.kind << " " << bake.file << " frames " << bake.first << " to " << bake.last << ": "
            << written << " files written";
        if (!session.lastBakeHeld().empty())
            out << "; held (not simulated, state shown): " << session.lastBakeHeld();
        out << "\n" << std::flush;
        const std::vector<MessageBoxRecord> boxes = messageBoxRecords();
        bool declined = false;
        for (size_t b = std::min(boxesBeforeBake, boxes.size()); b < boxes.size(); ++b)
            declined = declined || boxes[b].answer == IDNO || boxes[b].answer == IDCANCEL;
        boxesBeforeBake = boxes.size();
        if (written == 0 && !declined) {  // the plug-in's reason, when it gives one, follows
            err << "pfx-host run: the bake " << bake.kind << " of " << bake.file << " frames " << bake.first
                << " to " << bake.last << " wrote nothing\n";
            ++bakeFailures;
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
            std::filesystem::absolute(loadPath.empty() ? scenePath : loadPath, ec);
        if (!ec) session.scene().SetCurFilePath(utf8ToWide(played.string()).c_str());
    }
    if (!loadPath.empty()) {
        if (!session.loadScene(loadPath, error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        // The saved frame range, unless --frames chose one.
        const int tpf = std::max(1, GetTicksPerFrame());
        const Interval range = session.scene().GetAnimRange();
        desc.firstFrame = range.Start() / tpf;
        desc.lastFrame = range.End() / tpf;
        desc.fps = GetFrameRate();
        desc.fluid.present = session.fluidNode() != nullptr;
        if (!haveFrames) first = desc.firstFrame, last = desc.lastFrame;
        if (first < -kSceneMaxFrame || last > kSceneMaxFrame) {
            err << "pfx-host run: " << loadPath << ": the saved frames " << first << " to " << last << " are outside "
                << -kSceneMaxFrame << " .. " << kSceneMaxFrame << " (choose frames with --frames)\n";
            return 1;
        }
    } else if (!session.buildScene(desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!overrides.empty()) {
        if (!desc.fluid.present) {
            err << "pfx-host run: --set: the scene has no fluid to set\n";
            return 1;
        }
        if (!session.applySettings(overrides, "--set", error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
    }
    if (!outDir.empty()) out << "output folder: " << outDir << "\n";
    std::unique_ptr<ViewportPictures> pictures;
    if (!picturesDir.empty()) {
        pictures = std::make_unique<ViewportPictures>(session, desc, picturesDir, first, last, sheetEvery);
        if (!pictures->begin(error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "pictures: " << picturesDir << "\n";
        pictures->onProgress = [&err](const std::string& text) { err << "progress: " << text << "\n"; };
    }
    for (const std::string& w : session.takeWarnings()) err << "pfx-host run: warning: " << w << "\n";
    {
        // PLAY FROM CACHE with no cache frame of the run's range: said now, rather than playing
        // empty frames without a word.
        std::string play, stem;
        if (session.pluginSetting("playFromCache", play) && std::atoi(play.c_str()) != 0 &&
            session.pluginSetting("cacheStem", stem)) {
            bool any = false;
            for (int f = first; f <= last && !any; ++f) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "_%04d.pel", f);
                std::error_code ec;
                any = !stem.empty() && std::filesystem::is_regular_file(stem + suffix, ec);
            }
            if (!any)
                err << "pfx-host run: warning: PLAY FROM CACHE finds no cache frame " << stem << "_NNNN.pel of frames "
                    << first << " to " << last << " (bake one first, e.g. with --out DIR --cache)\n";
        }
    }
    // --prt and --cache: the PRT files and cache frames of every simulated frame, named after the
    // fluid node, through the plug-in's writers.
    using ExportPrtFn = int (*)(const char*, int, int*);
    using WriteCacheFn = int (*)(const char*, int);
    using ExportObjFn = int (*)(const char*, int);
    auto exportObj = reinterpret_cast<ExportObjFn>(session.pluginSymbol("pfxExportFrameObj"));
    auto exportPrt = reinterpret_cast<ExportPrtFn>(session.pluginSymbol("pfxExportFramePrt"));
    auto writeCache = reinterpret_cast<WriteCacheFn>(session.pluginSymbol("pfxWriteCacheFrame"));
    if ((wantPrt && !exportPrt) || (wantCache && !writeCache)) {
        err << "pfx-host run: the fluid plug-in writes no " << (wantPrt && !exportPrt ? "PRT files" : "cache frames")
            << "\n";
        return 1;
    }
    if (wantObj && !exportObj) {
        err << "pfx-host run: the fluid plug-in writes no OBJ files\n";
        return 1;
    }
    if (wantObj) {
        // The OBJ export writes the surface mesh: without BUILD SURFACE MESH there is none.
        std::string on;
        if (!session.pluginSetting("surfaceMesh", on) || std::atoi(on.c_str()) == 0) {
            err << "pfx-host run: --obj writes the surface mesh, and BUILD SURFACE MESH is off"
                   " (set \"surfaceMesh\": true in the scene's settings or --set surfaceMesh=1)\n";
            return 2;
        }
    }
    int cacheWritten = 0, objWritten = 0, objEmpty = 0;
    std::string prtStem;
    if (wantPrt || wantCache || wantObj) {
        // The node's name is one file name inside the output folder, whatever it holds.
        INode* fluid = session.fluidNode();
        const std::string name = fluid ? wideToUtf8(fluid->GetName()) : std::string("fluid");
        const std::string fileName = fileNameComponent(name);
        if (fileName != name)
            err << "pfx-host run: note: the fluid node '" << name << "' names its files '" << fileName << "'\n";
        prtStem = (std::filesystem::path(outDir) / fileName).string();
        // What a run killed while it wrote these files left behind.
        removeStaleTemporaries(outDir, fileName + "_");
    }
    if (!savePath.empty()) {
        const std::filesystem::path save(savePath);
        removeStaleTemporaries(save.parent_path().empty() ? "." : save.parent_path().string(),
                               save.filename().string() + ".");
    }
    FailureTexts failureTexts(session);
    static const char* const kPrtKinds[4] = {"fluid", "foam", "spray", "bubbles"};
    int prtWritten[4] = {0, 0, 0, 0};
    std::string fileError;
    std::string pictureError;
    size_t boxesBefore = messageBoxRecords().size();
    const auto runStart = std::chrono::steady_clock::now();
    double simulationSeconds = 0, pictureSeconds = 0, filesSeconds = 0;
    int frames = 0, particles = 0, simulated = 0, mostParticles = 0;
    std::string meshText;  // the last frame's surface mesh, "  mesh V vertices F faces"; empty without one
    std::string lastHold;                 // the hold text of the previous frame
    // Every kind of reason (the words before its first ':'), in order, with its latest text and
    // the frames it held.
    struct HoldReason {
        std::string kind, text;
        int frames = 0;
    };
    std::vector<HoldReason> holdReasons;
    const int frameCount = last - first + 1;
    bool ok = session.playFrames(
        desc, first, last,
        [&](const FrameReport& r) {
            ++frames;
            particles = r.simParticles;
            mostParticles = std::max(mostParticles, r.simParticles);
            meshText = r.meshVertices >= 0 ? "  mesh " + std::to_string(r.meshVertices) + " vertices " +
                                                 std::to_string(r.meshFaces) + " faces"
                                           : std::string();
            simulationSeconds += r.milliseconds / 1000.0;
            if (r.holdText.empty()) {
                ++simulated;
            } else {
                const std::string kind = r.holdText.substr(0, r.holdText.find(':'));
                auto it = std::find_if(holdReasons.begin(), holdReasons.end(),
                                       [&](const HoldReason& h) { return h.kind == kind; });
                if (it == holdReasons.end()) it = holdReasons.insert(holdReasons.end(), HoldReason{kind, {}, 0});
                it->text = r.holdText;
                ++it->frames;
            }
            // Files only for a frame the simulation stands at (a held frame has nothing new).
            if ((wantPrt || wantCache || wantObj) && fileError.empty() && r.holdText.empty()) {
                auto filesStart = std::chrono::steady_clock::now();
                int written[4] = {0, 0, 0, 0};
                if (wantPrt && !exportPrt(prtStem.c_str(), r.frame, written))
                    fileError = "cannot write the PRT file of frame " + std::to_string(r.frame) + " at " + prtStem;
                for (int k = 0; k < 4; ++k) prtWritten[k] += written[k];
                if (wantCache && r.particles > 0) {
                    if (writeCache(prtStem.c_str(), r.frame))
                        ++cacheWritten;
                    else if (fileError.empty())
                        fileError = "cannot write the cache frame of frame " + std::to_string(r.frame) + " at " + prtStem;
                }
                if (wantObj && fileError.empty()) {
                    const int faces = exportObj(prtStem.c_str(), r.frame);
                    if (faces > 0)
                        ++objWritten;
                    else if (faces == 0)
                        ++objEmpty;
                    else
                        fileError = "cannot write the OBJ file of frame " + std::to_string(r.frame) + " at " + prtStem;
                }
                filesSeconds += seconds(filesStart);
            }
            if (pictures && pictureError.empty()) {
                auto pictureStart = std::chrono::steady_clock::now();
                pictures->addFrame(r.frame, r.particles, pictureError);
                pictureSeconds += seconds(pictureStart);
            }
            const double elapsed = seconds(runStart);
            const double left = elapsed / frames * (frameCount - frames);
            char line[200];
            std::snprintf(line, sizeof line,
                          "frame %5d  particles %9d  substeps %2d  %9.1f ms  elapsed %s  left %s", r.frame,
                          r.simParticles, r.substeps, r.milliseconds, clockText(elapsed).c_str(),
                          clockText(left).c_str());
            out << line;
            out << meshText;
            // The reason a frame did not simulate, in full when it changes, else in short.
            const bool blocked = r.holdText.rfind("blocked", 0) == 0;
            if (!r.holdText.empty() && r.holdText != lastHold)
                out << (blocked ? "  " : "  held: ") << r.holdText;
            else if (!r.holdText.empty())
                out << (blocked ? "  blocked (as above)" : "  held (as above)");
            else if (!lastHold.empty())
                out << "  simulating again";
            lastHold = r.holdText;
            out << "\n" << std::flush;
            failureTexts.report(err);
            if (!fileError.empty() || !pictureError.empty()) session.stopPlaying();
            for (const std::string& w : session.takeWarnings()) err << "pfx-host run: warning: " << w << "\n";
        },
        error);
    if (!ok) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!fileError.empty()) {
        err << "pfx-host run: " << fileError << "\n";
        return 1;
    }
    if (wantCache)
        out << "files: cache in " << outDir << ": " << cacheWritten << " frames ("
            << std::filesystem::path(prtStem).filename().string() << "_NNNN.pel)\n";
    if (wantObj) {
        out << "files: OBJ in " << outDir << ": " << objWritten << " frames ("
            << std::filesystem::path(prtStem).filename().string() << "_NNNN.obj)";
        if (objEmpty) out << ", " << objEmpty << " frames with no surface (no file)";
        out << "\n";
    }
    if (wantPrt) {
        out << "files: PRT in " << outDir << ":";
        for (int k = 0; k < 4; ++k)
            if (k == 0 || prtWritten[k]) out << " " << kPrtKinds[k] << " " << prtWritten[k];
        out << " (" << std::filesystem::path(prtStem).filename().string() << "_NNNN.prt";
        if (prtWritten[1] + prtWritten[2] + prtWritten[3]) out << ", " << std::filesystem::path(prtStem).filename().string() << "_LAYER_NNNN.prt";
        out << ")\n";
    }
    if (pictures) {
        auto pictureStart = std::chrono::steady_clock::now();
        if (pictureError.empty()) pictures->finish(pictureError);
        pictureSeconds += seconds(pictureStart);
        if (!pictureError.empty()) {
            err << "pfx-host run: " << pictureError << "\n";
            return 1;
        }
        out << "pictures: " << pictures->written().size() << " files in " << picturesDir
            << " (contact sheet every " << pictures->sheetEvery() << " frames)\n";
    }
    std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    int boxFailures = 0;
    for (size_t b = boxesBefore; b < boxes.size(); ++b) {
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
    if (!savePath.empty()) {
        auto filesStart = std::chrono::steady_clock::now();
        bool saved = session.saveScene(savePath, error);
        filesSeconds += seconds(filesStart);
        if (!saved) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "scene saved: " << savePath << "\n";
    }
    if (!diagPath.empty()) {
        auto filesStart = std::chrono::steady_clock::now();
        const std::string why = callWriteDiag(diagPath);
        filesSeconds += seconds(filesStart);
        if (!why.empty()) {
            err << "pfx-host run: --diag: " << why << "\n";
            return 1;
        }
        out << "diagnostic log: " << diagPath << "\n";
    }
    if (!panelShot.empty()) {
        if (!writePanelShot(panelShot, panelWidth, panelHeight, error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "panel picture: " << panelShot << "\n";
    }
    char summary[300];
    std::snprintf(summary, sizeof summary,
                  "run: %d frames (%d to %d), %d simulated  %d particles%s  wall %.1f s: simulation %.1f s, "
                  "pictures %.1f s, files %.1f s\n",
                  frames, first, last, simulated, particles, meshText.c_str(), seconds(runStart),
                  simulationSeconds, pictureSeconds, filesSeconds);
    out << summary;
    for (const HoldReason& h : holdReasons)
        out << "run: not simulated (" << h.frames << (h.frames == 1 ? " frame): " : " frames): ") << h.text << "\n";
    failureTexts.report(err);
    const int failures = failureTexts.failures() + bakeFailures + boxFailures;
    if (failures > 0) {
        err << "pfx-host run: failed: what was asked was not all done (see above)\n";
        return 1;
    }
    if (frames > 0 && simulated == 0) {
        err << "pfx-host run: no frame simulated anything"
            << (holdReasons.empty() ? std::string() : ": " + holdReasons.front().text) << "\n";
        return 3;
    }
    if (frames > 0 && !desc.fluid.present) {
        err << "pfx-host run: no frame simulated anything: the scene has no fluid object\n";
        return 3;
    }
    if (frames > 0 && mostParticles == 0 && !longWork) {
        err << "pfx-host run: no frame simulated anything: the fluid held no particles in any frame (nothing was "
               "emitted, filled or played from a cache)\n";
        return 3;
    }
    return 0;
}
