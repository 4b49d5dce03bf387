#pragma once
// Host SDK stand-in: parameter blocks (descriptors with typed parameters, and the blocks that hold
// one object's values).
//
// A `ParamBlockDesc2` describes a block: its id, internal name, flags, owning class descriptor,
// the reference index at which the owner keeps the block, and one `ParamDef` per parameter (id,
// internal name, type, flags, default, range and a description of its control). Parameters are
// found by id; the declaration order is only the order of the table.
//
// An `IParamBlock2` holds the values of one object. It is a ReferenceTarget: its owner keeps it
// through a reference (see `ClassDesc2::MakeAutoParamBlocks`), and every `SetValue` notifies the
// dependents with REFMSG_CHANGE. Values do not vary over time (there are no animation
// controllers): an animatable parameter holds one value, so `GetValue` leaves the validity as it
// is (the intersection with FOREVER). Values are stored as given; the range describes the control
// and is not applied by `SetValue` (an owner that needs bounded values clamps its own copies).
//
// Texture-map parameters are references of the block: it is the dependent of the maps it holds,
// passes their changes on to its own dependents, and deletes a map when it drops the last
// reference to it (unreferenced scene objects are deleted, as in the host). Cloning a block clones
// its maps through the RemapDir.
//
// Lifetime: the owner deletes its block (`DeleteThis`) when the owner is destroyed; deleting the
// block clears the owner's reference through `SetReference(refNo, nullptr)`.
//
// Registration: a descriptor registers itself with its class descriptor. A static descriptor may
// be constructed before the class descriptor it names (static initialisation order across files
// is unspecified), so registration is recorded in a process-wide list and completed by the class
// descriptor's first `GetParamBlockDescByID` or `MakeAutoParamBlocks`, or by
// `RegisterPendingParamBlockDescs`.
#include <vector>

#include "platform/max/plugin_api.h"

class Texmap;

// ---- Parameter and control types ---------------------------------------------------------------
enum ParamType2 {
    TYPE_FLOAT = 0,
    TYPE_INT = 1,
    TYPE_RGBA = 2,  // a colour (r, g, b); read as Color, AColor (alpha 1) or Point3
    TYPE_POINT3 = 3,
    TYPE_BOOL = 4,  // stored as an int, 0 or 1
    TYPE_TEXMAP = 5,
    TYPE_STRING = 6,
    TYPE_FRGBA = 7,  // a colour with alpha
};

// Block flags.
constexpr int P_AUTO_CONSTRUCT = 0x0001;  // MakeAutoParamBlocks creates the block for new objects
constexpr int P_AUTO_UI = 0x0002;         // the descriptor's automatic dialog shows the block

// Parameter flags.
constexpr int P_ANIMATABLE = 0x0001;
constexpr int P_NO_UI = 0x0002;  // the parameter has no control

// Controls of the automatic dialog.
enum ParamControlType {
    TYPE_NO_UI = 0,
    TYPE_SPINNER,         // ctrlIds: edit, spinner; editType; step
    TYPE_INT_COMBOBOX,    // ctrlIds: combo box; itemStrings and itemValues
    TYPE_COLORSWATCH,     // ctrlIds: swatch
    TYPE_SINGLECHECKBOX,  // ctrlIds: check box
    TYPE_TEXMAPBUTTON,    // ctrlIds: map button
};
enum ParamEditType { EDITTYPE_FLOAT = 0, EDITTYPE_INT = 1 };

// What the automatic dialog shows for a parameter.
struct ParamUI {
    ParamControlType type = TYPE_NO_UI;
    std::vector<int> ctrlIds;
    ParamEditType editType = EDITTYPE_FLOAT;
    float step = 0.f;
    std::vector<int> itemStrings;  // string-table ids of combo-box items
    std::vector<int> itemValues;   // the value each item stands for
};

// One value of any parameter type. Only the member of the parameter's type is meaningful.
struct PB2Value {
    int i = 0;
    float f = 0.f;
    AColor c{0.f, 0.f, 0.f, 1.f};
    ReferenceTarget* r = nullptr;  // texture maps (as references of the block)
    MSTR s;

    static PB2Value Int(int v) {
        PB2Value x;
        x.i = v;
        return x;
    }
    static PB2Value Bool(bool v) {
        PB2Value x;
        x.i = v ? 1 : 0;
        return x;
    }
    static PB2Value Float(float v) {
        PB2Value x;
        x.f = v;
        return x;
    }
    static PB2Value Rgba(float r, float g, float b, float a = 1.f) {
        PB2Value x;
        x.c = AColor(r, g, b, a);
        return x;
    }
    static PB2Value Str(const MSTR& v) {
        PB2Value x;
        x.s = v;
        return x;
    }
};

// One parameter of a block descriptor.
struct ParamDef {
    ParamID id = 0;
    const MCHAR* name = L"";  // internal (scripting) name
    ParamType2 type = TYPE_INT;
    int flags = 0;  // P_ANIMATABLE ...
    PB2Value def;   // default
    bool hasRange = false;
    PB2Value rangeMin, rangeMax;  // for int and float parameters
    ParamUI ui;
};

// The rollout of the automatic dialog.
struct ParamRollout {
    int dialogId = 0;  // dialog template
    int titleId = 0;   // string-table id of the rollout title
};

class ParamBlockDesc2 {
public:
    // Describes block `id` named `intName` of class `cd`, kept by the owner at reference `refNo`.
    // Registers itself with `cd` (see the file comment). `params` may come in any id order; ids
    // must be unique (a repeated id keeps its first declaration).
    ParamBlockDesc2(BlockID id, const MCHAR* intName, ClassDesc2* cd, int flags, int refNo,
                    std::vector<ParamDef> params, ParamRollout rollout = {});
    ~ParamBlockDesc2();
    ParamBlockDesc2(const ParamBlockDesc2&) = delete;
    ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

    BlockID ID() const { return id_; }
    const MSTR& IntName() const { return name_; }
    ClassDesc2* ClassDescriptor() const { return cd_; }
    int Flags() const { return flags_; }
    int RefNo() const { return refNo_; }
    const ParamRollout& Rollout() const { return rollout_; }

    int Count() const { return int(params_.size()); }
    // Index of parameter `pid` in the table, -1 when there is none.
    int IDtoIndex(ParamID pid) const;
    ParamID IndextoID(int index) const { return params_[index].id; }
    const ParamDef& GetParamDef(int index) const { return params_[index]; }
    // The parameter with id `pid`, or null.
    const ParamDef* GetParamDefByID(ParamID pid) const;
    // Index of the parameter with internal name `name`, -1 when there is none.
    int NameToIndex(const MSTR& name) const;

private:
    BlockID id_;
    MSTR name_;
    ClassDesc2* cd_;
    int flags_;
    int refNo_;
    std::vector<ParamDef> params_;
    ParamRollout rollout_;
};

// The values of one object's block.
class IParamBlock2 : public ReferenceTarget {
public:
    explicit IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner = nullptr);
    ~IParamBlock2() override;

    ParamBlockDesc2* GetDesc() const { return desc_; }
    BlockID ID() const { return desc_->ID(); }
    ReferenceMaker* GetOwner() const { return owner_; }
    void SetOwner(ReferenceMaker* owner) { owner_ = owner; }
    int NumParams() const { return desc_->Count(); }
    ParamType2 GetParameterType(ParamID pid) const;

    // Reads parameter `pid` at `t`; `valid` is narrowed by the value's validity. Returns FALSE
    // (leaving `v` and `valid` as they are) for an unknown id or a type that cannot be read as T.
    // Ints, floats and bools convert into each other; colours into Color, AColor and Point3.
    BOOL GetValue(ParamID pid, TimeValue t, int& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, float& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, Color& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, AColor& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, Point3& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, Texmap*& v, Interval& valid) const;
    BOOL GetValue(ParamID pid, TimeValue t, MSTR& v, Interval& valid) const;

    // Sets parameter `pid` (the same value at every time) and notifies the dependents with
    // REFMSG_CHANGE. Returns FALSE for an unknown id or a type that cannot take T.
    BOOL SetValue(ParamID pid, TimeValue t, int v);
    BOOL SetValue(ParamID pid, TimeValue t, float v);
    BOOL SetValue(ParamID pid, TimeValue t, double v) { return SetValue(pid, t, float(v)); }
    BOOL SetValue(ParamID pid, TimeValue t, const Color& v);
    BOOL SetValue(ParamID pid, TimeValue t, const AColor& v);
    BOOL SetValue(ParamID pid, TimeValue t, const Point3& v);
    BOOL SetValue(ParamID pid, TimeValue t, Texmap* v);
    BOOL SetValue(ParamID pid, TimeValue t, const MSTR& v);

    // Conveniences: the value at `t`, or the type's zero for an unknown id.
    int GetInt(ParamID pid, TimeValue t = 0) const;
    float GetFloat(ParamID pid, TimeValue t = 0) const;
    Color GetColor(ParamID pid, TimeValue t = 0) const;
    AColor GetAColor(ParamID pid, TimeValue t = 0) const;
    Point3 GetPoint3(ParamID pid, TimeValue t = 0) const;
    Texmap* GetTexmap(ParamID pid, TimeValue t = 0) const;
    MSTR GetStr(ParamID pid, TimeValue t = 0) const;

    // Whether the parameter is animatable (the descriptor's P_ANIMATABLE).
    bool IsAnimatable(ParamID pid) const;
    // Restores every parameter's default (texture maps become empty) and notifies the dependents.
    void ResetAll();
    // Restores one parameter's default.
    void Reset(ParamID pid);

    // References: one per texture-map parameter, in table order.
    int NumRefs() override { return int(mapIndex_.size()); }
    ReferenceTarget* GetReference(int i) override;
    void SetReference(int i, ReferenceTarget* target) override;
    RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    // Saves the values (not the texture maps, which the scene saves as references): one chunk per
    // parameter holding its id, type and value.
    IOResult Save(ISave* isave) override;
    // Loads what `Save` wrote. Unknown ids and types that differ from the descriptor's are
    // skipped; a malformed stream returns IO_ERROR and leaves every value as it was.
    IOResult Load(ILoad* iload) override;

    SClass_ID SuperClassID() override { return 0x82; }
    void GetClassName(MSTR& s, bool = true) const override { s = L"ParamBlock2"; }

private:
    const ParamDef* def(ParamID pid, int* index) const;
    BOOL setNumber(ParamID pid, bool isInt, int iv, float fv);
    BOOL setColour(ParamID pid, const AColor& c);
    void changed();

    ParamBlockDesc2* desc_;
    ReferenceMaker* owner_;
    std::vector<PB2Value> values_;  // by parameter index
    std::vector<int> mapIndex_;     // parameter index of each reference
};

// Creates a block of `desc` with its defaults for `owner` (which still has to reference it).
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);

// Completes the registration of the descriptors constructed so far with their class descriptors.
void RegisterPendingParamBlockDescs();
