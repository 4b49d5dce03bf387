/*
 * Copies live particles from the device pool into caller host buffers. It grows the staging
 * buffers, resets the slot counter to 0 and launches the stage kernel, which writes the particles
 * it keeps into staging and advances the counter. The counter is then read and that many entries,
 * capped at the limit, are copied back per asked channel. When max is below the live count, a
 * random-key keep ratio thins the set and the limit cuts any excess.
 */
#include "fluid/engine/core_links.h"
#include "fluid/engine/particle_staging.h"

#include <algorithm>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/kernels/particle_stage.h"

namespace {

// Share of max that the random-key test keeps on average when not every particle fits; the
// slot limit cuts the rest.
constexpr float kStageKeepShare = 0.96f;
// A keep ratio that passes every key (keys lie in [0, 1)).
constexpr float kStageKeepAll = 2.0f;

// Makes *buffer hold at least n elements (release, then allocate); false on failure, with the
// capacity then 0. Buffers only grow.
template <class T>
bool growStaging(T** buffer, int32_t* capacity, int n) {
    // A large enough buffer is reused; otherwise the old one is released before allocating, so a
    // failure leaves it null with capacity 0.
    if (*buffer != nullptr && *capacity >= n) return true;
    releaseDevice(*buffer);
    *capacity = 0;
    DeviceBuffer<T> fresh;
    if (fresh.allocate(static_cast<uint64_t>(n)) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    *buffer = fresh.detach();
    *capacity = n;
    return true;
}

bool copyBack(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    // Clears the failed copy's error so it does not surface in a later check.
    cudaGetLastError();
    return false;
}

}  // namespace

bool growStagingPoints(int n) {
    StagingBuffers& sb = engineState().staging;
    return growStaging(&sb.points, &sb.pointsCapacity, n);
}

int stageParticles(float4* out, int max, int channel, float4* outVel, uint8_t* outClass,
                   uint8_t* outMaterial) {
    EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0 || max <= 0 || out == nullptr) return 0;
    // n caps staging: live 120000 with max 50000 gives 50000.
    const int n = std::min(live, max);
    StagingBuffers& sb = e.staging;

    if (!growStaging(&sb.points, &sb.pointsCapacity, n)) {
        logEvent(EventLevel::Warn, "stage", "no room to stage %d particles", n);
        return 0;
    }
    // Velocities or classes that were asked for but cannot be staged would leave the caller's
    // buffers unwritten beside valid positions: stage nothing instead.
    if (outVel != nullptr && !growStaging(&sb.vel, &sb.velCapacity, n)) {
        logEvent(EventLevel::Warn, "stage", "no room to stage %d particle velocities", n);
        return 0;
    }
    if (outClass != nullptr && !growStaging(&sb.classes, &sb.classesCapacity, n)) {
        logEvent(EventLevel::Warn, "stage", "no room to stage %d particle classes", n);
        return 0;
    }
    if (outMaterial != nullptr && !growStaging(&sb.materials, &sb.materialsCapacity, n)) {
        logEvent(EventLevel::Warn, "stage", "no room to stage %d particle substances", n);
        return 0;
    }
    // The kernel counts staged particles from this value, so it must start at 0; if it cannot be
    // set, nothing is staged.
    if (!setSlotCounter(0)) return 0;

    const ParticlePool& p = e.pool;
    FluidCuda::StageInputs in{};
    static_cast<GridView&>(in) = gridView();
    in.wetMap = sb.showWetMap != 0 ? e.grid.wetMap : nullptr;
    const ParticleRecordRef rest = clusterRestRecords();
    // Rest offsets are passed only when they cover every live slot.
    in.clusterRest = (rest.data != nullptr && rest.capacity >= live) ? rest.data : nullptr;
    in.showClusters = sb.showClusters;
    in.noiseSize = 1.0f;  // no clusters unless their owner says otherwise
    // The linked owner may override the noise size and cluster look fields just set.
    if (coreLinks().stageClusterLook != nullptr) coreLinks().stageClusterLook(in);
    in.minSpeed = sb.minSpeed;
    // Example: max 50000 of live 100000 gives 50000 × 0.96 / 100000 = 0.48, keeping about 48000 on
    // average. When all fit, 2.0 passes every key in [0, 1).
    in.keepRatio =
        max < live ? static_cast<float>(max) * kStageKeepShare / static_cast<float>(live) : kStageKeepAll;
    in.channel = channel;

    FluidCuda::StageOutputs o{};
    o.points = sb.points;
    o.vel = outVel != nullptr ? sb.vel : nullptr;
    o.classes = outClass != nullptr ? sb.classes : nullptr;
    o.materials = outMaterial != nullptr ? sb.materials : nullptr;
    o.slotCounter = e.step.devCounters;
    o.limit = n;
    DeviceBuffer<int> runs;
    // Run scratch is sized from the live count, with at least one element.
    if (runs.allocate(static_cast<uint64_t>(std::max(1, FluidCuda::stageRunCount(live)))) != cudaSuccess) {
        cudaGetLastError();
        logEvent(EventLevel::Warn, "stage", "no room to stage %d particles", n);
        return 0;
    }
    o.runScratch = runs.data();
    const cudaError_t err = FluidCuda::launchStage(p.pos, p.vel, p.flags, live, in, o);
    // A launch error is logged and cleared; the counter is still read and decides what is
    // returned.
    if (err != cudaSuccess) {
        logEvent(EventLevel::Error, "cuda", "staging: %s", cudaGetErrorString(err));
        cudaGetLastError();
    }

    int counter = 0;
    if (!readSlotCounter(&counter)) return 0;
    // The counter can exceed n when more keys pass than the limit allows, so it is clamped.
    const int staged = std::min(counter, n);
    if (staged <= 0) return 0;
    // Any failed copy returns 0, even when earlier buffers were already written.
    if (!copyBack(out, sb.points, static_cast<size_t>(staged) * sizeof(float4))) return 0;
    if (outVel != nullptr && !copyBack(outVel, sb.vel, static_cast<size_t>(staged) * sizeof(float4)))
        return 0;
    if (outClass != nullptr && !copyBack(outClass, sb.classes, static_cast<size_t>(staged))) return 0;
    if (outMaterial != nullptr && !copyBack(outMaterial, sb.materials, static_cast<size_t>(staged))) return 0;
    return staged;
}
