// Material sources: each picked node, tied to one built-in substance, either pours new
// particles of its substance into the cells it occupies or relabels the particles inside it.
#include "fluid/object/material_sources.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fluid/colliders/shape_voxeliser.h"
#include "fluid/object/fluid_object.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/substances/substance_presets.h"
#include "fluid/substances/substance_table.h"

namespace {

constexpr uint32_t kPourSeedBase = 1337;
constexpr uint32_t kSourceSeedStride = 7919;

int32_t addSaturating(int32_t a, int64_t b) {
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// Particles per marked cell and pour: the rounded pour rate, 1..16.
int pourPerCell(float rate) {
    const float r = std::clamp(rate + 0.5f, 1.0f, 16.0f);  // NaN stays NaN here
    return std::isnan(r) ? 1 : std::clamp(int(r), 1, 16);
}

// The pour velocity: the node's local -Z axis in the domain's frame, times the pour speed.
Point3 pourVelocity(const PellimarFluidObject& o, INode* node, TimeValue t, float speed) {
    if (!(speed > 0.0001f)) return Point3(0.f, 0.f, 0.f);
    const Matrix3 toDomain = node->GetObjectTM(t) * o.worldToDomain;
    Point3 d = toDomain.VectorTransform(Point3(0.f, 0.f, -1.f));
    const float len = d.Length();
    d = (len > 1e-6f && std::isfinite(len)) ? d * (1.f / len) : Point3(0.f, 0.f, -1.f);
    return d * speed;
}

}  // namespace

void applyMaterialSources(PellimarFluidObject& o, TimeValue t, FluidSettings& s) {
    s.sourceRelabelled = 0;
    s.sourceBorn = 0;
    s.sourcePoolFull = 0;
    s.sourceCount = materialSourceCount();
    if (scenePicks.materialSources.empty()) {
        resetMaterials();
        return;
    }
    if (GetCOREInterface() == nullptr) return;

    resetMaterials();
    setMaterial(0, 1.f, s.viscosity, s.grainYield, s.cohesion, s.granular != 0, 0.15f, 0.45f, 0.95f, 0.f,
                1.f);

    const GridP& g = o.solverConfig.grid;
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) return;
    const size_t cells = size_t(g.nx) * size_t(g.ny) * size_t(g.nz);

    std::vector<uint8_t> mask;
    uint32_t seedOffset = 0;
    // A copy: nothing below changes the list, but the loop must not depend on that.
    const std::vector<MaterialSource> sources = scenePicks.materialSources;
    for (const MaterialSource& source : sources) {
        const uint32_t offset = seedOffset;
        seedOffset += kSourceSeedStride;
        INode* node = resolveListNode(source.node);
        if (!node) continue;

        // The substance row; anything outside the table reads as row 0 (WATER), and row n is
        // material n + 1, so an out-of-range substance never touches entry 0, the base liquid.
        const int row =
            (source.substance >= 0 && source.substance < int(kSubstancePresetCount)) ? source.substance : 0;
        const int material = row + 1;
        const SubstancePreset& p = substancePresets[size_t(row)];
        setMaterial(material, p.density, p.viscosity, p.yieldStress, p.cohesion, p.granular != 0, p.colour[0],
                    p.colour[1], p.colour[2], p.hot, p.heatExchange);

        mask.assign(cells, 0);
        if (!voxeliseShapeIntoGrid(o.domainView(), node, t, mask)) continue;

        if (s.sourcePour) {
            const Point3 v = pourVelocity(o, node, t, s.pourSpeed);
            const uint32_t seed = kPourSeedBase + uint32_t(o.materialApplyCount) + offset;
            int status = 0;
            const int born =
                pourMaterial(mask.data(), material, pourPerCell(s.pourRate), v.x, v.y, v.z, seed, &status);
            s.sourceBorn = addSaturating(s.sourceBorn, born);
            // -1 (the pool was full before a pour) stays; otherwise the candidates without a slot add up.
            if (status < 0)
                s.sourcePoolFull = -1;
            else if (status > 0 && s.sourcePoolFull >= 0)
                s.sourcePoolFull = addSaturating(s.sourcePoolFull, status);
        } else {
            s.sourceRelabelled = addSaturating(s.sourceRelabelled, relabelMaterial(mask.data(), material));
        }
    }
}
