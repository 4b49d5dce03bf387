// The moving domain: the dynamic container and live hand motion.
#include "fluid/colliders/domain_motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fluid/colliders/collider_grids.h"
#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/point_arrays.h"
#include "fluid/colliders/voxel_mesh.h"
#include "fluid/engine/probes.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/inode.h"
#include "platform/max/interface.h"
#include "platform/win/sysinfo.h"

ContainerMotion containerMotion;

void resetDomainMotion() {
    const bool busy = containerMotion.busy;  // an integration that runs keeps its guard
    containerMotion = ContainerMotion{};
    containerMotion.busy = busy;
}

namespace {

// The records one evaluation's domain motion reads and writes: the object's own motion record,
// its collider grids (the container's contacts), its grid and its world-to-domain transform.
struct MotionRecords {
    DomainMotionState& domain;
    const ColliderGrids& colliders;
    const SolverConfig& solverConfig;
    Matrix3& worldToDomain;
};

constexpr uint64_t kLiveTickMs = 15;
constexpr int kHandMaxFrameGap = 4;

Matrix3 rotationOf(const Matrix3& M) {
    Matrix3 r = M;
    r.NoTrans();
    return r;
}

// Each component: NaN (or infinity) becomes 0, then clamped to [-limit, limit].
Point3 finiteClamped(Point3 v, float limit) {
    for (int a = 0; a < 3; ++a) v[a] = std::isfinite(v[a]) ? std::clamp(v[a], -limit, limit) : 0.f;
    return v;
}

void writeFrame(DomainFrame& frame, const Point3& gravity, const Point3& accel, const Point3& omega,
                const Point3& alpha) {
    pointToArray(gravity, frame.gravity);
    pointToArray(accel, frame.accel);
    pointToArray(omega, frame.omega);
    pointToArray(alpha, frame.alpha);
    for (float& c : frame.centre) c = 0.f;
}

// 1 when cell (i, j, k) is outside the grid or solid in the mask, else 0.
float sampleSolidMask(const std::vector<uint8_t>& mask, const GridP& g, int i, int j, int k) {
    if (i < 0 || j < 0 || k < 0 || i >= g.nx || j >= g.ny || k >= g.nz) return 1.f;
    return mask[size_t(i) + size_t(g.nx) * (size_t(j) + size_t(g.ny) * size_t(k))] ? 1.f : 0.f;
}

// The colliders' triangles in world space at t, for the container's exact contact.
std::vector<Point3> colliderTriangles(TimeValue t) {
    std::vector<Point3> tris;
    for (int32_t handle : scenePicks.colliderNodes) {
        INode* node = resolveListNode(handle);
        if (!node) continue;
        NodeTriMesh tri(node, t);
        if (!tri.mesh) continue;
        const Matrix3 M = node->GetObjectTM(t);
        for (int f = 0; f < tri.mesh->numFaces; ++f) {
            int a = 0, b = 0, c = 0;
            if (!tri.faceCorners(f, a, b, c)) continue;
            tris.push_back(tri.mesh->verts[a] * M);
            tris.push_back(tri.mesh->verts[b] * M);
            tris.push_back(tri.mesh->verts[c] * M);
        }
    }
    return tris;
}

// How far below the surface of the colliders (closed meshes) the world point p lies, measured
// straight up: 0 when p is outside them. A vertical ray up from p crosses the surface an odd
// number of times from inside; the nearest crossing is where p would come out.
float depthInColliders(const std::vector<Point3>& tris, const Point3& p) {
    int crossings = 0;
    float nearest = 0.f;
    for (size_t k = 0; k + 2 < tris.size(); k += 3) {
        const Point3 &a = tris[k], &b = tris[k + 1], &c = tris[k + 2];
        const float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (!(std::fabs(det) > 1e-12f)) continue;  // seen edge on from below
        const float u = ((p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y)) / det;
        const float v = ((b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y)) / det;
        // Half-open on the edges, so a ray through an edge shared by two faces counts once.
        if (!(u >= 0.f && v >= 0.f && u + v < 1.f)) continue;
        const float z = a.z + u * (b.z - a.z) + v * (c.z - a.z);
        if (!(z > p.z)) continue;
        nearest = crossings == 0 ? z : std::min(nearest, z);
        ++crossings;
    }
    return crossings % 2 == 1 ? nearest - p.z : 0.f;
}

// One integration of the container on its node: gravity, probe contacts with the colliders and
// the world floor, tipping, rest, the move, damping, and the frame vectors.
void integrateContainer(MotionRecords& o, const FluidSettings& s, INode* node, TimeValue t, float dt,
                        DomainFrame& frame) {
    Matrix3 M = node->GetNodeTM(t);
    if (!o.domain.containerStartStored) {
        for (int r = 0; r < 4; ++r) pointToArray(M.GetRow(r), o.domain.containerStartTM[r]);
        o.domain.containerStartStored = true;
    }
    const float g = s.sceneScale * s.gravity;

    // Centre of mass: the water's mean position and the box centre weighted by the box mass.
    float3 mean{}, meanVel{};
    int count = 0;
    const bool haveWater = probeFluid(&mean, &meanVel, &count) && count > 0;
    const Point3 box(0.f, 0.f, 0.5f * s.domZ);
    const float w = haveWater ? 1.f : 0.f;
    const float mass = std::max(0.01f, std::isfinite(s.dynMass) ? s.dynMass : 0.01f);
    const Point3 com = (Point3(mean.x, mean.y, mean.z) * w + box * mass) / (w + mass);
    if (containerMotion.centreValid) {
        o.domain.containerCentre += (com - o.domain.containerCentre) * std::min(1.f, 6.f * dt);
    } else {
        o.domain.containerCentre = com;
        containerMotion.centreValid = true;
    }

    Point3 vel = pointFromArray(containerMotion.velocity);
    Point3 spin = pointFromArray(containerMotion.spin);
    vel.z += dt * g;

    const float hx = s.domX / 2, hy = s.domY / 2, H = s.domZ;
    const Point3 probes[13] = {{-hx, -hy, 0.f}, {hx, -hy, 0.f}, {hx, hy, 0.f},   {-hx, hy, 0.f},
                               {0.f, -hy, 0.f}, {0.f, hy, 0.f}, {-hx, 0.f, 0.f}, {hx, 0.f, 0.f},
                               {0.f, 0.f, 0.f}, {-hx, -hy, H},  {hx, -hy, H},    {hx, hy, H},
                               {-hx, hy, H}};
    const float size = (s.domX + s.domY + s.domZ) / 3;
    const float invInertia = size <= 0.001f ? 0.f : 6.f * s.dynTumble / (size * size);
    const GridP& grid = o.solverConfig.grid;
    const size_t cells =
        size_t(std::max(0, grid.nx)) * size_t(std::max(0, grid.ny)) * size_t(std::max(0, grid.nz));
    const bool maskUsable = s.collisionOn && cells > 0 && o.colliders.solidMask.size() == cells;
    const Matrix3 R = rotationOf(M);
    const Matrix3 Rinv = Inverse(R);
    const float cell = grid.cellSize;

    const float restingSpeed = 2.f * std::fabs(g) * dt;
    Point3 pushSum(0.f, 0.f, 0.f), colliderPushSum(0.f, 0.f, 0.f);
    Point3 impulseSum(0.f, 0.f, 0.f), torqueSum(0.f, 0.f, 0.f), leverSum(0.f, 0.f, 0.f),
        normalSum(0.f, 0.f, 0.f), restingSum(0.f, 0.f, 0.f);
    Point3 supportSum(0.f, 0.f, 0.f);
    int contacts = 0, approaching = 0, supportCount = 0;
    for (const Point3& p : probes) {
        Point3 n(0.f, 0.f, 0.f);
        float depth = 0.f;
        bool colliderContact = false;
        float embedded = 0.f;  // collider depth beyond the touching cell
        bool near = false;     // touching, or within one cell of touching below the box
        if (maskUsable && cell > 0.f) {
            // A probe on the box's boundary is read one cell inside it (at the centre of the
            // second cell from that wall, alike on both sides), where the collider mask's
            // inner cells lie; the outermost layer is never tested.
            const float in = 1.5f * cell;
            Point3 q = p;
            if (std::fabs(q.x) >= hx && hx > 0.f) q.x -= std::copysign(in, q.x);
            if (std::fabs(q.y) >= hy && hy > 0.f) q.y -= std::copysign(in, q.y);
            if (q.z <= 0.f) q.z = in;
            if (q.z >= H && H > 0.f) q.z = H - in;
            const float fi = (q.x - grid.originX) / cell, fj = (q.y - grid.originY) / cell,
                        fk = (q.z - grid.originZ) / cell;
            if (std::isfinite(fi) && std::isfinite(fj) && std::isfinite(fk) && std::fabs(fi) < 1e9f &&
                std::fabs(fj) < 1e9f && std::fabs(fk) < 1e9f) {
                const int i = int(fi), j = int(fj), k0 = int(fk);
                const bool inner =
                    i >= 1 && i < grid.nx - 1 && j >= 1 && j < grid.ny - 1 && k0 >= 1 && k0 < grid.nz - 1;
                const auto S = [&](int a, int b, int c) {
                    return sampleSolidMask(o.colliders.solidMask, grid, a, b, c);
                };
                // The probe's cell; for a bottom probe also the cells a collider's surface may
                // have crossed into since the previous integration (about the distance the
                // container moved), so a fast container does not pass through a thin surface.
                int k = -1;
                if (inner && S(i, j, k0) > 0.f) {
                    k = k0;
                } else if (inner && p.z <= 0.f) {
                    const float moved = vel.Length() * dt / cell;
                    const int reach = std::isfinite(moved) ? std::min(8, 1 + int(std::ceil(moved))) : 1;
                    for (int kk = k0 + 1; kk <= k0 + reach && kk < grid.nz - 1; ++kk)
                        if (S(i, j, kk) > 0.f) {
                            k = kk;
                            break;
                        }
                }
                if (k >= 0) {
                    n = Point3(S(i - 1, j, k) - S(i + 1, j, k), S(i, j - 1, k) - S(i, j + 1, k),
                               S(i, j, k - 1) - S(i, j, k + 1));
                    // Inside a collider (no gradient) the way out is up: the world's up, so a
                    // slightly tilted container is not pushed sideways by its own tilt.
                    if (n.Length() < 1e-4f) n = Rinv.VectorTransform(Point3(0.f, 0.f, 1.f));
                    n = n.Normalize();
                    depth = cell;
                    colliderContact = true;
                    // How deep the probe sits in the collider, to the cell: the solid run from
                    // its cell along the normal's main axis. The first cell is the touching
                    // one; only what lies beyond it is pushed out.
                    int axis = 0;
                    for (int a = 1; a < 3; ++a)
                        if (std::fabs(n[a]) > std::fabs(n[axis])) axis = a;
                    const int step = n[axis] >= 0.f ? 1 : -1;
                    int c[3] = {i, j, k};
                    int run = 0;
                    while (run < 8 && S(c[0], c[1], c[2]) > 0.f) {
                        ++run;
                        c[axis] += step;
                    }
                    embedded = float(std::max(0, run - 1) + (k - k0)) * cell;
                } else if (inner && p.z <= 0.f && S(i, j, k0 - 1) > 0.f) {
                    near = true;
                }
            }
        }
        if (depth <= 0.f && s.dynFloor) {
            const Point3 wp = M.PointTransform(p);
            if (wp.z < 0.f) {
                n = Rinv.VectorTransform(Point3(0.f, 0.f, 1.f)).Normalize();
                depth = -wp.z;
            } else if (wp.z < cell) {
                near = true;
            }
        }
        if (depth > 0.f || near) {
            supportSum += p;
            ++supportCount;
        }
        if (depth > 0.f) {
            const Point3 rw = R.VectorTransform(p - o.domain.containerCentre);
            const Point3 v = vel + CrossProd(spin, rw);
            const Point3 nw = R.VectorTransform(n).Normalize();
            const float vn = DotProd(v, nw);
            if (vn < 0.f) {
                const Point3 vt = v - nw * vn;
                // An approach no faster than what gravity adds in about one integration is a
                // resting contact: it does not bounce, so a container on its support settles
                // at any frame rate instead of hopping by the bounce of one frame's fall.
                // A collider is found only to the cell (with the mask of the previous position),
                // so a container resting on one can fall about two cells before it is caught:
                // that fall counts as resting too.
                const float resting =
                    colliderContact ? restingSpeed + std::sqrt(4.f * std::fabs(g) * cell) : restingSpeed;
                const bool restingContact = -vn <= resting;
                // A resting contact holds by static friction: it cancels the sliding up to the
                // friction times its normal impulse (Coulomb), so a container standing on its
                // support, even one tilted by a cell on it, does not creep down the slope of its
                // own tilt; a support steeper than the friction still lets it slide.
                Point3 friction = vt * s.dynFriction;
                if (restingContact) {
                    const float hold = std::max(0.f, s.dynFriction) * -vn, sliding = vt.Length();
                    friction = sliding <= hold ? vt : vt * (hold / sliding);
                }
                const Point3 J = nw * (-(1.f + (restingContact ? 0.f : s.dynBounce)) * vn) - friction;
                // A resting support carries the container without turning it (its reactions
                // balance about the centre); only an impact spins it, and tipping over an edge
                // is the tipping rule's.
                if (restingContact) {
                    restingSum += J;
                } else {
                    impulseSum += J;
                    torqueSum += CrossProd(rw, J);
                    leverSum += rw;
                    normalSum += nw;
                }
                ++approaching;
            }
            if (colliderContact)
                colliderPushSum += nw * embedded;
            else
                pushSum += nw * depth;
            ++contacts;
        }
    }
    // The contacts act together: each impulse is measured against the velocity before any of
    // them, and their mean is applied, so a flat landing on several probes neither spins the
    // container nor multiplies its bounce.
    // An impact off the centre turns the container as well as stopping it: the impulse is
    // scaled by the effective mass at the mean lever, 1 / (1 + invInertia |r x n|^2), so the
    // contact's approach is undone once, not several times over (a flat landing, whose levers
    // balance, keeps the full impulse).
    if (approaching > 0) {
        const Point3 lever = leverSum / float(approaching);
        const Point3 normal = normalSum.Normalize();
        const float arm = CrossProd(lever, normal).LengthSquared();
        const float k = 1.f / (1.f + invInertia * arm);
        vel += (impulseSum * k + restingSum) / float(approaching);
        spin += torqueSum * (invInertia * k / float(approaching));
    }

    // Tipping over the support, or spin decay while supported under the centre.
    // The support is where the box touches or lies within one cell of touching: contacts are
    // found to the cell, so a box standing flat to within a cell rests on its whole bottom
    // rather than rocking from edge to edge.
    if (contacts > 0) {
        const Point3 support = supportSum / float(supportCount);
        const Point3 down = Rinv.VectorTransform(Point3(0.f, 0.f, -1.f));
        Point3 lever = o.domain.containerCentre - support;
        lever -= down * DotProd(lever, down);
        if (lever.Length() > 0.25f * std::min(s.domX, s.domY))
            spin += CrossProd(R.VectorTransform(lever), Point3(0.f, 0.f, g)) * invInertia * dt;
        else
            spin *= std::max(0.f, 1.f - 4.f * dt);
    }
    spin = finiteClamped(spin, 4.f);

    // Rest: upright, slow and hardly spinning on its support stops fully. A container sunk into
    // a collider by more than the touching cell is still pushed out of it.
    const int pushCount = contacts;
    const float rest = size <= 0.001f ? 0.02f : 0.02f * size;
    if (contacts > 0 && M.GetRow(2).z > 0.99f && std::fabs(vel.x) < rest && std::fabs(vel.y) < rest &&
        std::fabs(vel.z) < 3.f * rest && spin.Length() < 0.05f) {
        vel = spin = pushSum = Point3(0.f, 0.f, 0.f);
        contacts = 0;
    }

    Point3 accel = (vel - pointFromArray(containerMotion.prevVelocity)) / dt;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(accel[a])) accel[a] = 0.f;
    pointToArray(vel, containerMotion.prevVelocity);
    vel = finiteClamped(vel, 4.f * size);

    // Move the node.
    const Matrix3 unmoved = M;
    Point3 position = M.GetTrans() + vel * dt;
    if (pushCount > 0) {
        Point3 push = (pushSum + colliderPushSum) / float(pushCount) * 0.5f;
        const float limit = cell > 1e-5f ? cell : 1.f;
        if (push.Length() > limit) push = push.Normalize() * limit;
        position += push;
    }
    const float spinLength = spin.Length();
    if (spinLength > 1e-5f) {
        M.NoTrans();
        M = M * RotAngleAxisMatrix(spin / spinLength, spinLength * dt);
    }
    M.SetTrans(position);
    // Never into a collider or the world floor, on impact included: the contacts above are
    // found in the collider mask a cell inside the box and only to the cell, so a falling
    // container would land cells deep and rest a cell inside. Where a probe of the moved box
    // lies inside a collider's mesh (or below the floor), the box is lifted straight up out of
    // it, and it stops moving down (an inelastic landing; the bounce was the contacts' part).
    // A probe that already lay inside before the move (a box placed in a collider) is only kept
    // from going deeper, not thrown out.
    float lift = 0.f;
    const std::vector<Point3> tris = s.collisionOn ? colliderTriangles(t) : std::vector<Point3>();
    const auto depthAt = [&](const Point3& w) {
        float d = depthInColliders(tris, w);
        if (s.dynFloor) d = std::max(d, -w.z);
        return d;
    };
    for (const Point3& p : probes) {
        const float before = depthAt(unmoved.PointTransform(p));
        const float now = depthAt(M.PointTransform(p));
        lift = std::max(lift, before > 0.1f * cell ? now - before : now);
    }
    if (lift > 0.f && std::isfinite(lift)) {
        position.z += lift;
        M.SetTrans(position);
        if (vel.z < 0.f) {
            // The stop is part of this integration's change of velocity, which the water feels.
            accel.z -= vel.z / dt;
            vel.z = 0.f;
            containerMotion.prevVelocity[2] = 0.f;
        }
    }
    if (finiteMatrix(M)) node->SetNodeTM(t, M);

    // Damping.
    vel *= std::max(0.f, 1.f - 0.8f * dt);
    spin *= std::max(0.f, 1.f - (contacts >= 4 ? 3.f : 0.15f) * dt);
    pointToArray(vel, containerMotion.velocity);
    pointToArray(spin, containerMotion.spin);

    // The frame vectors in domain coordinates.
    const Matrix3 newRinv = Inverse(rotationOf(node->GetNodeTM(t)));
    const float k = std::min(1.f, 8.f * dt);
    const Point3 gravity = newRinv.VectorTransform(Point3(0.f, 0.f, g));
    o.domain.smoothedAccel += (-newRinv.VectorTransform(accel) - o.domain.smoothedAccel) * k;
    const Point3 omega = newRinv.VectorTransform(spin);
    const Point3 alphaTarget = (omega - o.domain.smoothedOmega) / dt;
    o.domain.smoothedOmega += (omega - o.domain.smoothedOmega) * k;
    o.domain.smoothedAlpha += (alphaTarget - o.domain.smoothedAlpha) * k;
    writeFrame(frame, gravity, o.domain.smoothedAccel, o.domain.smoothedOmega, o.domain.smoothedAlpha);
    o.worldToDomain = Inverse(node->GetObjectTM(t));
    pointToArray(gravity, o.domain.domainMotion[0]);
    pointToArray(o.domain.smoothedAccel, o.domain.domainMotion[1]);
    pointToArray(o.domain.smoothedOmega, o.domain.domainMotion[2]);
    pointToArray(o.domain.smoothedAlpha, o.domain.domainMotion[3]);
    o.domain.domainMotionValid = true;
}

void stopHandMotion(MotionRecords& o, FluidSettings& s) {
    o.domain.handPrimed = false;
    o.domain.handLastMs = 0;
    s.handSpeed = 0.f;
    s.handSpin = 0.f;
}

// One hand-motion sample: the node's motion since the previous sample over `u` seconds.
void handSample(MotionRecords& o, FluidSettings& s, const Matrix3& M, float u, DomainFrame& frame) {
    const Matrix3 Rinv = Inverse(rotationOf(M));
    const Point3 gravity = Rinv.VectorTransform(Point3(0.f, 0.f, s.sceneScale * s.gravity));
    const Point3 vel = (M.GetTrans() - o.domain.handPrevPos) / u;
    const Point3 acc = (vel - o.domain.handPrevVel) / u;
    o.domain.handPrevVel = vel;
    const Matrix3 rel = Inverse(rotationOf(o.domain.handPrevTM)) * rotationOf(M);
    const Point3 r0 = rel.GetRow(0), r1 = rel.GetRow(1), r2 = rel.GetRow(2);
    const Point3 spin = Point3(r1.z - r2.y, r2.x - r0.z, r0.y - r1.x) * 0.5f / u;
    const float strength = std::max(0.f, s.handStrength);
    const Point3 accTarget = -Rinv.VectorTransform(acc) * strength;
    const Point3 omegaTarget = Rinv.VectorTransform(spin) * strength;
    const Point3 alphaTarget = (omegaTarget - o.domain.smoothedOmega) / u;
    const float k = std::min(1.f, 8.f * u);
    o.domain.smoothedAccel += (accTarget - o.domain.smoothedAccel) * k;
    o.domain.smoothedOmega += (omegaTarget - o.domain.smoothedOmega) * k;
    o.domain.smoothedAlpha += (alphaTarget - o.domain.smoothedAlpha) * k;
    for (Point3* p :
         {&o.domain.smoothedAccel, &o.domain.smoothedOmega, &o.domain.smoothedAlpha, &o.domain.handPrevVel})
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite((*p)[a])) (*p)[a] = 0.f;
    writeFrame(frame, gravity, o.domain.smoothedAccel, o.domain.smoothedOmega, o.domain.smoothedAlpha);
    s.handSpeed = std::isfinite(vel.Length()) ? vel.Length() : 0.f;
    s.handSpin = std::isfinite(spin.Length()) ? spin.Length() : 0.f;
}

// Live hand motion on every evaluation.
void handMotion(MotionRecords& o, FluidSettings& s, INode* node, TimeValue t, float dt, int frameNumber,
                DomainFrame& frame) {
    const Matrix3 M = node->GetNodeTM(t);
    bool prime = !o.domain.handPrimed;
    float u = 0.f;
    if (s.liveRun) {
        const uint64_t now = GetTickCount64();
        const float wall = o.domain.handLastMs != 0 ? float(double(now - o.domain.handLastMs) * 0.001) : 0.f;
        o.domain.handLastMs = now;
        u = std::clamp(wall, 0.001f, 0.25f);
    } else {
        const int64_t frames = int64_t(frameNumber) - int64_t(o.domain.handLastFrame);
        if (!prime && frames == 0) {
            // The same time again: the smoothed vectors stand.
            const Matrix3 Rinv = Inverse(rotationOf(M));
            writeFrame(frame, Rinv.VectorTransform(Point3(0.f, 0.f, s.sceneScale * s.gravity)),
                       o.domain.smoothedAccel, o.domain.smoothedOmega, o.domain.smoothedAlpha);
            return;
        }
        if (frames < 0 || frames > kHandMaxFrameGap || !(dt > 1e-5f)) prime = true;
        u = float(frames) * dt;
        o.domain.handLastMs = 0;
    }
    o.domain.handLastFrame = frameNumber;
    if (prime) {
        o.domain.handPrevVel = o.domain.smoothedAccel = o.domain.smoothedOmega = o.domain.smoothedAlpha =
            Point3(0.f, 0.f, 0.f);
        o.domain.handPrimed = true;
        s.handSpeed = s.handSpin = 0.f;
        const Matrix3 Rinv = Inverse(rotationOf(M));
        pointToArray(Rinv.VectorTransform(Point3(0.f, 0.f, s.sceneScale * s.gravity)), frame.gravity);
    } else {
        handSample(o, s, M, u, frame);
    }
    o.domain.handPrevPos = M.GetTrans();
    o.domain.handPrevTM = M;
    o.worldToDomain = Inverse(node->GetObjectTM(t));
}

// The container's stored transform of `frame` on its node; false when none is stored.
bool putContainerAt(const DomainMotionState& d, INode* node, TimeValue t, int frame) {
    const auto it = d.containerFrameTMs.find(frame);
    if (it == d.containerFrameTMs.end()) return false;
    const std::array<float, 12>& r = it->second;
    node->SetNodeTM(t, Matrix3(Point3(r[0], r[1], r[2]), Point3(r[3], r[4], r[5]), Point3(r[6], r[7], r[8]),
                               Point3(r[9], r[10], r[11])));
    return true;
}

}  // namespace

void domainMotion(DomainMotionState& state, const ColliderGrids& colliders, const DomainView& view,
                  INode* node, TimeValue t, float dt, bool advancing, DomainFrame& frame) {
    MotionRecords o{state, colliders, view.solverConfig, view.worldToDomain};
    FluidSettings& s = view.settings;
    const int frameNumber = t / std::max(1, GetTicksPerFrame());
    if (s.dynDomain && dt > 1e-5f && !containerMotion.busy) {
        bool run = false;
        if (s.liveRun) {
            const uint64_t now = GetTickCount64();
            if (o.domain.domainLastMs == 0 || now - o.domain.domainLastMs >= kLiveTickMs) {
                o.domain.domainLastMs = now;
                run = true;
            }
        } else if (advancing && frameNumber != o.domain.domainLastFrame) {
            o.domain.domainLastFrame = frameNumber;
            run = true;
        }
        if (run) {
            containerMotion.busy = true;
            if (node) {
                integrateContainer(o, s, node, t, dt, frame);
                if (!s.liveRun && s.ramCache) {
                    std::array<float, 12> rows{};
                    const Matrix3 M = node->GetNodeTM(t);
                    for (int r = 0; r < 4; ++r) pointToArray(M.GetRow(r), rows.data() + 3 * r);
                    o.domain.containerFrameTMs[frameNumber] = rows;
                }
            }
            containerMotion.busy = false;
        } else if (o.domain.domainMotionValid) {
            writeFrame(frame, pointFromArray(o.domain.domainMotion[0]),
                       pointFromArray(o.domain.domainMotion[1]), pointFromArray(o.domain.domainMotion[2]),
                       pointFromArray(o.domain.domainMotion[3]));
        }
    }
    if (s.handMotion && !s.dynDomain) {
        if (node) handMotion(o, s, node, t, dt, frameNumber, frame);
    } else {
        stopHandMotion(o, s);
    }
}

void showContainerAtFrame(const DomainMotionState& state, const DomainView& view, INode* node, TimeValue t,
                          int frame) {
    if (!view.settings.dynDomain) return;
    if (node && putContainerAt(state, node, t, frame)) view.worldToDomain = Inverse(node->GetObjectTM(t));
}
