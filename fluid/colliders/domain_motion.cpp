// The moving domain: the dynamic container and live hand motion.
#include "fluid/colliders/domain_motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "fluid/colliders/container_contacts.h"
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
// its grid and its world-to-domain transform.
struct MotionRecords {
    DomainMotionState& domain;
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

// Each collider's triangles in world space at t, for the container's contacts.
std::vector<std::vector<Point3>> colliderTriangles(TimeValue t) {
    std::vector<std::vector<Point3>> meshes;
    for (int32_t handle : scenePicks.colliderNodes) {
        INode* node = resolveListNode(handle);
        if (!node) continue;
        NodeTriMesh tri(node, t);
        if (!tri.mesh) continue;
        const Matrix3 M = node->GetObjectTM(t);
        std::vector<Point3>& tris = meshes.emplace_back();
        for (int f = 0; f < tri.mesh->numFaces; ++f) {
            int a = 0, b = 0, c = 0;
            if (!tri.faceCorners(f, a, b, c)) continue;
            tris.push_back(tri.mesh->verts[a] * M);
            tris.push_back(tri.mesh->verts[b] * M);
            tris.push_back(tri.mesh->verts[c] * M);
        }
    }
    return meshes;
}

// What one integration of the container carries from phase to phase.
struct ContainerStep {
    float dt = 0.f, g = 0.f;             // step length; gravity along world z
    float hx = 0.f, hy = 0.f, H = 0.f;   // the box: half width, half length, height
    float size = 0.f, invInertia = 0.f;  // mean side; tumbling per unit torque
    float unit = 1.f;                    // the grid cell (1 unit without a grid)
    Matrix3 M;                           // the node's transform, moved by the move phase
    Matrix3 R;                           // M's rotation before the move
    Point3 vel, spin, accel;             // world velocity, spin, acceleration of this step
    std::vector<Point3> surface;         // floor and wall samples (domain coordinates)
};

// One surface sample against the colliders and the world floor.
struct SampleContact {
    float depth = 0.f;       // how far inside: the shortest way out along the world axes
    float separation = 0.f;  // how far above the surface below, when within a cell of it
    bool near = false;       // inside, or within a cell above a surface
    bool touching = false;   // inside, or within a tenth of a cell above a surface
    bool onFloor = false;    // the contact is the world floor's
    Point3 normal;           // world normal of the surface, out of it
};

// One contact of the container's surface, as the contact solve sees it.
struct ContactPoint {
    bool touching = false;                                          // not only near
    Point3 lever;                                                   // world lever from the centre of mass
    Point3 normal, tangent, binormal;                               // world contact frame
    float normalMass = 0.f, tangentMass = 0.f, binormalMass = 0.f;  // effective mass along each
    float target = 0.f;                                             // the normal speed aimed for (a bounce's)
    float jn = 0.f, jt = 0.f, jb = 0.f;                             // accumulated impulses
};

// The contacts of the container's surface before the move: the touching ones, and the near ones
// a cell or less away, which may close no more than their gap in the step (so a box rocking onto
// its other edge lands on it instead of passing into the support and being lifted out).
struct Contacts {
    std::vector<ContactPoint> points;
    int touching = 0;                // the touching contacts among the points
    Point3 floorPush, colliderPush;  // normal times depth over the touching contacts
    double moments[9] = {};          // sums of p and of p p^T's upper half (domain coordinates)
};

// The sample at the world point w. Inside a collider the contact's depth is the shortest way out
// along the world axes (never down) and its normal is the surface's where it comes out; a sample
// within a cell above a surface is near it, and touches it within a tenth of a cell.
SampleContact contactAt(const ColliderMeshes& meshes, bool worldFloor, const Point3& w, float unit) {
    SampleContact c;
    const float gap = 0.1f * unit;
    Point3 n;
    const float up = meshes.exitDistance(w, 2, true, &n);
    if (up > 0.f) {
        c.depth = up;
        c.normal = n;
        for (int axis : {0, 1})
            for (bool forward : {true, false}) {
                const float d = meshes.exitDistance(w, axis, forward, &n);
                if (d > 0.f && d < c.depth) c.depth = d, c.normal = n;
            }
        c.near = c.touching = true;
    } else if (const float below = meshes.exitDistance(w - Point3(0.f, 0.f, unit), 2, true, &n);
               below > 0.f) {
        c.separation = std::max(0.f, unit - below);
        c.near = true;
        c.touching = c.separation <= gap;
        c.normal = n;
    }
    if (worldFloor && w.z < unit && (!c.near || -w.z > c.depth || (!c.touching && w.z < c.separation))) {
        c.depth = std::max(0.f, -w.z);
        c.separation = std::max(0.f, w.z);
        c.normal = Point3(0.f, 0.f, 1.f);
        c.near = c.onFloor = true;
        c.touching = w.z <= gap;
    }
    return c;
}

// Phase: the start transform of the first run, kept for FILL & RESET.
void storeStartTransform(DomainMotionState& d, const Matrix3& M) {
    if (d.containerStartStored) return;
    for (int r = 0; r < 4; ++r) pointToArray(M.GetRow(r), d.containerStartTM[r]);
    d.containerStartStored = true;
}

// Phase: the centre of mass, the water's mean position and the box centre weighted by the box
// mass, followed smoothly.
void followCentreOfMass(DomainMotionState& d, const FluidSettings& s, float dt) {
    float3 mean{}, meanVel{};
    int count = 0;
    const bool haveWater = probeFluid(&mean, &meanVel, &count) && count > 0;
    const Point3 box(0.f, 0.f, 0.5f * s.domZ);
    const float w = haveWater ? 1.f : 0.f;
    const float mass = std::max(0.01f, std::isfinite(s.dynMass) ? s.dynMass : 0.01f);
    const Point3 com = (Point3(mean.x, mean.y, mean.z) * w + box * mass) / (w + mass);
    if (containerMotion.centreValid) {
        d.containerCentre += (com - d.containerCentre) * std::min(1.f, 6.f * dt);
    } else {
        d.containerCentre = com;
        containerMotion.centreValid = true;
    }
}

// Phase: the step's constants, and the velocity after gravity.
ContainerStep beginStep(const MotionRecords& o, const FluidSettings& s, const Matrix3& M, float dt) {
    ContainerStep c;
    c.dt = dt;
    c.g = s.sceneScale * s.gravity;
    c.hx = s.domX / 2, c.hy = s.domY / 2, c.H = s.domZ;
    c.size = (s.domX + s.domY + s.domZ) / 3;
    const float tumble = std::isfinite(s.dynTumble) ? std::max(0.f, s.dynTumble) : 0.f;
    c.invInertia = c.size <= 0.001f ? 0.f : 6.f * tumble / (c.size * c.size);
    const float cell = o.solverConfig.grid.cellSize;
    c.unit = cell > 1e-5f ? cell : 1.f;
    c.M = M;
    c.R = rotationOf(M);
    c.vel = pointFromArray(containerMotion.velocity);
    c.spin = pointFromArray(containerMotion.spin);
    c.vel.z += dt * c.g;
    c.surface = containerSurfaceSamples(c.hx, c.hy, c.H, c.unit);
    return c;
}

// The part of the segment a -> b inside the box |x| <= hx, |y| <= hy, zLo <= z <= zHi, as the
// parameters [t0, t1] (Liang-Barsky); false when the segment misses the box.
bool clipToBox(const Point3& a, const Point3& b, float hx, float hy, float zLo, float zHi, float& t0,
               float& t1) {
    const Point3 d = b - a;
    const float lo[3] = {-hx, -hy, zLo}, hi[3] = {hx, hy, zHi};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 1e-12f) {
            if (a[axis] < lo[axis] || a[axis] > hi[axis]) return false;
            continue;
        }
        float enter = (lo[axis] - a[axis]) / d[axis], leave = (hi[axis] - a[axis]) / d[axis];
        if (enter > leave) std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
        if (!(t0 <= t1)) return false;
    }
    return true;
}

// Calls visit(p) for the ends of the part of each collider triangle's edge that lies over the
// container's floor between zLo and zHi above it (box coordinates): where a collider's edge or
// corner meets the floor between the surface samples, its highest point is one of those ends.
template <class Visit>
void forEachEdgeOverTheFloor(const ColliderMeshes& meshes, const ContainerStep& c, const Matrix3& M,
                             float zLo, float zHi, Visit&& visit) {
    const Matrix3 toBox = Inverse(M);
    const std::vector<Point3>& corners = meshes.corners();
    for (size_t k = 0; k + 2 < corners.size(); k += 3)
        for (int e = 0; e < 3; ++e) {
            const Point3 a = toBox.PointTransform(corners[k + size_t(e)]),
                         b = toBox.PointTransform(corners[k + size_t((e + 1) % 3)]);
            float t0 = 0.f, t1 = 1.f;
            if (!clipToBox(a, b, c.hx, c.hy, zLo, zHi, t0, t1)) continue;
            visit(a + (b - a) * t0);
            if (t1 > t0) visit(a + (b - a) * t1);
        }
}

// The touching contacts that share a normal act as their outline: no contact pulls and each
// aims at a speed affine in its lever across the normal, so the impulses that hold the corners
// of the patch they cover hold all of it. Only the corners of each such patch (its convex hull
// across the normal) go to the solve; a flat support of thousands of samples is four contacts.
void keepOutlines(Contacts& contacts) {
    std::vector<ContactPoint>& points = contacts.points;
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto key = [&](size_t i) {
        const Point3& n = points[i].normal;
        return std::make_tuple(!points[i].touching, n.x, n.y, n.z);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    std::vector<char> kept(points.size(), 1);
    using Flat = std::pair<double, double>;
    const auto cross = [](const Flat& o, const Flat& a, const Flat& b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    for (size_t begin = 0, end = 0; begin < order.size(); begin = end) {
        end = begin + 1;
        while (end < order.size() && key(order[end]) == key(order[begin])) ++end;
        if (!points[order[begin]].touching || end - begin <= 4) continue;
        // The levers across the normal, on two axes of the plane.
        const Point3& n = points[order[begin]].normal;
        const Point3 e1 =
            CrossProd(n, std::fabs(n.x) < 0.9f ? Point3(1.f, 0.f, 0.f) : Point3(0.f, 1.f, 0.f)).Normalize();
        const Point3 e2 = CrossProd(n, e1);
        std::vector<std::pair<Flat, size_t>> flat;
        for (size_t k = begin; k < end; ++k) {
            const Point3& r = points[order[k]].lever;
            flat.push_back({{DotProd(r, e1), DotProd(r, e2)}, order[k]});
            kept[order[k]] = 0;
        }
        std::sort(flat.begin(), flat.end());
        // The hull by the monotone chain; points on its sides are dropped.
        std::vector<std::pair<Flat, size_t>> hull(2 * flat.size());
        size_t h = 0;
        for (size_t i = 0; i < flat.size(); ++i) {
            while (h >= 2 && cross(hull[h - 2].first, hull[h - 1].first, flat[i].first) <= 0.0) --h;
            hull[h++] = flat[i];
        }
        for (size_t i = flat.size() - 1, lower = h + 1; i-- > 0;) {
            while (h >= lower && cross(hull[h - 2].first, hull[h - 1].first, flat[i].first) <= 0.0) --h;
            hull[h++] = flat[i];
        }
        for (size_t i = 0; i < h; ++i) kept[hull[i].second] = 1;
    }
    size_t out = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (kept[i]) points[out++] = points[i];
    points.resize(out);
}

// Phase: every surface sample against the colliders (with COLLIDE on) and the world floor
// (with COLLIDE WITH WORLD FLOOR on), before the move. An approach faster than what gravity adds
// in about one integration is an impact, which bounces; a slower one is a resting contact, which
// does not, so a container on its support settles at any frame rate.
Contacts gatherContacts(const MotionRecords& o, const FluidSettings& s, const ContainerStep& c,
                        const ColliderMeshes& meshes) {
    Contacts contacts;
    const float restingSpeed = 2.f * std::fabs(c.g) * c.dt;
    // A contact at the surface point p (domain coordinates) with the world normal n, touching or
    // `separation` away.
    const auto add = [&](const Point3& p, const Point3& n, float depth, bool onFloor, bool touching,
                         float separation) {
        ContactPoint q;
        q.lever = c.R.VectorTransform(p - o.domain.containerCentre);
        q.normal = n;
        const Point3 v = c.vel + CrossProd(c.spin, q.lever);
        const float vn = DotProd(v, q.normal);
        if (touching)
            q.target = -vn > restingSpeed ? -std::max(0.f, s.dynBounce) * vn : 0.f;
        else
            q.target = -separation / c.dt;
        // The tangent plane: along the sliding, or any direction across the normal.
        Point3 slide = v - q.normal * vn;
        if (slide.Length() < 1e-6f)
            slide = CrossProd(q.normal,
                              std::fabs(q.normal.x) < 0.9f ? Point3(1.f, 0.f, 0.f) : Point3(0.f, 1.f, 0.f));
        q.tangent = slide.Normalize();
        q.binormal = CrossProd(q.normal, q.tangent);
        const auto mass = [&](const Point3& d) {
            return 1.f / (1.f + c.invInertia * CrossProd(q.lever, d).LengthSquared());
        };
        q.normalMass = mass(q.normal);
        q.tangentMass = mass(q.tangent);
        q.binormalMass = mass(q.binormal);
        q.touching = touching;
        contacts.points.push_back(q);
        if (!touching) return;
        ++contacts.touching;
        (onFloor ? contacts.floorPush : contacts.colliderPush) += q.normal * depth;
        const double m[9] = {p.x, p.y, p.z, p.x * p.x, p.x * p.y, p.x * p.z, p.y * p.y, p.y * p.z, p.z * p.z};
        for (int a = 0; a < 9; ++a) contacts.moments[a] += m[a];
    };
    for (const Point3& p : c.surface) {
        const SampleContact k = contactAt(meshes, s.dynFloor != 0, c.M.PointTransform(p), c.unit);
        if (k.near) add(p, k.normal, k.depth, k.onFloor, k.touching, k.separation);
    }
    // A collider's corner or edge touching the floor between the samples (a post's corner under
    // a tilted floor) pushes along the floor's own normal.
    const Point3 floorNormal = c.R.VectorTransform(Point3(0.f, 0.f, 1.f)).Normalize();
    forEachEdgeOverTheFloor(meshes, c, c.M, -c.unit, c.unit, [&](const Point3& p) {
        add(Point3(p.x, p.y, 0.f), floorNormal, std::max(0.f, p.z), false, p.z >= -0.1f * c.unit,
            std::max(0.f, -p.z));
    });
    keepOutlines(contacts);
    return contacts;
}

// Whether the contacts support the container over an area rather than along an edge or at a
// point: the contact points spread, across their narrowest direction in the plane they span,
// by more than an eighth of the box's smaller side (standard deviation). The middle principal
// second moment is bounded by the ratio of the covariance's second invariant to its trace.
bool supportedOverAnArea(const Contacts& contacts, const FluidSettings& s) {
    if (contacts.touching < 3) return false;
    const double n = contacts.touching, *m = contacts.moments;
    const double mx = m[0] / n, my = m[1] / n, mz = m[2] / n;
    const double xx = m[3] / n - mx * mx, xy = m[4] / n - mx * my, xz = m[5] / n - mx * mz;
    const double yy = m[6] / n - my * my, yz = m[7] / n - my * mz, zz = m[8] / n - mz * mz;
    const double trace = xx + yy + zz;
    const double minors = xx * yy - xy * xy + xx * zz - xz * xz + yy * zz - yz * yz;
    const double spread = double(std::min(s.domX, s.domY)) / 8.0;
    return trace > 0.0 && minors / trace > spread * spread;
}

// Phase: the contact impulses, solved together (sequential impulses, accumulated and projected):
// no contact pulls, each stops its approach (or turns it into the bounce's rebound), and friction
// holds each up to the friction times its normal impulse (Coulomb). The impulses act at their
// levers, so a box with its centre beyond its support tips over it, one standing on its support
// stays, and a flat landing neither spins nor bounces twice.
constexpr int kContactIterations = 16;
void solveContacts(ContainerStep& c, Contacts& contacts, const FluidSettings& s) {
    const float friction = std::max(0.f, std::isfinite(s.dynFriction) ? s.dynFriction : 0.f);
    const auto apply = [&](const ContactPoint& q, const Point3& J) {
        c.vel += J;
        c.spin += CrossProd(q.lever, J) * c.invInertia;
    };
    // The sweeps end when one moves the container's velocity (the sum of its impulses' changes)
    // by less than a ten-thousandth of what gravity adds in the step.
    const float settled = 1e-4f * (std::fabs(c.g) * c.dt + c.vel.Length());
    for (int iteration = 0; iteration < kContactIterations; ++iteration) {
        float change = 0.f;
        for (ContactPoint& q : contacts.points) {
            const Point3 v = c.vel + CrossProd(c.spin, q.lever);
            const float jn = std::max(0.f, q.jn + q.normalMass * (q.target - DotProd(v, q.normal)));
            apply(q, q.normal * (jn - q.jn));
            change += std::fabs(jn - q.jn);
            q.jn = jn;
            const float hold = friction * q.jn;
            for (int d = 0; d < 2; ++d) {
                const Point3& axis = d == 0 ? q.tangent : q.binormal;
                float& j = d == 0 ? q.jt : q.jb;
                const float mass = d == 0 ? q.tangentMass : q.binormalMass;
                const Point3 w = c.vel + CrossProd(c.spin, q.lever);
                const float next = std::clamp(j - mass * DotProd(w, axis), -hold, hold);
                apply(q, axis * (next - j));
                change += std::fabs(next - j);
                j = next;
            }
        }
        if (!(change > settled)) break;
    }
    c.spin = finiteClamped(c.spin, 4.f);
}

// Phase: upright, slow and hardly spinning on its support, the container stops fully (true; its
// spin then decays as off a support). One sunk into a collider is still pushed out of it.
bool stopAtRest(ContainerStep& c, Contacts& contacts) {
    const float rest = c.size <= 0.001f ? 0.02f : 0.02f * c.size;
    if (contacts.touching > 0 && c.M.GetRow(2).z > 0.99f && std::fabs(c.vel.x) < rest &&
        std::fabs(c.vel.y) < rest && std::fabs(c.vel.z) < 3.f * rest && c.spin.Length() < 0.05f) {
        c.vel = c.spin = contacts.floorPush = Point3(0.f, 0.f, 0.f);
        return true;
    }
    return false;
}

// Phase: this integration's acceleration, then the velocity kept finite and bounded.
void takeAcceleration(ContainerStep& c) {
    c.accel = (c.vel - pointFromArray(containerMotion.prevVelocity)) / c.dt;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(c.accel[a])) c.accel[a] = 0.f;
    pointToArray(c.vel, containerMotion.prevVelocity);
    c.vel = finiteClamped(c.vel, 4.f * c.size);
}

// Phase: the move by the velocity, half the contacts' mean push (at most a cell) and the spin.
// The container turns about its centre of mass, the point the contacts' levers are taken from,
// so a turn neither lifts nor sinks the centre (a box tipping over a support does not dig its
// other side into it).
void moveContainer(ContainerStep& c, const Contacts& contacts, const Point3& centre) {
    Point3 position = c.M.GetTrans() + c.vel * c.dt;
    if (contacts.touching > 0) {
        Point3 push = (contacts.floorPush + contacts.colliderPush) / float(contacts.touching) * 0.5f;
        if (push.Length() > c.unit) push = push.Normalize() * c.unit;
        position += push;
    }
    c.M.SetTrans(position);
    const float spinLength = c.spin.Length();
    if (spinLength > 1e-5f) {
        const Point3 centreAt = c.M.PointTransform(centre);  // where the centre goes
        c.M.NoTrans();
        c.M = c.M * RotAngleAxisMatrix(c.spin / spinLength, spinLength * c.dt);
        c.M.SetTrans(centreAt - c.M.PointTransform(centre));
    }
}

// The ways the moved box may leave the colliders and the world floor: straight up or along a
// world horizontal axis, with how far each must go to free every point found inside (`need`)
// and whether it can (a point one way cannot free, or below the world floor, rules a way out).
struct WaysOut {
    static constexpr int kWays = 5;
    Point3 way[kWays] = {
        {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f}, {-1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, -1.f, 0.f}};
    float need[kWays] = {};
    bool usable[kWays] = {true, true, true, true, true};
    // Only up frees this much.
    void upOnly(float distance) {
        need[0] = std::max(need[0], distance);
        for (int w = 1; w < kWays; ++w) usable[w] = false;
    }
};

// The surface samples of the moved box inside a collider or below the world floor. A sample that
// already lay inside before the move (a box placed in a collider) only must not go deeper.
void surfaceWaysOut(WaysOut& out, const ContainerStep& c, const Matrix3& unmoved,
                    const ColliderMeshes& meshes, bool worldFloor, float placed) {
    const auto depthOf = [&](const Point3& w, int way) {
        return way == 0 ? meshes.exitDistance(w, 2, true)
                        : meshes.exitDistance(w, way < 3 ? 0 : 1, way % 2 == 1);
    };
    for (const Point3& p : c.surface) {
        const Point3 was = unmoved.PointTransform(p), now = c.M.PointTransform(p);
        const float nowUp = meshes.exitDistance(now, 2, true);
        if (nowUp > 0.f) {
            for (int way = 0; way < WaysOut::kWays; ++way) {
                const float after = way == 0 ? nowUp : depthOf(now, way);
                // A ray that misses what the upward one found (along an edge) cannot free it.
                if (!(after > 0.f)) {
                    out.usable[way] = false;
                    continue;
                }
                const float before = depthOf(was, way);
                out.need[way] = std::max(out.need[way], before > placed ? after - before : after);
            }
        }
        if (worldFloor && now.z < 0.f) {
            const float floorNeed = -was.z > placed ? was.z - now.z : -now.z;
            if (floorNeed > 0.f) out.upOnly(floorNeed);
        }
    }
}

// The samples lie a cell apart: a collider's corner or edge that came up through the floor
// between them (a post's corner, a ledge's edge under a tilted floor) is found on the edges of
// the colliders' triangles, at the ends of the part of each that lies inside the box. The box
// leaves it upward, by its height over the floor's plane measured straight up.
void edgeWaysOut(WaysOut& out, const ContainerStep& c, const Matrix3& unmoved, const ColliderMeshes& meshes,
                 float placed) {
    const Matrix3 toUnmoved = Inverse(unmoved);
    const float upright = c.M.GetRow(2).z;  // the floor's normal along world up
    forEachEdgeOverTheFloor(meshes, c, c.M, 0.f, c.H, [&](const Point3& now) {
        if (!(now.z > 0.f)) return;
        const float was = toUnmoved.PointTransform(c.M.PointTransform(now)).z;
        if (was > placed) return;  // inside before the move: a collider within the box
        const float floorNeed = (was > 0.f ? now.z - was : now.z) / std::max(upright, 0.1f);
        if (floorNeed > 0.f) out.upOnly(floorNeed);
    });
}

// Phase: never into a collider or the world floor, on impact included. Where the moved surface
// lies inside (a collider the move carried it into, anywhere on the floor or the walls), the box
// moves out by the shortest usable way, and its velocity into that way stops (an inelastic
// landing; the bounce was the contacts' part).
void keepOutOfColliders(ContainerStep& c, const Matrix3& unmoved, const ColliderMeshes& meshes,
                        bool worldFloor) {
    const float placed = 0.1f * c.unit;
    WaysOut out;
    surfaceWaysOut(out, c, unmoved, meshes, worldFloor, placed);
    edgeWaysOut(out, c, unmoved, meshes, placed);
    int best = 0;
    for (int way = 1; way < WaysOut::kWays; ++way)
        if (out.usable[way] && out.need[way] < out.need[best]) best = way;
    const float shift = out.need[best];
    if (!(shift > 0.f) || !std::isfinite(shift)) return;
    const Point3& way = out.way[best];
    c.M.SetTrans(c.M.GetTrans() + way * shift);
    const float into = DotProd(c.vel, way);
    if (into < 0.f) {
        // The stop is part of this integration's change of velocity, which the water feels.
        c.accel -= way * (into / c.dt);
        c.vel -= way * into;
        Point3 prev = pointFromArray(containerMotion.prevVelocity);
        prev -= way * DotProd(prev, way);
        pointToArray(prev, containerMotion.prevVelocity);
    }
}

// Phase: damping, faster spin decay on a support that spans an area; the motion is kept.
void dampAndKeep(ContainerStep& c, bool onAnArea) {
    c.vel *= std::max(0.f, 1.f - 0.8f * c.dt);
    c.spin *= std::max(0.f, 1.f - (onAnArea ? 3.f : 0.15f) * c.dt);
    pointToArray(c.vel, containerMotion.velocity);
    pointToArray(c.spin, containerMotion.spin);
}

// Phase: the frame vectors for the solver, in the moved domain's coordinates, smoothed; kept
// for the evaluations that do not integrate.
void writeFrameVectors(MotionRecords& o, INode* node, TimeValue t, const ContainerStep& c,
                       DomainFrame& frame) {
    const Matrix3 newRinv = Inverse(rotationOf(node->GetNodeTM(t)));
    const float k = std::min(1.f, 8.f * c.dt);
    const Point3 gravity = newRinv.VectorTransform(Point3(0.f, 0.f, c.g));
    o.domain.smoothedAccel += (-newRinv.VectorTransform(c.accel) - o.domain.smoothedAccel) * k;
    const Point3 omega = newRinv.VectorTransform(c.spin);
    const Point3 alphaTarget = (omega - o.domain.smoothedOmega) / c.dt;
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

// One integration of the container on its node: gravity, the contacts of its whole surface with
// the colliders and the world floor solved together (tipping over a support follows from them),
// rest, the move, keeping out of the colliders, damping, and the frame vectors.
void integrateContainer(MotionRecords& o, const FluidSettings& s, INode* node, TimeValue t, float dt,
                        DomainFrame& frame) {
    const Matrix3 M = node->GetNodeTM(t);
    storeStartTransform(o.domain, M);
    followCentreOfMass(o.domain, s, dt);
    ContainerStep c = beginStep(o, s, M, dt);
    const ColliderMeshes meshes(s.collisionOn ? colliderTriangles(t) : std::vector<std::vector<Point3>>());

    Contacts contacts = gatherContacts(o, s, c, meshes);
    solveContacts(c, contacts, s);
    const bool resting = stopAtRest(c, contacts);
    takeAcceleration(c);
    moveContainer(c, contacts, o.domain.containerCentre);
    keepOutOfColliders(c, M, meshes, s.dynFloor != 0);
    if (finiteMatrix(c.M)) node->SetNodeTM(t, c.M);
    dampAndKeep(c, !resting && supportedOverAnArea(contacts, s));
    writeFrameVectors(o, node, t, c, frame);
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

void domainMotion(DomainMotionState& state, const ColliderGrids& /*colliders*/, const DomainView& view,
                  INode* node, TimeValue t, float dt, bool advancing, DomainFrame& frame) {
    MotionRecords o{state, view.solverConfig, view.worldToDomain};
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
