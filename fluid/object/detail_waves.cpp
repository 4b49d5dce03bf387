// The ripple pass of the object's mesh.
#include "fluid/object/detail_waves.h"

#include <cmath>

#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/mesh.h"

DetailWaveParams detailWaveParams(const FluidSettings& s) {
    DetailWaveParams p;
    p.octaves = s.rippleOctaves;
    p.size = s.rippleSize;
    p.height = s.rippleHeight;
    p.decay = s.rippleDecay;
    p.sharp = s.rippleSharp;
    p.speed = s.rippleSpeed;
    p.spread = s.rippleSpread;
    p.angleDeg = s.rippleAngle;
    // Absolute value, so a negative gravity or a negative scene scale still gives a positive
    // magnitude; e.g. sceneScale 1 and gravity -9.8 give 9.8.
    p.gravity = std::fabs(s.sceneScale * s.gravity);
    return p;
}

float sumDetailWaves(float x, float y, float t, const FluidSettings& s, float* dispX, float* dispY) {
    return detailWaveSum(detailWaveParams(s), x, y, t, dispX, dispY);
}

void applyDetailWaves(PellimarFluidObject& o) {
    FluidSettings& s = settingsBlock();
    Mesh& mesh = o.mesh;
    const int n = mesh.getNumVerts();
    // An empty mesh returns here, before rippleVerts is written.
    if (n <= 0) return;
    // The octaves are prepared once from the settings at the object's waveTime and reused for
    // every vertex in the loop.
    const WaveOctaves waves = prepareDetailWaves(detailWaveParams(s), o.waveTime);
    for (int i = 0; i < n; ++i) {
        Point3& v = mesh.verts[i];
        float dx = 0.f, dy = 0.f;
        const float h = detailWaveSumAt(waves, v.x, v.y, &dx, &dy);
        v.x += dx;
        v.y += dy;
        v.z += h;
    }
    s.rippleVerts = n;
    // The vertices moved, so the cached geometry is dropped and the normals are rebuilt from the
    // new positions.
    mesh.InvalidateGeomCache();
    mesh.buildNormals();
}
