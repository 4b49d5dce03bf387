#pragma once
// The moving domain: the frame vectors of one evaluation, and the dynamic domain and live hand
// motion that may replace them (not built yet: the default domainMotion in domain_motion.cpp
// leaves the vectors as they are). Host main thread, inside an evaluation.
#include "platform/max/max_types.h"

class PellimarFluidObject;

// The domain-frame vectors of one evaluation (domain space): gravity, linear acceleration,
// angular velocity, angular acceleration and rotation centre.
struct DomainFrame {
    float gravity[3] = {0.f, 0.f, 0.f};
    float accel[3] = {0.f, 0.f, 0.f};
    float omega[3] = {0.f, 0.f, 0.f};
    float alpha[3] = {0.f, 0.f, 0.f};
    float centre[3] = {0.f, 0.f, 0.f};
};

// Dynamic domain and live hand motion at t; may replace the frame vectors.
void domainMotion(PellimarFluidObject& object, TimeValue t, DomainFrame& frame);
