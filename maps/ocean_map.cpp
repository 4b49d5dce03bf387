/*
 * Registers the Ocean texture map with the host and implements its update and shading. Two
 * descriptors share one class: a public one, and a hidden one under the legacy class id whose
 * Create also makes a PFXOceanMap. As a result, objects loaded under the old id report the current
 * ClassID. oceanMapParams declares the single auto-built block. Update copies its values into
 * cache_ whenever the tick lies outside the cached validity, clamps some of them and adds the time
 * in seconds and the scene gravity. EvalColor, EvalMono and EvalNormalPerturb then sample the wave
 * sum at the shading point and pick the output from that cache.
 */
#include "maps/ocean_map.h"

#include <algorithm>
#include <cmath>

#include "maps/map_module.h"
#include "maps/map_param_defs.h"
#include "maps/map_resources.h"
#include "platform/max/interface.h"

using namespace pfxmap;

// ---- Class descriptors ------------------------------------------------------------------------------
namespace {

class PFXOceanMapClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    // The host takes the new object as its Animatable*.
    void* Create(BOOL) override { return static_cast<Animatable*>(new PFXOceanMap()); }
    const MCHAR* ClassName() override { return L"PellimarFX Ocean"; }
    const MCHAR* NonLocalizedClassName() override { return L"PellimarFX Ocean"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return PFXOCEANMAP_CLASS_ID; }
    const MCHAR* Category() override { return L"PellimarFX"; }
    const MCHAR* InternalName() override { return L"PellimarFXOcean"; }
    // Returns the handle that DllMain stored at process attach.
    HINSTANCE HInstance() override { return mapModuleHandle(); }
};

// Loads scenes saved under the old class identity: hidden, creates the current class.
class PFXOceanMapLegacyDesc : public PFXOceanMapClassDesc {
public:
    // Hidden from the host's create lists. It inherits Create, ClassName and the other members;
    // only visibility, class id and internal name differ.
    int IsPublic() override { return 0; }
    Class_ID ClassID() override { return PFXOCEANMAP_LEGACY_CLASS_ID; }
    const MCHAR* InternalName() override { return L"PellimarFXOceanLegacy"; }
};

// GetPFXOceanMapDesc and GetPFXOceanMapLegacyDesc return pointers to these namespace-scope
// objects.
PFXOceanMapClassDesc oceanMapDesc;
PFXOceanMapLegacyDesc oceanMapLegacyDesc;

// Block id 0, owned by oceanMapDesc and shown in the IDD_OCEAN rollout. The output combo maps
// string 2100+i to value i, so 0 is vector, 1 height, 2 whitecaps and 3 normal. Update applies its
// own floors to waveSize, octaves and whitecapSoftness on top of these ranges.
ParamBlockDesc2 oceanMapParams(
    0, L"Parameters", &oceanMapDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
    {
        intParam(oc_output, L"output", 0, 0, 3, comboUI(2001, 2100, 4)),
        floatParam(oc_waveHeight, L"waveHeight", 0.5f, 0.f, 100000.f, 2010, 2011, 0.01f),
        floatParam(oc_waveSize, L"waveSize", 20.f, 0.001f, 1000000.f, 2012, 2013, 0.1f),
        intParam(oc_octaves, L"octaves", 5, 1, 10, intSpinnerUI(2014, 2015)),
        floatParam(oc_decay, L"decay", 0.55f, 0.f, 1.f, 2016, 2017, 0.01f),
        floatParam(oc_crestSharpness, L"crestSharpness", 0.5f, 0.f, 1.f, 2018, 2019, 0.01f),
        floatParam(oc_speed, L"speed", 1.f, 0.f, 100.f, 2020, 2021, 0.01f),
        floatParam(oc_spread, L"spread", 0.6f, 0.f, 3.f, 2022, 2023, 0.01f),
        floatParam(oc_direction, L"direction", 0.f, -360.f, 360.f, 2024, 2025, 1.f),
        boolParam(oc_worldSpace, L"worldSpace", true, 2026),
        floatParam(oc_whitecapAmount, L"whitecapAmount", 1.f, 0.f, 10.f, 2030, 2031, 0.01f),
        floatParam(oc_whitecapBias, L"whitecapBias", 1.f, 0.f, 4.f, 2032, 2033, 0.01f),
        floatParam(oc_whitecapSoftness, L"whitecapSoftness", 0.35f, 0.001f, 4.f, 2034, 2035, 0.01f),
        floatParam(oc_vectorScale, L"vectorScale", 1.f, 0.f, 1000.f, 2036, 2037, 0.01f),
    },
    ParamRollout{IDD_OCEAN, IDS_OCEAN_TITLE});

}  // namespace

ClassDesc2* GetPFXOceanMapDesc() {
    return &oceanMapDesc;
}
ClassDesc2* GetPFXOceanMapLegacyDesc() {
    return &oceanMapLegacyDesc;
}

// ---- Life cycle ---------------------------------------------------------------------------------------
PFXOceanMap::PFXOceanMap() : SingleBlockTexmap(oceanMapDesc) {}

void PFXOceanMap::GetClassName(MSTR& s, bool) const {
    s = L"PellimarFX Ocean";
}

// The fresh map first builds its own default block, which finishClone then replaces with a clone
// of this map's block.
ReferenceTarget* PFXOceanMap::Clone(RemapDir& remap) {
    return finishClone(new PFXOceanMap(), remap);
}

// ---- Update -------------------------------------------------------------------------------------------
void PFXOceanMap::Update(TimeValue t, Interval& valid) {
    if (!pblock) {
        valid &= FOREVER;
        return;
    }
    // Recomputes only when t is outside the cached validity. NotifyRefChanged, Load and Reset
    // empty ivalid_, which forces a reread.
    if (!ivalid_.InInterval(t)) {
        Interval iv = FOREVER;
        OceanParams& c = cache_;
        // The bool parameter is read into an int and converted to a bool below.
        int worldSpace = 1;
        pblock->GetValue(oc_output, t, c.output, iv);
        pblock->GetValue(oc_waveHeight, t, c.waveHeight, iv);
        pblock->GetValue(oc_waveSize, t, c.waveSize, iv);
        pblock->GetValue(oc_octaves, t, c.octaves, iv);
        pblock->GetValue(oc_decay, t, c.decay, iv);
        pblock->GetValue(oc_crestSharpness, t, c.crestSharpness, iv);
        pblock->GetValue(oc_speed, t, c.speed, iv);
        pblock->GetValue(oc_spread, t, c.spread, iv);
        pblock->GetValue(oc_direction, t, c.direction, iv);
        pblock->GetValue(oc_worldSpace, t, worldSpace, iv);
        c.worldSpace = worldSpace != 0;
        pblock->GetValue(oc_whitecapAmount, t, c.whitecapAmount, iv);
        pblock->GetValue(oc_whitecapBias, t, c.whitecapBias, iv);
        pblock->GetValue(oc_whitecapSoftness, t, c.whitecapSoftness, iv);
        pblock->GetValue(oc_vectorScale, t, c.vectorScale, iv);

        // These floors keep oceanWaveSum's k = 2π / waveSize finite and whitecapFoam's divisor
        // nonzero. The clamp also bounds the octave loop to 1..10.
        c.waveSize = std::max(c.waveSize, 0.001f);
        c.octaves = std::clamp(c.octaves, 1, 10);
        c.whitecapSoftness = std::max(c.whitecapSoftness, 0.001f);

        // The waves move with every tick.
        ivalid_.SetInstant(t);
        // Converts ticks to seconds as t / (ticks per frame × fps). For example, at 160 ticks per
        // frame and 30 fps, tick 4800 is 1 s. A rate of 1 fps or less is treated as 30, and a
        // non-positive tick rate gives time 0.
        float tpf = float(GetTicksPerFrame());
        float fps = float(GetFrameRate());
        if (fps <= 1.f) fps = 30.f;
        c.seconds = tpf > 0.f ? float(t) / (tpf * fps) : 0.f;
        // The waves travel at the speed water of their size has in the scene's own units.
        c.gravity = float(sceneGravity(GetMasterScale(UNITS_METERS)));
    }
    // The cache is valid for this instant only, so the caller's interval narrows to t.
    valid &= ivalid_;
}

// ---- Evaluation -----------------------------------------------------------------------------------------
OceanSample PFXOceanMap::sample(ShadeContext& sc) const {
    // Only x and y enter the wave sum, so the pattern does not change with height.
    Point3 p = cache_.worldSpace ? sc.PointTo(sc.P(), REF_WORLD) : sc.PObj();
    return oceanWaveSum(cache_, p.x, p.y);
}

AColor PFXOceanMap::EvalColor(ShadeContext& sc) {
    if (!pblock) return AColor(0.f, 0.f, 0.f, 1.f);
    if (gbufID) sc.SetGBufferID(int(gbufID));
    const OceanParams& m = cache_;
    OceanSample w = sample(sc);
    switch (m.output) {
        case OC_OUT_HEIGHT: {
            // The result is not clamped to 0..1, since the map reports high dynamic range, so
            // troughs give negative grey values.
            float v = m.vectorScale * w.height;
            return AColor(v, v, v, 1.f);
        }
        case OC_OUT_WHITECAPS: {
            float f = whitecapFoam(m, w.jacobian);
            return AColor(f, f, f, 1.f);
        }
        case OC_OUT_NORMAL: {
            // The normal is built from the slopes as (-∂h/∂x, -∂h/∂y, 1) and remapped from -1..1
            // to 0..1 per channel. A flat surface gives (0.5, 0.5, 1).
            Point3 n = Point3(-w.slopeX, -w.slopeY, 1.f).Normalize();
            return AColor(0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z, 1.f);
        }
        case OC_OUT_VECTOR:
        default:
            // An output value outside 0..3 (a hand-edited block) shades as the vector displacement.
            return AColor(m.vectorScale * w.dispX, m.vectorScale * w.dispY, m.vectorScale * w.height, 1.f);
    }
}

// Whitecaps gives the foam mask; every other output, vector and normal included, gives the scaled
// height.
float PFXOceanMap::EvalMono(ShadeContext& sc) {
    if (!pblock) return 0.f;
    OceanSample w = sample(sc);
    if (cache_.output == OC_OUT_WHITECAPS) return whitecapFoam(cache_, w.jacobian);
    return cache_.vectorScale * w.height;
}

// The bump perturbation is the negated slope scaled by vectorScale. VectorFrom converts it from
// the same space that sample used.
Point3 PFXOceanMap::EvalNormalPerturb(ShadeContext& sc) {
    if (!pblock) return Point3(0.f, 0.f, 0.f);
    OceanSample w = sample(sc);
    Point3 v(-w.slopeX * cache_.vectorScale, -w.slopeY * cache_.vectorScale, 0.f);
    return sc.VectorFrom(v, cache_.worldSpace ? REF_WORLD : REF_OBJECT);
}
