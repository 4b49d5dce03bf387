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
//
// The file also holds the process-wide container state of the dynamic domain, which the node
// lists' resetDomainMotion clears and the domain motion integrates.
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

// One floating body, kept in `floatingBodies` parallel to `floaterNodes`.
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

// ---- Lists ------------------------------------------------------------------------------------
extern std::vector<int32_t> colliderNodes;
extern int32_t colliderListVersion;

extern std::vector<int32_t> floaterNodes;
extern std::vector<FloatingBody> floatingBodies;
extern int32_t floaterListVersion;

extern std::vector<int32_t> emitterNodes;
extern std::vector<EmitterRecord> emitterRecords;
extern int32_t emitterListVersion;
// The shape and temperature new emitters take (the panel updates them).
extern int32_t emitterDefaultShape;
extern float emitterDefaultTemperature;
// The record used for an emitter whose record is missing: {0, 0, 1.0, 0}.
extern const EmitterRecord defaultEmitterRecord;

extern std::vector<int32_t> fillShapeNodes;
constexpr int kFillShapeLabelUnits = 128;
// Name of the first fill shape, "%s  (+%d more)" when several are picked; empty when none.
extern char16_t fillShapeLabel[kFillShapeLabelUnits];

extern std::vector<MaterialSource> materialSources;
extern int32_t materialSourceVersion;

// ---- Container state of the dynamic domain (one per process, zero at load) ----------------------
extern float containerVelocity[3];      // world linear velocity, units/s
extern float containerSpin[3];          // world angular velocity, rad/s
extern float containerPrevVelocity[3];  // velocity of the previous integration
extern bool containerCentreValid;       // the objects' containerCentre holds a value
extern bool domainMotionBusy;           // the integration runs (no re-entry)
// Floating bodies were active (enabled, at least one floater) in the previous evaluation.
extern bool floatersActive;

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

// Zeroes the dynamic-domain motion: containerVelocity, containerSpin, containerPrevVelocity and
// containerCentreValid.
void resetDomainMotion();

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

// Empties every list, resets the counters and defaults to their values at plug-in load and
// zeroes the container state. For tests that need the state of a fresh process; the plug-in
// never calls it.
void resetNodeListsProcessState();
