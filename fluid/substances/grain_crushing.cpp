// Granular parameters, grain crushing and the deformation statistics.
#include "fluid/substances/grain_crushing.h"

#include <cmath>

#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_params.h"
#include "fluid/kernels/grain_crush.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_state.h"
#include "fluid/settings/setting_ranges.h"

using namespace FluidCuda;

namespace {

float atLeast(float v, float lo) {
    return v > lo ? v : lo;  // NaN gives lo
}

}  // namespace

float setDruckerPrager(float frictionAngleDeg, float youngsModulus, float poissonRatio, float plasticFlow) {
    PlasticityParams& p = substanceState().plasticity;
    p.frictionAngle = frictionAngleDeg;
    p.plasticFlow = clampToRangeMin<ctl::DpPlasticFlow>(plasticFlow);
    // The factor turns degrees into radians. A NaN angle gives a NaN sine, which fails the test
    // below and becomes 0, so alpha is then 0. The 0.999 cap keeps s below 1.
    float s = std::sin(frictionAngleDeg * 0.017453292f);
    s = s > 0.0f ? (s < 0.999f ? s : 0.999f) : 0.0f;
    // The constant is 2 sqrt(2/3). Example: at 30 degrees s = 0.5, so alpha = 1.633 * 0.5 / 2.5 ≈
    // 0.327.
    p.alpha = 1.6329931f * s / (3.0f - s);
    const float E = atLeast(youngsModulus, 1.0f);  // a stiffness above zero, whatever the slider
    const float nu = clampToRange<ctl::PoissonRatio>(poissonRatio);
    // These are the Lamé constants from E and nu. With nu clamped to at most 0.45, 1 - 2nu stays
    // at least 0.1, so lambda stays finite. Example: E = 1000 and nu = 0.3 give mu ≈ 384.6 and
    // lambda = 300 / 0.52 ≈ 576.9.
    p.mu = E / (2.0f * (1.0f + nu));
    p.lambda = E * nu / ((1.0f + nu) * (1.0f - 2.0f * nu));
    return p.mu;
}

void setFrictionHardening(float h1, float h2, float h3) {
    PlasticityParams& p = substanceState().plasticity;
    p.h1 = clampToRangeMin<ctl::HardeningH1>(h1);
    // The other two values use their slider ranges, but this one is only floored at 0.
    p.h2 = atLeast(h2, 0.0f);  // a rate is never negative (its slider starts higher)
    p.h3 = clampToRangeMin<ctl::HardeningH3>(h3);
}

void setGrainCrushing(float strength, float weibullM, float sizeEffect, float rate,
                      float fragmentsPerOverstress, int maxPieces, float minSize, float scatterSpeed) {
    CrushParams& c = substanceState().crush;
    c.strength = atLeast(strength, 0.001f);  // the strength divides: above zero, whatever the slider
    c.weibullM = clampToRangeMin<ctl::WeibullM>(weibullM);
    c.sizeEffect = clampToRangeMin<ctl::CrushSizeEffect>(sizeEffect);
    c.rate = clampToRangeMin<ctl::CrushRate>(rate);
    c.fragmentsPerOverstress = clampToRangeMin<ctl::FragmentsPerOverstress>(fragmentsPerOverstress);
    c.maxPieces = clampToRange<ctl::MaxPiecesPerBreak>(maxPieces);
    c.minSize = clampToRangeMin<ctl::MinCrushSize>(minSize);
    c.scatterSpeed = clampToRangeMin<ctl::FragmentScatter>(scatterSpeed);
}

void getGrainCrushCounts(int* fragments, int* lost) {
    const SubstanceStats& s = substanceState().stats;
    if (fragments != nullptr) *fragments = s.crushFragments;
    if (lost != nullptr) *lost = s.crushLost;
}

void resetSubstanceStatistics() {
    SubstanceStats& s = substanceState().stats;
    // A default-built record replaces every figure. The three device pointers are carried over so
    // the assignment neither drops those buffers nor makes the step functions allocate them again.
    SubstanceStats fresh;
    fresh.crushCountersDev = s.crushCountersDev;
    fresh.defCountDev = s.defCountDev;
    fresh.defStatDev = s.defStatDev;
    s = fresh;
}

void getDeformationStats(int* carried, int* nonFinite, float* mean, float* minimum, float* maximum) {
    const SubstanceStats& s = substanceState().stats;
    if (carried != nullptr) *carried = s.defCount;
    if (nonFinite != nullptr) *nonFinite = s.defNonFinite;
    if (mean != nullptr) *mean = s.defMeanJ;
    if (minimum != nullptr) *minimum = s.defMinJ;
    if (maximum != nullptr) *maximum = s.defMaxJ;
}

// The gate (substance_step_passes.cpp) has zeroed both counts and checked the rate, the
// records, a live particle and room in the pool.
void stepGrainCrushing(const StepParams& params, uint32_t seed) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    SubstanceStats& s = substanceState().stats;
    // The deformation records must cover every pool slot up to capacity, not only the live count.
    if (p.deform == nullptr || p.deformCapacity < p.capacity) return;
    // The two device counters are made on first use. A failed allocation leaves the pointer null,
    // and the next line then skips the pass.
    if (s.crushCountersDev == nullptr) s.crushCountersDev = allocZeroed<int32_t>(2).detach();
    if (s.crushCountersDev == nullptr) return;
    // The counters are cleared before each launch so they hold only this pass's claims and losses.
    if (cudaMemset(s.crushCountersDev, 0, 2 * sizeof(int32_t)) != cudaSuccess) return;
    GrainCrushPool pool{p.pos,
                        p.vel,
                        particleFuel().fuel,
                        p.flags,
                        p.ids,
                        p.idCounter,
                        p.deform,
                        p.affine,
                        p.affineCapacity,
                        clusterState().rest,
                        clusterState().restCapacity,
                        p.count,
                        p.capacity};
    const CrushParams& c = substanceState().crush;
    const GrainCrushConstants k{c.strength,  c.weibullM, c.sizeEffect,  c.rate, c.fragmentsPerOverstress,
                                c.maxPieces, c.minSize,  c.scatterSpeed};
    if (launchGrainCrush(pool, k, e.grid.density, e.config.grid, params.frameDt, seed, s.crushCountersDev) !=
        cudaSuccess)
        return;
    int32_t counters[2] = {0, 0};
    if (cudaMemcpy(counters, s.crushCountersDev, sizeof(counters), cudaMemcpyDeviceToHost) != cudaSuccess)
        return;
    // Born fragments are the claims minus the losses, clamped to the pool's free room and to at
    // least 0. Example: capacity 1000, count 990, 15 claims and 3 lost give 12, cut to 10. The
    // count becomes 1000, crushFragments grows by 10 and crushLost is set to 3.
    const int64_t claims = counters[0], lost = counters[1];
    int64_t born = claims - lost;
    const int64_t room = static_cast<int64_t>(p.capacity) - p.count;
    if (born > room) born = room;
    if (born < 0) born = 0;
    // crushLost is overwritten with this pass's figure, while crushFragments is added to. The gate
    // zeroes both before the pass.
    s.crushLost = counters[1];
    p.count += static_cast<int32_t>(born);
    s.crushFragments += static_cast<int32_t>(born);
}

void stepDeformationStatistics() {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    SubstanceStats& s = substanceState().stats;
    if (p.deform == nullptr) return;
    if (s.defCountDev == nullptr) s.defCountDev = allocZeroed<int32_t>(2).detach();
    if (s.defStatDev == nullptr) s.defStatDev = allocZeroed<float>(3).detach();
    if (s.defCountDev == nullptr || s.defStatDev == nullptr) return;
    // The slots hold the sum, the minimum and the maximum. The minimum starts at 1e30 so any
    // counted value replaces it. The maximum starts at 0, which matches negatives counting as 0.
    const float init[3] = {0.0f, 1e30f, 0.0f};
    if (cudaMemset(s.defCountDev, 0, 2 * sizeof(int32_t)) != cudaSuccess ||
        cudaMemcpy(s.defStatDev, init, sizeof(init), cudaMemcpyHostToDevice) != cudaSuccess)
        return;
    // The count is limited to the deformation capacity so the statistics never read past that
    // array.
    const int32_t n = p.count < p.deformCapacity ? p.count : p.deformCapacity;
    if (launchDefFStat(p.deform, n, s.defCountDev, s.defStatDev) != cudaSuccess) return;
    int32_t counts[2] = {0, 0};
    float stat[3] = {0.0f, 0.0f, 0.0f};
    if (cudaMemcpy(counts, s.defCountDev, sizeof(counts), cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(stat, s.defStatDev, sizeof(stat), cudaMemcpyDeviceToHost) != cudaSuccess)
        return;
    s.defCount = counts[0];
    s.defNonFinite = counts[1];
    // With nothing counted, the mean would divide by zero and the minimum would stay 1e30, so all
    // three are reported as 0.
    if (counts[0] > 0) {
        // The mean is the summed value divided by the particles counted in counts[0].
        s.defMeanJ = stat[0] / static_cast<float>(counts[0]);
        s.defMinJ = stat[1];
        s.defMaxJ = stat[2];
    } else {
        s.defMeanJ = s.defMinJ = s.defMaxJ = 0.0f;
    }
}
