#include "host/host_session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "host/obj_reader.h"
#include "host/output_files.h"
#include "host/panel_shot.h"
#include "platform/max/maxscript.h"
#include "platform/max/primitive_mesh.h"
#include "platform/win/file_dialog.h"
#include "platform/win/message_box.h"
#include "platform/win/shell.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {
// The mesh of a scene node's type.
bool buildNodeMesh(const SceneNode& n, Mesh& mesh, std::string& error) {
    switch (n.type) {
        case SceneNodeType::Box:
            return buildBoxMesh(mesh, n.width, n.length, n.height);
        case SceneNodeType::Sphere:
            return buildSphereMesh(mesh, n.radius, n.segments);
        case SceneNodeType::Cylinder:
            return buildCylinderMesh(mesh, n.radius, n.height, n.sides);
        case SceneNodeType::Plane:
            return buildPlaneMesh(mesh, n.width, n.length);
        case SceneNodeType::Obj:
            return readObjMesh(n.file, mesh, error);
    }
    return false;
}
}  // namespace

std::string defaultPluginDir() {
    return PFX_PLUGIN_DIR;
}

namespace {
// The host clock's reading when a session starts (any fixed value: runs repeat).
constexpr double kClockStartMs = 1000000.0;
constexpr const wchar_t* kStepTimeScript =
    L"try( if sliderTime >= animationRange.end then sliderTime = animationRange.start else sliderTime += 1f "
    L")catch()";

HWND findPanel() {
    for (HWND h : pfxWinTopLevelWindows())
        if (pfxWinClassName(h) == L"PellimarFluidEditorWnd") return h;
    return nullptr;
}
}  // namespace

HostSession::HostSession() : scene_(std::make_unique<SceneHost>()), clockMs_(kClockStartMs) {
    SetCOREInterface(scene_.get());
    pfxWinSetTickCount(uint64_t(clockMs_));
    setMaxScriptRunner([this](const std::wstring& script) { return runScript(script); });
}

HostSession::~HostSession() {
    setMaxScriptRunner(nullptr);
    setMessageBoxResponder(nullptr);
    setFileDialogResponder(nullptr);
    unloadPlugins();
    if (GetCOREInterface() == scene_.get()) SetCOREInterface(nullptr);
    pfxWinClearTickCount();
}

void HostSession::advanceClock(double milliseconds) {
    clockMs_ += milliseconds;
    pfxWinSetTickCount(uint64_t(clockMs_));
}

bool HostSession::runScript(const std::wstring& script) {
    const int tpf = std::max(1, GetTicksPerFrame());
    if (script == kStepTimeScript) {
        const Interval range = scene_->GetAnimRange();
        const TimeValue t = scene_->GetTime();
        scene_->SetTime(t >= range.End() ? range.Start() : t + tpf, TRUE);
        return true;
    }
    static const std::wregex kRange(L"animationRange\\s*=\\s*interval\\s+(-?\\d+)f\\s+(-?\\d+)f");
    std::wsmatch m;
    if (std::regex_search(script, m, kRange)) {
        const long long a = std::stoll(m[1].str()), b = std::stoll(m[2].str());
        constexpr long long kMaxFrame = kSceneMaxFrame;
        if (a <= b && a >= -kMaxFrame && b <= kMaxFrame)
            scene_->SetAnimRange(Interval(TimeValue(a * tpf), TimeValue(b * tpf)));
    }
    return true;  // the plug-in's scripts are wrapped in try()catch(): anything else runs quietly
}

bool HostSession::runPanelInputs(const std::vector<ScenePanelAction>& inputs, const std::string& place,
                                 std::string& error) {
    using Verb = ScenePanelAction::Verb;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const ScenePanelAction& a = inputs[i];
        if (a.verb == Verb::Shot) continue;
        const std::string where = place + "[" + std::to_string(i) + "]";
        HWND panel = findPanel();
        if (!panel) {
            error = where + ": no panel window is open";
            return false;
        }
        auto missing = [&](int id, const char* what) {
            error = where + ": the panel has no " + what + " " + std::to_string(id) +
                    " (it may be in a collapsed section, or disabled)";
            return false;
        };
        switch (a.verb) {
            case Verb::Click:
                if (!pfxWinClickButton(panel, a.id)) return missing(a.id, "clickable control");
                break;
            case Verb::Trackbar:
                if (!pfxWinMoveTrackbar(panel, a.id, a.value, a.dragging)) return missing(a.id, "trackbar");
                break;
            case Verb::Type: {
                HWND edit = GetDlgItem(panel, a.id + 20000);
                if (!edit || !pfxWinTypeText(edit, utf8ToWide(a.text)))
                    return missing(a.id, "slider edit box of slider");
                if (a.end == "click")
                    SetFocus(panel);  // a click elsewhere in the panel
                else
                    pfxWinPressKey(edit, a.end == "enter" ? VK_RETURN : a.end == "tab" ? VK_TAB : VK_ESCAPE);
                break;
            }
            case Verb::Select:
                if (!pfxWinSelectComboItem(panel, a.id, a.value))
                    return missing(a.id, "list (or entry) for list");
                break;
            case Verb::Wheel:
                pfxWinMouseWheel(panel, a.value * WHEEL_DELTA);
                break;
            case Verb::Resize:
                pfxWinResizeWindow(panel, a.width, a.height);
                break;
            case Verb::Shot:
                break;
        }
        pfxWinDispatchPosted();
    }
    return true;
}

bool HostSession::takePanelShots(const std::vector<ScenePanelAction>& inputs, const std::string& place,
                                 std::string& error) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].verb != ScenePanelAction::Verb::Shot) continue;
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(inputs[i].file).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        std::string why;
        if (!writePanelShot(inputs[i].file, 0, 0, why)) {
            error = place + "[" + std::to_string(i) + "]: " + why;
            return false;
        }
    }
    return true;
}

bool HostSession::loadPlugin(const std::string& path, std::string& error) {
    std::unique_ptr<LoadedPlugin> p = LoadedPlugin::load(path, error);
    if (!p) return false;
    plugins_.push_back(std::move(p));
    return true;
}

bool HostSession::loadPlugins(const std::string& dir, std::vector<std::string>& errors) {
    bool all = true;
    for (const char* name : {"PellimarFluid.dlo", "PellimarFXMap.dlt"}) {
        std::string error;
        if (!loadPlugin((std::filesystem::path(dir) / name).string(), error)) {
            errors.push_back(error);
            all = false;
        }
    }
    return all;
}

void HostSession::endEditing() {
    if (INode* n = scene_->GetINodeByHandle(editedHandle_)) {
        if (Object* obj = n->GetObjectRef()) obj->EndEditParams(scene_.get(), END_EDIT_REMOVEUI, nullptr);
    }
    editedHandle_ = 0;
    // Rollup pages whose object went without ending its editing: their procedures live in a
    // plug-in, so they go before the plug-ins do.
    while (!scene_->RollupPages().empty()) scene_->DeleteRollupPage(scene_->RollupPages().back().window);
}

void HostSession::unloadPlugins() {
    endEditing();
    scene_->ClearScene();
    fluidHandle_ = 0;
    while (!plugins_.empty()) {
        plugins_.back()->unload();
        plugins_.pop_back();
    }
}

ClassDesc* HostSession::findClass(SClass_ID superClass, Class_ID id) {
    for (const auto& p : plugins_)
        for (ClassDesc* d : p->classes())
            if (d->SuperClassID() == superClass && d->ClassID() == id) return d;
    return nullptr;
}

ClassDesc* HostSession::findPublicClass(const MSTR& name, SClass_ID superClass) {
    for (const auto& p : plugins_)
        for (ClassDesc* d : p->classes())
            if (d->IsPublic() && d->SuperClassID() == superClass && d->ClassName() && name == d->ClassName())
                return d;
    return nullptr;
}

void* HostSession::pluginSymbol(const char* name) {
    for (const auto& p : plugins_)
        if (void* s = p->symbol(name)) return s;
    return nullptr;
}

bool HostSession::pluginSetting(const char* name, std::string& value) {
    auto get = PFX_PLUGIN_FN(*this, pfxGetSettingByName);
    char text[4096] = {};
    if (!get || !get(name, text, int(sizeof text))) return false;
    value = text;
    return true;
}

bool HostSession::buildScene(const SceneDescription& desc, std::string& error) {
    const std::string& file = desc.path;
    SetFrameRate(desc.fps);
    int tpf = GetTicksPerFrame();
    scene_->SetAnimRange(Interval(desc.firstFrame * tpf, desc.lastFrame * tpf));
    scene_->SetTime(desc.firstFrame * tpf, FALSE);
    std::map<std::string, INode*> made;  // by name: a scene of many nodes finds its parents at once
    for (size_t i = 0; i < desc.nodes.size(); ++i) {
        const SceneNode& n = desc.nodes[i];
        TriObject* tri = CreateNewTriObject();
        std::string why;
        if (!buildNodeMesh(n, tri->mesh, why)) {
            tri->DeleteThis();
            const std::string place = file + ": nodes[" + std::to_string(i) + "]";
            error = why.empty() ? place + ": the mesh could not be built" : place + ".file: " + why;
            return false;
        }
        const auto parentIt = n.parent.empty() ? made.end() : made.find(n.parent);
        INode* parent = parentIt == made.end() ? nullptr : parentIt->second;
        INode* node = scene_->CreateObjectNode(tri, utf8ToWide(n.name).c_str(), parent);
        made[n.name] = node;
        node->SetTransformKeys(n.keys);
        node->Hide(n.hidden ? TRUE : FALSE);
    }
    if (desc.fluid.present) {
        ClassDesc* cd = findPublicClass(L"PellimarFluid", GEOMOBJECT_CLASS_ID);
        if (!cd) {
            error = file + ": fluid: no loaded plug-in offers the class PellimarFluid";
            return false;
        }
        Animatable* made = LoadedPlugin::createObject(cd, false);
        Object* obj = dynamic_cast<Object*>(made);
        if (!obj) {
            if (made) made->DeleteThis();
            error = file + ": fluid: the class PellimarFluid did not create a scene object";
            return false;
        }
        INode* node = scene_->CreateObjectNode(obj, utf8ToWide(desc.fluid.name).c_str());
        node->SetTransformKeys(desc.fluid.keys);
        fluidHandle_ = node->GetHandle();
        // As the create panel does: the new object shows its rollup.
        editFluidObject(BEGIN_EDIT_CREATE);
        if (!applySettings(desc.fluid.settings, file + ": fluid.settings", error)) return false;
    }
    if (!applyPicks(desc.picks, file + ": picks", error)) return false;
    setMessageBoxAnswers(desc.answers);
    setFileDialogAnswers(desc.fileDialogs);
    return true;
}

bool HostSession::applySettings(const SceneSettings& settings, const std::string& place, std::string& error) {
    if (settings.empty()) return true;
    auto set = PFX_PLUGIN_FN(*this, pfxSetSettingChecked);
    if (!set) {
        error = place + ": no loaded plug-in takes settings by name";
        return false;
    }
    for (const auto& [name, value] : settings) {
        char reason[512];
        if (!set(name.c_str(), value.c_str(), reason, int(sizeof reason))) {
            error = place + "." + name + ": " + (reason[0] ? reason : "the plug-in refused the value");
            return false;
        }
    }
    return true;
}

bool HostSession::applyPicks(const ScenePicks& picks, const std::string& place, std::string& error) {
    if (picks.empty()) return true;
    auto pick = PFX_PLUGIN_FN(*this, pfxPickSelected);
    if (!pick) {
        error = place + ": no loaded plug-in takes picked nodes";
        return false;
    }
    struct Role {
        const char* role;
        const std::vector<std::string>* names;
    } roles[] = {{"colliders", &picks.colliders},
                 {"emitters", &picks.emitters},
                 {"floaters", &picks.floaters},
                 {"fill_shapes", &picks.fillShapes},
                 {"material_sources", &picks.materialSources}};
    for (const Role& r : roles) {
        if (r.names->empty()) continue;
        scene_->ClearNodeSelection(FALSE);
        for (const std::string& n : *r.names) {
            INode* node = scene_->GetINodeByName(utf8ToWide(n).c_str());
            if (!node) {
                error = place + "." + r.role + ": no node is named '" + n + "'";
                return false;
            }
            scene_->SelectNode(node, 0);
        }
        if (pick(r.role) < 0) {
            error = place + "." + r.role + ": the plug-in did not take the picked nodes";
            return false;
        }
    }
    scene_->ClearNodeSelection(FALSE);
    return true;
}

void HostSession::setMessageBoxAnswers(const std::vector<SceneBoxAnswer>& answers) {
    answers_ = answers;
    setMessageBoxResponder([this](const MessageBoxRecord& box) {
        for (const SceneBoxAnswer& a : answers_) {
            if (a.hasCaption && a.caption != box.caption) continue;
            if (!a.textContains.empty() && box.text.find(a.textContains) == std::wstring::npos) continue;
            return a.answer;
        }
        return 0;
    });
}

void HostSession::setFileDialogAnswers(const std::vector<SceneFileDialogAnswer>& answers) {
    fileDialogs_ = answers;
    setFileDialogResponder([this](const FileDialogRecord& dialog) -> std::optional<std::wstring> {
        for (const SceneFileDialogAnswer& a : fileDialogs_) {
            if (a.hasDefaultName && a.defaultName != dialog.defaultName) continue;
            if (a.hasTitle && a.title != dialog.title) continue;
            if (!a.filterContains.empty()) {
                bool found = false;
                for (const auto& [description, pattern] : dialog.filters)
                    found = found || description.find(a.filterContains) != std::wstring::npos ||
                            pattern.find(a.filterContains) != std::wstring::npos;
                if (!found) continue;
            }
            if (a.path.empty()) return std::wstring();  // cancel
            return answerFileDialog(a, dialog);
        }
        return std::wstring();
    });
}

std::wstring HostSession::answerFileDialog(const SceneFileDialogAnswer& a, const FileDialogRecord& dialog) {
    const std::string what = "file dialog \"" + wideToUtf8(dialog.title) + "\"";
    std::error_code ec;
    if (!dialog.save) {
        // An input the user would pick: it has to be there.
        if (!std::filesystem::is_regular_file(a.path, ec)) {
            if (onFailure)
                onFailure(
                    what, a.path,
                    std::filesystem::exists(a.path, ec) ? "not a regular file" : "the input is not there");
            return std::wstring();
        }
        return utf8ToWide(a.path);
    }
    if (a.leavesOutput) {
        if (onFailure)
            onFailure(what, a.path, "a file written by a relative path stays inside the output folder");
        return std::wstring();
    }
    const std::string& path = a.outputPath.empty() ? a.path : a.outputPath;
    // A user picks a path in a folder that exists: make the answer's folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return utf8ToWide(path);
}

bool HostSession::editFluidObject(ULONG flags) {
    INode* node = fluidNode();
    Object* obj = node ? node->GetObjectRef() : nullptr;
    if (!obj) return false;
    endEditing();
    obj->BeginEditParams(scene_.get(), flags, nullptr);
    editedHandle_ = node->GetHandle();
    return true;
}

INode* HostSession::fluidNode() {
    if (INode* n = scene_->GetINodeByHandle(fluidHandle_)) return n;
    for (INode* n : scene_->AllNodes()) {
        BaseObject* b = dynamic_cast<BaseObject*>(n->GetObjectRef());
        if (b && b->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) return n;
    }
    return nullptr;
}

bool HostSession::runBake(const SceneBake& bake, const std::string& place, std::string& error) {
    auto run = PFX_PLUGIN_FN(*this, pfxRunBake);
    if (!run) {
        error = place + ": no loaded plug-in runs bakes";
        return false;
    }
    // What an earlier bake of this sequence that was killed while it wrote left behind; the
    // sequence's folder is made, as a user's dialog would offer one that exists.
    const std::filesystem::path file(bake.file);
    {
        std::error_code ec;
        if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    }
    removeStaleTemporaries(file.parent_path().empty() ? "." : file.parent_path().string(),
                           file.stem().string() + "_");
    const int written = run(bake.kind.c_str(), bake.file.c_str(), bake.first, bake.last);
    if (written < 0) {
        error = place + ": the plug-in does not know the bake '" + bake.kind + "'";
        return false;
    }
    auto frames = [](decltype(&pfxLastBakeHeldFrames) read) {
        char text[512] = {};
        return read && read(text, int(sizeof text)) > 0 ? std::string(text) : std::string();
    };
    lastBakeHeld_ = frames(PFX_PLUGIN_FN(*this, pfxLastBakeHeldFrames));
    lastBakeMissing_ = frames(PFX_PLUGIN_FN(*this, pfxLastBakeMissingFrames));
    if (onBake) onBake(bake, written);
    return true;
}

std::string HostSession::solveMissText() {
    auto get = PFX_PLUGIN_FN(*this, pfxPressureSolveMisses);
    if (!get) return {};
    int misses = 0, substeps = 0, stalled = 0;
    float residual = 0, tolerance = 0;
    const long long frames = get(&misses, &substeps, &residual, &tolerance, &stalled);
    // A step with a miss adds one to the count (a fill restarts it): a frame without a step, or
    // whose step converged, leaves it as it was.
    const bool missed = misses > 0 && (frames > missFrames_ || (frames < missFrames_ && frames > 0));
    missFrames_ = frames;
    if (!missed) return {};
    char text[160];
    std::snprintf(text, sizeof text, "missed in %d of %d substeps (residual %.2e > %.0e, %s)", misses,
                  substeps, double(residual), double(tolerance), stalled ? "stalled" : "budget spent");
    return text;
}

std::vector<std::string> HostSession::takeWarnings() {
    std::vector<std::string> w;
    w.swap(warnings_);
    return w;
}

// What the scene's actions changed, so that a bake that simulates again from the timeline's start
// sees each frame as a fresh run of the scene does. Every part of a frame's actions that ran (its
// settings and picks; its panel inputs) is recorded as the fluid settings it changed (each
// writable field's text before and after, read through the plug-in's field table) and, when it
// changed them, the node lists and the panel's keyframe tracks before and after. The plug-in's bake tells the
// host when it rewinds (pfxSetBakeRewindListener): every record is undone, newest first, which gives the
// scene as it stood before its first action, and each part is done again, in order, when the
// bake's evaluation reaches its frame (the time change before that frame's evaluation), or when
// the action that ran the bake is over. Settings and picks are set again; panel inputs are worked
// again as they were (a press may ask for an evaluation at once, which a recorded value would
// miss), while the time stands at the frame before theirs, as when the timeline plays. Panel
// inputs that ran a long job (a bake, an offline simulation: the progress bar) are not worked
// again inside the bake; their changes to the settings are set again.
class HostSession::ActionLedger {
public:
    explicit ActionLedger(HostSession& session) : session_(session) {
        auto name = PFX_PLUGIN_FN(session, pfxWritableSettingName);
        char text[256];
        for (int i = 0; name; ++i) {
            const int r = name(i, text, int(sizeof text));
            if (r < 0) break;
            if (r > 0) names_.push_back(text);
        }
    }

    // Runs `part` of the actions of `frame` and records what it changed; `again` (when set) does
    // it again in place of setting the recorded values.
    bool record(int frame, const std::function<bool()>& part, std::function<void()> again = {}) {
        const State before = state();
        auto jobs = [this] {
            const auto& events = session_.scene().ProgressEvents();
            return std::count_if(events.begin(), events.end(), [](const SceneHost::ProgressEvent& e) {
                return e.kind == SceneHost::ProgressEvent::Start;
            });
        };
        const auto jobsBefore = jobs();
        const bool ok = part();
        const State after = state();
        Change c;
        c.frame = frame;
        if (jobs() == jobsBefore) c.again = std::move(again);
        for (size_t i = 0; i < names_.size(); ++i)
            if (before.values[i] != after.values[i])
                c.fields.push_back({names_[i], before.values[i], after.values[i]});
        if (before.lists != after.lists) {
            c.listsBefore = before.lists;
            c.listsAfter = after.lists;
            c.lists = true;
        }
        if (before.tracks != after.tracks) {
            c.tracksBefore = before.tracks;
            c.tracksAfter = after.tracks;
            c.tracks = true;
        }
        if (!c.fields.empty() || c.lists || c.tracks || c.again) changes_.push_back(std::move(c));
        return ok;
    }
    // The bake rewound: every change is undone, newest first, and waits for its frame.
    void undoAll() {
        for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
            if (c->pending) continue;
            set(*c, false);
            c->pending = true;
        }
    }
    // Does again, oldest first, the undone parts of the frames up to `frame`.
    void redoUpTo(int frame) {
        for (Change& c : changes_)
            if (c.pending && c.frame <= frame) {
                c.pending = false;
                if (c.again)
                    c.again();
                else
                    set(c, true);
            }
    }
    void redoAll() { redoUpTo(INT_MAX); }

private:
    struct Field {
        std::string name, before, after;
    };
    struct Change {
        int frame = 0;
        std::vector<Field> fields;
        bool lists = false;
        std::vector<uint8_t> listsBefore, listsAfter;
        bool tracks = false;
        std::vector<int32_t> tracksBefore, tracksAfter;
        std::function<void()> again;
        bool pending = false;
    };
    struct State {
        std::vector<std::string> values;
        std::vector<uint8_t> lists;
        std::vector<int32_t> tracks;
    };
    State state() {
        State s;
        s.values.reserve(names_.size());
        for (const std::string& n : names_) {
            std::string v;
            session_.pluginSetting(n.c_str(), v);
            s.values.push_back(std::move(v));
        }
        s.lists = saved(PFX_PLUGIN_FN(session_, pfxSaveNodeLists));
        s.tracks = saved(PFX_PLUGIN_FN(session_, pfxSavePanelTracks));
        return s;
    }
    // What a plug-in's save entry (its size with no room, then the elements) gives; empty without it.
    template <typename T>
    static std::vector<T> saved(int (*save)(T*, int)) {
        std::vector<T> out;
        const int size = save ? save(nullptr, 0) : 0;
        if (size > 0) {
            out.resize(size_t(size));
            if (save(out.data(), size) != size) out.clear();
        }
        return out;
    }
    void set(const Change& c, bool after) {
        auto setting = PFX_PLUGIN_FN(session_, pfxSetSettingChecked);
        char reason[256];
        for (const Field& f : c.fields)
            if (setting)
                setting(f.name.c_str(), (after ? f.after : f.before).c_str(), reason, int(sizeof reason));
        if (c.tracks)
            if (auto load = PFX_PLUGIN_FN(session_, pfxLoadPanelTracks)) {
                const std::vector<int32_t>& elements = after ? c.tracksAfter : c.tracksBefore;
                load(elements.data(), int(elements.size()));
            }
        if (!c.lists) return;
        auto load = PFX_PLUGIN_FN(session_, pfxLoadNodeLists);
        if (!load) return;
        // The lists name nodes of this scene: every handle stands for itself.
        std::vector<uint32_t> handles;
        for (INode* n : session_.scene().AllNodes()) handles.push_back(uint32_t(n->GetHandle()));
        const std::vector<uint8_t>& bytes = after ? c.listsAfter : c.listsBefore;
        char warnings[512];
        load(bytes.data(), int(bytes.size()), handles.data(), handles.data(), int(handles.size()), warnings,
             int(sizeof warnings));
    }

    HostSession& session_;
    std::vector<std::string> names_;
    std::vector<Change> changes_;
};

bool HostSession::playFrames(const SceneDescription& desc, int first, int last,
                             const std::function<void(const FrameReport&)>& report, std::string& error) {
    const int tpf = GetTicksPerFrame();
    if (first < -kSceneMaxFrame || last > kSceneMaxFrame) {
        error = "the frames " + std::to_string(first) + " to " + std::to_string(last) + " are outside " +
                std::to_string(-kSceneMaxFrame) + " .. " + std::to_string(kSceneMaxFrame);
        return false;
    }
    stopPlaying_ = false;
    solveMissText();  // the count so far: only this run's steps are told
    // A bake or an offline simulation started by a frame's actions moves the scene through later
    // frames itself: each of those frames gets its settings and picks when the time reaches it,
    // as the timeline would give them, once. The frame's panel inputs and bakes wait for the
    // frame's own turn (they would start another bake inside this one).
    // A bake that simulates again from the timeline's start sees every frame's actions as they
    // were at that frame (see ActionLedger).
    std::vector<char> applied(desc.actions.size(), 0);
    bool inAction = false;
    std::string hookError;
    ActionLedger ledger(*this);
    auto applyEntry = [&](size_t i, std::string& err) {
        const SceneAction& a = desc.actions[i];
        if (applied[i]) return true;
        applied[i] = 1;
        const std::string place = desc.path + ": actions (frame " + std::to_string(a.frame) + ")";
        return ledger.record(a.frame, [&] {
            return applySettings(a.settings, place + ".settings", err) &&
                   applyPicks(a.picks, place + ".picks", err);
        });
    };
    int playing = first;
    bool redoing = false;  // panel inputs worked again move the time themselves
    scene_->onTimeChange = [&](TimeValue t) {
        if (!inAction || redoing || !hookError.empty() || tpf <= 0 || t % tpf != 0) return;
        const int f = int(t / tpf);
        redoing = true;
        ledger.redoUpTo(f);
        redoing = false;
        if (f <= playing) return;
        for (size_t i = 0; i < desc.actions.size() && hookError.empty(); ++i)
            if (desc.actions[i].frame == f) applyEntry(i, hookError);
    };
    auto rewind = PFX_PLUGIN_FN(*this, pfxSetBakeRewindListener);
    std::function<void()> onRewind = [&] { ledger.undoAll(); };
    if (rewind)
        rewind(
            [](int, void* user) {
                (*static_cast<std::function<void()>*>(user))();
                return 1;  // the frames' fills from objects are among the actions done again
            },
            &onRewind);
    struct HookReset {
        SceneHost& scene;
        decltype(&pfxSetBakeRewindListener) rewind;
        ~HookReset() {
            scene.onTimeChange = nullptr;
            if (rewind) rewind(nullptr, nullptr);
        }
    } hookReset{*scene_, rewind};
    for (int f = first; f <= last; ++f) {
        playing = f;
        for (size_t i = 0; i < desc.actions.size(); ++i) {
            const SceneAction& a = desc.actions[i];
            if (a.frame != f) continue;
            std::string place = desc.path + ": actions (frame " + std::to_string(f) + ")";
            if (!applyEntry(i, error)) return false;
            inAction = true;
            bool ok = a.bake.kind.empty() || runBake(a.bake, place + ".bake", error);
            // A bake that simulated again stops at its last frame: the changes of the frames after
            // it are done again before anything else runs (also after a bake the panel starts).
            ledger.redoAll();
            if (ok && !a.panel.empty())
                ok = ledger.record(
                    f,
                    [&] {
                        const bool done = runPanelInputs(a.panel, place + ".panel", error);
                        ledger.redoAll();
                        return done;
                    },
                    [this, &a, &desc, place, f, first, tpf] {
                        const TimeValue now = scene_->GetTime();
                        scene_->SetTime(TimeValue(int64_t(std::max(first, f - 1)) * tpf), FALSE);
                        // It worked when it first ran; a panel changed since (a section collapsed
                        // later) is said, not passed over.
                        std::string why;
                        if (!runPanelInputs(a.panel, place + ".panel", why) && onFailure)
                            onFailure("frame actions worked again for a bake", desc.path, why);
                        scene_->SetTime(now, FALSE);
                    });
            inAction = false;
            if (onActionDone) onActionDone();
            if (!ok) return false;
            if (!hookError.empty()) {
                error = hookError;
                return false;
            }
        }
        auto start = std::chrono::steady_clock::now();
        advanceClock(1000.0 / std::max(1, GetFrameRate()));
        scene_->SetTime(TimeValue(int64_t(f) * tpf), TRUE);
        pfxWinRunTimers(GetTickCount64());
        pfxWinDispatchPosted();
        for (const SceneAction& a : desc.actions)
            if (a.frame == f &&
                !takePanelShots(a.panel, desc.path + ": actions (frame " + std::to_string(f) + ").panel",
                                error))
                return false;
        FrameReport r;
        r.frame = f;
        r.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (INode* n = fluidNode()) {
            BaseObject* b = dynamic_cast<BaseObject*>(n->GetObjectRef());
            auto* particles =
                b ? dynamic_cast<IParticleObjectExt*>(b->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) : nullptr;
            if (particles) r.particles = particles->NumParticles();
        }
        std::string value;
        // A surface shows no particles of its own: the simulation's count is the plug-in's.
        r.simParticles = pluginSetting("particleCount", value) ? std::atoi(value.c_str()) : r.particles;
        if (pluginSetting("surfaceMesh", value) && std::atoi(value.c_str()) != 0)
            if (INode* n = fluidNode())
                if (auto* so = dynamic_cast<SimpleObject2*>(n->GetObjectRef())) {
                    r.meshVertices = so->mesh.getNumVerts();
                    r.meshFaces = so->mesh.getNumFaces();
                }
        if (pluginSetting("substepsUsed", value)) r.substeps = std::atoi(value.c_str());
        if (auto content = PFX_PLUGIN_FN(*this, pfxSolverContent)) r.solverContent = content();
        r.solveMiss = solveMissText();
        if (pluginSetting("holdText", value)) r.holdText = value;
        if (report) report(r);
        if (stopPlaying_) break;
    }
    return true;
}
