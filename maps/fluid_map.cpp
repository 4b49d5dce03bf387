/*
 * Implements a texture map that shades a fluid surface from a per-vertex scalar and velocity read
 * through map channels, together with its two host class descriptors and its parameter block.
 * Update runs on a time outside the cached interval: it copies the block into cache_, writes the
 * old-window fix and look-preset rows back into the block under writingParams_, and clamps only
 * the cached copy. EvalColor, EvalMono and EvalNormalPerturb then read cache_ and the shade
 * context only. All three combine channelValue with flowAdvectedDetail from the patterns module,
 * so until the first Update they see the defaults of FluidMapParams.
 */
#include "maps/fluid_map.h"

#include <algorithm>
#include <cmath>

#include "maps/map_module.h"
#include "maps/map_param_defs.h"
#include "maps/map_resources.h"
#include "platform/max/interface.h"

using namespace pfxmap;

// ---- Class descriptors ------------------------------------------------------------------------------
namespace {

class PFXFluidMapClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    // The host takes the new object as its Animatable*.
    void* Create(BOOL) override { return static_cast<Animatable*>(new PFXFluidMap()); }
    const MCHAR* ClassName() override { return L"PellimarFX Fluid Map"; }
    const MCHAR* NonLocalizedClassName() override { return L"PellimarFX Fluid Map"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return PFXFLUIDMAP_CLASS_ID; }
    const MCHAR* Category() override { return L"PellimarFX"; }
    const MCHAR* InternalName() override { return L"PellimarFXFluidMap"; }
    HINSTANCE HInstance() override { return mapModuleHandle(); }
};

// Loads scenes saved under the old class identity: hidden, creates the current class.
class PFXFluidMapLegacyDesc : public PFXFluidMapClassDesc {
public:
    int IsPublic() override { return 0; }
    Class_ID ClassID() override { return PFXFLUIDMAP_LEGACY_CLASS_ID; }
    const MCHAR* InternalName() override { return L"PellimarFXFluidMapLegacy"; }
};

// Both descriptors create PFXFluidMap, whose constructor passes fluidMapDesc, so a map loaded
// through the legacy identity gets the block described below under the current class.
PFXFluidMapClassDesc fluidMapDesc;
PFXFluidMapLegacyDesc fluidMapLegacyDesc;

// The block "Parameters", in declaration order (which is not id order).
ParamBlockDesc2 fluidMapParams(
    0, L"Parameters", &fluidMapDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
    {
        intParam(fm_material, L"material", 0, 0, 4, comboUI(1001, 200, 5)),
        intParam(fm_output, L"output", 0, 0, 5, comboUI(1002, 210, 6)),
        floatParam(fm_channelLow, L"channelLow", 0.f, -10.f, 10.f, 1010, 1011, 0.01f),
        floatParam(fm_channelHigh, L"channelHigh", 1.f, -10.f, 10.f, 1012, 1013, 0.01f),
        floatParam(fm_detail, L"detail", 0.5f, 0.f, 2.f, 1020, 1021, 0.01f),
        floatParam(fm_detailScale, L"detailScale", 8.f, 0.001f, 10000.f, 1022, 1023, 0.1f),
        intParam(fm_detailOctaves, L"detailOctaves", 4, 1, 8, intSpinnerUI(1024, 1025)),
        floatParam(fm_animate, L"animate", 0.f, 0.f, 10.f, 1026, 1027, 0.01f),
        floatParam(fm_bumpStrength, L"bumpStrength", 1.f, 0.f, 20.f, 1030, 1031, 0.05f),
        floatParam(fm_dispStrength, L"dispStrength", 1.f, 0.f, 100.f, 1032, 1033, 0.05f),
        floatParam(fm_glowStrength, L"glowStrength", 1.f, 0.f, 50.f, 1034, 1035, 0.05f),
        colourParam(fm_tintLow, L"tintLow", 0.02f, 0.09f, 0.35f, 1041),
        colourParam(fm_tintHigh, L"tintHigh", 1.f, 1.f, 1.f, 1042),
        boolParam(fm_useTint, L"useTint", false, 1040),
        intParam(fm_pattern, L"pattern", 0, 0, 4, comboUI(1050, 220, 5)),
        floatParam(fm_warp, L"warp", 0.f, 0.f, 4.f, 1051, 1052, 0.01f),
        floatParam(fm_contrast, L"contrast", 0.f, 0.f, 1.f, 1053, 1054, 0.01f),
        floatParam(fm_dispDetail, L"dispDetail", 0.f, 0.f, 4.f, 1055, 1056, 0.01f),
        mapParam(fm_subLow, L"subLow", 1057),
        mapParam(fm_subHigh, L"subHigh", 1058),
        floatParam(fm_flow, L"flow", 1.f, 0.f, 5.f, 1061, 1062, 0.01f),
        intParam(fm_look, L"look", 0, 0, 3, comboUI(1060, 230, 4)),
    },
    ParamRollout{IDD_FLUIDMAP, IDS_FLUIDMAP_TITLE});

// Non-finite shading inputs count as 0.
bool finite3(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

ClassDesc2* GetPFXFluidMapDesc() {
    return &fluidMapDesc;
}
ClassDesc2* GetPFXFluidMapLegacyDesc() {
    return &fluidMapLegacyDesc;
}

// ---- Life cycle ---------------------------------------------------------------------------------------
PFXFluidMap::PFXFluidMap() : SingleBlockTexmap(fluidMapDesc) {}

void PFXFluidMap::GetClassName(MSTR& s, bool) const {
    s = L"PellimarFX Fluid Map";
}

ReferenceTarget* PFXFluidMap::Clone(RemapDir& remap) {
    return finishClone(new PFXFluidMap(), remap);
}

// Both values reset together, so the next Update takes the branch that only records the look and
// material.
void PFXFluidMap::blockLoaded() {
    lastLook_ = lastMaterial_ = kLookUnset;
}

// ---- Requirements -------------------------------------------------------------------------------------
ULONG PFXFluidMap::LocalRequirements(int) {
    return MTLREQ_UV;
}

// Channel 0 feeds channelMask and channel 1 feeds flowVector; a bit is set only where the array is
// already large enough to hold it.
void PFXFluidMap::LocalMappingsRequired(int, BitArray& mapreq, BitArray&) {
    // Channel 2 (the mesher attribute) is declared so that renderers keep delivering it.
    for (int ch = 0; ch <= 2; ++ch)
        if (mapreq.GetSize() > ch) mapreq.Set(ch);
}

// ---- Update -------------------------------------------------------------------------------------------
void PFXFluidMap::Update(TimeValue t, Interval& valid) {
    // Without a block, FOREVER leaves the caller's interval unchanged.
    if (!pblock) {
        valid &= FOREVER;
        return;
    }
    // The cache is rebuilt only when t falls outside the interval of the last rebuild, so repeated
    // Updates at one time cost nothing.
    if (!ivalid_.InInterval(t)) {
        // Starts as the single instant t; each GetValue below narrows it to where that parameter
        // is constant.
        Interval iv(t, t);
        FluidMapParams& c = cache_;
        int useTint = 0;
        pblock->GetValue(fm_material, t, c.material, iv);
        pblock->GetValue(fm_output, t, c.output, iv);
        pblock->GetValue(fm_channelLow, t, c.channelLow, iv);
        pblock->GetValue(fm_channelHigh, t, c.channelHigh, iv);
        pblock->GetValue(fm_detail, t, c.detail, iv);
        pblock->GetValue(fm_detailScale, t, c.detailScale, iv);
        pblock->GetValue(fm_detailOctaves, t, c.detailOctaves, iv);
        pblock->GetValue(fm_animate, t, c.animate, iv);
        pblock->GetValue(fm_bumpStrength, t, c.bumpStrength, iv);
        pblock->GetValue(fm_dispStrength, t, c.dispStrength, iv);
        pblock->GetValue(fm_glowStrength, t, c.glowStrength, iv);
        pblock->GetValue(fm_tintLow, t, c.tintLow, iv);
        pblock->GetValue(fm_tintHigh, t, c.tintHigh, iv);
        pblock->GetValue(fm_useTint, t, useTint, iv);
        c.useTint = useTint != 0;
        pblock->GetValue(fm_pattern, t, c.pattern, iv);
        pblock->GetValue(fm_warp, t, c.warp, iv);
        pblock->GetValue(fm_contrast, t, c.contrast, iv);
        pblock->GetValue(fm_dispDetail, t, c.dispDetail, iv);
        // Cleared first, so a read that leaves them untouched does not carry a pointer over from
        // an earlier Update.
        c.subLow = nullptr;
        c.subHigh = nullptr;
        pblock->GetValue(fm_subLow, t, c.subLow, iv);
        pblock->GetValue(fm_subHigh, t, c.subHigh, iv);
        // The sub-maps update with the same interval, so their validity also narrows the cache's.
        if (c.subLow) c.subLow->Update(t, iv);
        if (c.subHigh) c.subHigh->Update(t, iv);
        pblock->GetValue(fm_flow, t, c.flow, iv);

        // Maps stored with the old default window 0..300 get the current default 0..1.
        if (!writingParams_ && c.channelLow == 0.f && c.channelHigh == 300.f) {
            c.channelHigh = 1.f;
            writingParams_ = true;
            pblock->SetValue(fm_channelHigh, t, 1.f);
            writingParams_ = false;
        }

        // Look presets: a change of look or material applies the row of the look table; the first
        // Update only remembers them, so a created or loaded map keeps its stored values.
        int look = 0;
        pblock->GetValue(fm_look, t, look, iv);
        // On the first Update after construction, load or Reset, lastLook_ is kLookUnset, so
        // nothing is written.
        if (lastLook_ == kLookUnset) {
            lastLook_ = look;
            lastMaterial_ = c.material;
        } else if (!writingParams_ && (look != lastLook_ || c.material != lastMaterial_)) {
            lastLook_ = look;
            lastMaterial_ = c.material;
            // lookPreset maps out-of-range material or look to 0, so a bad value still yields a
            // valid row. The row is copied into the cache as well as the block, so this Update
            // already shades with it.
            const LookPreset& row = lookPreset(c.material, look);
            c.pattern = row.pattern;
            c.warp = row.warp;
            c.contrast = row.contrast;
            c.detailScale = row.detailScale;
            c.detail = row.detail;
            c.dispDetail = row.dispDetail;
            c.detailOctaves = row.detailOctaves;
            writingParams_ = true;
            pblock->SetValue(fm_pattern, t, row.pattern);
            pblock->SetValue(fm_warp, t, row.warp);
            pblock->SetValue(fm_contrast, t, row.contrast);
            pblock->SetValue(fm_detailScale, t, row.detailScale);
            pblock->SetValue(fm_detail, t, row.detail);
            pblock->SetValue(fm_dispDetail, t, row.dispDetail);
            pblock->SetValue(fm_detailOctaves, t, int(row.detailOctaves));
            writingParams_ = false;
        }

        // Clamps on the cache (the block keeps what the user typed).
        c.detailScale = std::max(c.detailScale, 0.001f);
        // The negated comparison also catches NaN. Example: low 0.5, high 0.2 gives high 0.500001.
        if (!(c.channelHigh >= c.channelLow + 0.000001f)) c.channelHigh = c.channelLow + 0.000001f;
        // Far from 0 the step of 0.000001 is below float resolution: keep the window non-empty.
        if (!(c.channelHigh > c.channelLow)) c.channelHigh = std::nextafter(c.channelLow, INFINITY);
        c.detailOctaves = std::clamp(c.detailOctaves, 1, 8);

        float tpf = float(GetTicksPerFrame());
        float fps = float(GetFrameRate());
        // Example: t 4800 with 160 ticks per frame gives frame 30; at 30 fps that is 1 second. A
        // frame rate below 1 falls back to 30 to avoid dividing by zero.
        c.frame = tpf > 0.f ? float(t) / tpf : 0.f;
        c.seconds = c.frame / (fps < 1.f ? 30.f : fps);

        // The cache holds for [t, t] narrowed by the reads (the block's own writes above count as
        // the map's own, so they do not make the values just cached stale).
        ivalid_ = iv;
    }
    // Runs even when the cache was reused, so the caller always learns how long the cached values
    // hold.
    valid &= ivalid_;
}

void PFXFluidMap::Reset() {
    SingleBlockTexmap::Reset();
    // A reset map is like a new one: its next Update remembers the default look and material
    // instead of seeing a change and writing a look row over the defaults just restored.
    lastLook_ = lastMaterial_ = kLookUnset;
}

// ---- Evaluation -----------------------------------------------------------------------------------------
float PFXFluidMap::channelMask(ShadeContext& sc) const {
    if (!pblock) return 0.f;
    // In the material editor or without a global context, object-space z is mapped from -1..1 onto
    // 0..1 (z 0.4 gives 0.7), so the preview shows a gradient.
    if (sc.InMtlEditor() || !sc.globContext) {
        float z = sc.PObj().z;
        if (!std::isfinite(z)) return 0.f;
        return std::clamp(z * 0.5f + 0.5f, 0.f, 1.f);
    }
    // The channel colour is reduced to one luminance-weighted scalar; (1, 0, 0) gives 0.2126.
    Point3 v = sc.UVW(0);
    if (!finite3(v)) return 0.f;
    return std::clamp(0.2126f * v.x + 0.7152f * v.y + 0.0722f * v.z, 0.f, 1.f);
}

float PFXFluidMap::channelValue(ShadeContext& sc) const {
    float raw = channelMask(sc);
    const FluidMapParams& c = cache_;
    // Update keeps high above low, so the divisor is positive. Example: raw 0.6, low 0.2, high 1.0
    // gives 0.5.
    return std::clamp((raw - c.channelLow) / (c.channelHigh - c.channelLow), 0.f, 1.f);
}

Point3 PFXFluidMap::flowVector(ShadeContext& sc) const {
    const FluidMapParams& c = cache_;
    // The negated comparison also turns a NaN flow into zero velocity.
    if (!(c.flow > 0.0001f)) return Point3(0.f, 0.f, 0.f);
    Point3 v = sc.UVW(1);
    if (!finite3(v)) return Point3(0.f, 0.f, 0.f);
    // A vector whose components sum in magnitude below 0.00001 counts as zero, so
    // flowAdvectedDetail takes its static, z-animated path.
    if (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) >= 0.00001f) return v * c.flow;
    return Point3(0.f, 0.f, 0.f);
}

AColor PFXFluidMap::EvalColor(ShadeContext& sc) {
    if (!pblock) return AColor(0.f, 0.f, 0.f, 1.f);
    // A nonzero G-buffer id is passed on to the shade context.
    if (gbufID) sc.SetGBufferID(int(gbufID));
    const FluidMapParams& m = cache_;
    float c = channelValue(sc);
    float d = flowAdvectedDetail(m, sc.PObj(), flowVector(sc));
    float s = std::clamp(c + d, 0.f, 1.f);
    switch (m.output) {
        // These outputs hand their scalar over to EvalMono, which computes them directly without
        // calling back into EvalColor.
        case FM_OUT_BUMP:
        case FM_OUT_DISPLACEMENT: {
            float v = EvalMono(sc);
            return AColor(v, v, v, 1.f);
        }
        case FM_OUT_GLOW: {
            AColor base = rampColour(m, c, d);
            // Cubing confines glow to high values. Example: s 0.5 with glowStrength 2 gives a
            // factor of 0.25 on the ramp colour.
            float k = s * s * s * m.glowStrength;
            return AColor(base.r * k, base.g * k, base.b * k, 1.f);
        }
        case FM_OUT_SCATTER: {
            // Scatter is the inverse of the mask: high channel-plus-detail values scatter least.
            float v = std::clamp(1.f - (c + d), 0.f, 1.f);
            return AColor(v, v, v, 1.f);
        }
        case FM_OUT_MASK:
            return AColor(s, s, s, 1.f);
        case FM_OUT_COLOUR:
        default: {
            // An output value outside 0..5 (a hand-edited block) shades as Colour.
            AColor base = rampColour(m, c, d);
            if (!m.subLow && !m.subHigh) return base;
            // An empty slot falls back to the ramp colour, so one sub-map still blends against the
            // ramp, weighted by s.
            AColor lo = m.subLow ? m.subLow->EvalColor(sc) : base;
            AColor hi = m.subHigh ? m.subHigh->EvalColor(sc) : base;
            return AColor(lo.r + (hi.r - lo.r) * s, lo.g + (hi.g - lo.g) * s, lo.b + (hi.b - lo.b) * s, 1.f);
        }
    }
}

float PFXFluidMap::EvalMono(ShadeContext& sc) {
    if (!pblock) return 0.f;
    const FluidMapParams& m = cache_;
    // Outputs other than bump and displacement reduce EvalColor to the mean of its three channels.
    if (m.output != FM_OUT_BUMP && m.output != FM_OUT_DISPLACEMENT) {
        AColor col = EvalColor(sc);
        return (col.r + col.g + col.b) / 3.f;
    }
    float c = channelValue(sc);
    Point3 p = sc.PObj();
    float d = flowAdvectedDetail(m, p, flowVector(sc));
    // Even a channel value of 0 keeps a quarter of the strength; c 1 gives full strength.
    float g = 0.25f + 0.75f * c;
    if (m.output == FM_OUT_BUMP) return g * d * m.bumpStrength;
    // The extra three octaves have weights 1, 0.5 and 0.25, and dividing by their sum of 1.75
    // keeps them within -1..1. They use a finer scale: detailScale 8 samples at p / 0.64.
    if (m.dispDetail > 0.0001f) {
        Point3 q = p / (m.detailScale * 0.08f);
        float n = valueNoise3(q) + 0.5f * valueNoise3(q * 2.f) + 0.25f * valueNoise3(q * 4.f);
        d += n / 1.75f * m.dispDetail * 0.25f;
    }
    return g * d * m.dispStrength;
}

Point3 PFXFluidMap::EvalNormalPerturb(ShadeContext& sc) {
    // No perturbation is returned in the material editor or without a global context, matching the
    // preview path of channelMask.
    if (!pblock || sc.InMtlEditor() || !sc.globContext) return Point3(0.f, 0.f, 0.f);
    const FluidMapParams& m = cache_;
    Point3 p = sc.PObj();
    Point3 v = flowVector(sc);
    // Central difference step of 2% of detailScale (0.16 at scale 8), floored so it never reaches
    // zero.
    float e = std::max(0.00001f, m.detailScale * 0.02f);
    float k = (0.25f + 0.75f * channelValue(sc)) * m.bumpStrength;
    Point3 g;
    for (int a = 0; a < 3; ++a) {
        Point3 step(0.f, 0.f, 0.f);
        step[a] = e;
        // Not divided by 2e: the step follows detailScale, so the strength is scale-free.
        g[a] = (flowAdvectedDetail(m, p + step, v) - flowAdvectedDetail(m, p - step, v)) * k;
    }
    // Converts the object-space gradient into the shading space without applying the object's
    // scale.
    return sc.VectorFromNoScale(g, REF_OBJECT);
}

// ---- Sub-maps --------------------------------------------------------------------------------------------
Texmap* PFXFluidMap::GetSubTexmap(int i) {
    if (!pblock) return nullptr;
    // Slot 0 is the low map; every other index reads the high map. Reads are taken at time 0.
    return pblock->GetTexmap(i == 0 ? fm_subLow : fm_subHigh, 0);
}

void PFXFluidMap::SetSubTexmap(int i, Texmap* m) {
    if (!pblock) return;
    // Slot 0 is the low map; every other index writes the high map.
    pblock->SetValue(i == 0 ? fm_subLow : fm_subHigh, 0, m);
}

MSTR PFXFluidMap::GetSubTexmapSlotName(int i, bool) {
    return i == 0 ? MSTR(L"Low / dark areas") : MSTR(L"High / bright areas");
}
