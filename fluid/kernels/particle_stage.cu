#include "fluid/kernels/particle_stage.h"

namespace FluidCuda {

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

static __global__ void kStage(const float4* pos, const float4* vel, const uint32_t* flags, int count,
                              StageInputs in, StageOutputs out) {
    const GridP& grid = in.grid;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 v = vel[i];
    // The key fixed at birth makes the subset the same from frame to frame.
    if (fabsf(v.w) > in.keepRatio) return;
    const float speed = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (in.minSpeed > 0.0f && speed < in.minSpeed) return;

    const int slot = atomicAdd(out.slotCounter, 1);
    if (slot < 0 || slot >= out.limit) return;

    const float4 p = pos[i];
    const float gx = (p.x - grid.originX) / grid.cellSize;
    const float gy = (p.y - grid.originY) / grid.cellSize;
    const float gz = (p.z - grid.originZ) / grid.cellSize;
    const int cell = clampedCellIndex(grid, p.x, p.y, p.z);

    if (out.vel != nullptr) out.vel[slot] = v;
    if (out.classes != nullptr) {
        uint8_t cls;
        if (flags != nullptr) {
            cls = static_cast<uint8_t>(ParticleFlags::ww2Class(flags[i]));
        } else {
            const float d = in.density != nullptr ? sampleCellCentred(in.density, grid, gx, gy, gz) : 0.0f;
            cls = d < 0.9f ? kStageClassSpray
                           : (d < 2.4f ? kStageClassFoam : (d < 3.4f ? kStageClassFringe : kStageClassWater));
        }
        out.classes[slot] = cls;
    }
    if (out.materials != nullptr)
        out.materials[slot] = flags != nullptr ? static_cast<uint8_t>(ParticleFlags::material(flags[i])) : 0;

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
        float qx = p.x, qy = p.y, qz = p.z;
        if (in.clusterRest != nullptr && in.cutInWorld == 0) {
            const float4 r = in.clusterRest[i];
            if (r.w > 0.5f) {
                qx = grid.originX + grid.cellSize * static_cast<float>(grid.nx) * 0.5f + r.x;
                qy = grid.originY + grid.cellSize * static_cast<float>(grid.ny) * 0.5f + r.y;
                qz = grid.originZ + grid.cellSize * static_cast<float>(grid.nz) * 0.5f + r.z;
            }
        }
        value = stageClusterValue(id, qx, qy, qz, grid, in.perAxis, in.noiseAmp, in.noiseSize,
                                  in.boundaryThickness);
    }
    if (in.wetMap != nullptr) value = in.wetMap[cell];

    out.points[slot] = make_float4(p.x, p.y, p.z, value);
}

cudaError_t launchStage(const float4* pos, const float4* vel, const uint32_t* flags, int count,
                        const StageInputs& in, const StageOutputs& out) {
    PFX_LAUNCH_1D(kStage, count, pos, vel, flags, count, in, out);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
