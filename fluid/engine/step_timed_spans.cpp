/*
 * Keeps registered spans in a list built on first use; a lookup dereferences the figure of the
 * first span whose name matches.
 */
#include "fluid/engine/step_timed_spans.h"

#include <cstring>

namespace {

std::vector<StepTimedSpan>& spans() {
    static std::vector<StepTimedSpan> list;
    return list;
}

}  // namespace

void registerStepTimedSpan(const StepTimedSpan& span) {
    spans().push_back(span);
}

const std::vector<StepTimedSpan>& stepTimedSpans() {
    return spans();
}

float stepSpanMs(const char* name) {
    for (const StepTimedSpan& s : spans())
        if (std::strcmp(s.name, name) == 0) return *s.ms;
    return -1.0f;
}
