#pragma once
// Host SDK stand-in: interface ids, base interfaces and the function-publishing interfaces
// through which the scripting layer calls a plug-in.
//
// A static interface (`FPStaticInterface`) is built once per plug-in from an `FPInterfaceDesc`
// (id, internal name, flags and the table of published functions) and registered with the host
// for as long as it exists: `GetCOREInterface(Interface_ID)` and `findCoreInterface(name)` find
// it, and the scripting layer calls a function by id through `Invoke`, which hands the call to
// the interface's `_dispatch_fn`. Its destructor unregisters it, so unloading a plug-in leaves no
// dangling entry.
//
// Parameter values (`FPValue`) are typed; `FPParams` is the argument list of one call. Reading an
// argument that is not there gives null (`FPParams::At`), never an exception: errors cross no
// plug-in boundary here.
#include <string>
#include <vector>

#include "platform/max/iparamb2.h"
#include "platform/max/max_types.h"

// ---- Interface ids ----------------------------------------------------------------------------
class Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    ULONG PartA() const { return a_; }
    ULONG PartB() const { return b_; }
    bool operator==(const Interface_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
    bool operator!=(const Interface_ID& o) const { return !(*this == o); }

private:
    ULONG a_ = 0, b_ = 0;
};

// Something that answers queries by interface id (objects hand out parts of themselves).
class BaseInterface {
public:
    virtual ~BaseInterface() = default;
    virtual Interface_ID GetID() { return Interface_ID(0, 0); }
};

// ---- Values -----------------------------------------------------------------------------------
// Published parameters and results use the parameter types of parameter blocks (TYPE_BOOL,
// TYPE_INT, TYPE_FLOAT, TYPE_STRING ...); FP_NO_TYPE marks an empty value or a function without a
// result.
constexpr int FP_NO_TYPE = -1;

// One typed value: a published result or argument.
struct FPValue {
    int type = FP_NO_TYPE;
    bool b = false;
    int i = 0;
    float f = 0.f;
    MSTR s;

    void Load(ParamType2 t, bool v) { type = t, b = v; }
    void Load(ParamType2 t, int v) { type = t, i = v; }
    void Load(ParamType2 t, float v) { type = t, f = v; }
    void Load(ParamType2 t, const MCHAR* v) { type = t, s = v ? v : L""; }
    static FPValue Bool(bool v) {
        FPValue x;
        x.type = TYPE_BOOL;
        x.b = v;
        return x;
    }
    static FPValue Int(int v) {
        FPValue x;
        x.type = TYPE_INT;
        x.i = v;
        return x;
    }
    static FPValue Float(float v) {
        FPValue x;
        x.type = TYPE_FLOAT;
        x.f = v;
        return x;
    }
    static FPValue String(const MSTR& v) {
        FPValue x;
        x.type = TYPE_STRING;
        x.s = v;
        return x;
    }
};

// The arguments of one call.
class FPParams {
public:
    FPParams() = default;
    explicit FPParams(std::vector<FPValue> values) : params_(std::move(values)) {}
    int Count() const { return int(params_.size()); }
    // Argument i, or null when there are fewer arguments.
    const FPValue* At(int i) const { return i >= 0 && i < Count() ? &params_[i] : nullptr; }
    void Append(const FPValue& v) { params_.push_back(v); }

private:
    std::vector<FPValue> params_;
};

typedef short FunctionID;
typedef int FPStatus;
constexpr FPStatus FPS_FAIL = 0;
constexpr FPStatus FPS_OK = 1;
constexpr FPStatus FPS_NO_SUCH_FUNCTION = -1;

// Interface flags.
constexpr ULONG FP_CORE = 0x0001;  // a core interface of the host, found through GetCOREInterface
constexpr ULONG FP_STATIC_METHODS = 0x0002;

// ---- Descriptions -----------------------------------------------------------------------------
struct FPParamDef {
    MSTR internalName;
    int type = FP_NO_TYPE;  // a ParamType2
};

struct FPFunctionDef {
    FunctionID id = 0;
    MSTR internalName;
    int resultType = FP_NO_TYPE;  // a ParamType2, or FP_NO_TYPE for none
    std::vector<FPParamDef> params;
};

class ClassDesc;

struct FPInterfaceDesc {
    Interface_ID id;
    MSTR internalName;
    int descriptionResource = 0;
    ClassDesc* classDesc = nullptr;
    ULONG flags = 0;
    std::vector<FPFunctionDef> functions;

    // The function with id `fid`, or null.
    const FPFunctionDef* FindFunction(FunctionID fid) const;
    // The function named `name`, or null.
    const FPFunctionDef* FindFunction(const MSTR& name) const;
};

// ---- Interfaces -------------------------------------------------------------------------------
class FPInterface : public BaseInterface {
public:
    virtual const FPInterfaceDesc& GetDesc() const = 0;
    Interface_ID GetID() override { return GetDesc().id; }
    // Calls function `fid` with `params` at time `t`; the result goes into `result`.
    virtual FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, const FPParams* params) {
        return _dispatch_fn(fid, t, result, params);
    }
    FPStatus Invoke(FunctionID fid, FPValue& result, const FPParams* params) {
        return Invoke(fid, 0, result, params);
    }

protected:
    // The interface's dispatcher: FPS_OK after a call, FPS_NO_SUCH_FUNCTION for an unknown id,
    // FPS_FAIL for arguments that do not fit the function.
    virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, const FPParams* params) = 0;
};

// A static interface of a plug-in: registered while it exists.
class FPStaticInterface : public FPInterface {
public:
    explicit FPStaticInterface(FPInterfaceDesc desc);
    ~FPStaticInterface() override;
    FPStaticInterface(const FPStaticInterface&) = delete;
    FPStaticInterface& operator=(const FPStaticInterface&) = delete;
    const FPInterfaceDesc& GetDesc() const override { return desc_; }

private:
    FPInterfaceDesc desc_;
};

// The registered core interface with id `id`, or null.
FPInterface* GetCOREInterface(Interface_ID id);
// The registered core interface with internal name `name`, or null.
FPInterface* findCoreInterface(const MSTR& name);
