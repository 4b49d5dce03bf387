#pragma once
// The granular parameters of the engine (the Drucker-Prager constants the grid-to-particle
// transfer reads, friction hardening, grain crushing) and the statistics of the crushing and
// deformation passes of the frame step (stepGrainCrushing, stepDeformationStatistics, below). Host main
// thread. Every clamp reads NaN as the lower bound.
#include <cstdint>

struct StepParams;

// Friction angle in degrees (stored unchanged), Young's modulus, Poisson ratio, plastic flow.
// Stores alpha = 2 sqrt(2/3) s / (3 - s) with s = clamp(sin(angle), 0, 0.999), mu and lambda
// of E >= 1 and nu in 0..0.45, plastic flow >= 0; returns mu.
float setDruckerPrager(float frictionAngleDeg, float youngsModulus, float poissonRatio, float plasticFlow);
// Friction hardening, hardening decay and fresh-sand softening; each at least 0.
void setFrictionHardening(float h1, float h2, float h3);
// Strength >= 0.001 (at or below gives 0.001), Weibull modulus >= 0.5, size effect, rate,
// fragments per overstress and scatter speed >= 0, max pieces 2..12, minimum size >= 0.02.
void setGrainCrushing(float strength, float weibullM, float sizeEffect, float rate,
                      float fragmentsPerOverstress, int maxPieces, float minSize, float scatterSpeed);
// Fragments born and fragments lost (no pool slot) in the last frame step.
void getGrainCrushCounts(int* fragments, int* lost);
// Zeroes the crushing and deformation figures (each is counted only while its pass runs, so a
// scene without the pass would otherwise report the previous scene's); the device words stay.
void resetSubstanceStatistics();
// Particles whose F is set and finite, those whose det F is not finite, and the mean, minimum
// and maximum of det F (negative values count as 0 in the minimum and maximum) of the last step.
void getDeformationStats(int* carried, int* nonFinite, float* mean, float* minimum, float* maximum);

// The crushing and deformation passes of the frame step, once per frame after the substep loop
// (their rows: substance_step_passes.cpp).
void stepGrainCrushing(const StepParams& params, uint32_t seed);
void stepDeformationStatistics();
