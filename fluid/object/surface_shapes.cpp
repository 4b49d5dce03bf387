/*
 * Appends render shapes to a host mesh: fixed tables for three dot shapes, and whitewater
 * particles turned into tetrahedra. growMeshForShapes first enlarges the vertex, face, colour and
 * map arrays together and records in a MeshGrowth where the new entries start. setGrownFace then
 * writes each new face, relative to those bases, into every parallel array that was grown.
 * appendWhitewaterTetras follows this order: it counts the drawn entries, grows the mesh once,
 * then fills vertices, colours and faces entry by entry, with size and colour taken from the
 * entry's class and life fraction.
 */
#include "fluid/object/surface_shapes.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "fluid/display/colour_ramps.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"

namespace {

// Unit shape tables: each face row holds three indices into its vertex table, so the rows must
// agree with the counts getDotShape passes to ShapeMesh and with the four faces per tetrahedron
// that appendWhitewaterTetras writes.
const Point3 kTetraVerts[4] = {Point3(0.f, 1.f, 0.f), Point3(-0.82f, -0.33f, 0.47f),
                               Point3(0.82f, -0.33f, 0.47f), Point3(0.f, -0.33f, -0.94f)};
const int32_t kTetraFaces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};

const Point3 kOctaVerts[6] = {Point3(1.f, 0.f, 0.f),  Point3(-1.f, 0.f, 0.f), Point3(0.f, 1.f, 0.f),
                              Point3(0.f, -1.f, 0.f), Point3(0.f, 0.f, 1.f),  Point3(0.f, 0.f, -1.f)};
const int32_t kOctaFaces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};

constexpr float kIa = 0.5257f, kIb = 0.8507f;
const Point3 kIcoVerts[12] = {Point3(-kIa, kIb, 0.f),  Point3(kIa, kIb, 0.f),   Point3(-kIa, -kIb, 0.f),
                              Point3(kIa, -kIb, 0.f),  Point3(0.f, -kIa, kIb),  Point3(0.f, kIa, kIb),
                              Point3(0.f, -kIa, -kIb), Point3(0.f, kIa, -kIb),  Point3(kIb, 0.f, -kIa),
                              Point3(kIb, 0.f, kIa),   Point3(-kIb, 0.f, -kIa), Point3(-kIb, 0.f, kIa)};
const int32_t kIcoFaces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                  {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                  {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                  {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};

}  // namespace

// A null out is returned as it is, with nothing written.
ShapeMesh* getDotShape(ShapeMesh* out, int shape) {
    if (!out) return out;
    if (shape <= 0) {
        *out = ShapeMesh{kTetraVerts, kTetraFaces, 4, 4};
    } else if (shape == 1) {
        *out = ShapeMesh{kOctaVerts, kOctaFaces, 6, 8};
    } else {
        *out = ShapeMesh{kIcoVerts, kIcoFaces, 12, 20};
    }
    return out;
}

ShapeMesh* getWhitewaterDotShape(const FluidSettings& settings, ShapeMesh* out, int shape) {
    // Shapes 0..2 pass through; any larger value falls back to the settings' wwDotShape, which
    // getDotShape maps in turn (above 2 there also gives the icosahedron).
    return getDotShape(out, shape > 2 ? settings.wwDotShape : shape);
}

void emptyMeshArrays(Mesh& mesh) {
    mesh.setNumVerts(0);
    mesh.setNumFaces(0);
    mesh.setNumVertCol(0);
    mesh.setNumVCFaces(0);
    mesh.setNumMaps(0);
}

bool growMeshForShapes(Mesh& mesh, int vertices, int faces, MeshGrowth& g) {
    g = MeshGrowth{};
    const int v0 = mesh.getNumVerts(), f0 = mesh.getNumFaces();
    // Overflow guard before any resize: with v0 = INT_MAX - 3 and vertices = 4 the sum would wrap,
    // so the call fails with nothing changed.
    if (vertices < 0 || faces < 0 || v0 > INT_MAX - vertices || f0 > INT_MAX - faces) return false;
    // Colours grow only when they already pair one colour face with each face; otherwise
    // colourBase stays -1 and setGrownFace skips them.
    const bool colours = mesh.getNumVertCol() > 0 && mesh.getNumVCFaces() == f0;
    const int c0 = mesh.getNumVertCol();
    if (colours && c0 > INT_MAX - vertices) return false;
    if (!mesh.setNumVerts(v0 + vertices, TRUE)) return false;
    // When the faces cannot grow, the vertex count is rolled back, so a false return leaves both
    // sizes as they were.
    if (!mesh.setNumFaces(f0 + faces, TRUE)) {
        mesh.setNumVerts(v0, TRUE);
        return false;
    }
    g.vertexBase = v0;
    g.faceBase = f0;
    if (colours && mesh.setNumVertCol(c0 + vertices, TRUE) && mesh.setNumVCFaces(f0 + faces, TRUE, f0)) {
        g.colourBase = c0;
    } else if (colours) {
        // Colours that cannot follow the faces are dropped rather than left short.
        mesh.setNumVertCol(0);
        mesh.setNumVCFaces(0);
    }
    // A channel that cannot take the new map vertices and faces loses support instead of keeping
    // fewer map faces than faces.
    for (int mp = 0; mp < mesh.getNumMaps(); ++mp) {
        if (!mesh.mapSupport(mp)) continue;
        const int mv0 = mesh.getNumMapVerts(mp);
        if (mv0 <= INT_MAX - vertices && mesh.setNumMapVerts(mp, mv0 + vertices, TRUE) &&
            mesh.setNumMapFaces(mp, f0 + faces, TRUE, f0)) {
            UVVert* tv = mesh.mapVerts(mp);
            // New map vertices are zeroed so that appended shapes carry defined map coordinates.
            for (int i = 0; i < vertices; ++i) tv[mv0 + i] = UVVert(0.f, 0.f, 0.f);
            g.channels.emplace_back(mp, mv0);
        } else {
            mesh.setMapSupport(mp, FALSE);
        }
    }
    return true;
}

void setGrownFace(Mesh& mesh, const MeshGrowth& g, int f, int a, int b, int c, DWORD smGroup, MtlID id) {
    Face& face = mesh.faces[g.faceBase + f];
    face.setVerts(DWORD(g.vertexBase + a), DWORD(g.vertexBase + b), DWORD(g.vertexBase + c));
    face.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    face.setSmGroup(smGroup);
    face.setMatID(id);
    // A negative colourBase means the colours were absent or were dropped by growMeshForShapes, so
    // there is no colour face to write.
    if (g.colourBase >= 0)
        mesh.vcFace[g.faceBase + f].setTVerts(DWORD(g.colourBase + a), DWORD(g.colourBase + b),
                                              DWORD(g.colourBase + c));
    for (const auto& [mp, base] : g.channels)
        mesh.mapFaces(mp)[g.faceBase + f].setTVerts(DWORD(base + a), DWORD(base + b), DWORD(base + c));
}

Rgb whitewaterClassColour(int c, float f, int palette, const FluidSettings& s) {
    // D rises with f, from 0.35 at f = 0 to 1 at f = 1; the class 3 and class 4 tints scale by it
    // directly.
    const float D = 0.35f + 0.65f * f;
    if (c == 3) return Rgb{D, 0.55f * D, 0.12f * D};
    if (c == 4) return Rgb{0.45f * D, 0.45f * D, 0.48f * D};
    // k darkens foam (0), bubble (2) and mist (5) relative to spray's 1, by different amounts on
    // palette 1 than on the others. The palette is read at (0.55 + 0.45 f) k; for example, foam on
    // palette 0 at f = 1 reads 0.86.
    float k = 1.f;  // spray
    if (palette == 1)
        k = c == 2 ? 0.88f : c == 0 ? 0.55f : c == 5 ? 0.7f : 1.f;
    else
        k = c == 2 ? 0.58f : c == 0 ? 0.86f : c == 5 ? 0.94f : 1.f;
    return particleColour((0.55f + 0.45f * f) * k, palette, s);
}

float whitewaterFade(float f) {
    // Three-way minimum: f = 0.15 gives min(1, 0.5, 10.6) = 0.5, f = 0.96 gives min(1, 3.2, 0.5) =
    // 0.5, and mid-life values reach the cap of 1.
    return std::min({1.f, f / 0.3f, (1.f - f) / 0.08f});
}

std::array<float, 6> whitewaterClassSizes(const FluidSettings& s) {
    // The order follows the class number c that appendWhitewaterTetras takes from w, so the two
    // must stay in step.
    return {clampToRangeMin<ctl::PsFoamSize>(s.psFoamSize),
            clampToRangeMin<ctl::PsSpraySize>(s.psSpraySize),
            clampToRangeMin<ctl::PsBubbleSize>(s.psBubbleSize),
            1.f,
            1.f,
            clampToRangeMin<ctl::PsMistSize>(s.psMistSize)};
}

float whitewaterSizeVariation(int j, float sizeVar) {
    // The negated test also sends a NaN sizeVar to 1.
    if (!(sizeVar > 0.001f)) return 1.f;
    uint32_t h = static_cast<uint32_t>(j) * 0x9E3779B1u;
    h = (h ^ (h >> 15)) * 0x85EBCA77u;
    // u takes 24 hash bits scaled into [0, 1), so the factor lies in [1 - sizeVar, 1 + sizeVar),
    // for example 0.8 to 1.2 for sizeVar 0.2; the same j always gets the same factor.
    const float u = static_cast<float>((h ^ (h >> 13)) & 0xFFFFFFu) * (1.f / 16777216.f);
    return 1.f + sizeVar * (2.f * u - 1.f);
}

void appendWhitewaterTetras(PellimarFluidObject& o, Mesh& mesh, FluidSettings& s) {
    int n = o.display.whitewaterDisplayCount;
    // A positive whitewaterCapacity caps how many display entries are read.
    if (o.display.whitewaterCapacity > 0 && o.display.whitewaterCapacity < n)
        n = o.display.whitewaterCapacity;
    if (n <= 0 || !o.display.displayWhitewater) return;
    float e = clampToRangeMin<ctl::WwSize>(s.wwSize);
    // Render evaluations scale the base size by psRenderMult, held at 0.01 or above.
    if (o.rendering) e *= std::max(0.01f, s.psRenderMult);
    const std::array<float, 6> classSize = whitewaterClassSizes(s);
    int m = 0;
    // The first pass counts the drawn entries (w >= 0, which also rejects NaN) so that the mesh
    // grows only once; the fill loop must apply the same test so that k ends at m.
    for (int j = 0; j < n; ++j)
        if (o.display.displayWhitewater[j].w >= 0.f) ++m;
    // 4 m vertices and 4 m faces must fit in an int.
    if (m == 0 || m > INT_MAX / 4) return;
    MeshGrowth g;
    if (!growMeshForShapes(mesh, 4 * m, 4 * m, g)) return;
    const int palette = colourModeFromSettings(s);
    const float sizeAge = clampToRange<ctl::PsSizeAge>(s.psSizeAge);
    int k = 0;
    for (int j = 0; j < n; ++j) {
        const float4 p = o.display.displayWhitewater[j];
        if (!(p.w >= 0.f)) continue;
        // The integer part of w is the class and the fraction is the life fraction f; for example,
        // w = 2.25 gives class 2 at f = 0.25.
        const int c = static_cast<int>(std::floor(p.w));
        const float f = p.w - static_cast<float>(c);
        if (g.colourBase >= 0) {
            const Rgb col = whitewaterClassColour(c, f, palette, s);
            for (int v = 0; v < 4; ++v)
                mesh.vertCol[g.colourBase + 4 * k + v] = VertColor(col.r, col.g, col.b);
        }
        // A class outside 0..5 takes the class 0 size.
        float size = e * classSize[(c >= 0 && c <= 5) ? c : 0];
        const float fade = whitewaterFade(f);
        // Blends from sizeAge at fade 0 to full size at fade 1: fade 0.5 with sizeAge 0.4 gives
        // 0.7.
        size *= sizeAge * (1.f - fade) + fade;
        size *= whitewaterSizeVariation(j, s.psSizeVar);
        for (int v = 0; v < 4; ++v)
            mesh.verts[g.vertexBase + 4 * k + v] = Point3(p.x, p.y, p.z) + kTetraVerts[v] * size;
        for (int f4 = 0; f4 < 4; ++f4)
            setGrownFace(mesh, g, 4 * k + f4, 4 * k + kTetraFaces[f4][0], 4 * k + kTetraFaces[f4][1],
                         4 * k + kTetraFaces[f4][2], 0, kRenderShapeId);
        ++k;
    }
}
