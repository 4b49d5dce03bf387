#pragma once
// One session of the headless host: the scene (a SceneHost installed as the host interface), the
// loaded plug-ins, and what the host does with them: list their classes, build a scene from a
// scene file, play frames through SetTime, answer message boxes, and save and load the scene.
//
// Teardown order matters: the scene's objects are deleted before the plug-ins shut down and
// unload, since the objects' code lives in the plug-ins.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fluid/plugin_exports.h"
#include "host/plugin_loader.h"
#include "host/scene_file.h"
#include "platform/max/scene_host.h"
#include "platform/win/file_dialog.h"

// The fluid plug-in's export `fn` (declared in fluid/plugin_exports.h) from the plug-ins loaded
// in `session`, as a pointer of its declared type; null when none exports it.
#define PFX_PLUGIN_FN(session, fn) reinterpret_cast<decltype(&fn)>((session).pluginSymbol(#fn))

// The plug-in folder of this build.
std::string defaultPluginDir();

struct FrameReport {
    int frame = 0;
    int particles = 0;      // particles the object shows (its particle interface)
    int simParticles = 0;   // particles the simulation holds (or a played cache frame)
    int meshVertices = -1;  // the surface mesh's vertices and faces; -1 without a surface
    int meshFaces = -1;
    int substeps = 0;
    double milliseconds = 0;
    // What the simulation holds after the frame, solver by solver (the plug-in's pfxSolverContent:
    // liquid particles, avalanche steps, sand grains); 0 when no solver holds anything.
    int solverContent = 0;
    // The frame's step left a pressure solve above its tolerance: "missed in M of N substeps
    // (residual R > T, budget spent)"; empty when every solve converged (or no step ran).
    std::string solveMiss;
    // Why the frame did not simulate, as the plug-in's status headline says it ("blocked: ...",
    // "VRAM HOLD: ...", "THERMAL HOLD: ..."); empty when it simulated.
    std::string holdText;
};

class HostSession {
public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    SceneHost& scene() { return *scene_; }

    // Loads one plug-in module; false with `error` on failure (nothing stays loaded).
    bool loadPlugin(const std::string& path, std::string& error);
    // Loads PellimarFluid.dlo and PellimarFXMap.dlt from `dir`; every failure is appended to
    // `errors`. True when both loaded.
    bool loadPlugins(const std::string& dir, std::vector<std::string>& errors);
    const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return plugins_; }
    // Deletes the scene, then shuts every plug-in down and unloads it (newest first).
    void unloadPlugins();

    // The descriptor of a class of the loaded plug-ins, or null.
    ClassDesc* findClass(SClass_ID superClass, Class_ID id);
    // The public descriptor with this class name and super class, or null.
    ClassDesc* findPublicClass(const MSTR& name, SClass_ID superClass);
    // A symbol of the first loaded plug-in that exports it, or null. The fluid plug-in's exports
    // are taken with PFX_PLUGIN_FN below, as pointers of their declared types.
    void* pluginSymbol(const char* name);
    // A fluid setting's value as text, read through the plug-in's pfxGetSettingByName; false
    // when no plug-in exports it or the name is unknown.
    bool pluginSetting(const char* name, std::string& value);

    // Builds the scene of `desc` into the current (emptied) scene: frame rate and range, nodes,
    // the fluid domain created through its class descriptor (with its rollup, as the create panel
    // would), setting overrides, picks and message-box answers. False with `error` on failure.
    bool buildScene(const SceneDescription& desc, std::string& error);
    // Sets settings by field name through the plug-in's checked setter (pfxSetSettingChecked):
    // unknown names, read-only fields and values outside a field's range are refused. False with
    // `error` naming the place and the plug-in's reason.
    bool applySettings(const SceneSettings& settings, const std::string& place, std::string& error);
    // Selects the named nodes of each role and puts them into the plug-in's lists.
    bool applyPicks(const ScenePicks& picks, const std::string& place, std::string& error);
    // Runs a bake through the plug-in, as its bake button would; false with `error` when no
    // plug-in runs bakes. `onBake` (when set) hears the files written.
    bool runBake(const SceneBake& bake, const std::string& place, std::string& error);
    std::function<void(const SceneBake&, int written)> onBake;
    // The frames of the last bake written with a state the simulation was not stepped to ("2, 3";
    // empty when none).
    const std::string& lastBakeHeld() const { return lastBakeHeld_; }
    // The frames of the last bake that got no file (no particles, or not written); empty when none.
    const std::string& lastBakeMissing() const { return lastBakeMissing_; }
    // The warnings gathered since the last call (a loaded scene's picks whose nodes are gone), emptied.
    std::vector<std::string> takeWarnings();
    // Installs the message-box rules of the scene (replacing earlier ones).
    void setMessageBoxAnswers(const std::vector<SceneBoxAnswer>& answers);
    // Answers the plug-in's file dialogs by the scene's rules (a dialog no rule answers is cancelled).
    void setFileDialogAnswers(const std::vector<SceneFileDialogAnswer>& answers);

    // Opens the fluid object's rollup (and with it its panel), as selecting the object in the
    // modify panel does (flags 0) or creating it (BEGIN_EDIT_CREATE); false without a fluid node.
    bool editFluidObject(ULONG flags);
    // The fluid domain node built by buildScene (or the first fluid node found), or null.
    INode* fluidNode();
    // Plays frames first..last: the actions of each frame (settings, picks, a bake, then panel
    // inputs), then the host clock advances one frame's duration, SetTime (which evaluates every
    // visible node once), the window timers and posted messages, and the frame's panel shots.
    // `report` is called after each frame. False with `error` when an action fails. A bake that
    // simulates again from the timeline's start sees every frame's actions at their frames (see
    // ActionLedger in host_session.cpp).
    bool playFrames(const SceneDescription& desc, int first, int last,
                    const std::function<void(const FrameReport&)>& report, std::string& error);
    // Called after each action of a frame has run (its settings, picks, bake and panel inputs), so
    // that what the action did is heard before the next one runs.
    std::function<void()> onActionDone;
    // Called with a failure the host itself finds while it answers for the user (a file dialog
    // that opens an input that is not there): what, which file, why.
    std::function<void(const std::string& what, const std::string& file, const std::string& why)> onFailure;
    // Ends playFrames after the frame being reported (a failure that makes the rest useless).
    void stopPlaying() { stopPlaying_ = true; }

    // Saves the scene (nodes, transforms, objects with their own chunks) to `path`.
    bool saveScene(const std::string& path, std::string& error);
    // Replaces the scene with the one saved at `path`. The file is checked whole before the
    // scene is touched; a bad file leaves the scene as it was.
    bool loadScene(const std::string& path, std::string& error);

    // Works the editor panel as a user would (see ScenePanelAction); shots are skipped here and
    // taken by takePanelShots. False with `error` when there is no panel or no such control.
    bool runPanelInputs(const std::vector<ScenePanelAction>& inputs, const std::string& place,
                        std::string& error);
    bool takePanelShots(const std::vector<ScenePanelAction>& inputs, const std::string& place,
                        std::string& error);

    // The host clock (GetTickCount64 of the window timers and the plug-ins) is pinned while a
    // session lives, so that timers fire at the same moments on every run.
    void advanceClock(double milliseconds);

    // What the host does with a script the plug-in runs: the time-slider step with its wrap and
    // setting the animation range; every other script is only recorded.
    bool runScript(const std::wstring& script);

private:
    class ActionLedger;
    std::unique_ptr<SceneHost> scene_;
    double clockMs_ = 0;
    std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
    ULONG fluidHandle_ = 0;
    ULONG editedHandle_ = 0;  // the node whose object has its rollup open (BeginEditParams)
    // Ends the editing of that object (when its node still exists) and closes every rollup page.
    void endEditing();
    std::vector<SceneBoxAnswer> answers_;
    std::vector<SceneFileDialogAnswer> fileDialogs_;
    std::string lastBakeHeld_;
    std::string lastBakeMissing_;
    std::vector<std::string> warnings_;
    bool stopPlaying_ = false;
    long long missFrames_ = 0;  // the plug-in's count of steps with a missed solve, at the last frame
    // The frame's missed pressure solve (see FrameReport::solveMiss).
    std::string solveMissText();
    // The path a file dialog rule answers with: an open dialog reads the rule's input (which has to
    // exist), a save dialog writes its output path; a failure is told to onFailure and cancels.
    std::wstring answerFileDialog(const SceneFileDialogAnswer& a, const FileDialogRecord& dialog);
};
