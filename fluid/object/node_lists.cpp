/*
 * Defines the process-wide node lists and dynamic-domain container state that node_lists.h
 * declares, and the operations that fill them from the host's current selection. Each list stores
 * handles and resolves them through the core interface only when used. The list operations here
 * that change a collider or floater list bump its version counter, so a reader holding an older
 * version sees the change. addFloaters appends the floater handles and their FloatingBody records
 * to two parallel vectors in the same order, and resetNodeListsProcessState clears both.
 */
#include "fluid/object/node_lists.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "fluid/object/fluid_class.h"
#include "platform/max/interface.h"
#include "platform/win/wide_text.h"

std::vector<int32_t> colliderNodes;
int32_t colliderListVersion = 0;
std::vector<int32_t> floaterNodes;
std::vector<FloatingBody> floatingBodies;
int32_t floaterListVersion = 0;
std::vector<int32_t> emitterNodes;
std::vector<EmitterRecord> emitterRecords;
int32_t emitterListVersion = 0;
int32_t emitterDefaultShape = 0;
float emitterDefaultTemperature = 1.0f;
// In field order: no node, shape 0 (box), temperature 1.0, no link node.
const EmitterRecord defaultEmitterRecord = {0, 0, 1.0f, 0};
std::vector<int32_t> fillShapeNodes;
char16_t fillShapeLabel[kFillShapeLabelUnits] = {};
std::vector<MaterialSource> materialSources;
int32_t materialSourceVersion = 0;

float containerVelocity[3] = {};
float containerSpin[3] = {};
float containerPrevVelocity[3] = {};
bool containerCentreValid = false;
bool domainMotionBusy = false;
bool floatersActive = false;

namespace {

bool contains(const std::vector<int32_t>& list, int32_t handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

int32_t handleOf(INode* node) {
    // GetHandle's ULONG is narrowed to int32; resolveListNode casts back through uint32_t, so a
    // handle above INT32_MAX round-trips through its negative int32 value.
    return int32_t(node->GetHandle());
}

}  // namespace

void bumpListVersion(int32_t& version) {
    // Stopping at INT32_MAX avoids signed overflow; a counter stuck there no longer signals later
    // changes.
    if (version < INT32_MAX) ++version;
}

INode* resolveListNode(int32_t handle) {
    // Handle 0 means "no node" in every list, so it is never looked up.
    if (handle == 0) return nullptr;
    Interface* ip = GetCOREInterface();
    return ip ? ip->GetINodeByHandle(ULONG(uint32_t(handle))) : nullptr;
}

void addCollider(int32_t handle) {
    // A duplicate leaves the list and its version untouched, so readers see no change.
    if (handle == 0 || contains(colliderNodes, handle)) return;
    colliderNodes.push_back(handle);
    bumpListVersion(colliderListVersion);
}

int colliderCount() {
    return int(colliderNodes.size());
}

void pickFillShape() {
    Interface* ip = GetCOREInterface();
    if (!ip || ip->GetSelNodeCount() < 1) return;
    // The clear comes after the selection check, so an empty selection keeps the old picks, while
    // a selection of only fluid nodes empties the list.
    fillShapeNodes.clear();
    for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
        INode* node = ip->GetSelNode(i);
        if (!node) continue;
        if (isFluidNode(node)) continue;
        int32_t h = handleOf(node);
        if (!contains(fillShapeNodes, h)) fillShapeNodes.push_back(h);
    }
    updateFillShapeLabel();
}

void updateFillShapeLabel() {
    std::wstring label;
    if (!fillShapeNodes.empty()) {
        INode* first = resolveListNode(fillShapeNodes[0]);
        // A node that no longer resolves, or has a null or empty name, shows as "(node)".
        std::wstring name = first && first->GetName() && *first->GetName() ? first->GetName() : L"(node)";
        if (fillShapeNodes.size() == 1)
            label = name;
        else
            label = formatWideString(L"%ls  (+%d more)", name.c_str(), int(fillShapeNodes.size()) - 1);
    }
    // A long name is cut at a whole character to fit the label buffer.
    copyToUtf16Buffer(label, fillShapeLabel, kFillShapeLabelUnits);
}

int fillShapeCount() {
    return int(fillShapeNodes.size());
}

int32_t fillShapeNode(int i) {
    return i >= 0 && i < fillShapeCount() ? fillShapeNodes[size_t(i)] : 0;
}

void resetDomainMotion() {
    for (int k = 0; k < 3; ++k) {
        containerVelocity[k] = 0.f;
        containerSpin[k] = 0.f;
        containerPrevVelocity[k] = 0.f;
    }
    containerCentreValid = false;
}

void addFloaters() {
    Interface* ip = GetCOREInterface();
    if (!ip || ip->GetSelNodeCount() < 1) return;
    bool added = false;
    for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
        INode* node = ip->GetSelNode(i);
        if (!node) continue;
        int32_t h = handleOf(node);
        if (h == 0 || contains(floaterNodes, h)) continue;
        // The fluid domain cannot float in itself, and evaluating it at time 0 would rewind the
        // simulation: it is skipped before any evaluation.
        if (isFluidNode(node)) continue;
        // Evaluated at time 0; a node that cannot become a triangle mesh is skipped and never
        // becomes a floater.
        ObjectState os = node->EvalWorldState(0, TRUE);
        if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) continue;
        FloatingBody body;
        // Zeroing first leaves velocity, angular velocity, centre, extents, mass and restitution
        // at 0; only node and startTM are set here.
        std::memset(&body, 0, sizeof body);
        body.node = h;
        Matrix3 tm = node->GetNodeTM(0);
        // Rows 0..2 are the three axes, row 3 the translation.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) body.startTM[r][c] = tm.GetRow(r)[c];
        body.hasStartTM = true;
        floaterNodes.push_back(h);
        floatingBodies.push_back(body);
        added = true;
    }
    // One bump per call, however many nodes were added.
    if (added) bumpListVersion(floaterListVersion);
}

int removeFloatersFromColliders() {
    // Only the first match is erased; addCollider never appends a duplicate, so one match is all
    // it can leave.
    for (int32_t h : floaterNodes) {
        if (h == 0) continue;
        auto it = std::find(colliderNodes.begin(), colliderNodes.end(), h);
        if (it == colliderNodes.end()) continue;
        colliderNodes.erase(it);
        bumpListVersion(colliderListVersion);
    }
    return floaterCount();
}

int floaterCount() {
    return int(floaterNodes.size());
}

int32_t floaterNode(int i) {
    return i >= 0 && i < floaterCount() ? floaterNodes[size_t(i)] : 0;
}

FloatingBody& floatingBodyAt(int i) {
    if (i >= 0 && size_t(i) < floatingBodies.size()) return floatingBodies[size_t(i)];
    // One shared static record, zeroed again on every out-of-range call.
    static FloatingBody outOfRange;
    std::memset(&outOfRange, 0, sizeof outOfRange);
    return outOfRange;
}

int materialSourceCount() {
    return int(materialSources.size());
}

int emitterCount() {
    return int(emitterNodes.size());
}

int32_t emitterNode(int i) {
    return i >= 0 && i < emitterCount() ? emitterNodes[size_t(i)] : 0;
}

void resetNodeListsProcessState() {
    colliderNodes.clear();
    colliderListVersion = 0;
    floaterNodes.clear();
    floatingBodies.clear();
    floaterListVersion = 0;
    emitterNodes.clear();
    emitterRecords.clear();
    emitterListVersion = 0;
    emitterDefaultShape = 0;
    emitterDefaultTemperature = 1.0f;
    fillShapeNodes.clear();
    fillShapeLabel[0] = 0;
    materialSources.clear();
    materialSourceVersion = 0;
    // resetDomainMotion leaves domainMotionBusy and floatersActive alone, so they are cleared
    // separately.
    resetDomainMotion();
    domainMotionBusy = false;
    floatersActive = false;
}
