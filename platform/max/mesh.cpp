/*
 * Backs each mesh array and map channel with a std::vector and mirrors its size and data pointer
 * into the public counts and pointers. Every resize goes through resizeArray and is then followed
 * by sync or syncPointers. Vertex resizes mark normals stale, and face resizes also discard them.
 * Copy and move assignment copy or take the vectors and then re-point, because copied raw pointers
 * would still address the source. Normals are computed on demand by buildNormals and read back
 * through bounds-checked getters.
 */
#include "platform/max/mesh.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Resizes v to n entries; with keep the first min(old, n) stay, everything else is zeroed.
// Returns false (v unchanged) for n < 0 or when memory runs out.
template <class T>
bool resizeArray(std::vector<T>& v, int n, bool keep) {
    // The sign check must come before the size_t conversion; otherwise -1 would turn into an
    // enormous count.
    if (n < 0) return false;
    try {
        if (keep) {
            v.resize(size_t(n));
        } else {
            // Building a fresh vector value-initialises all n entries, which zeroes them. If the
            // allocation throws, v has not been touched yet.
            std::vector<T> fresh(static_cast<size_t>(n));
            v.swap(fresh);
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

// ---- MeshMap ---------------------------------------------------------------------------------

MeshMap& MeshMap::operator=(const MeshMap& o) {
    if (this != &o) {
        flags = o.flags;
        tvStore_ = o.tvStore_;
        tfStore_ = o.tfStore_;
        // Re-pointing is required here: tv and tf must address this object's copies, not o's.
        sync();
    }
    return *this;
}

MeshMap& MeshMap::operator=(MeshMap&& o) noexcept {
    if (this != &o) {
        flags = o.flags;
        tvStore_ = std::move(o.tvStore_);
        tfStore_ = std::move(o.tfStore_);
        // A moved-from vector's contents are unspecified, so they are cleared explicitly. o then
        // re-syncs to an unused channel with zero counts and null pointers.
        o.tvStore_.clear();
        o.tfStore_.clear();
        o.flags = 0;
        sync();
        o.sync();
    }
    return *this;
}

void MeshMap::sync() {
    vnum = int(tvStore_.size());
    fnum = int(tfStore_.size());
    // An empty store gives a null pointer alongside a count of 0, never a pointer into freed
    // capacity.
    tv = tvStore_.empty() ? nullptr : tvStore_.data();
    tf = tfStore_.empty() ? nullptr : tfStore_.data();
}

BOOL MeshMap::setNumVerts(int n, BOOL keep) {
    if (!resizeArray(tvStore_, n, keep)) return FALSE;
    sync();
    return TRUE;
}

BOOL MeshMap::setNumFaces(int n, BOOL keep, int /*oldCt*/) {
    if (!resizeArray(tfStore_, n, keep)) return FALSE;
    sync();
    return TRUE;
}

void MeshMap::Clear() {
    // Swapping with a temporary releases the capacity, which clear() would keep. Zeroing flags
    // also drops MESHMAP_USED.
    std::vector<UVVert>().swap(tvStore_);
    std::vector<TVFace>().swap(tfStore_);
    flags = 0;
    sync();
}

// ---- Mesh ------------------------------------------------------------------------------------

Mesh& Mesh::operator=(const Mesh& o) {
    if (this != &o) {
        vertStore_ = o.vertStore_;
        faceStore_ = o.faceStore_;
        colStore_ = o.colStore_;
        vcFaceStore_ = o.vcFaceStore_;
        maps_ = o.maps_;
        normalsBuilt_ = o.normalsBuilt_;
        faceNormals_ = o.faceNormals_;
        vertNormals_ = o.vertNormals_;
        syncPointers();
    }
    return *this;
}

Mesh& Mesh::operator=(Mesh&& o) noexcept {
    if (this != &o) {
        vertStore_ = std::move(o.vertStore_);
        faceStore_ = std::move(o.faceStore_);
        colStore_ = std::move(o.colStore_);
        vcFaceStore_ = std::move(o.vcFaceStore_);
        maps_ = std::move(o.maps_);
        normalsBuilt_ = o.normalsBuilt_;
        faceNormals_ = std::move(o.faceNormals_);
        vertNormals_ = std::move(o.vertNormals_);
        syncPointers();
        // The source is freed so that its counts and pointers describe empty arrays.
        o.FreeAll();
    }
    return *this;
}

void Mesh::syncPointers() {
    numVerts = int(vertStore_.size());
    numFaces = int(faceStore_.size());
    numCVerts = int(colStore_.size());
    numVCFaces = int(vcFaceStore_.size());
    verts = vertStore_.empty() ? nullptr : vertStore_.data();
    faces = faceStore_.empty() ? nullptr : faceStore_.data();
    vertCol = colStore_.empty() ? nullptr : colStore_.data();
    vcFace = vcFaceStore_.empty() ? nullptr : vcFaceStore_.data();
}

BOOL Mesh::setNumVerts(int n, BOOL keep, BOOL /*synchSel*/) {
    if (!resizeArray(vertStore_, n, keep)) return FALSE;
    syncPointers();
    // Moving or resizing vertices only marks normals stale; face resizes below also discard them.
    InvalidateGeomCache();
    return TRUE;
}

BOOL Mesh::setNumFaces(int n, BOOL keep, BOOL /*synchSel*/) {
    if (!resizeArray(faceStore_, n, keep)) return FALSE;
    syncPointers();
    InvalidateTopologyCache();
    return TRUE;
}

BOOL Mesh::setNumVertCol(int n, BOOL keep) {
    if (!resizeArray(colStore_, n, keep)) return FALSE;
    syncPointers();
    return TRUE;
}

BOOL Mesh::setNumVCFaces(int n, BOOL keep, int /*oldCt*/) {
    if (!resizeArray(vcFaceStore_, n, keep)) return FALSE;
    syncPointers();
    return TRUE;
}

BOOL Mesh::setNumMaps(int ct, BOOL keep) {
    // Valid counts are 0 to MAX_MESHMAPS inclusive.
    if (ct < 0 || ct > MAX_MESHMAPS) return FALSE;
    try {
        if (!keep) {
            // With keep FALSE, every existing channel is cleared before the resize. Channels at or
            // above ct are removed by the resize, and new ones start empty and unused.
            for (MeshMap& m : maps_) m.Clear();
        }
        maps_.resize(size_t(ct));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

void Mesh::setMapSupport(int mp, BOOL support) {
    if (mp < 0 || mp >= MAX_MESHMAPS) return;
    if (!support) {
        if (mp < getNumMaps()) maps_[mp].Clear();
        return;
    }
    // Example: on a mesh with no channels and 12 faces, setMapSupport(3) grows the count to 4.
    // Channel 3 gets 12 zeroed map faces, no map vertices and MESHMAP_USED, while channels 0-2
    // exist unused.
    if (mp >= getNumMaps() && !setNumMaps(mp + 1, TRUE)) return;
    MeshMap& m = maps_[mp];
    // A channel already in use is left as it is; its face count is not matched to numFaces.
    if (m.IsUsed()) return;
    if (!m.setNumFaces(numFaces, FALSE)) return;
    m.SetFlag(MESHMAP_USED);
}

BOOL Mesh::setNumMapVerts(int mp, int ct, BOOL keep) {
    if (mp < 0 || mp >= getNumMaps()) return FALSE;
    return maps_[mp].setNumVerts(ct, keep);
}

int Mesh::getNumMapVerts(int mp) const {
    return mp >= 0 && mp < getNumMaps() ? maps_[mp].vnum : 0;
}

BOOL Mesh::setNumMapFaces(int mp, int ct, BOOL keep, int oldCt) {
    if (mp < 0 || mp >= getNumMaps()) return FALSE;
    return maps_[mp].setNumFaces(ct, keep, oldCt);
}

int Mesh::getNumMapFaces(int mp) const {
    return mp >= 0 && mp < getNumMaps() ? maps_[mp].fnum : 0;
}

UVVert* Mesh::mapVerts(int mp) {
    return mp >= 0 && mp < getNumMaps() ? maps_[mp].tv : nullptr;
}

TVFace* Mesh::mapFaces(int mp) {
    return mp >= 0 && mp < getNumMaps() ? maps_[mp].tf : nullptr;
}

void Mesh::InvalidateGeomCache() {
    normalsBuilt_ = false;
}

void Mesh::InvalidateTopologyCache() {
    normalsBuilt_ = false;
    faceNormals_.clear();
    vertNormals_.clear();
}

void Mesh::buildNormals() {
    // Both caches are rebuilt from zero on every call.
    faceNormals_.assign(size_t(numFaces), Point3(0.f, 0.f, 0.f));
    vertNormals_.assign(size_t(numVerts), Point3(0.f, 0.f, 0.f));
    // Marks vertices that received a contribution from a smoothed face. The first such
    // contribution discards any faceted normal written earlier.
    std::vector<uint8_t> smoothed(size_t(numVerts), 0);
    for (int f = 0; f < numFaces; ++f) {
        const Face& fc = faces[f];
        // A face with an out-of-range index keeps a zero face normal and contributes to no vertex.
        if (fc.v[0] >= DWORD(numVerts) || fc.v[1] >= DWORD(numVerts) || fc.v[2] >= DWORD(numVerts)) continue;
        const Point3& a = verts[fc.v[0]];
        // n is left unnormalised, so each face weighs by its area: a face twice as large pulls the
        // vertex normal twice as hard.
        Point3 n = CrossProd(verts[fc.v[1]] - a, verts[fc.v[2]] - a);  // length = twice the area
        faceNormals_[f] = n.Normalize();
        for (int k = 0; k < 3; ++k) {
            DWORD vi = fc.v[k];
            if (fc.smGroup != 0) {
                if (!smoothed[vi]) vertNormals_[vi] = Point3(0.f, 0.f, 0.f);
                smoothed[vi] = 1;
                vertNormals_[vi] += n;
            } else if (!smoothed[vi]) {
                vertNormals_[vi] = faceNormals_[f];
            }
        }
    }
    for (int i = 0; i < numVerts; ++i) {
        // If opposing faces cancel to a zero sum, Normalize returns zero.
        if (smoothed[i]) vertNormals_[i] = vertNormals_[i].Normalize();
    }
    normalsBuilt_ = true;
}

Point3 Mesh::getFaceNormal(int f) const {
    // Before buildNormals, or after a topology invalidation, this returns zero. After
    // InvalidateGeomCache it returns the old normal while normalsBuilt() is false.
    return f >= 0 && size_t(f) < faceNormals_.size() ? faceNormals_[f] : Point3(0.f, 0.f, 0.f);
}

Point3 Mesh::getNormal(int i) const {
    return i >= 0 && size_t(i) < vertNormals_.size() ? vertNormals_[i] : Point3(0.f, 0.f, 0.f);
}

Box3 Mesh::getBoundingBox(Matrix3* tm) {
    // Computed on each call: callers write `verts` directly, so a cached box could be stale.
    Box3 b;
    // A null tm gives the untransformed box. With no vertices, the box stays in its inverted,
    // empty state.
    for (int i = 0; i < numVerts; ++i) b += tm ? verts[i] * (*tm) : verts[i];
    return b;
}

void Mesh::FreeAll() {
    // Swapping with temporaries releases the memory rather than only the contents.
    std::vector<Point3>().swap(vertStore_);
    std::vector<Face>().swap(faceStore_);
    std::vector<VertColor>().swap(colStore_);
    std::vector<TVFace>().swap(vcFaceStore_);
    std::vector<MeshMap>().swap(maps_);
    normalsBuilt_ = false;
    faceNormals_.clear();
    vertNormals_.clear();
    syncPointers();
}
