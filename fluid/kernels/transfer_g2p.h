// Grid-to-particle transfer: every particle takes its new velocity from the grid (FLIP/PIC blend
// or APIC), runs the material behaviours (heat, sleep, cold thickening, deformation gradient and
// plasticity, rest calming, settling cap, granular friction), is moved through the grid without
// entering solids, and is kept inside the domain or parked for removal at open sides.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The grid-to-particle pass, one thread per particle (in the CPU build, per run of 256 in order).
// Its arguments, the fields of G2PArgs (in = read, out = written):
//   pos, vel            in/out: particles (pos.w temperature, vel.w random key, < 0 asleep)
//   count, grid         live particles, domain grid
//   solid, solidVel     in: collider mask (byte per cell) and collider velocity (3 per cell)
//   u, v, w             in: the grid after forces, pressure and viscosity
//   uOld, vOld, wOld    in: the FLIP base
//   flipRatio, dt, rk2, damping, colFriction, colBounce, ppcInv
//   thermalOn, cellCount (in), cellTemp (in), surfaceCooling, coreCooling, heatConduction,
//   crustAllFaces, coldRigidity, meltPoint, meltRange
//   granular, grainYield, density (in, or null), compactionHardening, internalFrictionM
//   affine              in/out: APIC matrices (nine floats per particle) or null
//   deform              in/out: deformation records or null
//   alpha, mu, lambda, plasticFlow, frictionAngle, h1, h2, h3: PlasticityParams
//   openSides, settleSpeedCap, sleepSpeed, wakeSpeed, bisectNoRestCalm
//   calmSpeed           the rest-calming speed (restCalm; 0 calms nothing)
//   calmRate            the rest-calming rate, 1/s (restCalm)
// The fine collider mask is read from c_fine.

// Everything the grid-to-particle launch takes.
// The grid and the fields it samples come from GridView (engine_records.h).
struct G2PArgs : GridView {
    float4* pos = nullptr;
    float4* vel = nullptr;
    int count = 0;
    float flipRatio = 0.0f;
    float dt = 0.0f;
    int rk2 = 0;
    float damping = 0.0f;
    float colFriction = 0.0f;
    float colBounce = 0.0f;
    float ppcInv = 0.125f;
    int thermalOn = 0;
    float surfaceCooling = 0.0f;
    float coreCooling = 0.0f;
    float heatConduction = 0.0f;
    int crustAllFaces = 0;
    float coldRigidity = 0.0f;
    float meltPoint = 0.0f;
    float meltRange = 0.0f;
    int granular = 0;
    float grainYield = 0.0f;
    float compactionHardening = 0.0f;
    float internalFrictionM = 0.0f;
    float* affine = nullptr;
    DeformationRecord* deform = nullptr;
    float alpha = 0.0f;
    float mu = 1.0f;
    float lambda = 1.0f;
    float plasticFlow = 0.0f;
    float frictionAngle = 35.0f;
    float h1 = 0.0f;
    float h2 = 0.2f;
    float h3 = 10.0f;
    uint32_t openSides = 0;
    float settleSpeedCap = 0.0f;
    float sleepSpeed = 0.0f;
    float wakeSpeed = 0.0f;
    int bisectNoRestCalm = 0;
    float calmSpeed = 0.0f;
    float calmRate = 2.0f;
};

// One thread per particle, a.count of them; returns cudaPeekAtLastError() after the launch.
cudaError_t launchG2P(const G2PArgs& a);

// launchG2P with every particle through the per-particle body: the reference that the CPU
// build's vector lanes (eight particles at a time) must match bit for bit. On the card the same
// as launchG2P.
cudaError_t launchG2PScalar(const G2PArgs& a);

}  // namespace FluidCuda
