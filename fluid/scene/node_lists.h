#pragma once
// The scene node lists: the nodes the user picked as colliders, floating bodies, emitters, fill
// shapes and material sources.
//
// Each list holds host node handles, resolved with GetINodeByHandle when used; a handle that no
// longer resolves (a deleted node, a node of another scene) is skipped by every user
// (resolveListNode). Every list but the fill shapes has an int32 version counter that only
// increases, so the frame evaluation notices changes by comparing versions. The lists are
// process-wide and start empty at plug-in load; a saved scene keeps them beside its nodes
// (node_list_record.h).
#include <cstdint>
#include <vector>

class INode;

// ---- Records ----------------------------------------------------------------------------------
struct EmitterRecord {
    int32_t node;       // the emitter's node handle
    int32_t shape;      // 0 box, 1 sphere, 2 face nozzle
    float temperature;  // 0 cold .. 1 molten
    int32_t linkNode;   // node whose motion adds velocity to the emitted particles; 0 = none
};
static_assert(sizeof(EmitterRecord) == 16, "EmitterRecord is four 32-bit words");

// One floating body, kept in `scenePicks.floatingBodies` parallel to `floaterNodes`.
struct FloatingBody {
    int32_t node;              // node handle
    float velocity[3];         // linear velocity in domain coordinates, units/s
    float angularVelocity[3];  // about the world axes, rad/s
    float centre[3];           // world centre of the bounding box
    float halfExtents[3];      // half the world bounding-box size
    float mass;
    float restitution;    // bounce of contacts
    float startTM[4][3];  // the node's transform when picked (three axes, translation)
    bool hasStartTM;      // startTM is valid
};

// One material source: a node whose particles take a substance.
struct MaterialSource {
    int32_t node;       // node handle
    int32_t substance;  // row 0..14 of the substance table
};

// ---- The picks --------------------------------------------------------------------------------
// Every list with its version counter, and the defaults the panel gives new emitters. One record
// per process (empty at plug-in load), shared by every fluid object.
constexpr int kFillShapeLabelUnits = 128;
struct ScenePicks {
    std::vector<int32_t> colliderNodes;
    int32_t colliderListVersion = 0;

    std::vector<int32_t> floaterNodes;
    std::vector<FloatingBody> floatingBodies;  // parallel to floaterNodes
    int32_t floaterListVersion = 0;
    // Floating bodies were active (enabled, at least one floater) in the previous evaluation, so
    // the floaters stand in colliderNodes too.
    bool floatersActive = false;

    std::vector<int32_t> emitterNodes;
    std::vector<EmitterRecord> emitterRecords;
    int32_t emitterListVersion = 0;
    // The shape and temperature new emitters take (the panel updates them).
    int32_t emitterDefaultShape = 0;
    float emitterDefaultTemperature = 1.0f;

    std::vector<int32_t> fillShapeNodes;
    // Name of the first fill shape, "%s  (+%d more)" when several are picked; empty when none.
    char16_t fillShapeLabel[kFillShapeLabelUnits] = {};

    std::vector<MaterialSource> materialSources;
    int32_t materialSourceVersion = 0;
};
extern ScenePicks scenePicks;

// The record used for an emitter whose record is missing: {0, 0, 1.0, 0}.
inline constexpr EmitterRecord defaultEmitterRecord = {0, 0, 1.0f, 0};

// ---- Operations -------------------------------------------------------------------------------
// Raises a version counter by one. Counters only increase: one that reached the int32 maximum
// stays there instead of wrapping to a negative value.
void bumpListVersion(int32_t& version);

// The node of `handle` in the current scene, or null for 0, a deleted node, a node of another
// scene, or when there is no host interface.
INode* resolveListNode(int32_t handle);

// Appends `handle` unless it is 0 or already present; then colliderListVersion += 1.
void addCollider(int32_t handle);
int colliderCount();

// Replaces the fill shapes with the current selection (fluid domains are skipped) and rebuilds
// fillShapeLabel. Without a host interface or with nothing selected nothing changes.
void pickFillShape();
// Rebuilds fillShapeLabel from fillShapeNodes (the first node's name, "(node)" when it has none
// or is gone, "%s  (+%d more)" for several; empty for none).
void updateFillShapeLabel();
int fillShapeCount();
// Fill shape handle i, 0 when i is out of range.
int32_t fillShapeNode(int i);

// Adds every selected node that converts to a triangle mesh (evaluated at time 0, hidden nodes
// included) and is not a floater yet, with a new FloatingBody whose start transform is the
// node's transform at time 0; floaterListVersion += 1 when any was added.
void addFloaters();
// Removes the first occurrence of every non-zero floater handle from colliderNodes,
// colliderListVersion += 1 per removal. Returns the floater count.
int removeFloatersFromColliders();
int floaterCount();
// Floater handle i, 0 when i is out of range.
int32_t floaterNode(int i);
// FloatingBody i. i must be below floaterCount(); an index out of range gets a zeroed record
// (writes to it are discarded at the next call) rather than memory outside the list.
FloatingBody& floatingBodyAt(int i);

int materialSourceCount();
int emitterCount();
// Emitter handle i, 0 when i is out of range.
int32_t emitterNode(int i);

// Empties every list and resets the counters and defaults to their values at plug-in load
// (resetNodeListsProcessState, process_state.h, does this and zeroes the container motion).
void resetScenePicks();
