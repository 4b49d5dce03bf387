#pragma once
// Shared fixtures of the texture-map tests: maps created through their descriptors, a shading
// context of a fluid-mesh point, and a constant-colour map for the sub-map slots.
#include <memory>

#include "maps/fluid_map.h"
#include "maps/map_plugin.h"
#include "maps/ocean_map.h"
#include "platform/max/texmap.h"

namespace maptest {

struct MapDeleter {
    void operator()(Texmap* m) const {
        if (m) m->DeleteThis();
    }
};
template <typename T>
using MapPtr = std::unique_ptr<T, MapDeleter>;

// Creates a map through `cd` (Create hands back the object's Animatable*).
template <typename T>
MapPtr<T> createAs(ClassDesc* cd, BOOL loading = FALSE) {
    return MapPtr<T>(static_cast<T*>(static_cast<Animatable*>(cd->Create(loading))));
}

inline MapPtr<PFXFluidMap> makeFluidMap() {
    return createAs<PFXFluidMap>(LibClassDesc(0));
}
inline MapPtr<PFXOceanMap> makeOceanMap() {
    return createAs<PFXOceanMap>(LibClassDesc(1));
}

// A renderer's context at object point `p` of a fluid mesh whose vertex colour is grey `scalar`
// and whose velocity is `velocity`.
struct FluidPoint : BasicShadeContext {
    RenderGlobalContext global;
    explicit FluidPoint(Point3 at = Point3(0.f, 0.f, 0.f), float scalar = 0.5f,
                        Point3 velocity = Point3(0.f, 0.f, 0.f)) {
        globContext = &global;
        p = at;
        pObj = at;
        SetUVW(0, Point3(scalar, scalar, scalar));
        SetUVW(1, velocity);
    }
};

// A map of one colour, for the sub-map slots.
class ConstantMap : public Texmap {
public:
    explicit ConstantMap(AColor c) : colour(c) {}
    AColor colour;
    int updates = 0;  // Update calls
    void Update(TimeValue, Interval& valid) override {
        ++updates;
        valid &= FOREVER;
    }
    void Reset() override {}
    Interval Validity(TimeValue) override { return FOREVER; }
    ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
    AColor EvalColor(ShadeContext&) override { return colour; }
    Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.f, 0.f, 0.f); }
    ReferenceTarget* Clone(RemapDir&) override { return new ConstantMap(colour); }
};

inline void update(Texmap* m, TimeValue t = 0) {
    Interval v = FOREVER;
    m->Update(t, v);
}

}  // namespace maptest
