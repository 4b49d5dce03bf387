#pragma once
// What the maps of this plug-in share: one parameter block, held as reference 0 and shown as
// sub-anim 0 ("Parameters"), saved inside the map's own chunk, and a cache of the block's values
// whose validity (`ivalid_`) any change of the block empties. A map adds its class identity, its
// Update and its evaluations.
#include "platform/max/iparamb2.h"
#include "platform/max/texmap.h"

class SingleBlockTexmap : public Texmap, public ISubMap {
public:
    void DeleteThis() override { delete this; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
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
    // The block is kept inside the map's own chunk, so a scene saves and loads the map whole.
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    void Reset() override;
    Interval Validity(TimeValue t) override;
    ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

    IParamBlock2* pblock = nullptr;

protected:
    // Builds the automatic block of `desc`, the map's class descriptor (also used for the dialog).
    explicit SingleBlockTexmap(ClassDesc2& desc);
    ~SingleBlockTexmap() override;

    // Finishes a clone `m` freshly made by a map's Clone: its automatic block gives way to a clone
    // of this map's block, and the g-buffer id and name are copied. Returns `m`.
    SingleBlockTexmap* finishClone(SingleBlockTexmap* m, RemapDir& remap);
    // Called at the end of a Load that read every chunk, after the cache was marked stale.
    virtual void blockLoaded() {}

    Interval ivalid_;  // validity of the cache (NEVER when stale)

private:
    ClassDesc2* desc_;
};
