#pragma once
// Host SDK stand-in: the plug-in object model shared by every plug-in class: animatables,
// references with their change messages, class descriptors.
//
// References: a ReferenceMaker holds references to ReferenceTargets by index; a target knows the
// makers that depend on it, and NotifyDependents sends them a message (REFMSG_CHANGE and the
// like). Enough for the plug-ins' parameter blocks and for invalidating objects.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/max/max_io.h"
#include "platform/max/max_types.h"

typedef void* HINSTANCE;
typedef void* HWND;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef uint64_t PartID;
typedef uint32_t RefMessage;
typedef uint32_t ParamID;
typedef int BlockID;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_INVALID = 4 };

constexpr RefMessage REFMSG_CHANGE = 0x00000004;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x00000020;
constexpr PartID PART_ALL = ~PartID(0);
constexpr PartID PART_GEOM = 1u << 1;
constexpr PartID PART_TOPO = 1u << 0;
constexpr PartID PART_DISPLAY = 1u << 6;

class ReferenceTarget;
class ReferenceMaker;
class RemapDir;
class ClassDesc2;

class Animatable {
public:
    virtual ~Animatable() = default;
    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    virtual SClass_ID SuperClassID() { return 0; }
    virtual void GetClassName(MSTR& s, bool /*localized*/ = true) const { s.clear(); }
    virtual int NumSubs() { return 0; }
    virtual Animatable* SubAnim(int) { return nullptr; }
    virtual MSTR SubAnimName(int, bool = true) { return MSTR(); }
    virtual int NumParamBlocks() { return 0; }
    virtual class IParamBlock2* GetParamBlock(int) { return nullptr; }
    virtual class IParamBlock2* GetParamBlockByID(BlockID) { return nullptr; }
    // Interfaces by id (function publishing, particle interface ...).
    virtual void* GetInterface(ULONG /*id*/) { return nullptr; }
    virtual void DeleteThis() { delete this; }
};

// Something a ReferenceMaker enumerates when it walks its dependents.
class DependentEnumProc {
public:
    virtual ~DependentEnumProc() = default;
    // Return nonzero to stop the walk.
    virtual int proc(ReferenceMaker* rmaker) = 0;
};

class ReferenceMaker : public Animatable {
public:
    ~ReferenceMaker() override;
    virtual int NumRefs() { return 0; }
    virtual ReferenceTarget* GetReference(int) { return nullptr; }
    // Sets reference i without bookkeeping; ReplaceReference does the bookkeeping.
    virtual void SetReference(int, ReferenceTarget*) {}
    virtual RefResult NotifyRefChanged(const Interval& /*changeInt*/, ReferenceTarget* /*hTarget*/,
                                       PartID& /*partID*/, RefMessage /*message*/, BOOL /*propagate*/) {
        return REF_SUCCEED;
    }
    virtual IOResult Save(ISave*) { return IO_OK; }
    virtual IOResult Load(ILoad*) { return IO_OK; }
    // Makes reference i point at `target` and registers this maker as its dependent.
    RefResult ReplaceReference(int which, ReferenceTarget* target);
    RefResult DeleteReference(int which) { return ReplaceReference(which, nullptr); }
    void DeleteAllRefsFromMe();
};

class ReferenceTarget : public ReferenceMaker {
public:
    ~ReferenceTarget() override;
    // Sends `message` to every dependent's NotifyRefChanged.
    RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                               SClass_ID sclass = 0, BOOL propagate = TRUE,
                               ReferenceTarget* target = nullptr);
    virtual int DoEnumDependents(DependentEnumProc* dep);
    virtual ReferenceTarget* Clone(RemapDir& /*remap*/) { return nullptr; }
    const std::vector<ReferenceMaker*>& dependents() const { return dependents_; }

private:
    friend class ReferenceMaker;
    std::vector<ReferenceMaker*> dependents_;
};

// Clone bookkeeping: maps originals to their clones.
class RemapDir {
public:
    virtual ~RemapDir() = default;
    virtual ReferenceTarget* CloneRef(ReferenceTarget* t);
};
// Copies the base-class state of a clone (nothing to copy in the stand-in).
inline void BaseClone(ReferenceTarget*, ReferenceTarget*, RemapDir&) {}

// ---- Class descriptors --------------------------------------------------------------------------
class ClassDesc {
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const MCHAR* ClassName() = 0;
    virtual const MCHAR* NonLocalizedClassName() { return ClassName(); }
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const MCHAR* Category() = 0;
    virtual const MCHAR* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
    virtual int NumParamBlockDescs() { return 0; }
    virtual class ParamBlockDesc2* GetParamBlockDesc(int) { return nullptr; }
    virtual class ParamBlockDesc2* GetParamBlockDescByID(BlockID) { return nullptr; }
    virtual void AddParamBlockDesc(class ParamBlockDesc2*) {}
    virtual void MakeAutoParamBlocks(ReferenceMaker*) {}
    virtual void* GetInterface(ULONG) { return nullptr; }
};

// ClassDesc2 keeps the parameter block descriptors registered for the class and builds the
// automatic parameter blocks of a new instance (see iparamb2.h).
class ClassDesc2 : public ClassDesc {
public:
    int NumParamBlockDescs() override { return int(pbDescs_.size()); }
    class ParamBlockDesc2* GetParamBlockDesc(int i) override {
        return i >= 0 && i < int(pbDescs_.size()) ? pbDescs_[i] : nullptr;
    }
    class ParamBlockDesc2* GetParamBlockDescByID(BlockID id) override;
    void AddParamBlockDesc(class ParamBlockDesc2* d) override {
        if (std::find(pbDescs_.begin(), pbDescs_.end(), d) == pbDescs_.end()) pbDescs_.push_back(d);
    }
    void MakeAutoParamBlocks(ReferenceMaker* owner) override;

private:
    std::vector<class ParamBlockDesc2*> pbDescs_;
};
