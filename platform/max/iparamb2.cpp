/*
 * Implements parameter-block descriptors, the blocks that hold one object's values, and the
 * chunked save and load of those values. A ParamBlockDesc2 built with a class descriptor is parked
 * in a mutex-guarded, process-wide pending list. adoptPending hands those entries to their
 * ClassDesc2 on the first lookup, on MakeAutoParamBlocks or on RegisterPendingParamBlockDescs, and
 * a destroyed descriptor first removes itself from the list. An IParamBlock2 keeps one PB2Value
 * per table index, finds each parameter through its descriptor's IDtoIndex, and exposes each
 * texture-map parameter as a reference whose number is its position in mapIndex_. Changes made by
 * setters, by resets and by a successful load are announced through changed().
 */
#include "platform/max/iparamb2.h"

#include <cstring>
#include <mutex>

#include "platform/max/texmap.h"
#include "platform/win/wide_text.h"

// ---- Registration --------------------------------------------------------------------------------
namespace {

// Holds descriptors waiting for adoption; every access to pending holds lock.
struct PendingRegistry {
    std::mutex lock;
    std::vector<ParamBlockDesc2*> pending;  // constructed, not yet handed to their class descriptor
};

PendingRegistry& registry() {
    // A function-local static is built on first use, so a descriptor constructed during the static
    // initialisation of another file still finds an initialised registry.
    static PendingRegistry r;
    return r;
}

// Hands the pending descriptors of `cd` (every class descriptor when null) to their owners.
void adoptPending(ClassDesc2* cd) {
    // Matching entries are moved out under the lock and handed over after the lock is released, so
    // AddParamBlockDesc runs unlocked; a ParamBlockDesc2 constructed from inside it would
    // otherwise block on the non-recursive mutex.
    std::vector<ParamBlockDesc2*> adopt;
    {
        PendingRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        for (auto it = r.pending.begin(); it != r.pending.end();) {
            if (cd == nullptr || (*it)->ClassDescriptor() == cd) {
                adopt.push_back(*it);
                // erase returns the next element, so the iterator is advanced by hand only when
                // nothing was removed.
                it = r.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (ParamBlockDesc2* d : adopt)
        if (d->ClassDescriptor()) d->ClassDescriptor()->AddParamBlockDesc(d);
}

}  // namespace

void RegisterPendingParamBlockDescs() {
    // A null class descriptor matches every entry, so all pending descriptors are handed over at
    // once.
    adoptPending(nullptr);
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
    // Adopting first makes descriptors whose static construction ran before this class descriptor
    // visible to the search below; with duplicate block ids, the lowest index wins.
    adoptPending(this);
    for (int i = 0; i < NumParamBlockDescs(); ++i) {
        ParamBlockDesc2* d = GetParamBlockDesc(i);
        if (d && d->ID() == id) return d;
    }
    return nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
    // A null owner does nothing, not even adoption.
    if (!owner) return;
    adoptPending(this);
    for (int i = 0; i < NumParamBlockDescs(); ++i) {
        ParamBlockDesc2* d = GetParamBlockDesc(i);
        if (!d || !(d->Flags() & P_AUTO_CONSTRUCT)) continue;
        IParamBlock2* b = CreateParameterBlock2(d, owner);
        // A block that could not be installed at the descriptor's RefNo is deleted at once, so no
        // unowned block is left behind.
        if (owner->ReplaceReference(d->RefNo(), b) != REF_SUCCEED) b->DeleteThis();
    }
}

// ---- ParamBlockDesc2 -------------------------------------------------------------------------------
ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* intName, ClassDesc2* cd, int flags, int refNo,
                                 std::vector<ParamDef> params, ParamRollout rollout)
    : id_(id), name_(intName ? intName : L""), cd_(cd), flags_(flags), refNo_(refNo), rollout_(rollout) {
    // Keeps the first declaration of each id: for ids 1, 2, 1 the table becomes 1, 2 and the
    // second 1 is dropped. Each check scans what is already kept, so the work grows with the
    // square of the parameter count.
    for (ParamDef& p : params) {
        bool seen = false;
        for (const ParamDef& q : params_) seen = seen || q.id == p.id;
        if (!seen) params_.push_back(std::move(p));
    }
    // Only a descriptor that names a class descriptor is queued; one with a null cd_ is never
    // adopted.
    if (cd_) {
        PendingRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.pending.push_back(this);
    }
}

// Removing itself from the pending list keeps adoptPending from later handing a destroyed
// descriptor to its class descriptor. Descriptors that were already adopted are not touched here.
ParamBlockDesc2::~ParamBlockDesc2() {
    PendingRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.pending.begin(); it != r.pending.end(); ++it) {
        if (*it == this) {
            r.pending.erase(it);
            break;
        }
    }
}

// Linear search by id; after construction there is at most one match.
int ParamBlockDesc2::IDtoIndex(ParamID pid) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].id == pid) return int(i);
    return -1;
}

const ParamDef* ParamBlockDesc2::GetParamDefByID(ParamID pid) const {
    int i = IDtoIndex(pid);
    // The pointer refers into params_, which only the constructor writes.
    return i < 0 ? nullptr : &params_[i];
}

int ParamBlockDesc2::NameToIndex(const MSTR& name) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (name == params_[i].name) return int(i);
    return -1;
}

// ---- IParamBlock2 -----------------------------------------------------------------------------------
namespace {

bool isColour(ParamType2 t) {
    return t == TYPE_RGBA || t == TYPE_FRGBA || t == TYPE_POINT3;
}
bool isNumber(ParamType2 t) {
    return t == TYPE_INT || t == TYPE_BOOL || t == TYPE_FLOAT;
}

// Deletes `t` when nothing references it any more (an unreferenced scene object).
void deleteIfUnreferenced(ReferenceTarget* t) {
    // Each caller drops the block's own reference before calling this, so only other dependents
    // can keep the map alive.
    if (t && t->dependents().empty()) t->DeleteThis();
}

}  // namespace

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : desc_(desc), owner_(owner) {
    // values_ is indexed like the descriptor's table. mapIndex_ lists the table indices of the map
    // parameters in order, so for types FLOAT, TEXMAP, INT, TEXMAP it is {1, 3}, and reference 1
    // is parameter index 3.
    values_.resize(desc_->Count());
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& p = desc_->GetParamDef(i);
        values_[i] = p.def;
        values_[i].r = nullptr;  // a default map would be shared by every block
        if (p.type == TYPE_TEXMAP) mapIndex_.push_back(i);
    }
}

IParamBlock2::~IParamBlock2() {
    // Drop the maps first (deleting the ones only this block referenced).
    for (int i = 0; i < NumRefs(); ++i) {
        ReferenceTarget* t = GetReference(i);
        if (!t) continue;
        ReplaceReference(i, nullptr);
        deleteIfUnreferenced(t);
    }
}

// Resolves pid to its ParamDef and, when index is non-null, stores the table index or -1; every
// accessor below uses that index into values_.
const ParamDef* IParamBlock2::def(ParamID pid, int* index) const {
    int i = desc_->IDtoIndex(pid);
    if (index) *index = i;
    return i < 0 ? nullptr : &desc_->GetParamDef(i);
}

ParamType2 IParamBlock2::GetParameterType(ParamID pid) const {
    const ParamDef* p = def(pid, nullptr);
    // An unknown id reports TYPE_INT, the same answer an int parameter gives.
    return p ? p->type : TYPE_INT;
}

bool IParamBlock2::IsAnimatable(ParamID pid) const {
    const ParamDef* p = def(pid, nullptr);
    return p && (p->flags & P_ANIMATABLE);
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue, int& v, Interval& valid) const {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || !isNumber(p->type)) return FALSE;
    // A float read as an int is truncated toward zero: 2.7 gives 2 and -2.7 gives -2. Bools read
    // as 0 or 1.
    v = p->type == TYPE_FLOAT ? int(values_[i].f) : values_[i].i;
    valid &= FOREVER;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue, float& v, Interval& valid) const {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || !isNumber(p->type)) return FALSE;
    v = p->type == TYPE_FLOAT ? values_[i].f : float(values_[i].i);
    valid &= FOREVER;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue t, AColor& v, Interval& valid) const {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || !isColour(p->type)) return FALSE;
    (void)t;
    v = values_[i].c;
    // RGBA and POINT3 carry no alpha of their own, so reads report 1; only FRGBA returns its
    // stored alpha.
    if (p->type != TYPE_FRGBA) v.a = 1.f;
    valid &= FOREVER;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue t, Color& v, Interval& valid) const {
    AColor c;
    // Color and Point3 reads go through the AColor read, so they accept the same three types and
    // drop the alpha.
    if (!GetValue(pid, t, c, valid)) return FALSE;
    v = Color(c.r, c.g, c.b);
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue t, Point3& v, Interval& valid) const {
    AColor c;
    if (!GetValue(pid, t, c, valid)) return FALSE;
    v = Point3(c.r, c.g, c.b);
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue, Texmap*& v, Interval& valid) const {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || p->type != TYPE_TEXMAP) return FALSE;
    // An empty map slot reads as null, and the call still returns TRUE.
    v = static_cast<Texmap*>(values_[i].r);
    valid &= FOREVER;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID pid, TimeValue, MSTR& v, Interval& valid) const {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || p->type != TYPE_STRING) return FALSE;
    v = values_[i].s;
    valid &= FOREVER;
    return TRUE;
}

// Reports the whole block as changed for all time, whichever parameter moved.
void IParamBlock2::changed() {
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

BOOL IParamBlock2::setNumber(ParamID pid, bool isInt, int iv, float fv) {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || !isNumber(p->type)) return FALSE;
    PB2Value& x = values_[i];
    if (p->type == TYPE_FLOAT) {
        x.f = isInt ? float(iv) : fv;
    } else if (p->type == TYPE_BOOL) {
        x.i = (isInt ? iv != 0 : fv != 0.f) ? 1 : 0;
    } else {
        x.i = isInt ? iv : int(fv);
    }
    changed();
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, int v) {
    return setNumber(pid, true, v, 0.f);
}
BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, float v) {
    return setNumber(pid, false, 0, v);
}

BOOL IParamBlock2::setColour(ParamID pid, const AColor& c) {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || !isColour(p->type)) return FALSE;
    values_[i].c = c;
    // Alpha is forced to 1 for RGBA and POINT3, matching what reads report.
    if (p->type != TYPE_FRGBA) values_[i].c.a = 1.f;
    changed();
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, const Color& v) {
    // Color and Point3 inputs get alpha 1; for a Point3, x, y and z become r, g and b.
    return setColour(pid, AColor(v, 1.f));
}
BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, const AColor& v) {
    return setColour(pid, v);
}
BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, const Point3& v) {
    return setColour(pid, AColor(v.x, v.y, v.z, 1.f));
}

BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, Texmap* v) {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || p->type != TYPE_TEXMAP) return FALSE;
    // ref becomes this parameter's reference number, its position in mapIndex_; the constructor
    // listed every TEXMAP parameter there, so a match exists.
    int ref = -1;
    for (size_t k = 0; k < mapIndex_.size(); ++k)
        if (mapIndex_[k] == i) ref = int(k);
    ReferenceTarget* old = values_[i].r;
    ReferenceTarget* target = v;
    // Setting the map already held returns TRUE without touching references or notifying
    // dependents.
    if (old == target) return TRUE;
    // The new map is installed only through ReplaceReference, never by writing values_ here. The
    // old map is checked for deletion only after the block has let it go.
    ReplaceReference(ref, target);
    deleteIfUnreferenced(old);
    changed();
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID pid, TimeValue, const MSTR& v) {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p || p->type != TYPE_STRING) return FALSE;
    values_[i].s = v;
    changed();
    return TRUE;
}

// A failed read leaves v at its initial 0, which is how an unknown id or an unreadable type turns
// into zero.
int IParamBlock2::GetInt(ParamID pid, TimeValue t) const {
    int v = 0;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

float IParamBlock2::GetFloat(ParamID pid, TimeValue t) const {
    float v = 0.f;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

Color IParamBlock2::GetColor(ParamID pid, TimeValue t) const {
    Color v;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

AColor IParamBlock2::GetAColor(ParamID pid, TimeValue t) const {
    // An unknown id gives alpha 0 here, whereas a successful read of an RGBA parameter reports
    // alpha 1.
    AColor v(0.f, 0.f, 0.f, 0.f);
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

Point3 IParamBlock2::GetPoint3(ParamID pid, TimeValue t) const {
    Point3 v;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

Texmap* IParamBlock2::GetTexmap(ParamID pid, TimeValue t) const {
    Texmap* v = nullptr;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

MSTR IParamBlock2::GetStr(ParamID pid, TimeValue t) const {
    MSTR v;
    Interval iv = FOREVER;
    GetValue(pid, t, v, iv);
    return v;
}

void IParamBlock2::Reset(ParamID pid) {
    int i;
    const ParamDef* p = def(pid, &i);
    if (!p) return;
    // A texture map has no stored default; resetting one clears it through SetValue, so the old
    // map is released and deleted if nothing else references it.
    if (p->type == TYPE_TEXMAP) {
        SetValue(pid, 0, static_cast<Texmap*>(nullptr));
        return;
    }
    // The default's r is cleared as in the constructor, so no map pointer from the descriptor
    // reaches a value slot.
    values_[i] = p->def;
    values_[i].r = nullptr;
    changed();
}

// Unlike Reset, this sends a single REFMSG_CHANGE after every parameter is restored, even when
// nothing differed.
void IParamBlock2::ResetAll() {
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& p = desc_->GetParamDef(i);
        if (p.type == TYPE_TEXMAP) {
            int ref = -1;
            for (size_t k = 0; k < mapIndex_.size(); ++k)
                if (mapIndex_[k] == i) ref = int(k);
            ReferenceTarget* old = values_[i].r;
            // Maps are released here directly rather than through SetValue, so no per-parameter
            // notification is sent.
            if (old) {
                ReplaceReference(ref, nullptr);
                deleteIfUnreferenced(old);
            }
        } else {
            values_[i] = p.def;
            values_[i].r = nullptr;
        }
    }
    changed();
}

ReferenceTarget* IParamBlock2::GetReference(int i) {
    // Out-of-range numbers read as null and are ignored by SetReference, so reference k always
    // maps to parameter index mapIndex_[k].
    if (i < 0 || i >= NumRefs()) return nullptr;
    return values_[mapIndex_[i]].r;
}

void IParamBlock2::SetReference(int i, ReferenceTarget* target) {
    if (i < 0 || i >= NumRefs()) return;
    // The only write of a non-null map pointer in this file; SetValue(Texmap*) and Clone store
    // maps solely through ReplaceReference.
    values_[mapIndex_[i]].r = target;
}

RefResult IParamBlock2::NotifyRefChanged(const Interval& changeInt, ReferenceTarget*, PartID& partID,
                                         RefMessage message, BOOL propagate) {
    // A sub-map changed: the block's dependents see it as a change of the block.
    if (propagate) NotifyDependents(changeInt, partID, message);
    return REF_SUCCEED;
}

ReferenceTarget* IParamBlock2::Clone(RemapDir& remap) {
    // The copy starts with a null owner and its defaults. Plain values are copied, and each map is
    // replaced by what RemapDir::CloneRef returns, installed at the same reference number.
    // BaseClone runs last, once the copy is filled.
    auto* b = new IParamBlock2(desc_, nullptr);
    for (int i = 0; i < desc_->Count(); ++i) {
        if (desc_->GetParamDef(i).type != TYPE_TEXMAP) b->values_[i] = values_[i];
    }
    for (int k = 0; k < NumRefs(); ++k) {
        ReferenceTarget* t = GetReference(k);
        if (t) b->ReplaceReference(k, remap.CloneRef(t));
    }
    BaseClone(this, b, remap);
    return b;
}

// ---- Save and load ------------------------------------------------------------------------------------
// Chunks: PB2_VERSION_CHUNK (int32 version 1), then one PB2_PARAM_CHUNK per parameter: uint32 id,
// int32 type, and the value (int32 for ints and bools; float; four floats for colours; a uint32
// count and UTF-16 units for strings; nothing for texture maps).
namespace {

constexpr USHORT PB2_VERSION_CHUNK = 0x0001;
constexpr USHORT PB2_PARAM_CHUNK = 0x0010;
constexpr int32_t PB2_VERSION = 1;
// Load refuses strings longer than this many UTF-16 units, which keeps the byte count n * 2 small.
constexpr uint32_t PB2_MAX_STRING_UNITS = 1u << 20;

// Succeeds only when every requested byte is written; a short write counts as a failure.
bool writeBytes(ISave* s, const void* p, ULONG n) {
    ULONG w = 0;
    return s->Write(p, n, &w) == IO_OK && w == n;
}

bool readBytes(ILoad* l, void* p, ULONG n) {
    ULONG r = 0;
    return l->Read(p, n, &r) == IO_OK && r == n;
}

}  // namespace

// Once a write fails, ok stays false and later writes are skipped by short-circuiting, but every
// BeginChunk still gets its EndChunk, so the chunk nesting stays balanced.
IOResult IParamBlock2::Save(ISave* isave) {
    if (!isave) return IO_ERROR;
    bool ok = true;
    isave->BeginChunk(PB2_VERSION_CHUNK);
    ok = ok && writeBytes(isave, &PB2_VERSION, sizeof PB2_VERSION);
    isave->EndChunk();
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& p = desc_->GetParamDef(i);
        const PB2Value& v = values_[i];
        uint32_t id = p.id;
        // The type is written so that Load can skip a parameter whose declared type has changed.
        int32_t type = p.type;
        isave->BeginChunk(PB2_PARAM_CHUNK);
        ok = ok && writeBytes(isave, &id, sizeof id) && writeBytes(isave, &type, sizeof type);
        switch (p.type) {
            case TYPE_INT:
            case TYPE_BOOL: {
                int32_t x = v.i;
                ok = ok && writeBytes(isave, &x, sizeof x);
                break;
            }
            case TYPE_FLOAT:
                ok = ok && writeBytes(isave, &v.f, sizeof v.f);
                break;
            case TYPE_RGBA:
            case TYPE_FRGBA:
            case TYPE_POINT3: {
                // All three colour types store four floats, alpha included.
                float c[4] = {v.c.r, v.c.g, v.c.b, v.c.a};
                ok = ok && writeBytes(isave, c, sizeof c);
                break;
            }
            case TYPE_STRING: {
                // An empty string writes only its count. For "ab", the chunk is 4 bytes of id, 4
                // of type, 4 of count and 4 of units, 16 in all.
                std::u16string u = wideToUtf16(v.s);
                uint32_t n = uint32_t(u.size());
                ok = ok && writeBytes(isave, &n, sizeof n);
                if (n) ok = ok && writeBytes(isave, u.data(), ULONG(n * sizeof(char16_t)));
                break;
            }
            // A map writes nothing after its id and type.
            case TYPE_TEXMAP:
                break;
        }
        isave->EndChunk();
    }
    return ok ? IO_OK : IO_ERROR;
}

IOResult IParamBlock2::Load(ILoad* iload) {
    if (!iload) return IO_ERROR;
    // All changes land in next, and every error returns before the copy-back, so values_ is
    // untouched on failure.
    std::vector<PB2Value> next = values_;  // committed only when the whole stream reads cleanly
    bool sawVersion = false;
    IOResult res;
    // Chunks with other ids fall through to CloseChunk, which skips their contents; the version
    // and parameter chunks may come in any order.
    while ((res = iload->OpenChunk()) == IO_OK) {
        USHORT cid = iload->CurChunkID();
        ULONG len = iload->CurChunkLength();
        if (cid == PB2_VERSION_CHUNK) {
            int32_t ver = 0;
            // The version chunk must be exactly 4 bytes holding version 1; anything else fails the
            // whole load.
            if (len != sizeof ver || !readBytes(iload, &ver, sizeof ver) || ver != PB2_VERSION) {
                iload->CloseChunk();
                return IO_ERROR;
            }
            sawVersion = true;
        } else if (cid == PB2_PARAM_CHUNK) {
            uint32_t id = 0;
            int32_t type = 0;
            // The 8 bytes are the id and the type; rest is what remains for the value, and each
            // type checks it exactly before reading.
            if (len < 8 || !readBytes(iload, &id, sizeof id) || !readBytes(iload, &type, sizeof type)) {
                iload->CloseChunk();
                return IO_ERROR;
            }
            ULONG rest = len - 8;
            int idx = desc_->IDtoIndex(id);
            const ParamDef* p = idx >= 0 ? &desc_->GetParamDef(idx) : nullptr;
            // A parameter this block does not know, or whose type changed, is skipped.
            if (p && p->type == type) {
                // A repeated id in the stream overwrites the earlier value, so the last one wins.
                PB2Value& v = next[idx];
                bool ok = true;
                switch (p->type) {
                    case TYPE_INT:
                    case TYPE_BOOL: {
                        int32_t x = 0;
                        ok = rest == sizeof x && readBytes(iload, &x, sizeof x);
                        // Bools are normalised to 0 or 1, whatever non-zero int was stored.
                        if (ok) v.i = p->type == TYPE_BOOL ? (x != 0) : x;
                        break;
                    }
                    case TYPE_FLOAT: {
                        float x = 0;
                        ok = rest == sizeof x && readBytes(iload, &x, sizeof x);
                        if (ok) v.f = x;
                        break;
                    }
                    case TYPE_RGBA:
                    case TYPE_FRGBA:
                    case TYPE_POINT3: {
                        float c[4];
                        ok = rest == sizeof c && readBytes(iload, c, sizeof c);
                        if (ok) v.c = AColor(c[0], c[1], c[2], c[3]);
                        break;
                    }
                    case TYPE_STRING: {
                        uint32_t n = 0;
                        // n is capped before it is multiplied. For "ab", the chunk length is 16,
                        // rest is 8, and 8 - 4 equals 2 * 2.
                        ok = rest >= sizeof n && readBytes(iload, &n, sizeof n) &&
                             n <= PB2_MAX_STRING_UNITS && rest - sizeof n == n * sizeof(char16_t);
                        if (ok) {
                            std::u16string u(n, u'\0');
                            ok = n == 0 || readBytes(iload, u.data(), ULONG(n * sizeof(char16_t)));
                            if (ok) v.s = utf16ToWide(u);
                        }
                        break;
                    }
                    case TYPE_TEXMAP:
                        // A map chunk must carry no value bytes; the map itself is left as it was.
                        ok = rest == 0;
                        break;
                }
                if (!ok) {
                    iload->CloseChunk();
                    return IO_ERROR;
                }
            }
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // The loop must end with IO_END rather than an error, and a version chunk must have been seen.
    if (res != IO_END || !sawVersion) return IO_ERROR;
    // Every slot keeps its current r, so maps held as references survive a load unchanged.
    for (int i = 0; i < desc_->Count(); ++i) {
        ReferenceTarget* keep = values_[i].r;
        values_[i] = next[i];
        values_[i].r = keep;
    }
    changed();
    return IO_OK;
}

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) {
    // A null descriptor yields null; the owner is only recorded and is not given a reference.
    return desc ? new IParamBlock2(desc, owner) : nullptr;
}
