// The RAM frame cache.
#include "fluid/object/ram_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/settings/fluid_settings.h"

namespace {

// Charged per stored particle, and also the element size ramCacheBytesHeld counts, so a particle
// store's charge equals what its record holds.
constexpr int64_t kParticleBytes = int64_t(sizeof(StagedParticle));  // 16
// Per-frame cap that ignores usage: a 1 GiB budget admits at most 2^30 / 128 = 8,388,608 particles
// in one store, even into an empty cache.
constexpr int64_t kParticleBudgetBytes = 128;
// A mesh of 200 MiB is refused under a 1 GiB budget even when nothing is cached, since 8 x 200 MiB
// exceeds 1024 MiB.
constexpr int64_t kMeshBudgetFactor = 8;

// Records in insertion order; frame numbers are unique because each store looks the frame up
// first.
std::vector<RamCacheFrame> ramCacheFrames;
// Sum of the charges of successful stores only; vector capacity and record overhead are not
// counted.
int64_t ramCacheBytes = 0;

// Map channel mp of a mesh is cached when the mesh supports it with one map face per face.
bool cachesChannel(const Mesh& mesh, int mp) {
    // The tf check matters because cacheFrameMesh copies exactly f map faces from tf; with fewer
    // map faces than faces that copy would read past the array.
    return mesh.mapSupport(mp) && mesh.Map(mp).tf != nullptr && mesh.getNumMapFaces(mp) == mesh.getNumFaces();
}

template <typename T>
void copyArray(std::vector<T>& out, const T* data, int count) {
    // Null data or a count of zero leaves `out` empty, which replayCachedMesh reads as "not
    // cached".
    if (data && count > 0) out.assign(data, data + count);
}

template <typename T>
void copyInto(T* out, const std::vector<T>& in) {
    // Writes in.size() elements, so the caller must size the destination first, as
    // replayCachedMesh does with its setNum calls.
    if (!in.empty()) std::memcpy(static_cast<void*>(out), in.data(), in.size() * sizeof(T));
}

}  // namespace

int64_t ramCacheParticleBytes(int64_t count) {
    // Negative counts charge nothing.
    return kParticleBytes * std::max<int64_t>(0, count);
}

bool ramCacheAdmitsParticles(int64_t budgetBytes, int64_t usedBytes, int64_t count) {
    // Example with a 1 GiB budget and 1 MiB left: 100,000 particles pass the first test (12.8 MB)
    // but fail the second (1.6 MB more than is left).
    return budgetBytes >= kParticleBudgetBytes * count &&
           budgetBytes >= usedBytes + ramCacheParticleBytes(count);
}

int64_t ramCacheMeshBytes(const Mesh& mesh) {
    // Example: 1000 vertices and 2000 faces without colours or maps give 12,000 + 40,000 = 52,000
    // bytes.
    const int64_t v = std::max(0, mesh.getNumVerts()), f = std::max(0, mesh.getNumFaces());
    int64_t d = 12 * v + 20 * f;
    // Colour arrays count only when present, matching copyArray, which skips null data.
    if (mesh.vertCol) d += 12 * int64_t(std::max(0, mesh.getNumVertCol()));
    if (mesh.vcFace) d += 12 * int64_t(std::max(0, mesh.getNumVCFaces()));
    // Map faces are costed per geometric face because cacheFrameMesh copies f of them.
    for (int mp = 1; mp <= 2; ++mp)
        if (cachesChannel(mesh, mp))
            d += 12 * f + (mesh.Map(mp).tv ? 12 * int64_t(std::max(0, mesh.getNumMapVerts(mp))) : 0);
    return d;
}

bool ramCacheAdmitsMesh(int64_t budgetBytes, int64_t usedBytes, int64_t meshBytes) {
    return budgetBytes >= kMeshBudgetFactor * meshBytes && budgetBytes >= usedBytes + meshBytes;
}

int64_t ramCacheBudgetBytes(const FluidSettings& settings) {
    // A setting of 0 or less still yields 1 GiB; 4 yields 4,294,967,296 bytes.
    return int64_t(std::max(1, settings.ramCacheGB)) << 30;
}

void clearRamCache() {
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
    std::vector<RamCacheFrame>().swap(ramCacheFrames);
    ramCacheBytes = 0;
}

RamCacheFrame* findCachedFrame(int frame) {
    for (RamCacheFrame& r : ramCacheFrames)
        if (r.frame == frame) return &r;
    return nullptr;
}

bool cachedFrameHasMesh(const RamCacheFrame* frame) {
    return frame && frame->hasMesh;
}

void cacheFrameParticles(int frame, int64_t budgetBytes, int displayCap, int channel) {
    // Any record for the frame, including a mesh-only one, blocks a particle store; stored
    // particles are never replaced.
    if (findCachedFrame(frame)) return;
    const int n = getParticleCount();
    if (n <= 0 || displayCap <= 0) return;
    const int count = std::min(n, displayCap);
    // Admission uses the requested count; the charge below uses the count staging returns.
    if (!ramCacheAdmitsParticles(budgetBytes, ramCacheBytes, count)) return;
    try {
        RamCacheFrame record;
        record.frame = frame;
        record.colourChannel = channel;
        record.particles.resize(size_t(count));
        const int c = stageParticles(reinterpret_cast<float4*>(record.particles.data()), count, channel,
                                     nullptr, nullptr);
        // Returning here drops the unfinished record, so nothing is stored or charged.
        if (c <= 0) return;
        if (c < count) {
            // Trimmed so the record's size matches the c particles that are charged.
            record.particles.resize(size_t(c));
            record.particles.shrink_to_fit();
        }
        record.particleCount = c;
        ramCacheFrames.push_back(std::move(record));
        // Charged only after push_back succeeds; if push_back throws, the catch leaves the total
        // unchanged.
        ramCacheBytes += ramCacheParticleBytes(c);  // what the record holds
    } catch (const std::bad_alloc&) {
        // Nothing stored, nothing charged.
    }
}

void cacheFrameMesh(int frame, int64_t budgetBytes, const Mesh& mesh) {
    RamCacheFrame* existing = findCachedFrame(frame);
    // A record that holds only particles does not return here; it receives the mesh below.
    if (existing && existing->hasMesh) return;
    const int v = mesh.getNumVerts(), f = mesh.getNumFaces();
    if (v <= 0 || f <= 0) return;
    const int64_t d = ramCacheMeshBytes(mesh);
    // d is computed from the same counts and null checks the copies use, so the charge matches
    // what is kept.
    if (!ramCacheAdmitsMesh(budgetBytes, ramCacheBytes, d)) return;
    try {
        CachedMesh copy;
        copyArray(copy.vertices, mesh.verts, v);
        copyArray(copy.faces, mesh.faces, f);
        copyArray(copy.vertexColours, mesh.vertCol, mesh.getNumVertCol());
        copyArray(copy.colourFaces, mesh.vcFace, mesh.getNumVCFaces());
        for (int mp = 1; mp <= 2; ++mp) {
            if (!cachesChannel(mesh, mp)) continue;
            copyArray(copy.mapVertices[mp - 1], static_cast<const Point3*>(mesh.Map(mp).tv),
                      mesh.getNumMapVerts(mp));
            copyArray(copy.mapFaces[mp - 1], static_cast<const TVFace*>(mesh.Map(mp).tf), f);
        }
        // `existing` is still valid: nothing has been appended since it was found.
        if (existing) {
            existing->mesh = std::move(copy);
            existing->hasMesh = true;
        } else {
            RamCacheFrame record;
            record.frame = frame;
            record.mesh = std::move(copy);
            record.hasMesh = true;
            ramCacheFrames.push_back(std::move(record));
        }
        ramCacheBytes += d;
    } catch (const std::bad_alloc&) {
        // The partial copy is dropped with `copy`; nothing is charged.
    }
}

bool replayCachedMesh(const RamCacheFrame* frame, Mesh& mesh) {
    if (!frame || !frame->hasMesh) return false;
    const CachedMesh& c = frame->mesh;
    const int v = int(c.vertices.size()), f = int(c.faces.size());
    if (v == 0 || f == 0) return false;
    // The mesh is sized before any copy, because copyInto writes whole vectors into the mesh
    // arrays.
    if (!mesh.setNumVerts(v) || !mesh.setNumFaces(f)) return false;
    copyInto(mesh.verts, c.vertices);
    copyInto(mesh.faces, c.faces);
    // Colours without one colour face per face would index the wrong vertices: none are kept.
    if (!c.vertexColours.empty() && int(c.colourFaces.size()) == f &&
        mesh.setNumVertCol(int(c.vertexColours.size())) && mesh.setNumVCFaces(f)) {
        copyInto(mesh.vertCol, c.vertexColours);
        copyInto(mesh.vcFace, c.colourFaces);
    } else {
        mesh.setNumVertCol(0);
        mesh.setNumVCFaces(0);
    }
    for (int mp = 1; mp <= 2; ++mp) {
        const std::vector<Point3>& tv = c.mapVertices[mp - 1];
        const std::vector<TVFace>& tf = c.mapFaces[mp - 1];
        bool on = !tv.empty() && int(tf.size()) == f;
        if (on) {
            mesh.setMapSupport(mp, TRUE);
            // Support is checked again after it is set, and the map arrays are sized before the
            // copies below.
            on = mesh.mapSupport(mp) && mesh.setNumMapVerts(mp, int(tv.size())) && mesh.setNumMapFaces(mp, f);
        }
        if (on) {
            copyInto(mesh.mapVerts(mp), tv);
            copyInto(mesh.mapFaces(mp), tf);
        } else {
            // A channel the frame did not cache must not keep another frame's data.
            mesh.setMapSupport(mp, FALSE);
        }
    }
    // The arrays were written directly, so the mesh's cached geometry and topology data would
    // otherwise describe the earlier contents.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    return true;
}

void ramCacheStats(FluidSettings& settings) {
    settings.ramCacheFrames = int32_t(ramCacheFrames.size());
    settings.ramCacheUsedGB = float(double(ramCacheBytes) / kGiB);
}

int cachedFrameParticles(const RamCacheFrame* frame, const StagedParticle** particles) {
    if (particles) *particles = nullptr;
    // A count larger than the stored array would let the caller read past it, so that case returns
    // 0.
    if (!frame || frame->particleCount < 1 || frame->particles.size() < size_t(frame->particleCount))
        return 0;
    if (particles) *particles = frame->particles.data();
    return frame->particleCount;
}

int ramCacheFrameCount() {
    return int(ramCacheFrames.size());
}

int64_t ramCacheBytesCharged() {
    return ramCacheBytes;
}

int64_t ramCacheBytesHeld() {
    int64_t held = 0;
    // Counts element sizes, not capacities.
    const auto bytes = [](const auto& v) { return int64_t(v.size() * sizeof(v[0])); };
    for (const RamCacheFrame& r : ramCacheFrames) {
        const CachedMesh& m = r.mesh;
        held += bytes(r.particles) + bytes(m.vertices) + bytes(m.faces) + bytes(m.vertexColours) +
                bytes(m.colourFaces);
        for (int k = 0; k < 2; ++k) held += bytes(m.mapVertices[k]) + bytes(m.mapFaces[k]);
    }
    return held;
}
