// Shape voxeliser: surface sampling at half-cell spacing, lids where the grid cuts the shape,
// then an outside flood.
#include "fluid/colliders/shape_voxeliser.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/voxel_mesh.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/host_parallel.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/win/wide_text.h"

namespace {

void setFillText(FluidSettings& s, const std::wstring& text) {
    copyToUtf16Buffer(text, s.fillText, sizeof(s.fillText) / sizeof(s.fillText[0]));
}

// Cell range of one axis for the box [lo, hi] with one cell of padding, clipped to 0..n-1
// (clippedLo/Hi tell where the padding fell outside). False when the range is empty. All
// arithmetic in double before any conversion to int.
bool axisRange(float lo, float hi, float origin, float cell, int n, int& first, int& last, bool& clippedLo,
               bool& clippedHi) {
    const double a = std::floor((double(lo) - origin) / cell) - 1.0;
    const double b = std::ceil((double(hi) - origin) / cell) + 1.0;
    const double f = std::max(0.0, a), l = std::min(double(n - 1), b);
    if (!(l >= f)) return false;
    first = int(f);
    last = int(l);
    clippedLo = a < 0.0;
    clippedHi = b > double(n - 1);
    return true;
}

}  // namespace

bool voxeliseShape(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& mask, int& x0,
                   int& y0, int& z0, int& sx, int& sy, int& sz, bool report) {
    return voxeliseShapeWithBudget(view, node, t, mask, x0, y0, z0, sx, sy, sz, report, kShapeSampleBudget);
}

bool voxeliseShapeIntoGrid(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& gridMask,
                           bool report) {
    const GridP& g = view.solverConfig.grid;
    const int64_t nx = g.nx, ny = g.ny, nz = g.nz;
    if (nx < 1 || ny < 1 || nz < 1 || int64_t(gridMask.size()) < nx * ny * nz) return false;
    std::vector<uint8_t> local;
    int x0 = 0, y0 = 0, z0 = 0, sx = 0, sy = 0, sz = 0;
    if (!voxeliseShape(view, node, t, local, x0, y0, z0, sx, sy, sz, report)) return false;
    if (int64_t(local.size()) < int64_t(sx) * sy * sz) return false;  // a short mask is not read past its end
    bool any = false;
    for (int64_t z = 0; z < sz; ++z)
        for (int64_t y = 0; y < sy; ++y)
            for (int64_t x = 0; x < sx; ++x) {
                if (!local[size_t(x + sx * (y + sy * z))]) continue;
                const int64_t gx = x0 + x, gy = y0 + y, gz = z0 + z;
                if (gx < 0 || gy < 0 || gz < 0 || gx >= nx || gy >= ny || gz >= nz) continue;
                gridMask[size_t(gx + nx * (gy + ny * gz))] = 1;
                any = true;
            }
    return any;
}

bool voxeliseShapeWithBudget(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& mask,
                             int& x0, int& y0, int& z0, int& sx, int& sy, int& sz, bool report,
                             int64_t sampleBudget, int64_t* samplesTaken) {
    x0 = y0 = z0 = sx = sy = sz = 0;
    if (samplesTaken) *samplesTaken = 0;
    mask.clear();
    const GridP& g = view.solverConfig.grid;
    if (!node || g.nx <= 0 || g.ny <= 0 || g.nz <= 0 || !(g.cellSize > 0.f) || !std::isfinite(g.cellSize))
        return false;

    ObjectState os = node->EvalWorldState(t, TRUE);
    if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) return false;
    Matrix3 M = node->GetObjectTM(t) * view.worldToDomain;
    Box3 box;
    os.obj->GetDeformBBox(t, box, &M);
    if (box.IsEmpty()) return false;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(box.pmin[a]) || !std::isfinite(box.pmax[a])) return false;

    const float c = g.cellSize;
    const float o[3] = {g.originX, g.originY, g.originZ};
    const int dims[3] = {g.nx, g.ny, g.nz};
    int first[3], last[3];
    bool clippedLo[3], clippedHi[3];
    for (int a = 0; a < 3; ++a)
        if (!axisRange(box.pmin[a], box.pmax[a], o[a], c, dims[a], first[a], last[a], clippedLo[a],
                       clippedHi[a]))
            return false;
    const int64_t bx = last[0] - first[0] + 1, by = last[1] - first[1] + 1, bz = last[2] - first[2] + 1;
    const int64_t n = bx * by * bz;
    if (n <= 0) return false;
    if (n > kShapeCellLimit) {
        if (report)
            setFillText(
                view.settings,
                formatWideString(L"FILL FROM OBJECT: the shape needs %.0f M cells at this resolution - too "
                                 L"many to voxelise. Lower Resolution.",
                                 double(n) / 1000000.0));
        return false;
    }

    NodeTriMesh tri(node, t);
    if (!tri.mesh) return false;
    try {
        mask.assign(size_t(n), kVoxelOpen);
    } catch (const std::bad_alloc&) {
        mask.clear();
        mask.shrink_to_fit();
        logEvent(EventLevel::Error, "voxel", "shape voxeliser: no memory for %lld cells", (long long)n);
        return false;
    }

    // Surface samples at half-cell spacing along the longest edge.
    uint8_t* m = mask.data();
    const float inv = 1.f / c;
    // Cell coordinates u of a sample relative to the grid origin; kept when u lies in the
    // sub-box. Truncation toward zero lets up to one cell below the origin land in cell 0; the
    // float test also keeps the conversion to int in range.
    const float endX = float(last[0] + 1), endY = float(last[1] + 1), endZ = float(last[2] + 1);
    int64_t budget = sampleBudget;
    int coarse = 0;
    const Mesh& mesh = *tri.mesh;
    // Lids only for a closed mesh (an open one has no inside; the flood reports its leak).
    const bool closed =
        (clippedLo[0] || clippedLo[1] || clippedLo[2] || clippedHi[0] || clippedHi[1] || clippedHi[2]) &&
        meshIsClosed(tri);
    const bool none[3] = {false, false, false};
    const CellFrame frame{{o[0], o[1], o[2]}, c};
    ClippedLids lids(first, last, closed ? clippedLo : none, closed ? clippedHi : none, frame);
    // The faces in order, with the budget spent as the faces come; then their lattice rows are
    // sampled on the workers. Every sample only marks its cell solid, so the mask does not
    // depend on the order the rows run in.
    struct SampledFace {
        Point3 q0, e1, e2;
        float invSteps;
        int steps;
    };
    std::vector<SampledFace> faces;
    std::vector<int64_t> rowEnd;  // rows of faces 0..i
    faces.reserve(size_t(std::max(0, mesh.numFaces)));
    rowEnd.reserve(size_t(std::max(0, mesh.numFaces)));
    int64_t rows = 0;
    for (int f = 0; f < mesh.numFaces; ++f) {
        int ia, ib, ic;
        if (!tri.faceCorners(f, ia, ib, ic)) continue;
        const Point3 p0 = mesh.verts[ia] * M, p1 = mesh.verts[ib] * M, p2 = mesh.verts[ic] * M;
        if (lids.any()) lids.addTriangle(p0, p1, p2);
        int steps = latticeSteps(p0, p1, p2, 0.5 * double(c), kShapeMaxEdgeSteps);
        if (latticeSamples(steps) > budget) {
            ++coarse;
            if (budget < 1) continue;  // the budget is spent: this face adds no sample
            steps = stepsWithinBudget(steps, budget, 1);
        }
        budget -= latticeSamples(steps);
        const float invSteps = steps > 0 ? 1.f / float(steps) : 0.f;
        const Point3 q0((p0.x - o[0]) * inv, (p0.y - o[1]) * inv, (p0.z - o[2]) * inv);
        faces.push_back({q0, (p1 - p0) * inv, (p2 - p0) * inv, invSteps, steps});
        rows += steps + 1;
        rowEnd.push_back(rows);
    }
    // One item per lattice row (a face's samples with one value of a).
    hostParallelFor(rows, [&](int64_t row) {
        const size_t fi = size_t(std::upper_bound(rowEnd.begin(), rowEnd.end(), row) - rowEnd.begin());
        const SampledFace& sf = faces[fi];
        const int a = int(row - (rowEnd[fi] - (sf.steps + 1)));
        const Point3 &q0 = sf.q0, &e1 = sf.e1, &e2 = sf.e2;
        const float invSteps = sf.invSteps;
        const float fa = float(a) * invSteps;
        const float rx = q0.x + e1.x * fa, ry = q0.y + e1.y * fa, rz = q0.z + e1.z * fa;
        const int32_t f0 = first[0], f1 = first[1], f2 = first[2];
        const int32_t sbx = int32_t(bx), sby = int32_t(by);  // the box holds at most kShapeCellLimit cells
        uint8_t* const mask0 = m;  // a local copy: the stores below do not make it reload
        // The row in chunks: the cells of a chunk's samples (-1 = outside the box) in a loop the
        // compiler vectorises, then the stores.
        constexpr int kChunk = 64;
        int32_t cell[kChunk];
        const int samples = sf.steps - a + 1;
        for (int b0 = 0; b0 < samples; b0 += kChunk) {
            const int nb = std::min(kChunk, samples - b0);
            for (int k = 0; k < nb; ++k) {
                const float fb = float(b0 + k) * invSteps;
                const float ux = rx + e2.x * fb, uy = ry + e2.y * fb, uz = rz + e2.z * fb;
                const bool in =
                    (ux > -1.f) & (uy > -1.f) & (uz > -1.f) & (ux < endX) & (uy < endY) & (uz < endZ);
                // Truncation toward zero, as the conversion to int64 gave; out-of-box samples
                // convert 0 and are dropped below.
                const int32_t cx = int32_t(in ? ux : 0.f) - f0, cy = int32_t(in ? uy : 0.f) - f1,
                              cz = int32_t(in ? uz : 0.f) - f2;
                const bool keep = in & (cx >= 0) & (cy >= 0) & (cz >= 0);
                cell[k] = keep ? cx + sbx * (cy + sby * cz) : -1;
            }
            for (int k = 0; k < nb; ++k)
                if (cell[k] >= 0) hostStoreRelaxed(&mask0[cell[k]], kVoxelSolid);
        }
    });

    if (samplesTaken) *samplesTaken = sampleBudget - budget;
    lids.seal(m, bx, by);
    floodOutsideRuns(m, int(bx), int(by), int(bz));
    int64_t cells = 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t solid = m[i] != kVoxelOutside;
        m[i] = solid;
        cells += solid;
    }
    const double share = double(cells) / double(n);
    if (report) {
        if (coarse >= 1)
            setFillText(
                view.settings,
                formatWideString(L"FILL FROM OBJECT: %d triangle(s) sampled coarsely - the surface may leak. "
                                 L"Solid %.0f%% of the shape's box.",
                                 coarse, share * 100.0));
        else if (share < 0.02)
            setFillText(
                view.settings,
                formatWideString(L"FILL FROM OBJECT: only %.1f%% of the shape came back solid - the mesh "
                                 L"leaks. Cap the object (no open ends) or use a closed proxy.",
                                 share * 100.0));
        else
            setFillText(view.settings,
                        formatWideString(L"FILL FROM OBJECT: solid %.0f%% of the shape's box, %zu cells.",
                                         share * 100.0, size_t(cells)));
    }
    x0 = first[0];
    y0 = first[1];
    z0 = first[2];
    sx = int(bx);
    sy = int(by);
    sz = int(bz);
    return true;
}
