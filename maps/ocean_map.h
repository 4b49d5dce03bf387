#pragma once
// The Ocean map: an analytic ocean surface (a fan of Gerstner-style wave octaves) evaluated at the
// shading point's horizontal position and animated by scene time. Outputs a vector displacement,
// a height, a whitecap mask or a normal colour.
//
// `Update` (main thread) caches the parameters for the tick; the evaluations (any number of
// shading threads) only read that cache.
#include "maps/ocean_waves.h"
#include "maps/single_block_texmap.h"

namespace pfxmap {

// Parameter ids of the Ocean's block (block id 0, reference 0).
enum OceanParamId : ParamID {
    oc_output = 0,
    oc_waveHeight = 1,
    oc_waveSize = 2,
    oc_octaves = 3,
    oc_decay = 4,
    oc_crestSharpness = 5,
    oc_speed = 6,
    oc_spread = 7,
    oc_direction = 8,
    oc_worldSpace = 9,
    oc_whitecapAmount = 10,
    oc_whitecapBias = 11,
    oc_whitecapSoftness = 12,
    oc_vectorScale = 13,
};

enum OceanOutput { OC_OUT_VECTOR = 0, OC_OUT_HEIGHT = 1, OC_OUT_WHITECAPS = 2, OC_OUT_NORMAL = 3 };

}  // namespace pfxmap

const Class_ID PFXOCEANMAP_CLASS_ID(0x101209aa, 0x97894d11);
const Class_ID PFXOCEANMAP_LEGACY_CLASS_ID(0x5c1f22a7, 0x6e94b3d2);

class PFXOceanMap : public SingleBlockTexmap {
public:
    PFXOceanMap();

    void GetClassName(MSTR& s, bool localized = true) const override;
    Class_ID ClassID() override { return PFXOCEANMAP_CLASS_ID; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    ULONG LocalRequirements(int) override { return 0; }
    void LocalMappingsRequired(int, BitArray&, BitArray&) override {}
    void Update(TimeValue t, Interval& valid) override;
    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    BOOL IsHighDynamicRange() const override { return TRUE; }

    int NumSubTexmaps() override { return 0; }
    Texmap* GetSubTexmap(int) override { return nullptr; }
    void SetSubTexmap(int, Texmap*) override {}

    const pfxmap::OceanParams& cachedParams() const { return cache_; }

private:
    // The wave sum at the shading point (world or object space, x and y).
    pfxmap::OceanSample sample(ShadeContext& sc) const;

    pfxmap::OceanParams cache_;
};

ClassDesc2* GetPFXOceanMapDesc();
ClassDesc2* GetPFXOceanMapLegacyDesc();
