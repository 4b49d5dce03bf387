#pragma once
// The Ocean map: an analytic ocean surface (a fan of Gerstner-style wave octaves) evaluated at the
// shading point's horizontal position and animated by scene time. Outputs a vector displacement,
// a height, a whitecap mask or a normal colour.
//
// `Update` (main thread) caches the parameters for the tick; the evaluations (any number of
// shading threads) only read that cache.
#include "maps/ocean_waves.h"
#include "platform/max/iparamb2.h"
#include "platform/max/texmap.h"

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

class PFXOceanMap : public Texmap, public ISubMap {
public:
    PFXOceanMap();
    ~PFXOceanMap() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return PFXOCEANMAP_CLASS_ID; }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    int NumRefs() override { return 1; }
    ReferenceTarget* GetReference(int i) override;
    void SetReference(int i, ReferenceTarget* target) override;
    RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    // The block is kept inside the map's own chunk, so a scene saves and loads the map whole.
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    ULONG LocalRequirements(int) override { return 0; }
    void LocalMappingsRequired(int, BitArray&, BitArray&) override {}
    void Update(TimeValue t, Interval& valid) override;
    void Reset() override;
    Interval Validity(TimeValue t) override;
    ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    BOOL IsHighDynamicRange() const override { return TRUE; }

    int NumSubTexmaps() override { return 0; }
    Texmap* GetSubTexmap(int) override { return nullptr; }
    void SetSubTexmap(int, Texmap*) override {}

    const pfxmap::OceanParams& cachedParams() const { return cache_; }

    IParamBlock2* pblock = nullptr;

private:
    // The wave sum at the shading point (world or object space, x and y).
    pfxmap::OceanSample sample(ShadeContext& sc) const;

    Interval ivalid_;
    pfxmap::OceanParams cache_;
};

ClassDesc2* GetPFXOceanMapDesc();
ClassDesc2* GetPFXOceanMapLegacyDesc();
