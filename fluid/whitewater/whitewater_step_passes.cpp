// The whitewater folder's rows of the frame step's pass table (step_pass_table.h): foam tag
// buoyancy and combustion every substep; after the substeps the whitewater pass between its two
// time marks, foam binding, fire births and the foam classes.
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_pass_table.h"
#include "fluid/engine/step_rules.h"
#include "fluid/engine/step_timed_spans.h"
#include "fluid/whitewater/fire.h"
#include "fluid/whitewater/foam_binding.h"
#include "fluid/whitewater/whitewater_state.h"
#include "fluid/whitewater/whitewater_step.h"

namespace {

bool liquidFlagged(const StepPassContext&) {
    const ParticlePool& p = engineState().pool;
    return p.flags != nullptr && p.count > 0;
}
bool poolReady(const StepPassContext&) {
    const EngineState& e = engineState();
    return whitewaterState().pool.pos != nullptr && e.config.maxWhitewater > 0;
}
bool fireOn(const StepParams& p) {
    return p.fireActive != 0 && p.thermalOn != 0;
}

// Records one of the passes' timing events (a missing event is not recorded).
void record(cudaEvent_t ev) {
    if (ev != nullptr) cudaEventRecord(ev);
}

constexpr StepPassRow kWhitewaterPasses[] = {
    {StepPhase::Substep, 1900, "tagBuoyancy",
     [](const StepParams& p) { return p.ww2Preview != 0 && p.buoyancy > 0.0f; }, liquidFlagged,
     [](StepPassContext& s) { stepTagBuoyancy(s.params, s.dt); }, nullptr},
    {StepPhase::Substep, 2000, "combustion", fireOn,
     [](const StepPassContext&) { return engineState().pool.count > 0; },
     [](StepPassContext& s) { stepCombustion(s.params, s.dt); }, nullptr},
    // The whitewater pass's timed span (getPhaseTimings): its marks on either side of it.
    {StepPhase::AfterSubsteps, 600, nullptr, nullptr, nullptr,
     [](StepPassContext&) { record(whitewaterState().timers.start); }, nullptr},
    {StepPhase::AfterSubsteps, 700, "whitewater",
     [](const StepParams& p) { return p.wwEnable != 0 || fireOn(p); }, poolReady,
     [](StepPassContext& s) {
         whitewaterState().pool.ranThisStep = false;
         stepWhitewater(s.params, s.seed);
         whitewaterState().pool.ranThisStep = true;
     },
     [](StepPassContext&) { whitewaterState().pool.ranThisStep = false; }},
    {StepPhase::AfterSubsteps, 800, nullptr, nullptr, nullptr,
     [](StepPassContext&) { record(whitewaterState().timers.end); }, nullptr},
    {StepPhase::AfterSubsteps, 1000, "foamBinding",
     [](const StepParams& p) { return p.foamCohesion > 0.001f && p.ww2Preview != 0; }, liquidFlagged,
     [](StepPassContext& s) { stepFoamBinding(s.params); },
     [](StepPassContext&) {
         whitewaterState().foamBins.binned = 0;
         whitewaterState().foamBins.overfull = 0;
     }},
    {StepPhase::AfterSubsteps, 1400, "fireBirths", fireOn,
     [](const StepPassContext& s) { return engineState().pool.count > 0 && poolReady(s); },
     [](StepPassContext& s) { stepFireBirths(s.params, fireBirthSeed(s.seed)); }, nullptr},
    {StepPhase::AfterSubsteps, 1600, "foamClasses", [](const StepParams& p) { return p.ww2Preview != 0; },
     liquidFlagged, [](StepPassContext& s) { stepFoamClasses(s.params); }, nullptr},
};

const StepPassRegistration kRegistered{kWhitewaterPasses};
const StepTimedSpanRegistration kTimed{{kWhitewaterSpan, &whitewaterState().timers.start,
                                        &whitewaterState().timers.end, &whitewaterState().timers.ms}};

}  // namespace
