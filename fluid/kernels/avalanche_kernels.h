// Device code of the heightfield avalanche: the mass and failure
// reductions, the release test and fracture spreading, the shallow-flow advance with Voellmy
// friction, erosion and deposition, the powder cloud, the terrain normals, and the seeding and
// driving of domain particles as snow. Fields are nx x ny floats, row-major (j nx + i). 2-D
// kernels run on 16 x 16 blocks, the others one thread per cell or particle in blocks of 256.
// Every launch function returns cudaPeekAtLastError() after its launches.
#pragma once

#include <cstdint>
#include <cstring>

#include "fluid/kernels/particle_birth.h"
#include "platform/cuda/pfx_cuda.h"

// One frame of the avalanche model, filled by the scene side.
struct AvalancheParams {
    float frameTime;          // time to advance (s)
    float gravity;            // gravity magnitude g
    float snowDensity;        // rho of the failure test
    int32_t slabRelease;      // run the release test (0/1)
    float releaseFraction;    // share of the pack released per frame in fractured cells
    float fractureThreshold;  // fracture above which a cell releases
    float fractureDecay;      // fracture lost per cell of distance
    int32_t fractureReach;    // spreading passes per frame, clamped to 1..64
    float cfl;                // Courant number of the sub-step
    float voellmyMu;          // basal friction coefficient
    float voellmyXi;          // turbulence coefficient
    float minDepth;           // depth below which a cell counts as empty
    float refDepth;           // reference depth of the sub-step rule
    float refSpeed;           // reference speed of the sub-step rule
    int32_t erosion;          // erosion and deposition (0/1)
    float erosionRate;
    float depositionRate;
    float depositionSpeed;  // speed below which the flow deposits
    float erosionMinTan;    // tangent of the slope below which nothing erodes
    int32_t powder;         // powder cloud (0/1)
    float powderFromSpeed;
    float powderFromImpact;
    float powderSettle;  // decay per second
};

namespace FluidCuda {

// A float as an integer whose signed order is the float's order (integer maximum = float maximum),
// and back (the same xor). The smallest integer decodes to a NaN.
__host__ __device__ inline int32_t orderedFromFloat(float f) {
    int32_t b;
    memcpy(&b, &f, sizeof b);
    return b ^ ((b >> 31) & 0x7FFFFFFF);
}
__host__ __device__ inline float floatFromOrdered(int32_t o) {
    const int32_t b = o ^ ((o >> 31) & 0x7FFFFFFF);
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// The field pointers of the grid.
struct AvalancheFields {
    float* terrain;
    float* normalX;
    float* normalY;
    float* normalZ;
    float* slope;
    float* snowDepth;
    float* cohesionMap;
    float* frictionMap;
    float* failure;
    float* fracture;
    float* fractureBack;
    float* flowH;
    float* flowHu;
    float* flowHv;
    float* flowHBack;
    float* flowHuBack;
    float* flowHvBack;
    float* powder;
    float* powderBack;
};

// The grid's size and placement: nx x ny cells of edge cellSize, corner at (originX, originY).
struct AvalanchePlacement {
    int nx, ny;
    float cellSize, originX, originY;
};

// The avalanche grid as its kernels read it: the field pointers and the grid's size and
// placement, filled once by the solver from its state and handed to every launch.
struct AvalancheView : AvalancheFields {
    AvalanchePlacement grid;
};

// Sums of the positive flowing depths (massOut[0]) and of the positive pack depths (massOut[1]),
// one atomic add per block and sum.
cudaError_t launchAvMass(const AvalancheView& v, float* massOut);

// Failure index per cell: 1 - (coh + W cos(slope) fr) / (W sin(slope) + 1e-6) with W = rho g D;
// -1 where D <= 1e-5.
cudaError_t launchAvFailure(const AvalancheView& v, float rho, float g);

// One fracture spreading pass from src into dst (two fields of v's grid): the maximum of the
// cell's value and its neighbours' values less decay (edges) or decay sqrt(2) (diagonals).
cudaError_t launchAvFracture(float* dst, const float* src, const AvalancheView& v, float decay);

// Folds every cell's failure index into stat[0] (ordered-integer maximum) and counts into stat[1]
// the cells whose fracture exceeds threshold.
cudaError_t launchAvFailStat(const AvalancheView& v, float threshold, int32_t* stat);

// Moves releaseFraction of the pack into the flow in every cell whose fracture exceeds threshold.
cudaError_t launchAvRelease(const AvalancheView& v, float threshold, float releaseFraction);

// One sub-step of the shallow flow (Rusanov fluxes, gravity along the terrain, Voellmy friction)
// from the front fields into the back fields. The grid's edges are walls (mirror cells).
cudaError_t launchAvAdvance(const AvalancheView& v, const AvalancheParams& p, float dt);

// Erosion of the pack into the flow and deposition of slow flow onto it, in place.
cudaError_t launchAvErode(const AvalancheView& v, const AvalancheParams& p, float dt);

// Powder sources, semi-Lagrangian carriage and settling, from powder into powderBack.
cudaError_t launchAvPowder(const AvalancheView& v, const AvalancheParams& p, float dt);

// Unit normals and slope angles of the terrain (central differences, clamped at the edges).
cudaError_t launchAvTerrain(const AvalancheView& v);

// One thread per particle t < n: a position on the pack, drawn where the pack is deep, as a new
// water particle at rest (records of other passes cleared). Writes slots 0..n-1 of the targets.
cudaError_t launchAvSeedParticles(const BirthTargets& t, int n, uint32_t seed, const AvalancheView& v,
                                  float maxDepth);

// What the drive reads besides the fields.
struct AvalancheDrive {
    float dt;
    float powderLift;
    float grainScatter;
    float minDepth;
};

// One thread per particle: rests in or on the pack, or rides the flow over the terrain.
cudaError_t launchAvDriveParticles(float4* pos, float4* vel, int count, const AvalancheView& v,
                                   const AvalancheDrive& d);

}  // namespace FluidCuda
