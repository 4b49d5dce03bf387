#pragma once
// The host application's side of the stand-in: a scene that owns nodes, a selection, the time,
// the viewports (a redraw evaluates every visible node once), the command panel's rollup pages,
// the progress bar and playback. The host program and tests create one, install it with
// SetCOREInterface, and drive it: create and delete nodes, select, set the time, reset the
// scene.
//
// Decisions of this stand-in:
// - Handles start at 1 and new nodes never reuse one; the root node has handle 0, which
//   GetINodeByHandle does not resolve (0 means "no node" to the plug-ins). Handles are
//   persistent: a loaded scene's nodes keep the handles they were saved with (the host clears
//   the scene first), so what a plug-in saved by handle names the same nodes after a load.
// - Deleting a node deletes its object when nothing else references it (the object's destructor
//   runs while the node is still in the scene), re-attaches the node's children to the root
//   (keeping their world transforms), takes it out of the selection, frees it and then
//   broadcasts NOTIFY_SEL_NODES_POST_DELETE.
// - ResetScene broadcasts NOTIFY_SYSTEM_PRE_RESET, deletes every node without node
//   notifications, returns time, range and frame rate to 0, 0..100 frames and 30, and broadcasts
//   NOTIFY_SYSTEM_POST_RESET. NewScene does the same with the NEW codes and keeps time settings.
// - A redraw requested while a redraw runs (an object asking for one from its evaluation) is
//   counted and dropped: the running redraw already evaluates every node.
// - The progress bar and cancel flag are recorded; a hook can watch each update (and set the
//   cancel flag, as a user pressing Esc would).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/interface.h"

class SceneHost : public IObjParam {
public:
    SceneHost();
    ~SceneHost() override;
    SceneHost(const SceneHost&) = delete;
    SceneHost& operator=(const SceneHost&) = delete;

    // ---- nodes ----
    // Creates a node named `name` for `obj` (which may be null) under `parent` (the root when
    // null). The node references the object. A non-zero `handle` that no node of this scene holds
    // is kept (a loaded node's saved handle); otherwise the node gets a new one.
    INode* CreateObjectNode(Object* obj, const MCHAR* name, INode* parent = nullptr, ULONG handle = 0);
    // Deletes a node (see the file comment). Returns false for the root or a node of another scene.
    bool DeleteNode(INode* node);
    // Every node but the root, parents before children, children in order.
    std::vector<INode*> AllNodes();
    int NodeCount() const { return int(nodes_.size()); }
    // Deletes every node without notifications (used before loading a scene).
    void ClearScene();
    // File > Reset and File > New.
    void ResetScene();
    void NewScene();

    // ---- Interface ----
    INode* GetRootNode() override { return root_.get(); }
    INode* GetINodeByHandle(ULONG handle) override;
    INode* GetINodeByName(const MCHAR* name) override;
    int GetSelNodeCount() override;
    INode* GetSelNode(int i) override;
    void SelectNode(INode* node, int clearSel = 1) override;
    void ClearNodeSelection(BOOL redraw = TRUE) override;
    TimeValue GetTime() override { return time_; }
    void SetTime(TimeValue t, BOOL redraw = TRUE) override;
    const MCHAR* GetCurFilePath() override { return curFilePath_.c_str(); }
    // Names the scene file the host has open (empty: none); the host program sets the scene it
    // plays.
    void SetCurFilePath(const MCHAR* path) { curFilePath_ = path ? path : L""; }
    Interval GetAnimRange() override { return range_; }
    void SetAnimRange(Interval range) override { range_ = range; }
    BOOL IsAnimPlaying() override { return playing_ ? TRUE : FALSE; }
    void StartAnimPlayback(int) override { playing_ = true; }
    void EndAnimPlayback() override { playing_ = false; }
    void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL, ReferenceTarget* change = nullptr) override;
    void ForceCompleteRedraw(BOOL doDisabled = TRUE) override;
    HWND GetMAXHWnd() override;
    HWND AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                       LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) override;
    void DeleteRollupPage(HWND hRollup) override;
    BOOL ProgressStart(const MCHAR* title, BOOL dispBar = TRUE, LPTHREAD_START_ROUTINE fn = nullptr,
                       LPVOID arg = nullptr) override;
    void ProgressUpdate(int pct, BOOL showPct = TRUE, const MCHAR* title = nullptr) override;
    void ProgressEnd() override;
    BOOL GetCancel() override { return cancel_ ? TRUE : FALSE; }
    void SetCancel(BOOL sw) override { cancel_ = sw != 0; }

    // ---- records and hooks ----
    struct RollupPage {
        HWND window;
        MSTR title;
        int category;
    };
    const std::vector<RollupPage>& RollupPages() const { return rollups_; }

    struct ProgressEvent {
        enum Kind { Start, Update, End } kind;
        int percent;
        MSTR title;
    };
    const std::vector<ProgressEvent>& ProgressEvents() const { return progress_; }
    bool ProgressActive() const { return progressActive_; }
    // Called after every ProgressStart, ProgressUpdate and ProgressEnd with the event.
    std::function<void(const ProgressEvent&)> onProgress;

    // Completed redraws and the redraws dropped because one was running.
    int RedrawCount() const { return redraws_; }
    int NestedRedrawCount() const { return nestedRedraws_; }
    // Called after every completed redraw with its time.
    std::function<void(TimeValue)> onRedraw;
    // Called by SetTime with the new time, before the views are redrawn at it.
    std::function<void(TimeValue)> onTimeChange;

private:
    void deleteNodeSilently(INode* node);
    void clearAll();

    std::unique_ptr<INode> root_;
    std::map<ULONG, std::unique_ptr<INode>> nodes_;
    std::vector<ULONG> selection_;
    TimeValue time_ = 0;
    Interval range_;
    std::wstring curFilePath_;
    bool playing_ = false;
    bool redrawing_ = false;
    int redraws_ = 0, nestedRedraws_ = 0;
    HWND mainWindow_ = nullptr;
    std::vector<RollupPage> rollups_;
    std::vector<ProgressEvent> progress_;
    bool progressActive_ = false;
    bool cancel_ = false;
};
