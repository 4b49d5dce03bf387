/*
 * Holds one process-wide list of pass rows, ordered by phase and then place, which registrations
 * fill and runStepPhase walks. Lookups by name scan the list and return the first match.
 * runStepPhase checks wanted before ready, then traces and runs the row or calls its skip, and
 * returns as soon as a row sets stopSubsteps.
 */
#include "fluid/engine/step_pass_table.h"

#include <algorithm>
#include <cstring>

#include "fluid/engine/step_trace.h"

namespace {

// The list is built on first use, so registrations constructed at namespace scope in other files
// find it ready whatever the static initialization order.
std::vector<StepPassRow>& table() {
    static std::vector<StepPassRow> rows;
    return rows;
}

bool before(const StepPassRow& a, const StepPassRow& b) {
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.place < b.place;
}

}  // namespace

void addStepPasses(std::span<const StepPassRow> rows) {
    std::vector<StepPassRow>& t = table();
    for (const StepPassRow& r : rows) t.insert(std::upper_bound(t.begin(), t.end(), r, before), r);
}

const std::vector<StepPassRow>& stepPassTable() {
    return table();
}

const StepPassRow* findStepPass(const char* name) {
    if (name == nullptr) return nullptr;
    for (const StepPassRow& r : table())
        if (r.name != nullptr && std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

bool stepPassWanted(const char* name, const StepParams& params) {
    const StepPassRow* r = findStepPass(name);
    return r != nullptr && (r->wanted == nullptr || r->wanted(params));
}

void runStepPhase(StepPhase phase, StepPassContext& step) {
    for (const StepPassRow& r : table()) {
        if (r.phase != phase) continue;
        const bool go =
            (r.wanted == nullptr || r.wanted(step.params)) && (r.ready == nullptr || r.ready(step));
        if (go) {
            if (r.name != nullptr) traceStepPass(r.name);
            r.run(step);
        } else if (r.skip != nullptr) {
            r.skip(step);
        }
        if (step.stopSubsteps) return;
    }
}
