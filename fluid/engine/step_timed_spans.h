// Spans of the frame step that a subsystem above the engine times for itself (the whitewater
// passes). The owner keeps the pair of events and the figure, records the events from its own
// mark rows of the pass table, and registers the span when the plug-in loads; setup creates the
// events with the engine's own, teardown destroys them, and the step reads every span after its
// synchronisation, under the same plausibility limit as its own figures.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <vector>

#include "platform/cuda/pfx_cuda.h"

struct StepTimedSpan {
    const char* name;    // the figure's name for getters (stepSpanMs)
    cudaEvent_t* start;  // the owner's events: null while not created, or when creation failed
    cudaEvent_t* end;
    float* ms;  // the last step's elapsed milliseconds; -1 = invalid
};

// Registers a span (before the first setup).
void registerStepTimedSpan(const StepTimedSpan& span);
struct StepTimedSpanRegistration {
    explicit StepTimedSpanRegistration(const StepTimedSpan& span) { registerStepTimedSpan(span); }
};

// The whitewater passes' span (getPhaseTimings reads it).
constexpr const char* kWhitewaterSpan = "whitewater";

// Every registered span.
const std::vector<StepTimedSpan>& stepTimedSpans();

// The last step's figure of the span registered as `name`; -1 when none is (the owner is not
// linked) or the figure is invalid.
float stepSpanMs(const char* name);
