// Floor marker, placeholder cube and the particle geometry's way through.
#include "fluid/object/particle_geometry.h"

#include <algorithm>
#include <cstdint>

#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"
#include "fluid/object/point_cloud.h"
#include "fluid/object/ram_cache.h"
#include "platform/max/interface.h"
#include "platform/max/mesh.h"

namespace {

void setFace(Mesh& mesh, int i, int a, int b, int c) {
    Face& f = mesh.faces[i];
    f.setVerts(DWORD(a), DWORD(b), DWORD(c));
    f.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    f.setSmGroup(1);
}

}  // namespace

void buildPlaceholderCube(Mesh& mesh) {
    static const float corners[8][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                                        {-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}};
    static const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                     {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    mesh.setNumVerts(8);
    mesh.setNumFaces(12);
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, Point3(10.f * corners[i][0], 10.f * corners[i][1], 10.f * corners[i][2]));
    for (int i = 0; i < 12; ++i) setFace(mesh, i, faces[i][0], faces[i][1], faces[i][2]);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

void buildFloorMarker(Mesh& mesh, const FluidSettings& s) {
    const float hx = 0.5f * s.domX, hy = 0.5f * s.domY;
    const float x[4] = {-hx, hx, hx, -hx}, y[4] = {-hy, -hy, hy, hy};
    mesh.setNumVerts(8);
    mesh.setNumFaces(2);
    for (int i = 0; i < 4; ++i) {
        mesh.setVert(i, Point3(x[i], y[i], 0.f));
        mesh.setVert(i + 4, Point3(x[i], y[i], s.domZ));
    }
    setFace(mesh, 0, 0, 1, 2);
    setFace(mesh, 1, 0, 2, 3);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

void buildParticleGeometry(PellimarFluidObject& object, TimeValue t) {
    const FluidSettings& s = settingsBlock();
    Mesh& mesh = object.mesh;
    if (!s.meshInViewport) {
        buildFloorMarker(mesh, s);
        refreshPointCloud(object);  // the viewport shows the particles through the point-cloud item
    } else if (object.displayCount < 1 && object.whitewaterDisplayCount < 1) {
        mesh.setNumVerts(0);
        mesh.setNumFaces(0);
        refreshPointCloud(object);  // an empty cloud, not the previous frame's
    } else if (!particleGeometry(object, t)) {
        // Until the dot mesh is built, a mesh with staged particles stays empty.
        mesh.setNumVerts(0);
        mesh.setNumFaces(0);
    }
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    cacheEvaluatedMesh(object, t);
    object.ivalid.SetInstant(t);
}

void cacheEvaluatedMesh(PellimarFluidObject& object, TimeValue t) {
    // Only when the simulation stands at that frame (a scrub inside simulated frames shows a
    // later state), and never a replayed frame's.
    const FluidSettings& s = settingsBlock();
    const int frame = t / std::max(1, GetTicksPerFrame());
    if (s.ramCache && s.simWithTimeline && !s.liveRun && !object.rendering && !object.cachedFrame &&
        object.lastSteppedFrame == frame)
        cacheFrameMesh(frame, ramCacheBudgetBytes(s), object.mesh);
}

bool particleGeometry(PellimarFluidObject& object, TimeValue) {
    return buildDotCloudGeometry(object);
}
