/*
 * Implements the shared single-block texmap. The constructor has the class descriptor build the
 * automatic block, which is held through reference 0. Any message from that block empties ivalid_,
 * so the next Update rereads the values. Save writes the block inside one chunk; Load reads chunks
 * until none remain, then empties the cache and calls blockLoaded.
 */
#include "maps/single_block_texmap.h"

namespace {
constexpr USHORT PBLOCK_CHUNK = 0x5000;
}

SingleBlockTexmap::SingleBlockTexmap(ClassDesc2& desc) : desc_(&desc) {
    desc.MakeAutoParamBlocks(this);
}

SingleBlockTexmap::~SingleBlockTexmap() {
    // Deleting the block clears reference 0 through SetReference.
    if (pblock) pblock->DeleteThis();
}

MSTR SingleBlockTexmap::SubAnimName(int i, bool) {
    return i == 0 ? MSTR(L"Parameters") : MSTR();
}

IParamBlock2* SingleBlockTexmap::GetParamBlockByID(BlockID id) {
    return pblock && pblock->ID() == id ? pblock : nullptr;
}

ReferenceTarget* SingleBlockTexmap::GetReference(int i) {
    return i == 0 ? pblock : nullptr;
}

void SingleBlockTexmap::SetReference(int i, ReferenceTarget* target) {
    if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult SingleBlockTexmap::NotifyRefChanged(const Interval& changeInt, ReferenceTarget*, PartID& partID,
                                              RefMessage message, BOOL propagate) {
    ivalid_.SetEmpty();
    // Whoever holds this map (a material, another map's block) sees the change too.
    if (propagate) NotifyDependents(changeInt, partID, message);
    return REF_SUCCEED;
}

// `own` is captured before ReplaceReference overwrites pblock, so the new map's default block can
// be deleted once the cloned block is in place.
SingleBlockTexmap* SingleBlockTexmap::finishClone(SingleBlockTexmap* m, RemapDir& remap) {
    IParamBlock2* own = m->pblock;
    m->ReplaceReference(0, pblock ? remap.CloneRef(pblock) : nullptr);
    if (own) own->DeleteThis();
    m->gbufID = gbufID;
    m->SetName(GetName());
    BaseClone(this, m, remap);
    return m;
}

IOResult SingleBlockTexmap::Save(ISave* isave) {
    if (!isave || !pblock) return IO_OK;
    isave->BeginChunk(PBLOCK_CHUNK);
    IOResult r = pblock->Save(isave);
    isave->EndChunk();
    return r;
}

IOResult SingleBlockTexmap::Load(ILoad* iload) {
    if (!iload) return IO_ERROR;
    IOResult res, out = IO_OK;
    while ((res = iload->OpenChunk()) == IO_OK) {
        // Chunks with other ids are skipped. A failed block load marks the result IO_ERROR but
        // reading continues, while a failed CloseChunk stops at once.
        if (iload->CurChunkID() == PBLOCK_CHUNK && pblock && pblock->Load(iload) != IO_OK) out = IO_ERROR;
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    ivalid_.SetEmpty();
    blockLoaded();
    return out;
}

void SingleBlockTexmap::Reset() {
    if (pblock) pblock->ResetAll();
    ivalid_.SetEmpty();
}

// Update may narrow ivalid_; the result is ivalid_ itself, not `v`.
Interval SingleBlockTexmap::Validity(TimeValue t) {
    Interval v = FOREVER;
    Update(t, v);
    return ivalid_;
}

ParamDlg* SingleBlockTexmap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
    return CreateAutoParamDlgs(desc_, hwMtlEdit, imp, this);
}
