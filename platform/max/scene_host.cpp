#include "platform/max/scene_host.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/max/notify.h"

namespace {
// Every node below `node`, parents before children, in the order of a depth-first walk. The walk
// keeps its own stack, so a chain of thousands of nodes cannot overflow the thread's stack, and
// it stops after `most` nodes, so even a cycle (which AttachChild refuses) could not make it
// run forever.
void collect(INode* node, std::vector<INode*>& out, size_t most) {
    std::vector<std::pair<INode*, int>> stack{{node, 0}};
    while (!stack.empty() && out.size() < most) {
        auto& [n, next] = stack.back();
        if (next >= n->NumberOfChildren()) {
            stack.pop_back();
            continue;
        }
        INode* c = n->GetChildNode(next++);
        if (!c) continue;
        out.push_back(c);
        stack.emplace_back(c, 0);
    }
}
}  // namespace

SceneHost::SceneHost() : root_(std::make_unique<INode>(0, L"Scene Root")) {
    root_->MarkAsRoot();
    range_ = Interval(0, 100 * GetTicksPerFrame());
}

SceneHost::~SceneHost() {
    if (GetCOREInterface() == this) SetCOREInterface(nullptr);
    clearAll();
    for (const RollupPage& r : rollups_)
        if (IsWindow(r.window)) DestroyWindow(r.window);
    rollups_.clear();
    if (IsWindow(mainWindow_)) DestroyWindow(mainWindow_);
}

namespace {
// New nodes take handles unique for the life of the process, across resets and scenes. A loaded
// node keeps the handle it was saved with, as the host's do, which may be one an earlier scene
// used: a plug-in replaces what it kept by handle when a scene loads.
std::atomic<ULONG> nextNodeHandle{1};
}  // namespace

INode* SceneHost::CreateObjectNode(Object* obj, const MCHAR* name, INode* parent, ULONG handle) {
    if (handle != 0 && !nodes_.count(handle)) {
        // New nodes stay above every kept handle.
        ULONG next = nextNodeHandle.load();
        while (next <= handle && !nextNodeHandle.compare_exchange_weak(next, handle + 1)) {
        }
    } else {
        handle = nextNodeHandle++;
    }
    auto node = std::make_unique<INode>(handle, name ? MSTR(name) : MSTR());
    INode* n = node.get();
    nodes_[handle] = std::move(node);
    INode* p = parent && nodes_.count(parent->GetHandle()) && nodes_[parent->GetHandle()].get() == parent
                   ? parent
                   : root_.get();
    p->AttachChild(n, 0);
    if (obj) n->SetObjectRef(obj);
    return n;
}

void SceneHost::deleteNodeSilently(INode* node) {
    ULONG handle = node->GetHandle();
    // The object goes first, while its node is still part of the scene.
    if (Object* obj = node->GetObjectRef()) {
        if (obj->dependents().size() <= 1)
            obj->DeleteThis();
        else
            node->SetObjectRef(nullptr);
    }
    std::vector<INode*> kids;
    for (int i = 0; i < node->NumberOfChildren(); ++i) kids.push_back(node->GetChildNode(i));
    for (INode* k : kids) root_->AttachChild(k, 1);
    selection_.erase(std::remove(selection_.begin(), selection_.end(), handle), selection_.end());
    node->Detach(0, 0);
    nodes_.erase(handle);
}

bool SceneHost::DeleteNode(INode* node) {
    if (!node || node == root_.get()) return false;
    auto it = nodes_.find(node->GetHandle());
    if (it == nodes_.end() || it->second.get() != node) return false;
    deleteNodeSilently(node);
    BroadcastNotification(NOTIFY_SEL_NODES_POST_DELETE, nullptr);
    return true;
}

std::vector<INode*> SceneHost::AllNodes() {
    std::vector<INode*> out;
    collect(root_.get(), out, nodes_.size());
    return out;
}

void SceneHost::clearAll() {
    // Children before parents, so nothing is re-attached on the way.
    std::vector<INode*> all = AllNodes();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        ULONG h = (*it)->GetHandle();
        auto found = nodes_.find(h);
        if (found != nodes_.end()) deleteNodeSilently(found->second.get());
    }
    nodes_.clear();
    selection_.clear();
}

void SceneHost::ClearScene() {
    clearAll();
}

void SceneHost::ResetScene() {
    BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET, nullptr);
    clearAll();
    curFilePath_.clear();
    SetFrameRate(30);
    time_ = 0;
    range_ = Interval(0, 100 * GetTicksPerFrame());
    playing_ = false;
    cancel_ = false;
    BroadcastNotification(NOTIFY_SYSTEM_POST_RESET, nullptr);
}

void SceneHost::NewScene() {
    BroadcastNotification(NOTIFY_SYSTEM_PRE_NEW, nullptr);
    clearAll();
    curFilePath_.clear();
    playing_ = false;
    BroadcastNotification(NOTIFY_SYSTEM_POST_NEW, nullptr);
}

INode* SceneHost::GetINodeByHandle(ULONG handle) {
    if (handle == 0) return nullptr;
    auto it = nodes_.find(handle);
    return it == nodes_.end() ? nullptr : it->second.get();
}

INode* SceneHost::GetINodeByName(const MCHAR* name) {
    if (!name) return nullptr;
    for (INode* n : AllNodes())
        if (MSTR(n->GetName()) == name) return n;
    return nullptr;
}

int SceneHost::GetSelNodeCount() {
    return int(selection_.size());
}

INode* SceneHost::GetSelNode(int i) {
    if (i < 0 || i >= int(selection_.size())) return nullptr;
    return GetINodeByHandle(selection_[size_t(i)]);
}

void SceneHost::SelectNode(INode* node, int clearSel) {
    if (clearSel) selection_.clear();
    if (!node || GetINodeByHandle(node->GetHandle()) != node) return;
    if (std::find(selection_.begin(), selection_.end(), node->GetHandle()) == selection_.end())
        selection_.push_back(node->GetHandle());
}

void SceneHost::ClearNodeSelection(BOOL) {
    selection_.clear();
}

void SceneHost::SetTime(TimeValue t, BOOL redraw) {
    time_ = t;
    if (onTimeChange) onTimeChange(t);
    if (redraw) RedrawViews(t);
}

void SceneHost::RedrawViews(TimeValue t, DWORD, ReferenceTarget*) {
    if (redrawing_) {
        ++nestedRedraws_;
        return;
    }
    redrawing_ = true;
    std::vector<ULONG> handles;
    for (INode* n : AllNodes()) handles.push_back(n->GetHandle());
    for (ULONG h : handles) {
        // An evaluation may delete nodes: resolve each one when its turn comes.
        INode* n = GetINodeByHandle(h);
        if (n && n->GetObjectRef() && !n->IsHidden()) n->EvalWorldState(t, FALSE);
    }
    redrawing_ = false;
    ++redraws_;
    if (onRedraw) onRedraw(t);
}

void SceneHost::ForceCompleteRedraw(BOOL) {
    RedrawViews(time_);
}

HWND SceneHost::GetMAXHWnd() {
    if (!IsWindow(mainWindow_))
        mainWindow_ = CreateWindowExW(0, WC_STATICW, L"PellimarFX host", WS_POPUP | WS_VISIBLE, 0, 0, 1280,
                                      800, nullptr, nullptr, nullptr, nullptr);
    return mainWindow_;
}

HWND SceneHost::AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                              LPARAM param, DWORD, int category) {
    HWND h = CreateDialogParamW(hInst, dlgTemplate, GetMAXHWnd(), dlgProc, param);
    if (h) rollups_.push_back(RollupPage{h, title ? title : L"", category});
    return h;
}

void SceneHost::DeleteRollupPage(HWND hRollup) {
    auto it = std::find_if(rollups_.begin(), rollups_.end(),
                           [&](const RollupPage& r) { return r.window == hRollup; });
    if (it == rollups_.end()) return;
    rollups_.erase(it);
    if (IsWindow(hRollup)) DestroyWindow(hRollup);
}

BOOL SceneHost::ProgressStart(const MCHAR* title, BOOL, LPTHREAD_START_ROUTINE fn, LPVOID arg) {
    progressActive_ = true;
    progress_.push_back(ProgressEvent{ProgressEvent::Start, 0, title ? title : L""});
    if (onProgress) onProgress(progress_.back());
    if (fn) fn(arg);
    return TRUE;
}

void SceneHost::ProgressUpdate(int pct, BOOL, const MCHAR* title) {
    MSTR t = title ? MSTR(title) : (progress_.empty() ? MSTR() : progress_.back().title);
    progress_.push_back(ProgressEvent{ProgressEvent::Update, pct, t});
    if (onProgress) onProgress(progress_.back());
}

void SceneHost::ProgressEnd() {
    progressActive_ = false;
    progress_.push_back(ProgressEvent{ProgressEvent::End, 100, MSTR()});
    if (onProgress) onProgress(progress_.back());
}
