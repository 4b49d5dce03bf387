#include "fluid/kernels/particle_stage.h"

namespace FluidCuda {

// Particles per run: a thread counts and then writes a run of consecutive particles, so the
// staged slots come from one scan over the runs instead of an atomic per particle. The CPU
// build takes long runs (its threads walk them like a loop); the card short ones, so that the
// runs still fill it and the one-thread scan stays short.
#if !PFX_CPU_SHAPES
constexpr int kStageRun = 32;
constexpr unsigned int kStageRunBlock = 256;
#else
constexpr int kStageRun = 512;
constexpr unsigned int kStageRunBlock = 8;
#endif

namespace {

// |curl| of the face velocity field at cell coordinates (gx, gy, gz): central differences
// half a cell either side along each derivative's axis.
__device__ inline float vorticityAt(const StageInputs& in, const GridP& g, float gx, float gy, float gz) {
    const float inv = 1.0f / g.cellSize;
    const float dwdy =
        (sampleFaceW(in.w, g, gx, gy + 0.5f, gz) - sampleFaceW(in.w, g, gx, gy - 0.5f, gz)) * inv;
    const float dvdz =
        (sampleFaceV(in.v, g, gx, gy, gz + 0.5f) - sampleFaceV(in.v, g, gx, gy, gz - 0.5f)) * inv;
    const float dudz =
        (sampleFaceU(in.u, g, gx, gy, gz + 0.5f) - sampleFaceU(in.u, g, gx, gy, gz - 0.5f)) * inv;
    const float dwdx =
        (sampleFaceW(in.w, g, gx + 0.5f, gy, gz) - sampleFaceW(in.w, g, gx - 0.5f, gy, gz)) * inv;
    const float dvdx =
        (sampleFaceV(in.v, g, gx + 0.5f, gy, gz) - sampleFaceV(in.v, g, gx - 0.5f, gy, gz)) * inv;
    const float dudy =
        (sampleFaceU(in.u, g, gx, gy + 0.5f, gz) - sampleFaceU(in.u, g, gx, gy - 0.5f, gz)) * inv;
    const float cx = dwdy - dvdz, cy = dudz - dwdx, cz = dvdx - dudy;
    return sqrtf(cx * cx + cy * cy + cz * cz);
}

}  // namespace

// Whether particle velocity v is staged: the key fixed at birth (v.w) makes the subset the same
// from frame to frame; the speed filter drops slow particles.
__device__ inline bool stageKeeps(const float4& v, const StageInputs& in, float* speed) {
    if (fabsf(v.w) > in.keepRatio) return false;
    *speed = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    return !(in.minSpeed > 0.0f && *speed < in.minSpeed);
}

// Pass 1: the staged count of each run of kStageRun consecutive particles.
static __global__ void kStageCount(const float4* vel, int count, int run, StageInputs in, int* runCount) {
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long first = r * run;
    if (first >= count) return;
    const long long last = first + run < count ? first + run : count;
    int n = 0;
    for (long long i = first; i < last; ++i) {
        float speed;
        n += stageKeeps(vel[i], in, &speed) ? 1 : 0;
    }
    runCount[r] = n;
}

// Pass 2 (one thread): the runs' counts become their first slots; the slot counter gets the
// total.
static __global__ void kStageScan(int* runStart, int runs, int* slotCounter) {
    int total = 0;
    for (int r = 0; r < runs; ++r) {
        const int n = runStart[r];
        runStart[r] = total;
        total += n;
    }
    *slotCounter = total;
}

// Pass 3: one thread per run writes its staged particles from the run's first slot on, so the
// slots follow the particle order.
static __global__ void kStage(const float4* pos, const float4* vel, const uint32_t* flags, int count, int run,
                              StageInputs in, StageOutputs out, const int* runStart) {
    const GridP& grid = in.grid;
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long first = r * run;
    if (first >= count) return;
    const long long last = first + run < count ? first + run : count;
    int slot = runStart[r];
    for (long long li = first; li < last && slot < out.limit; ++li) {
        const int i = static_cast<int>(li);
        const float4 v = vel[i];
        float speed;
        if (!stageKeeps(v, in, &speed)) continue;
        if (slot < 0) return;
        const int slotHere = slot++;
        const float4 p = pos[i];
        const float gx = (p.x - grid.originX) / grid.cellSize;
        const float gy = (p.y - grid.originY) / grid.cellSize;
        const float gz = (p.z - grid.originZ) / grid.cellSize;
        const int cell = clampedCellIndex(grid, p.x, p.y, p.z);

        if (out.vel != nullptr) out.vel[slotHere] = v;
        if (out.classes != nullptr) {
            uint8_t cls;
            if (flags != nullptr) {
                cls = static_cast<uint8_t>(ParticleFlags::ww2Class(flags[i]));
            } else {
                const float d =
                    in.density != nullptr ? sampleCellCentred(in.density, grid, gx, gy, gz) : 0.0f;
                cls = d < 0.9f
                          ? kStageClassSpray
                          : (d < 2.4f ? kStageClassFoam : (d < 3.4f ? kStageClassFringe : kStageClassWater));
            }
            out.classes[slotHere] = cls;
        }
        if (out.materials != nullptr)
            out.materials[slotHere] =
                flags != nullptr ? static_cast<uint8_t>(ParticleFlags::material(flags[i])) : 0;

        float value;
        switch (in.channel) {
            case kStageTemperature:
                value = p.w;
                break;
            case kStageVorticity:
                value = (in.u != nullptr && in.v != nullptr && in.w != nullptr)
                            ? vorticityAt(in, grid, gx, gy, gz)
                            : 0.0f;
                break;
            case kStageDensity:
                value = in.density != nullptr ? in.density[cell] / 8.0f : 0.0f;
                break;
            case kStageTear: {
                const float d = in.density != nullptr ? in.density[cell] : 0.0f;
                const float t = 1.0f - d / 2.4f;
                value = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
                break;
            }
            default:
                value = speed;
                break;
        }

        if (in.perAxis >= 2 && in.showClusters != 0 && flags != nullptr) {
            const uint32_t id = ParticleFlags::clusterId(flags[i]);
            // Cut on the moving ice, a particle whose rest offset is captured belongs to its
            // cluster whatever its place now: it takes its cluster's colour. (Its rest offset is
            // taken from its cluster's centre of then, which is not kept: the point of its birth,
            // and with it the boundary lines of the cells, cannot be found again.)
            const bool captured =
                in.clusterRest != nullptr && in.cutInWorld == 0 && in.clusterRest[i].w > 0.5f && id != 0u;
            value = captured ? stageClusterShade(id, in.perAxis)
                             : stageClusterValue(id, p.x, p.y, p.z, grid, in.perAxis, in.noiseAmp,
                                                 in.noiseSize, in.boundaryThickness);
        }
        if (in.wetMap != nullptr) value = in.wetMap[cell];

        out.points[slotHere] = make_float4(p.x, p.y, p.z, value);
    }
}

int stageRunLength() {
    return kStageRun;
}

cudaError_t launchStage(const float4* pos, const float4* vel, const uint32_t* flags, int count,
                        const StageInputs& in, const StageOutputs& out) {
    if (count <= 0) return cudaPeekAtLastError();
    const int runs = (count + kStageRun - 1) / kStageRun;
    PFX_LAUNCH_1D_BLOCK(kStageCount, runs, kStageRunBlock, vel, count, kStageRun, in, out.runScratch);
    PFX_LAUNCH_SINGLE(kStageScan, out.runScratch, runs, out.slotCounter);
    PFX_LAUNCH_1D_BLOCK(kStage, runs, kStageRunBlock, pos, vel, flags, count, kStageRun, in, out,
                        out.runScratch);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
