#pragma once
// Renders a texture map over a grid of shading points on a plane, as a renderer would, for the
// `pfx-host map` pictures and for tests. Header-only so that the map tests use it without the
// host library.
//
// The plane is the object's z = 0 plane, `extent` units wide and high, centred on the origin;
// object, world and internal space coincide. Each point carries what the fluid mesh gives a
// renderer: a scalar gradient in map channel 0 (grey vertex colours rising from 0 at the left
// edge to 1 at the right) and a velocity in map channel 1 (a vortex turning around the centre,
// `swirl` units per second per unit of radius). Rows are shaded in parallel; each thread has its
// own ShadeContext and the map is only read, so the picture does not depend on the thread count.
#include <omp.h>

#include <vector>

#include "platform/max/texmap.h"

struct MapPlaneOptions {
    int width = 256;
    int height = 256;
    float extent = 100.f;  // plane size in object units
    float swirl = 0.2f;    // channel-1 velocity per unit of radius
    TimeValue time = 0;
    int threads = 0;  // 0 = all cores
};

// The shading context of pixel (ix, iy) (row 0 at the top).
inline void setupPlaneShadeContext(BasicShadeContext& sc, const MapPlaneOptions& o, int ix, int iy) {
    float u = (float(ix) + 0.5f) / float(o.width);
    float v = (float(iy) + 0.5f) / float(o.height);
    Point3 p((u - 0.5f) * o.extent, (0.5f - v) * o.extent, 0.f);
    sc.p = p;
    sc.pObj = p;
    sc.time = o.time;
    sc.SetUVW(0, Point3(u, u, u));
    sc.SetUVW(1, Point3(-p.y * o.swirl, p.x * o.swirl, 0.f));
}

// Updates `map` at `o.time` (once, on this thread) and returns its EvalColor at every pixel,
// row-major, top row first.
inline std::vector<AColor> renderMapPlane(Texmap* map, const MapPlaneOptions& o) {
    std::vector<AColor> out;
    if (!map || o.width <= 0 || o.height <= 0) return out;
    Interval valid = FOREVER;
    map->Update(o.time, valid);
    out.resize(size_t(o.width) * size_t(o.height));
    RenderGlobalContext global;
    global.time = o.time;
    int threads = o.threads > 0 ? o.threads : omp_get_max_threads();
#pragma omp parallel num_threads(threads)
    {
        BasicShadeContext sc;
        sc.globContext = &global;
#pragma omp for schedule(static)
        for (int iy = 0; iy < o.height; ++iy) {
            for (int ix = 0; ix < o.width; ++ix) {
                setupPlaneShadeContext(sc, o, ix, iy);
                out[size_t(iy) * size_t(o.width) + size_t(ix)] = map->EvalColor(sc);
            }
        }
    }
    return out;
}
