/*
 * Keeps a process-wide list of live static interfaces and finds interfaces, or functions within a
 * description, by id or internal name through linear scans. Each FPStaticInterface adds itself
 * when built and removes itself when destroyed, so lookups only reach interfaces that still exist.
 * Where ids or names repeat, the earliest registered or listed match wins.
 */
#include "platform/max/fpinterface.h"

#include <algorithm>
#include <mutex>

namespace {
// Interfaces are built by static initialisers of plug-ins; a function-local registry exists
// before the first of them.
std::vector<FPInterface*>& registry() {
    static std::vector<FPInterface*> r;
    return r;
}
}  // namespace

const FPFunctionDef* FPInterfaceDesc::FindFunction(FunctionID fid) const {
    for (const FPFunctionDef& f : functions)
        if (f.id == fid) return &f;
    return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(const MSTR& name) const {
    for (const FPFunctionDef& f : functions)
        if (f.internalName == name) return &f;
    return nullptr;
}

FPStaticInterface::FPStaticInterface(FPInterfaceDesc desc) : desc_(std::move(desc)) {
    registry().push_back(this);
}

FPStaticInterface::~FPStaticInterface() {
    auto& r = registry();
    // Erase-remove drops every entry equal to this pointer and leaves the order of the others
    // unchanged.
    r.erase(std::remove(r.begin(), r.end(), static_cast<FPInterface*>(this)), r.end());
}

FPInterface* GetCOREInterface(Interface_ID id) {
    for (FPInterface* i : registry())
        if (i->GetDesc().id == id) return i;
    return nullptr;
}

FPInterface* findCoreInterface(const MSTR& name) {
    for (FPInterface* i : registry())
        if (i->GetDesc().internalName == name) return i;
    return nullptr;
}
