// The infinite ocean ring.
#include "fluid/object/ocean_ring.h"

#include "fluid/engine/host_parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/probes.h"
#include "fluid/object/detail_waves.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/surface_shapes.h"
#include "platform/max/mesh.h"

namespace {

// Marks a column with no water. The map read fills in what it has, so any column it leaves
// untouched stays empty. around() treats any height below -1e17 as empty, so this value never
// reaches a mean.
constexpr float kEmptyColumn = -1e18f;

// The top surface of the simulated water, one height per column; kept between calls.
struct TopSurface {
    // Indexed i + nx * j, so rows run along x.
    std::vector<float> heights;
    int nx = 0, ny = 0;
    float cell = 1.f, originX = 0.f, originY = 0.f;
    bool valid = false;

    // Mean of the valid heights of the 2 x 2 columns around (x, y); false when none is valid.
    bool around(float x, float y, float* mean) const {
        // Column i covers [i, i + 1) cells, with its centre at i + 0.5, so the -0.5 puts floor(fx)
        // at the lower-left of the 2 x 2 centres around the point. Example: cell 2, origin 0, x 5
        // gives fx 2, so columns 2 and 3 are used, with centres at 5 and 7.
        const float fx = (x - originX) / cell - 0.5f, fy = (y - originY) / cell - 0.5f;
        const int i0 = int(std::clamp(std::floor(fx), -1.f, float(nx)));
        const int j0 = int(std::clamp(std::floor(fy), -1.f, float(ny)));
        float sum = 0.f;
        int count = 0;
        for (int dj = 0; dj < 2; ++dj)
            for (int di = 0; di < 2; ++di) {
                const int i = std::clamp(i0 + di, 0, nx - 1), j = std::clamp(j0 + dj, 0, ny - 1);
                const float h = heights[size_t(i) + size_t(nx) * size_t(j)];
                if (h > -1e17f) sum += h, ++count;
            }
        if (count == 0) return false;
        *mean = sum / float(count);
        return true;
    }
};

TopSurface g_top;

// valid is cleared first, so every early return leaves the surface unused. The grid must be at
// least 2 x 2 with a positive cell, and !(cell > 0) also rejects NaN. The map must have the grid's
// exact dimensions.
void readTopSurface(TopSurface& top) {
    top.valid = false;
    int nx = 0, ny = 0, nz = 0;
    float cell = 0.f, ox = 0.f, oy = 0.f, oz = 0.f;
    if (getGridInfo(&nx, &ny, &nz, &cell, &ox, &oy, &oz) <= 0 || nx < 2 || ny < 2 || !(cell > 0.f)) return;
    const size_t columns = size_t(nx) * size_t(ny);
    top.heights.assign(columns, kEmptyColumn);
    int mx = 0, my = 0;
    if (!readTopSurfaceMap(top.heights.data(), int(columns), &mx, &my) || mx != nx || my != ny) return;
    top.nx = nx, top.ny = ny, top.cell = cell, top.originX = ox, top.originY = oy;
    top.valid = true;
}

// Follow-fill uses the mean simulated top, shifted by the grid's z origin when grid info is
// available. A mean at or below 0.0001 falls back to the fill height. Example: fillHeight 0.5 with
// domZ 40 gives 20.
float waterLevel(const FluidSettings& s) {
    if (!s.oceanFollowFill) return s.oceanLevel;
    float level = readMeanFluidTop();
    if (level > 0.0001f) {
        int nx = 0, ny = 0, nz = 0;
        float cell = 0.f, ox = 0.f, oy = 0.f, oz = 0.f;
        if (getGridInfo(&nx, &ny, &nz, &cell, &ox, &oy, &oz) > 0) level += oz;
        return level;
    }
    return s.fillHeight * s.domZ;
}

}  // namespace

// The gravity is taken as a magnitude, so a downward (negative) setting still gives a positive
// speed. Example: sceneScale 100 with gravity -9.8 gives 980.
SwellParams swellParams(const FluidSettings& s) {
    SwellParams p;
    p.octaves = s.seaDetail;
    p.amplitude = s.waveAmp;
    p.dirDeg = s.waveDir;
    p.spacing = s.waveSpacing;
    p.smallStrength = s.smallWaveStrength;
    p.dirSpread = s.waveDirSpread;
    p.crestSharp = s.waveCrestSharp;
    p.scale = s.oceanWaveScale;
    p.gravity = std::fabs(s.sceneScale * s.gravity);
    return p;
}

void appendInfiniteOcean(PellimarFluidObject& o, Mesh& mesh) {
    FluidSettings& s = settingsBlock();
    // Zeroed before anything else, so every early return reports no ring.
    s.oceanTriangles = 0;
    if (!s.oceanOn) return;

    // The join overlap is given in cells; without grid info one cell counts as 1 unit.
    float cell = 1.f;
    {
        int nx = 0, ny = 0, nz = 0;
        float c = 0.f, ox = 0.f, oy = 0.f, oz = 0.f;
        if (getGridInfo(&nx, &ny, &nz, &c, &ox, &oy, &oz) > 0 && c > 0.f) cell = c;
    }
    const OceanRingLayout layout =
        oceanRingLayout(s.domX, s.domY, s.oceanHorizon, s.oceanRings, s.oceanSegments, s.oceanFalloff,
                        s.oceanJoinOverlap * cell);
    const int n = layout.rings, segs = layout.segments;
    const float r0 = layout.innerRadius;
    const float d = 2.f * r0;
    // The blend width is a fraction of the inner diameter, and a negative fraction counts as 0.
    // Example: r0 50 with oceanJoinBlend 0.2 gives 20.
    const float blendWidth = std::max(0.f, s.oceanJoinBlend) * d;

    const float level = waterLevel(s);
    s.oceanLevelUsed = level;
    const float t = o.waveTime;
    // Read on this thread before the workers start; the workers only read g_top.
    readTopSurface(g_top);

    // Each of the n + 1 rings has segs vertices, and each of the n bands between rings has two
    // triangles per segment. Example: n 3, segs 64 gives 256 vertices and 384 faces.
    const int vertices = segs * (n + 1), faces = 2 * n * segs;
    MeshGrowth g;
    if (!growMeshForShapes(mesh, vertices, faces, g)) {
        logEventCoalesced(EventLevel::Warn, "ocean",
                          "ocean ring skipped: the mesh could not grow by %d faces", faces);
        return;
    }

    const WaveOctaves swell = prepareSwell(swellParams(s), t);
    const bool ripple = s.meshRipple && s.rippleHeight > 0.00001f;
    const WaveOctaves detail = prepareDetailWaves(detailWaveParams(s), t);
    const float halfWave = 0.5f * (s.waveSpacing > 0.001f ? s.waveSpacing : 1.f);
    // The segment directions are computed once and shared read-only by every ring worker.
    std::vector<float> ca(static_cast<size_t>(segs)), sa(static_cast<size_t>(segs));
    for (int k = 0; k < segs; ++k) {
        const double alpha = 2.0 * 3.14159265358979323846 * double(k) / double(segs);
        ca[size_t(k)] = float(std::cos(alpha));
        sa[size_t(k)] = float(std::sin(alpha));
    }
    // The rings on the launcher's workers: every vertex and face depends only on its own ring
    // and segment, and each ring writes only its own vertices and faces.
    hostParallelFor(n + 1, [&](int64_t ring) {
        const int w = int(ring);
        const float rw = ringRadius(layout, w);
        // Rings spaced wider than half a swell wavelength cannot carry it: damp the waves there.
        const float spacing = ringSpacing(layout, w);
        // Damping falls off with the square of the ratio. Example: spacing 4 against halfWave 2
        // gives 0.25.
        const float damp = spacing > halfWave ? (halfWave / spacing) * (halfWave / spacing) : 1.f;
        // b runs from 0 at the inner radius to 1 at r0 + blendWidth. With no blend width it is 1,
        // so there is no pull toward the simulated water. The smoothstep then gives 0.5 halfway
        // through the blend.
        float b = blendWidth > 0.0001f ? (rw - r0) / blendWidth : 1.f;
        b = std::clamp(b, 0.f, 1.f);
        const float smooth = b * b * (3.f - 2.f * b);
        for (int k = 0; k < segs; ++k) {
            float x = 0.f, y = 0.f;
            ringPointAt(layout, rw, ca[size_t(k)], sa[size_t(k)], &x, &y);
            float height = swellHeightAt(swell, x, y);
            if (ripple) {
                float dx = 0.f, dy = 0.f;
                height += detailWaveSumAt(detail, x, y, &dx, &dy);
                x += dx;
                y += dy;
            }
            height = height * damp + level;
            float avg = 0.f;
            // At smooth 0 the vertex takes exactly the simulated mean height, so the ring's inner
            // edge meets the water. The lookup uses the point after the ripple's shift.
            if (g_top.valid && g_top.around(x, y, &avg)) height = avg + (height - avg) * smooth;
            // Ring w owns indices w * segs to w * segs + segs - 1 past the growth's base, so no
            // two workers write the same slot.
            mesh.verts[g.vertexBase + w * segs + k] = Point3(x, y, height);
            if (g.colourBase >= 0) mesh.vertCol[g.colourBase + w * segs + k] = VertColor(0.15f, 0.45f, 0.95f);
        }
    });
    hostParallelFor(n, [&](int64_t ring) {
        const int w = int(ring);
        // Band w starts at face 2 w segs because every band before it wrote two faces per segment.
        int f = 2 * w * segs;
        for (int k = 0; k < segs; ++k) {
            // The last segment wraps to segment 0 and closes the band.
            const int k1 = (k + 1) % segs;
            // a and e lie on ring w, and b and c on ring w + 1. The quad is split into (a, b, c)
            // and (a, c, e).
            const int a = w * segs + k, b = (w + 1) * segs + k, c = (w + 1) * segs + k1, e = w * segs + k1;
            setGrownFace(mesh, g, f++, a, b, c, 1, 0);
            setGrownFace(mesh, g, f++, a, c, e, 1, 0);
        }
    });
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    // Set only once every vertex and face has been written.
    s.oceanTriangles = faces;
}
