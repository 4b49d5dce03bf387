#pragma once
// The Fluid Map: shades the fluid surface mesh from its per-vertex scalar (map channel 0, the
// vertex colours) and velocity (map channel 1), with procedural detail that flows with the liquid.
//
// `Update` (main thread) reads the parameter block into a cache, applies the look presets and the
// old-window fix, and clamps; `EvalColor`, `EvalMono` and `EvalNormalPerturb` (any number of
// shading threads) only read that cache.
#include "maps/fluid_map_patterns.h"
#include "maps/single_block_texmap.h"

namespace pfxmap {

// Parameter ids of the Fluid Map's block (block id 0, reference 0).
enum FluidMapParamId : ParamID {
    fm_material = 0,
    fm_output = 1,
    fm_channelLow = 2,
    fm_channelHigh = 3,
    fm_detail = 4,
    fm_detailScale = 5,
    fm_detailOctaves = 6,
    fm_animate = 7,
    fm_bumpStrength = 8,
    fm_dispStrength = 9,
    fm_glowStrength = 10,
    fm_tintLow = 11,
    fm_tintHigh = 12,
    fm_useTint = 13,
    fm_subLow = 14,
    fm_subHigh = 15,
    fm_pattern = 16,
    fm_warp = 17,
    fm_contrast = 18,
    fm_dispDetail = 19,
    fm_look = 20,
    fm_flow = 21,
};

// Outputs of the `output` parameter.
enum FluidMapOutput {
    FM_OUT_COLOUR = 0,
    FM_OUT_BUMP = 1,
    FM_OUT_DISPLACEMENT = 2,
    FM_OUT_GLOW = 3,
    FM_OUT_SCATTER = 4,
    FM_OUT_MASK = 5,
};

constexpr int kLookUnset = -999;  // the last look and material before the first Update

}  // namespace pfxmap

const Class_ID PFXFLUIDMAP_CLASS_ID(0xfe2e7dda, 0x7d60f1c3);
const Class_ID PFXFLUIDMAP_LEGACY_CLASS_ID(0x3d7a1e64, 0x58b2c091);

class PFXFluidMap : public SingleBlockTexmap {
public:
    PFXFluidMap();

    void GetClassName(MSTR& s, bool localized = true) const override;
    Class_ID ClassID() override { return PFXFLUIDMAP_CLASS_ID; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    ULONG LocalRequirements(int subMtlNum) override;
    void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;
    void Update(TimeValue t, Interval& valid) override;
    void Reset() override;
    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;

    int NumSubTexmaps() override { return 2; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    MSTR GetSubTexmapSlotName(int i, bool localized = true) override;

    // The values the last Update cached (for the host program and tests).
    const pfxmap::FluidMapParams& cachedParams() const { return cache_; }

protected:
    // A loaded map starts over: its first Update remembers the stored look instead of applying it.
    void blockLoaded() override;

private:
    // The scalar of the shaded point before the channel window (0..1).
    float channelMask(ShadeContext& sc) const;
    // The scalar through the channel window, 0..1.
    float channelValue(ShadeContext& sc) const;
    // Map channel 1 times `flow`, or zero.
    Point3 flowVector(ShadeContext& sc) const;

    pfxmap::FluidMapParams cache_;
    int lastLook_ = pfxmap::kLookUnset;
    int lastMaterial_ = pfxmap::kLookUnset;
    bool writingParams_ = false;  // set while the map writes its own parameters
};

class ClassDesc2;
// The four descriptors: the Fluid Map, the Ocean and their hidden legacy twins.
ClassDesc2* GetPFXFluidMapDesc();
ClassDesc2* GetPFXFluidMapLegacyDesc();
