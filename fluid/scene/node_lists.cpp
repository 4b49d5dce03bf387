/*
 * Keeps the process-wide scenePicks lists of node handles, with the operations that add to them,
 * read them and reset them. Picks come from the host's current selection (fill shapes, floaters)
 * or from a caller's handle (colliders). Each change to a counted list raises its version through
 * bumpListVersion, and the frame evaluation compares these versions. Handles are stored as int32
 * and resolved on use with resolveListNode, where 0 means no node. floaterNodes and floatingBodies
 * are appended together and must stay aligned by index, because floatingBodyAt and the record code
 * pair them by index.
 */
#include "fluid/scene/node_lists.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "fluid/scene/fluid_class.h"
#include "platform/max/interface.h"
#include "platform/win/wide_text.h"

ScenePicks scenePicks;

namespace {

bool contains(const std::vector<int32_t>& list, int32_t handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

int32_t handleOf(INode* node) {
    return int32_t(node->GetHandle());
}

}  // namespace

void bumpListVersion(int32_t& version) {
    // The counter stops at INT32_MAX, so it never wraps.
    if (version < INT32_MAX) ++version;
}

INode* resolveListNode(int32_t handle) {
    if (handle == 0) return nullptr;
    Interface* ip = GetCOREInterface();
    // The handle passes through uint32 before ULONG, so its bits are kept instead of being
    // sign-extended.
    return ip ? ip->GetINodeByHandle(ULONG(uint32_t(handle))) : nullptr;
}

void addCollider(int32_t handle) {
    // A zero or duplicate handle leaves both the list and its version unchanged.
    if (handle == 0 || contains(scenePicks.colliderNodes, handle)) return;
    scenePicks.colliderNodes.push_back(handle);
    bumpListVersion(scenePicks.colliderListVersion);
}

int colliderCount() {
    return int(scenePicks.colliderNodes.size());
}

void pickFillShape() {
    Interface* ip = GetCOREInterface();
    if (!ip || ip->GetSelNodeCount() < 1) return;
    // The old picks are cleared only once a selection is known to exist. If every selected node is
    // a fluid domain, the list ends up empty.
    scenePicks.fillShapeNodes.clear();
    for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
        INode* node = ip->GetSelNode(i);
        if (!node) continue;
        if (isFluidNode(node)) continue;
        int32_t h = handleOf(node);
        if (!contains(scenePicks.fillShapeNodes, h)) scenePicks.fillShapeNodes.push_back(h);
    }
    updateFillShapeLabel();
}

void updateFillShapeLabel() {
    std::wstring label;
    if (!scenePicks.fillShapeNodes.empty()) {
        INode* first = resolveListNode(scenePicks.fillShapeNodes[0]);
        // A node that is gone, or one with a null or empty name, shows as "(node)".
        std::wstring name = first && first->GetName() && *first->GetName() ? first->GetName() : L"(node)";
        if (scenePicks.fillShapeNodes.size() == 1)
            label = name;
        else
            label =
                formatWideString(L"%ls  (+%d more)", name.c_str(), int(scenePicks.fillShapeNodes.size()) - 1);
    }
    // A long name is cut at a whole character to fit the label buffer.
    copyToUtf16Buffer(label, scenePicks.fillShapeLabel, kFillShapeLabelUnits);
}

int fillShapeCount() {
    return int(scenePicks.fillShapeNodes.size());
}

int32_t fillShapeNode(int i) {
    return i >= 0 && i < fillShapeCount() ? scenePicks.fillShapeNodes[size_t(i)] : 0;
}

void addFloaters() {
    Interface* ip = GetCOREInterface();
    if (!ip || ip->GetSelNodeCount() < 1) return;
    bool added = false;
    for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
        INode* node = ip->GetSelNode(i);
        if (!node) continue;
        int32_t h = handleOf(node);
        // Already-picked nodes and handle 0 are skipped, so picking the same node twice adds
        // nothing.
        if (h == 0 || contains(scenePicks.floaterNodes, h)) continue;
        // The fluid domain cannot float in itself, and evaluating it at time 0 would rewind the
        // simulation: it is skipped before any evaluation.
        if (isFluidNode(node)) continue;
        ObjectState os = node->EvalWorldState(0, TRUE);
        // Only nodes whose evaluated object converts to a triangle mesh are accepted.
        if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) continue;
        FloatingBody body;
        // Zeroing starts the velocity, bounds, mass and restitution at 0.
        std::memset(&body, 0, sizeof body);
        body.node = h;
        Matrix3 tm = node->GetNodeTM(0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) body.startTM[r][c] = tm.GetRow(r)[c];
        body.hasStartTM = true;
        // Both lists grow together, which keeps them parallel.
        scenePicks.floaterNodes.push_back(h);
        scenePicks.floatingBodies.push_back(body);
        added = true;
    }
    if (added) bumpListVersion(scenePicks.floaterListVersion);
}

int removeFloatersFromColliders() {
    for (int32_t h : scenePicks.floaterNodes) {
        if (h == 0) continue;
        auto it = std::find(scenePicks.colliderNodes.begin(), scenePicks.colliderNodes.end(), h);
        if (it == scenePicks.colliderNodes.end()) continue;
        scenePicks.colliderNodes.erase(it);
        // The version is raised once per removal, so removing two floaters raises it by 2.
        bumpListVersion(scenePicks.colliderListVersion);
    }
    return floaterCount();
}

int floaterCount() {
    return int(scenePicks.floaterNodes.size());
}

int32_t floaterNode(int i) {
    return i >= 0 && i < floaterCount() ? scenePicks.floaterNodes[size_t(i)] : 0;
}

FloatingBody& floatingBodyAt(int i) {
    if (i >= 0 && size_t(i) < scenePicks.floatingBodies.size()) return scenePicks.floatingBodies[size_t(i)];
    static FloatingBody outOfRange;
    // The record is zeroed again on every out-of-range call, so writes through an earlier returned
    // reference do not persist.
    std::memset(&outOfRange, 0, sizeof outOfRange);
    return outOfRange;
}

int materialSourceCount() {
    return int(scenePicks.materialSources.size());
}

int emitterCount() {
    return int(scenePicks.emitterNodes.size());
}

int32_t emitterNode(int i) {
    return i >= 0 && i < emitterCount() ? scenePicks.emitterNodes[size_t(i)] : 0;
}

void resetScenePicks() {
    // Replaces the whole record with a default one: every vector empty, every counter 0, and new
    // emitters given shape 0 and temperature 1.
    scenePicks = ScenePicks{};
}
