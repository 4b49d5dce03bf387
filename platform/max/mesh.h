#pragma once
// Host SDK stand-in: the triangle mesh an object hands to the viewport and the renderer.
//
// Layout follows the host: public arrays `verts`, `faces`, `vertCol`, `vcFace` with their counts
// `numVerts`, `numFaces`, `numCVerts`, `numVCFaces`, and map channels reached through
// `mapVerts(mp)`, `mapFaces(mp)` or `Map(mp)`. The arrays are owned by the mesh; the public
// pointers are re-pointed after every resize and stay valid until the next resize of that array.
//
// Decisions of this stand-in:
// - Resizing never throws: a count below 0 or an allocation failure returns FALSE and leaves the
//   array as it was.
// - "keep" keeps the first min(old, new) entries; entries that are not kept and new entries are
//   zeroed, so an unwritten face or map face refers to vertex 0.
// - Map channel 0 is an ordinary channel; the vertex colours live in `vertCol`/`vcFace`.
// - `setMapSupport(mp, TRUE)` on an unsupported channel creates it (growing the channel count)
//   with one zeroed map face per geometric face and no map vertex; `setMapSupport(mp, FALSE)`
//   frees the channel's arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

typedef USHORT MtlID;
typedef Point3 VertColor;
typedef Point3 UVVert;

// Edge visibility bits of Face::flags (edge a = v0-v1, b = v1-v2, c = v2-v0).
constexpr DWORD EDGE_A = 1u << 0;
constexpr DWORD EDGE_B = 1u << 1;
constexpr DWORD EDGE_C = 1u << 2;
constexpr DWORD EDGE_ALL = EDGE_A | EDGE_B | EDGE_C;
constexpr DWORD EDGE_INVIS = 0;
constexpr DWORD EDGE_VIS = 1;
// The material id sits in the upper 16 bits of Face::flags.
constexpr int FACE_MATID_SHIFT = 16;
constexpr DWORD FACE_MATID_MASK = 0xFFFFu;

// Most map channels a mesh holds (the host's limit).
constexpr int MAX_MESHMAPS = 100;

// One triangle: three vertex indices, smoothing group bits, and flags (edge visibility in the low
// bits, material id in the upper 16 bits). 20 bytes, as cached meshes copy it byte for byte.
class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;

    void setVerts(DWORD a, DWORD b, DWORD c) {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    void setVerts(const int* vrt) { setVerts(DWORD(vrt[0]), DWORD(vrt[1]), DWORD(vrt[2])); }
    DWORD getVert(int i) const { return v[i]; }
    DWORD* getAllVerts() { return v; }
    // Each argument is EDGE_VIS or EDGE_INVIS.
    void setEdgeVisFlags(DWORD va, DWORD vb, DWORD vc) {
        flags &= ~EDGE_ALL;
        if (va) flags |= EDGE_A;
        if (vb) flags |= EDGE_B;
        if (vc) flags |= EDGE_C;
    }
    void setEdgeVis(int edge, DWORD visFlag) {
        DWORD bit = DWORD(1) << edge;
        flags = visFlag ? (flags | bit) : (flags & ~bit);
    }
    BOOL getEdgeVis(int edge) const { return (flags >> edge) & 1u ? TRUE : FALSE; }
    void setSmGroup(DWORD sg) { smGroup = sg; }
    DWORD getSmGroup() const { return smGroup; }
    void setMatID(MtlID id) {
        flags = (flags & ~(FACE_MATID_MASK << FACE_MATID_SHIFT)) | (DWORD(id) << FACE_MATID_SHIFT);
    }
    MtlID getMatID() const { return MtlID((flags >> FACE_MATID_SHIFT) & FACE_MATID_MASK); }
};
static_assert(sizeof(Face) == 20, "Face is 20 bytes");
static_assert(offsetof(Face, smGroup) == 12 && offsetof(Face, flags) == 16, "Face layout");

// Three indices into a vertex-colour or map-vertex array. 12 bytes.
class TVFace {
public:
    DWORD t[3] = {0, 0, 0};

    TVFace() = default;
    TVFace(DWORD a, DWORD b, DWORD c) : t{a, b, c} {}
    void setTVerts(DWORD a, DWORD b, DWORD c) {
        t[0] = a;
        t[1] = b;
        t[2] = c;
    }
    void setTVerts(const int* vrt) { setTVerts(DWORD(vrt[0]), DWORD(vrt[1]), DWORD(vrt[2])); }
    DWORD getTVert(int i) const { return t[i]; }
    DWORD* getAllTVerts() { return t; }
};
static_assert(sizeof(TVFace) == 12, "TVFace is 12 bytes");

constexpr DWORD MESHMAP_USED = 1u << 0;

// One map channel: map vertices `tv` (vnum of them) and map faces `tf` (fnum of them, one per
// geometric face when in use).
class MeshMap {
public:
    DWORD flags = 0;
    UVVert* tv = nullptr;
    TVFace* tf = nullptr;
    int vnum = 0;
    int fnum = 0;

    MeshMap() = default;
    MeshMap(const MeshMap& o) { *this = o; }
    MeshMap& operator=(const MeshMap& o);
    MeshMap(MeshMap&& o) noexcept { *this = std::move(o); }
    MeshMap& operator=(MeshMap&& o) noexcept;

    bool IsUsed() const { return (flags & MESHMAP_USED) != 0; }
    BOOL GetFlag(DWORD fl) const { return (flags & fl) ? TRUE : FALSE; }
    void SetFlag(DWORD fl) { flags |= fl; }
    void ClearFlag(DWORD fl) { flags &= ~fl; }
    int getNumVerts() const { return vnum; }
    int getNumFaces() const { return fnum; }
    BOOL setNumVerts(int n, BOOL keep = FALSE);
    BOOL setNumFaces(int n, BOOL keep = FALSE, int oldCt = 0);
    void Clear();

private:
    void sync();
    std::vector<UVVert> tvStore_;
    std::vector<TVFace> tfStore_;
};

class Mesh {
public:
    // Public arrays and counts, as the host exposes them.
    int numVerts = 0;
    int numFaces = 0;
    int numCVerts = 0;
    int numVCFaces = 0;
    Point3* verts = nullptr;
    Face* faces = nullptr;
    VertColor* vertCol = nullptr;
    TVFace* vcFace = nullptr;

    Mesh() = default;
    Mesh(const Mesh& o) { *this = o; }
    Mesh& operator=(const Mesh& o);
    Mesh(Mesh&& o) noexcept { *this = std::move(o); }
    Mesh& operator=(Mesh&& o) noexcept;
    ~Mesh() = default;

    // ---- vertices and faces ----
    BOOL setNumVerts(int n, BOOL keep = FALSE, BOOL synchSel = FALSE);
    int getNumVerts() const { return numVerts; }
    void setVert(int i, const Point3& p) { verts[i] = p; }
    void setVert(int i, float x, float y, float z) { verts[i] = Point3(x, y, z); }
    Point3& getVert(int i) { return verts[i]; }
    const Point3& getVert(int i) const { return verts[i]; }
    Point3* getVertPtr(int i) { return verts + i; }

    BOOL setNumFaces(int n, BOOL keep = FALSE, BOOL synchSel = FALSE);
    int getNumFaces() const { return numFaces; }
    MtlID getFaceMtlIndex(int f) const { return faces[f].getMatID(); }
    void setFaceMtlIndex(int f, MtlID id) { faces[f].setMatID(id); }

    // ---- vertex colours ----
    BOOL setNumVertCol(int n, BOOL keep = FALSE);
    int getNumVertCol() const { return numCVerts; }
    BOOL setNumVCFaces(int n, BOOL keep = FALSE, int oldCt = 0);
    int getNumVCFaces() const { return numVCFaces; }

    // ---- map channels ----
    // Sets the number of channels. keep = FALSE clears every channel that stays; channels at or
    // above ct are removed either way.
    BOOL setNumMaps(int ct, BOOL keep = FALSE);
    int getNumMaps() const { return int(maps_.size()); }
    BOOL mapSupport(int mp) const { return mp >= 0 && mp < getNumMaps() && maps_[mp].IsUsed(); }
    void setMapSupport(int mp, BOOL support = TRUE);
    // The following require 0 <= mp < getNumMaps(); they return FALSE / 0 / null otherwise.
    BOOL setNumMapVerts(int mp, int ct, BOOL keep = FALSE);
    int getNumMapVerts(int mp) const;
    BOOL setNumMapFaces(int mp, int ct, BOOL keep = FALSE, int oldCt = 0);
    int getNumMapFaces(int mp) const;
    UVVert* mapVerts(int mp);
    TVFace* mapFaces(int mp);
    MeshMap& Map(int mp) { return maps_[mp]; }
    const MeshMap& Map(int mp) const { return maps_[mp]; }

    // ---- caches ----
    // Drops the cached normals after vertices moved.
    void InvalidateGeomCache();
    // Drops the caches that depend on the faces (normals) after the topology changed.
    void InvalidateTopologyCache();
    // Computes unit face normals and vertex normals. A vertex normal is the normalised sum of the
    // area-weighted normals of the faces around it with a non-zero smoothing group (faces of
    // group 0 are faceted and contribute nothing); a vertex of no such face gets the normal of
    // its last face. Faces with indices out of range are skipped.
    void buildNormals();
    bool normalsBuilt() const { return normalsBuilt_; }
    // Face normal f (unit length, or zero for a degenerate face); valid after buildNormals.
    Point3 getFaceNormal(int f) const;
    // Vertex normal i; valid after buildNormals.
    Point3 getNormal(int i) const;
    // Bounding box of the vertices, optionally transformed by tm; empty for a mesh without
    // vertices.
    Box3 getBoundingBox(Matrix3* tm = nullptr);

    // Frees every array (vertices, faces, colours, channels).
    void FreeAll();

private:
    void syncPointers();

    std::vector<Point3> vertStore_;
    std::vector<Face> faceStore_;
    std::vector<VertColor> colStore_;
    std::vector<TVFace> vcFaceStore_;
    std::vector<MeshMap> maps_;

    bool normalsBuilt_ = false;
    std::vector<Point3> faceNormals_;
    std::vector<Point3> vertNormals_;
};
