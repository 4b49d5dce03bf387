/*
 * Keeps references two-sided: a maker's slots, set through SetReference, and each target's
 * dependents_ list. ReplaceReference updates both sides. A maker's destructor removes it from its
 * targets' lists, and a target's destructor clears the slots of its makers without notifying them.
 * NotifyDependents and DoEnumDependents walk dependents_.
 */
#include "platform/max/plugin_api.h"

ReferenceMaker::~ReferenceMaker() {
    DeleteAllRefsFromMe();
}

RefResult ReferenceMaker::ReplaceReference(int which, ReferenceTarget* target) {
    // An index outside 0..NumRefs()-1 fails and changes nothing.
    if (which < 0 || which >= NumRefs()) return REF_FAIL;
    ReferenceTarget* old = GetReference(which);
    if (old == target) return REF_SUCCEED;
    if (old) {
        auto& d = old->dependents_;
        auto it = std::find(d.begin(), d.end(), this);
        // A maker holding one target in two slots is listed twice, and each replacement erases
        // only one entry.
        if (it != d.end()) d.erase(it);
    }
    SetReference(which, target);
    if (target) target->dependents_.push_back(this);
    return REF_SUCCEED;
}

void ReferenceMaker::DeleteAllRefsFromMe() {
    for (int i = 0; i < NumRefs(); ++i) {
        ReferenceTarget* t = GetReference(i);
        if (!t) continue;
        auto& d = t->dependents_;
        auto it = std::find(d.begin(), d.end(), this);
        if (it != d.end()) d.erase(it);
    }
}

ReferenceTarget::~ReferenceTarget() {
    // Dependents forget this target; they are not notified (the stand-in has no undo).
    auto deps = dependents_;
    for (ReferenceMaker* m : deps) {
        for (int i = 0; i < m->NumRefs(); ++i)
            if (m->GetReference(i) == this) m->SetReference(i, nullptr);
    }
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            SClass_ID, BOOL propagate, ReferenceTarget* target) {
    auto deps = dependents_;  // a dependent may drop its reference while notified
    for (ReferenceMaker* m : deps) {
        // A fresh copy per dependent, because NotifyRefChanged takes the part id by reference and
        // may change it.
        PartID p = partID;
        // A non-null target makes the message appear to come from that target instead of this one.
        m->NotifyRefChanged(changeInt, target ? target : this, p, message, propagate);
    }
    return REF_SUCCEED;
}

int ReferenceTarget::DoEnumDependents(DependentEnumProc* dep) {
    for (ReferenceMaker* m : dependents_)
        if (dep->proc(m)) return 1;
    return 0;
}

ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* t) {
    return t ? t->Clone(*this) : nullptr;
}
