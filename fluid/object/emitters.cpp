// The emitters of one evaluation.
#include "fluid/object/emitters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/object/fluid_object.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/interface.h"

// Formed in double so a large rate cannot overflow. Example: rate 2.5 and dt 0.04 give 2.5 × 1000
// × 0.04 = 100 particles.
int32_t emitterParticlesWanted(float emitRate, float dt) {
    double w = double(emitRate) * 1000.0 * double(dt);
    if (!(w >= 1.0)) return 0;  // also NaN and negative rates
    // At or above the int32 ceiling it returns the ceiling, so an out-of-range double is never
    // converted.
    if (w >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(w);
}

int32_t emitterShare(int32_t wanted, int emitters) {
    if (emitters < 1) return std::max(1, wanted);
    // Integer division truncates: 10 wanted over 3 emitters gives 3 each, and 2 over 5 gives 1
    // each, so the total can fall below or exceed wanted.
    return std::max(1, wanted / emitters);
}

uint32_t emitterSeed(float simTime, int index) {
    double scaled = double(simTime) * 997.0;
    int64_t whole = 0;
    // False only for NaN, which leaves the seed's time part at 0. Clamping before the cast keeps
    // the conversion defined.
    if (scaled == scaled) {
        scaled = std::clamp(scaled, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max()));
        whole = int64_t(scaled);
    }
    // Multiplied in uint32 so it wraps instead of overflowing. Example: simTime 0.5 gives 498, and
    // index 1 gives 498 × 40503 + 7919 = 20,178,413.
    return uint32_t(whole) * 40503u + uint32_t(index) * 7919u;
}

void emitBeforeStep(const EmitterContext& c, float dt) {
    FluidSettings& s = *c.settings;
    const int emitters = emitterCount();
    if (!c.ip || emitters < 1) {
        s.emitWanted = -2;
        return;
    }
    const int32_t wanted = emitterParticlesWanted(s.emitRate, dt);
    s.emitWanted = wanted;
    // Taken before the loop so emitMade is the net change over all emitters.
    const int before = getParticleCount();
    if (wanted < 1) return;
    const int32_t perEmitter = emitterShare(wanted, emitters);
    setEmissionFrameTime(dt);  // births are set back by up to one step of this scene
    const TimeValue t = *c.t;
    PellimarFluidObject& object = *c.object;
    const int rate = GetFrameRate();
    // Turns the link's per-frame displacement into units per second.
    const float fps = rate < 1 ? 30.f : float(rate);

    for (int i = 0; i < emitters; ++i) {
        const int32_t handle = emitterNode(i);
        INode* node = handle > 0 ? c.ip->GetINodeByHandle(ULONG(handle)) : nullptr;
        if (!node) continue;
        ObjectState os = node->EvalWorldState(t, TRUE);
        if (!os.obj) continue;
        // Rows 0 to 2 of this domain-space transform become the EmitTM axes, and row 3 its origin.
        const Matrix3 emitterToDomain = node->GetObjectTM(t) * object.worldToDomain;
        Box3 box;
        os.obj->GetLocalBoundBox(t, node, nullptr, box);
        if (box.IsEmpty()) continue;

        const Point3 dir = Normalize(emitterToDomain.GetRow(2));
        EmitTM tm;
        auto row = [&](int r) {
            Point3 p = emitterToDomain.GetRow(r);
            return make_float3(p.x, p.y, p.z);
        };
        tm.axisX = row(0);
        tm.axisY = row(1);
        tm.axisZ = row(2);
        tm.translation = row(3);

        // An index past the stored records uses defaultEmitterRecord.
        const EmitterRecord& record = size_t(i) < scenePicks.emitterRecords.size()
                                          ? scenePicks.emitterRecords[size_t(i)]
                                          : defaultEmitterRecord;
        float linkSpeed = 0.f;
        if (record.linkNode > 0) {
            if (INode* link = c.ip->GetINodeByHandle(ULONG(record.linkNode))) {
                Point3 p1 = object.worldToDomain.PointTransform(link->GetObjectTM(t).GetTrans());
                Point3 p0 =
                    object.worldToDomain.PointTransform(link->GetObjectTM(t - GetTicksPerFrame()).GetTrans());
                // A finite difference over one frame: 2 units moved at 30 fps gives 60 units/s.
                linkSpeed = Length((p1 - p0) * fps);
            }
        }
        // The link adds its speed, not its direction, along the emitter's z axis.
        emitParticles(box.pmin.x, box.pmin.y, box.pmin.z, box.pmax.x, box.pmax.y, box.pmax.z, &tm, dir.x,
                      dir.y, dir.z, linkSpeed + s.emitSpeed, perEmitter, emitterSeed(object.simTime, i),
                      record.shape, record.temperature);
    }
    s.emitMade = getParticleCount() - before;
}
