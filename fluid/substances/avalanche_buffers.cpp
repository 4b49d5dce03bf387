// The avalanche grid's buffer group: the nineteen nx x ny fields and the two small statistics
// buffers that initAvalancheGrid makes. They do not depend on the liquid's grid, so teardown
// keeps them; shutdown (and freeAvalanche) releases them.
#include "fluid/substances/avalanche_buffers.h"
#include "fluid/substances/avalanche_state.h"
#include "fluid/substances/substance_buffers.h"


namespace {

class AvalancheGridGroup final : public BufferGroup {
public:
    const char* name() const override { return "avalanche grid"; }

    void release(ReleaseScope scope) override {
        if (scope == ReleaseScope::Shutdown) releaseAvalancheBuffers();
    }

    void heldBytes(SolverBytes& b) const override {
        const AvalancheGrid& a = avalancheState();
        if (a.terrain == nullptr) return;
        b.grid += static_cast<uint64_t>(kAvalancheFieldCount) * sizeof(float) * static_cast<uint64_t>(a.nx) *
                  static_cast<uint64_t>(a.ny);
        b.grid += 16;
    }

    uint64_t teardownBytes() const override { return 0; }
};

}  // namespace

std::array<float**, kAvalancheFieldCount> avalancheFieldSlots(AvalancheGrid& a) {
    return {&a.terrain,    &a.normalX,    &a.normalY,      &a.normalZ,    &a.slope,
            &a.snowDepth,  &a.cohesionMap, &a.frictionMap, &a.failure,    &a.fracture,
            &a.fractureBack, &a.flowH,    &a.flowHu,       &a.flowHv,     &a.flowHBack,
            &a.flowHuBack, &a.flowHvBack, &a.powder,       &a.powderBack};
}

void releaseAvalancheBuffers() {
    AvalancheGrid& a = avalancheState();
    for (float** field : avalancheFieldSlots(a)) releaseDevice(*field);
    releaseDevice(a.failStatDev);
    releaseDevice(a.massDev);
    a.nx = a.ny = 0;
    a.ready = 0;
}

BufferGroup& avalancheGridGroup() {
    static AvalancheGridGroup group;
    return group;
}
