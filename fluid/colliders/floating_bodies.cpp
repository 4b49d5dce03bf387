// Floating bodies: voxelise, probe and integrate each floater, then resolve the contacts.
#include "fluid/colliders/floating_bodies.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/floating_contacts.h"
#include "fluid/colliders/point_arrays.h"
#include "fluid/colliders/shape_voxeliser.h"
#include "fluid/engine/host_parallel.h"
#include "fluid/engine/probes.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/inode.h"
#include "platform/max/interface.h"

namespace {

Point3 fromFloat3(const float3& v) {
    return Point3(v.x, v.y, v.z);
}

// Each component: NaN (or infinity) becomes 0, then clamped to [-limit, limit].
void finiteClamp(float v[3], float limit) {
    for (int a = 0; a < 3; ++a) v[a] = std::isfinite(v[a]) ? std::clamp(v[a], -limit, limit) : 0.f;
}

// Keeps the body's box inside the domain: moves M and stops the velocity into a wall.
void keepInsideDomain(FloatingBody& b, const FloaterFrame& f, Matrix3& M) {
    const FluidSettings& s = *f.settings;
    const Box3 box = floaterWorldBox(f, M);
    if (box.IsEmpty()) return;
    const Point3 wc = box.Center();
    Point3 hw = box.Width() * 0.5f;
    for (int a = 0; a < 3; ++a) hw[a] = std::fabs(hw[a]);
    // The box centre goes into domain space, where x and y run from -size/2 to size/2 and z from 0
    // to size. Example: domX 10 and half width 2 give the range [-3, 3], so a centre at x = 4 is
    // clamped to 3.
    const Point3 cd = f.worldToDomain.PointTransform(wc);
    Point3 clamped = cd;
    bool any = false, hit[3] = {false, false, false};
    const float size[3] = {s.domX, s.domY, s.domZ};
    for (int a = 0; a < 3; ++a) {
        // A body wider than 90 % of the domain along an axis is centred on it.
        const bool tooWide = !(hw[a] <= 0.45f * size[a]);
        // The pad is capped at 0.45 of the size. Because tooWide is written as a negated <=, a NaN
        // half width also counts as too wide and centres the body.
        const float pad = std::max(0.f, std::min(0.45f * size[a], hw[a]));
        float lo, hi;
        if (a < 2) {
            lo = -size[a] / 2 + pad;
            hi = size[a] / 2 - pad;
            if (lo > hi || tooWide) lo = hi = 0.f;
        } else {
            lo = pad;
            hi = size[a] - pad;
            if (lo > hi || tooWide) lo = hi = size[a] / 2;
        }
        const float c = std::clamp(cd[a], lo, hi);
        if (c != cd[a]) {
            clamped[a] = c;
            hit[a] = true;
            any = true;
        }
    }
    if (!any) return;
    // Only the translation moves, by the world-space shift from the old centre to the clamped one,
    // so the body's rotation is kept.
    M.SetTrans(M.GetTrans() + (f.domainToWorld.PointTransform(clamped) - wc));
    // The x and y velocities are stopped only when they point against the correction, that is,
    // into the wall. Any z hit stops vertical motion in both directions.
    for (int a = 0; a < 2; ++a)
        if (hit[a] && (clamped[a] - cd[a]) * b.velocity[a] < 0.f) b.velocity[a] = 0.f;
    if (hit[2]) b.velocity[2] = 0.f;
}

}  // namespace

// The bounds are taken with objectOffset * M, so the box follows a candidate transform M that may
// not yet be set on the node. With no node or no object it stays empty.
Box3 floaterWorldBox(const FloaterFrame& f, const Matrix3& M) {
    Box3 box;
    if (!f.node) return box;
    ObjectState os = f.node->EvalWorldState(f.t, TRUE);
    if (!os.obj) return box;
    Matrix3 tm = f.objectOffset * M;
    os.obj->GetDeformBBox(f.t, box, &tm);
    return box;
}

// An empty or non-finite box leaves the body unchanged. Otherwise the mass is density times the
// full box volume. Example: half extents of 0.5 each at density 1 give mass 1.
void measureFloatingBody(FloatingBody& b, const FloaterFrame& f, const Matrix3& M) {
    const Box3 box = floaterWorldBox(f, M);
    if (box.IsEmpty()) return;
    const Point3 c = box.Center();
    const Point3 w = box.Width();
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(c[a]) || !std::isfinite(w[a])) return;
    }
    pointToArray(c, b.centre);
    for (int a = 0; a < 3; ++a) b.halfExtents[a] = std::max(0.001f, std::fabs(w[a]) * 0.5f);
    b.mass = f.settings->rigidDensity * 8.f * b.halfExtents[0] * b.halfExtents[1] * b.halfExtents[2];
}

// The density is floored at 0.05, and a non-finite density becomes 0.05. The lift is capped at
// -3g. Example: g = -9.8, frac 0.5 and density 0.5 give -g*frac/d = 9.8, under the 29.4 cap, so g
// + lift = 0 and the body floats.
float floaterLift(float g, float frac, float density) {
    const float d = std::isfinite(density) ? std::max(0.05f, density) : 0.05f;
    return std::min(-3.f * g, -g * frac / d);
}

void integrateFloatingBody(FloatingBody& b, const FloaterProbe& probe, const FloaterFrame& f, Matrix3& M) {
    const FluidSettings& s = *f.settings;
    const float dt = f.dt;
    const float g = s.sceneScale * s.gravity;
    const float ag = std::fabs(g);
    // frac is the submerged share of the probed voxels, capped at 1 and 0 with no voxels. wet
    // reaches 1 from frac 0.05 upward.
    const float frac = probe.voxels > 0 ? std::min(1.f, float(probe.submerged) / float(probe.voxels)) : 0.f;
    const float wet = std::clamp(20.f * frac, 0.f, 1.f);
    const float lift = floaterLift(g, frac, s.rigidDensity);
    Point3 ambient = probe.ambient;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(ambient[a])) ambient[a] = 0.f;
    float* v = b.velocity;
    float* w = b.angularVelocity;
    const float hx = b.halfExtents[0], hy = b.halfExtents[1], hz = b.halfExtents[2];

    // Buoyancy with extra damping while sinking into the water.
    float az = g + lift;
    // While the body moves down, this adds -2*v*frac, which opposes the sinking.
    if (frac > 0.02f && v[2] < 0.f) az -= 2.f * v[2] * frac;
    // Drag toward the flow.
    const float kd = std::min(0.9f, wet * s.rigidDrag * (frac + 0.4f) * dt);
    v[0] += (ambient.x - v[0]) * kd;
    v[1] += (ambient.y - v[1]) * kd;
    // Jet lift.
    if (s.rigidJetLift > 0.0005f && frac > 0.01f) {
        const float kj = std::min(0.85f, (frac + 0.2f) * s.rigidJetLift * dt);
        v[2] += (ambient.z - v[2]) * kj;
    }
    v[2] += az * dt;
    // Water damping and rest.
    if (frac > 0.001f) {
        // The depth is the probe's vertical extent in cells times the cell size times frac,
        // floored at 0.05. wv = sqrt(|g|/depth) is a rate, and calm = 0.03*depth*wv scales as
        // sqrt(|g|*depth).
        const float depth = std::max(0.05f, float(probe.extentZ) * f.cellSize * frac);
        const float wv = std::sqrt(ag / depth);
        v[2] -= v[2] * std::min(0.85f, 1.4f * wv * frac * dt);
        const float kw = std::min(0.6f, 2.f * frac * dt);
        for (int a = 0; a < 3; ++a) w[a] -= w[a] * kw;
        const float calm = 0.03f * depth * wv;
        // A body comes to rest only where it floats (buoyancy within 3 % of its weight) or where
        // the floor carries it: slow alone is not enough, since how slow a body moves in one
        // integration depends on the step length, and the draft must not.
        const Point3 floor = f.domainToWorld.PointTransform(Point3(0.f, 0.f, 0.f));
        // The body is on the floor when the bottom of its box lies within 5 % of hz above the
        // domain origin's world height.
        const bool onFloor = b.centre[2] - hz <= floor.z + 0.05f * hz;
        const float imbalance = g + lift;
        // imbalance*g > 0 means the net force still points along gravity, so a sinking body counts
        // as carried only on the floor.
        const bool carried = std::fabs(imbalance) < 0.03f * ag || (onFloor && imbalance * g > 0.f);
        if (carried && std::fabs(v[0]) < calm && std::fabs(v[1]) < calm && std::fabs(v[2]) < calm &&
            pointFromArray(w).Length() < 0.04f && ambient.Length() < 2.f * calm)
            for (int a = 0; a < 3; ++a) v[a] = w[a] = 0.f;
    }
    // Speed limit.
    finiteClamp(v, std::max(1.f, 1.5f * std::sqrt(2.f * ag * std::max(0.01f, s.domZ))));

    // Self-righting.
    const Point3 zAxis(0.f, 0.f, 1.f);
    Point3 up = M.GetRow(2).Normalize();
    // up × z is the axis that turns the body's up row toward world z, scaled by wetness and
    // rigidRighting.
    pointToArray(pointFromArray(w) + CrossProd(up, zAxis) * (wet * s.rigidRighting * dt), w);
    // Buoyancy torque.
    if (s.rigidHydroTorque && probe.submerged >= 1 && frac > 1e-4f) {
        // The lever runs from the mass centre to the buoyancy centre, both probed in domain space
        // and taken to world. The torque is that lever crossed with the vertical lift force.
        const Point3 lever = f.domainToWorld.PointTransform(probe.buoyancyCentre) -
                             f.domainToWorld.PointTransform(probe.massCentre);
        if (f.status) f.status->buoyancyLever = lever.Length();
        const Point3 force(0.f, 0.f, lift * b.mass);
        const Point3 torque = CrossProd(lever, force);
        const float span = hx + hy + hz;
        if (span > 0.001f && b.mass > 1e-6f) {
            // The inertia is approximated as 0.5*m*span², and the spin change is capped at 3 rad/s
            // per second.
            Point3 dw = torque / (0.5f * b.mass * span * span) * dt;
            if (dw.Length() > 3.f * dt) dw = dw.Normalize() * (3.f * dt);
            pointToArray(pointFromArray(w) + dw, w);
        }
    } else if (f.status) {
        f.status->buoyancyLever = 0.f;
    }
    // Rocking from the flow.
    const float sr = wet * s.rigidSpin * (frac + 0.1f) * 0.03f / (s.sceneScale + 0.001f);
    // The flow tips the body about the horizontal axis across the flow, with damping at rate 0.8.
    // sr shrinks as sceneScale grows.
    w[0] += dt * (sr * ambient.y - 0.8f * w[0]);
    w[1] += dt * (-sr * ambient.x - 0.8f * w[1]);
    w[2] += dt * (0.25f * sr * (ambient.x - ambient.y) - 0.8f * w[2]);
    // Tilt restoring.
    const float Ix = (hy * hy + hz * hz) / 3 + 1e-4f, Iy = (hx * hx + hz * hz) / 3 + 1e-4f,
                Iz = (hx * hx + hy * hy) / 3 + 1e-4f;
    const float r = std::max(0.001f, (hx + hy + hz) / 3);
    up = M.GetRow(2);
    if (up.Length() > 1e-4f) up = up.Normalize();
    // tilt is 1 - cos of the angle from world z: 0 upright, 1 on its side, 2 upside down. Upright
    // or exactly inverted gives no axis, so no restoring torque is applied.
    const float tilt = 1.f - up.z;
    Point3 axis = CrossProd(up, zAxis);
    const bool haveAxis = axis.Length() > 1e-5f;
    if (haveAxis) axis = axis.Normalize();
    if (tilt > 0.02f && haveAxis) {
        // The restoring torque has full weight out of the water and a quarter of it fully
        // submerged.
        const float c = r * tilt * ag * (0.75f * (1.f - frac) + 0.25f);
        w[0] += c * axis.x / Ix * dt;
        w[1] += c * axis.y / Iy * dt;
        w[2] += c * axis.z / Iz * dt;
    }
    // Grounding.
    const Point3 floor = f.domainToWorld.PointTransform(Point3(0.f, 0.f, 0.f));
    // The body counts as grounded on the floor, or when it is nearly still vertically and less
    // than 15 % submerged.
    const bool grounded =
        b.centre[2] - hz <= floor.z + 0.05f * hz || (std::fabs(v[2]) < 0.05f && frac < 0.15f);
    if (grounded) {
        // Example: dt 1/30 gives exp(-0.2) ≈ 0.82 per step.
        const float decay = std::exp(-6.f * dt);
        for (int a = 0; a < 3; ++a) w[a] *= decay;
        if (tilt > 0.01f && haveAxis) {
            const float c = 1.5f * ag * tilt * r * dt;
            w[0] += c * axis.x / Ix;
            w[1] += c * axis.y / Iy;
            w[2] += c * axis.z / Iz;
        }
        const float slide = std::exp(-3.f * dt);
        v[0] *= slide;
        v[1] *= slide;
    }
    finiteClamp(w, 3.f);

    // Move: translate by the domain velocity, rotate about the box centre (world axes, x first).
    M.SetTrans(M.GetTrans() + f.domainToWorld.VectorTransform(pointFromArray(v) * dt));
    if (std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]) > 1e-5f) {
        const Box3 box = floaterWorldBox(f, M);
        const Point3 pivot = box.IsEmpty() ? M.GetTrans() : box.Center();
        M = M * TransMatrix(-pivot) * RotateXMatrix(w[0] * dt) * RotateYMatrix(w[1] * dt) *
            RotateZMatrix(w[2] * dt) * TransMatrix(pivot);
    }
    // Re-measuring after the clamp gives the next substep the current centre and extents.
    keepInsideDomain(b, f, M);
    measureFloatingBody(b, f, M);
}

// The voxelisation, probe and integration of every floating body, in list order.
static void moveEachBody(const DomainView& view, TimeValue t, int steps, const FloaterFrame& base,
                         std::vector<uint8_t>& mask) {
    FluidSettings& s = view.settings;
    for (int i = 0; i < floaterCount(); ++i) {
        const int32_t handle = floaterNode(i);
        INode* node = resolveListNode(handle);
        if (!node) continue;
        int x0 = 0, y0 = 0, z0 = 0, sx = 0, sy = 0, sz = 0;
        // Bodies whose shape does not voxelise, or whose probe fails or finds no voxels, are
        // skipped without moving. A single mask buffer serves every body.
        if (!voxeliseShape(view, node, t, mask, x0, y0, z0, sx, sy, sz, false)) continue;
        FloaterProbe probe;
        float3 ambient{}, buoyancyCentre{}, massCentre{};
        if (!probeFloatingBody(mask.data(), int(mask.size()), x0, y0, z0, sx, sy, sz, &probe.submerged,
                               &probe.voxels, &ambient, &probe.waterLevel, &buoyancyCentre, &massCentre) ||
            probe.voxels < 1)
            continue;
        probe.ambient = fromFloat3(ambient);
        probe.buoyancyCentre = fromFloat3(buoyancyCentre);
        probe.massCentre = fromFloat3(massCentre);
        probe.extentZ = sz;
        // Every probed floater's handle is added to the colliders on each evaluation.
        addCollider(handle);

        FloatingBody& b = floatingBodyAt(i);
        FloaterFrame f = base;
        f.node = node;
        Matrix3 M = node->GetNodeTM(t);
        // This is the object-offset part of the object transform, so floaterWorldBox can rebuild
        // the object transform for any node transform M.
        f.objectOffset = node->GetObjectTM(t) * Inverse(M);
        measureFloatingBody(b, f, M);
        // Only the first body's probe figures go into the settings, and only its frame carries
        // status, so buoyancyLever reports that body.
        if (i == 0) {
            s.probeSubmerged = probe.submerged;
            s.probeVoxels = probe.voxels;
            s.probeFraction = std::min(1.f, float(probe.submerged) / float(probe.voxels));
            s.probeWaterline = probe.waterLevel;
            f.status = &s;
        }
        // All substeps reuse this one probe. The node is written only when the result is finite.
        for (int k = 0; k < steps; ++k) integrateFloatingBody(b, probe, f, M);
        if (finiteMatrix(M)) node->SetNodeTM(t, M);
    }
}

void moveFloatingBodies(const ColliderGrids& colliders, const DomainView& view, TimeValue t, float dt,
                        int steps) {
    FluidSettings& s = view.settings;
    const bool active = s.rigidOn && floaterCount() >= 1;
    // Floaters are removed from the colliders once, on the turn from active to inactive. The flag
    // is updated before the early return.
    if (scenePicks.floatersActive && !active) removeFloatersFromColliders();
    scenePicks.floatersActive = active;
    // Written as !(dt > 1e-5f), this test also rejects a NaN dt.
    if (!active || steps < 1 || !(dt > 1e-5f) || !GetCOREInterface()) return;

    FloaterFrame base;
    base.settings = &s;
    base.dt = dt;
    base.cellSize = view.solverConfig.grid.cellSize;
    base.worldToDomain = view.worldToDomain;
    base.domainToWorld = Inverse(view.worldToDomain);
    base.t = t;
    std::vector<uint8_t> mask;
    // Each body's voxelisation and probe are launches of a few tens of microseconds: they run on
    // this thread, since waking the workers for each costs more than they save. The whole-grid
    // column tops the probes share are computed first, on the workers.
    refreshBodyColumnTops();
    hostRunOnCaller([&] { moveEachBody(view, t, steps, base, mask); });
    // Contacts are resolved only after every body has moved.
    resolveFloaterContacts(colliders, view, t);
}

// The 12 row floats of each resolvable floater are stored under the frame, replacing whatever that
// frame held.
void keepFloaterPlaces(FloaterPlaces& places, TimeValue t, int frame) {
    if (floaterCount() < 1) return;
    std::vector<std::pair<int32_t, std::array<float, 12>>> kept;
    for (int i = 0; i < floaterCount(); ++i) {
        INode* node = resolveListNode(floaterNode(i));
        if (!node) continue;
        const Matrix3 M = node->GetNodeTM(t);
        std::array<float, 12> rows{};
        for (int r = 0; r < 4; ++r) pointToArray(M.GetRow(r), rows.data() + 3 * r);
        kept.emplace_back(floaterNode(i), rows);
    }
    places.byFrame[frame] = std::move(kept);
}

// Returns false when the frame was not kept. Kept handles that no longer resolve to a node are
// skipped, and the rest get the four stored rows back.
bool showFloatersAtFrame(const FloaterPlaces& places, TimeValue t, int frame) {
    const auto it = places.byFrame.find(frame);
    if (it == places.byFrame.end()) return false;
    for (const auto& [handle, r] : it->second)
        if (INode* node = resolveListNode(handle))
            node->SetNodeTM(t, Matrix3(Point3(r[0], r[1], r[2]), Point3(r[3], r[4], r[5]),
                                       Point3(r[6], r[7], r[8]), Point3(r[9], r[10], r[11])));
    return true;
}
