#pragma once
// The RAM frame cache: staged particles and meshes of simulated frames kept in system memory,
// so that scrubbing back on the timeline shows them without simulating again.
//
// One process-wide cache, shared by every fluid object. Frames are keyed by frame number and
// kept in insertion order; they are only added, never evicted: once the budget is reached,
// further frames are simply not stored. The budget is passed by the caller on every store (the
// evaluation passes max(1, ramCacheGB) x 2^30 bytes).
//
// Charging: a particle store charges 16 bytes per stored particle but needs 128 bytes of budget
// per particle; a mesh store charges the bytes of the arrays it copies and needs eight times that
// much budget. ramCacheBytes is always the sum of what the stores charged.
//
// A record pointer (findCachedFrame) stays valid only until the next store or clear: a later
// append can move the records. Holders keep the frame number and look the record up when they
// use it. Host main thread only.
#include <cstdint>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "platform/max/mesh.h"

struct FluidSettings;

// A copy of the object's mesh: geometry, vertex colours (map channel 0) and map channels 1 and 2.
// A channel's faces are kept only when there are exactly as many as geometric faces.
struct CachedMesh {
    std::vector<Point3> vertices;
    std::vector<Face> faces;
    std::vector<Point3> vertexColours;
    std::vector<TVFace> colourFaces;
    std::vector<Point3> mapVertices[2];  // channels 1 and 2
    std::vector<TVFace> mapFaces[2];
};

// One cached frame.
struct RamCacheFrame {
    int32_t frame = 0;          // the key
    int32_t particleCount = 0;  // staged particles stored
    int32_t colourChannel = 0;  // the channel the particles were staged with (their value)
    std::vector<StagedParticle> particles;
    CachedMesh mesh;
    bool hasMesh = false;
};

// Bytes a particle store of `count` particles charges, and whether a cache holding usedBytes
// admits it within budgetBytes (budget >= 128 x count and budget >= used + 16 x count).
int64_t ramCacheParticleBytes(int64_t count);
bool ramCacheAdmitsParticles(int64_t budgetBytes, int64_t usedBytes, int64_t count);
// Bytes a mesh store of `mesh` charges: 12 per vertex, 20 per face, 12 per vertex colour and per
// colour face, and for each of map channels 1 and 2 that the mesh supports with one map face per
// face, 12 per map face and 12 per map vertex. Whether a cache holding usedBytes admits d bytes
// (budget >= 8 d and budget >= used + d).
int64_t ramCacheMeshBytes(const Mesh& mesh);
bool ramCacheAdmitsMesh(int64_t budgetBytes, int64_t usedBytes, int64_t meshBytes);

// The budget the evaluation passes: max(1, ramCacheGB) x 2^30 bytes.
int64_t ramCacheBudgetBytes(const FluidSettings& settings);

// Drops every cached frame and its storage; nothing stays charged.
void clearRamCache();
// The cached frame `frame`, or null when it is not cached (linear search). Valid until the next
// store or clear.
RamCacheFrame* findCachedFrame(int frame);
// Whether a cached frame holds a mesh as well as particles.
bool cachedFrameHasMesh(const RamCacheFrame* frame);
// Stores the staged particles of the current simulation state as `frame`: at most displayCap of
// them, staged with the value of `channel`. Nothing when the frame is cached already, there are
// no particles, the budget refuses or staging brings none back.
void cacheFrameParticles(int frame, int64_t budgetBytes, int displayCap, int channel);
// Stores a copy of `mesh` for `frame`, joining the frame's particle record when there is one.
// Nothing when the frame already holds a mesh, the mesh is empty, the budget refuses or memory
// for the copy cannot be had (the partial copy is dropped and nothing is charged).
void cacheFrameMesh(int frame, int64_t budgetBytes, const Mesh& mesh);
// Copies a cached mesh into `mesh`: geometry; the vertex colours only with exactly one colour
// face per face (otherwise the mesh gets no vertex colours at all); map channels 1 and 2 only
// with cached map vertices and one map face per face (otherwise the channel is switched off).
// False, leaving the mesh untouched, when the record is null or holds no mesh.
bool replayCachedMesh(const RamCacheFrame* frame, Mesh& mesh);
// Writes the cache's frame count (ramCacheFrames) and size in GB of 2^30 bytes (ramCacheUsedGB)
// into the settings.
void ramCacheStats(FluidSettings& settings);
// The staged particles of a cached frame: their count, with *particles pointing at them (null
// and 0 for a null record or one that holds none).
int cachedFrameParticles(const RamCacheFrame* frame, const StagedParticle** particles);

// Cached frames and bytes charged, as ramCacheStats reports them.
int ramCacheFrameCount();
int64_t ramCacheBytesCharged();
// The bytes the cached frames' arrays hold (their element counts times sizes); what the stores
// charged, when every store charged what it kept.
int64_t ramCacheBytesHeld();
