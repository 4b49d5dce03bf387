// Contacts of the floating bodies between each other and with the static colliders.
#include "fluid/colliders/floating_contacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fluid/colliders/collider_grids.h"
#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/floating_bodies.h"
#include "fluid/colliders/point_arrays.h"
#include "fluid/colliders/shape_voxeliser.h"
#include "fluid/engine/host_parallel.h"
#include "fluid/kernels/device_math.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/inode.h"
#include "platform/max/interface.h"

namespace {

// A coefficient clamped to 0..1; a non-finite one (infinities too) counts as 0.
float unitCoefficient(float v) {
    // Any non-finite input, NaN included, becomes 0, so a broken restitution or friction value
    // gives no bounce or no friction instead of carrying NaN into the velocities.
    return std::isfinite(v) ? FluidCuda::clamp01(v) : 0.f;
}

// One pair of overlapping bodies.
void resolvePair(FloatingBody& a, FloatingBody& b, const FloaterContactSettings& s) {
    // Per axis, the summed half extents minus the distance between the centres. For example, half
    // extents 1 and 1 with centres 1.5 apart give an overlap of 0.5, and the boxes meet only when
    // all three axes come out positive.
    float overlap[3];
    for (int k = 0; k < 3; ++k)
        overlap[k] = (a.halfExtents[k] + b.halfExtents[k]) - std::fabs(b.centre[k] - a.centre[k]);
    // The negated test also leaves when an overlap is NaN.
    if (!(overlap[0] > 0.f && overlap[1] > 0.f && overlap[2] > 0.f)) return;
    // This picks the axis of least overlap. Because the comparisons are strict, a tie keeps the
    // earlier axis, in the order x, y, z.
    int axis = 0;
    if (overlap[1] < overlap[0]) axis = 1;
    if (overlap[2] < overlap[axis]) axis = 2;
    Point3 n(0.f, 0.f, 0.f);
    // The normal points from a to b. Equal centres choose +1.
    n[axis] = b.centre[axis] - a.centre[axis] >= 0.f ? 1.f : -1.f;
    // The caller passes only bodies with positive mass, so both inverse masses are finite.
    const float ia = 1.f / a.mass, ib = 1.f / b.mass, isum = ia + ib;

    // A slop of 1% of the two z half extents is left unresolved, whatever the axis. With z half
    // extents 1 and 1 the slop is 0.02, so an overlap of 0.1 gives pen 0.08 and corr 0.064, which
    // equal masses split 0.032 each.
    const float pen = overlap[axis] - (a.halfExtents[2] + b.halfExtents[2]) * 0.01f;
    if (pen > 0.f) {
        // Only 80% of the penetration is removed per pass, shared in inverse-mass ratio so the
        // lighter body moves more. The passes of resolveBodyBodyContacts repeat it.
        const float corr = 0.8f * pen;
        a.centre[axis] -= n[axis] * corr * ia / isum;
        b.centre[axis] += n[axis] * corr * ib / isum;
    }

    const Point3 rel = pointFromArray(b.velocity) - pointFromArray(a.velocity);
    const float vn = DotProd(rel, n);
    // Separating bodies take no impulse; the position correction above has already been applied. A
    // vn of exactly 0 goes on with j = 0.
    if (vn > 0.f) return;
    const float e = unitCoefficient((a.restitution + b.restitution) / 2);
    // For masses 1 and 1 (isum 2), vn = -2 and e = 0.5, j is 1.5. The relative normal velocity
    // then becomes +1, which is -e times vn.
    const float j = -vn * (1.f + e) / isum;
    pointToArray(pointFromArray(a.velocity) - n * (j * ia), a.velocity);
    pointToArray(pointFromArray(b.velocity) + n * (j * ib), b.velocity);

    const Point3 tang = rel - n * vn;
    float jt = 0.f;
    Point3 t(0.f, 0.f, 0.f);
    if (tang.Length() > 1e-4f) {
        t = tang / tang.Length();
        // jt is at most zero. Its size is the Coulomb bound mu|j| or the impulse that would cancel
        // the sliding exactly (|tang| / isum), whichever is smaller, so friction can stop the
        // sliding but never reverse it.
        jt = std::max(-unitCoefficient(s.colFriction) * std::fabs(j), -tang.Length() / isum);
        pointToArray(pointFromArray(a.velocity) - t * (jt * ia), a.velocity);
        pointToArray(pointFromArray(b.velocity) + t * (jt * ib), b.velocity);
    }

    // Face contact fraction over the two tangent axes.
    float f = 1.f;
    // f is the smallest, over the two tangent axes, of the overlap divided by the smaller body's
    // width, which is the share of the smaller face in contact. The starting value caps it at 1,
    // and a degenerate width counts as 0.
    for (int k = 0; k < 3; ++k) {
        if (k == axis) continue;
        const float denom = 2.f * std::min(a.halfExtents[k], b.halfExtents[k]);
        f = std::min(f, denom > 1e-5f ? overlap[k] / denom : 0.f);
    }
    // On a wide face contact, both bodies are pulled toward the pair's mass-weighted mean spin and
    // mean velocity by k, which is at most 0.9; f = 1 with grip 0.75 gives k = 0.75. The normal
    // part of d is removed so the grip does not undo the normal impulse.
    if (f > 0.35f) {
        const float k = std::min(0.9f, unitCoefficient(s.rigidGrip) * f);
        const float m = a.mass + b.mass;
        if (m > 1e-6f) {
            const Point3 meanSpin =
                (pointFromArray(a.angularVelocity) * a.mass + pointFromArray(b.angularVelocity) * b.mass) / m;
            const Point3 meanVel =
                (pointFromArray(a.velocity) * a.mass + pointFromArray(b.velocity) * b.mass) / m;
            for (FloatingBody* body : {&a, &b}) {
                const Point3 w = pointFromArray(body->angularVelocity);
                pointToArray(w + (meanSpin - w) * k, body->angularVelocity);
                const Point3 v = pointFromArray(body->velocity);
                Point3 d = meanVel - v;
                d -= n * DotProd(d, n);
                pointToArray(v + d * k, body->velocity);
            }
        }
    } else if (jt != 0.f) {
        // On a narrow contact with friction, each body gets a spin about n × t in opposite
        // directions. It scales with the friction impulse, inverse mass and inverse size, and
        // fades linearly to nothing as f reaches 0.35; f = 0.175 gives half.
        const float sa = 1.f / (a.halfExtents[0] + a.halfExtents[1] + a.halfExtents[2] + 0.001f);
        const float sb = 1.f / (b.halfExtents[0] + b.halfExtents[1] + b.halfExtents[2] + 0.001f);
        const float spin = s.rigidSpin * std::fabs(jt) * (1.f - f / 0.35f);
        const Point3 nt = CrossProd(n, t);
        pointToArray(pointFromArray(a.angularVelocity) - nt * (sa * ia * spin), a.angularVelocity);
        pointToArray(pointFromArray(b.angularVelocity) + nt * (sb * ib * spin), b.angularVelocity);
    }
}

// The interior mask of the last static mask seen, kept while the static colliders stand.
struct InteriorCache {
    std::vector<uint8_t> staticMask;
    std::vector<uint8_t> interior;
    int nx = 0, ny = 0, nz = 0;
    // The mask last found equal, and the voxeliser's generation then: while both hold, the mask
    // is the same without comparing its bytes (a whole grid's worth per call).
    const uint8_t* seenData = nullptr;
    uint64_t seenGeneration = ~uint64_t(0);
};
// One process-wide cache that holds a single mask at a time, so calls that alternate between two
// different masks rebuild it on each call.
InteriorCache& interiorCache() {
    static InteriorCache cache;
    return cache;
}

const std::vector<uint8_t>& cachedInterior(const std::vector<uint8_t>& staticMask, int nx, int ny, int nz) {
    InteriorCache& c = interiorCache();
    const uint64_t generation = staticColliderMaskGeneration();
    // A rebuild happens when the dimensions or size change, or when the buffer and generation
    // differ from the last call and the bytes differ too. An empty mask of unchanged size is never
    // compared.
    const bool seen = c.seenData == staticMask.data() && c.seenGeneration == generation;
    if (c.nx != nx || c.ny != ny || c.nz != nz || c.staticMask.size() != staticMask.size() ||
        (!seen && !staticMask.empty() &&
         std::memcmp(c.staticMask.data(), staticMask.data(), staticMask.size()) != 0)) {
        // The copy is what later calls compare against, byte for byte.
        c.staticMask = staticMask;
        c.nx = nx;
        c.ny = ny;
        c.nz = nz;
        colliderInteriorMask(staticMask, nx, ny, nz, c.interior);
    }
    // These are recorded even when the bytes matched, so the next call with the same buffer and
    // generation skips the memcmp.
    c.seenData = staticMask.data();
    c.seenGeneration = generation;
    return c.interior;
}

// True when an interior cell lies in the grid cells of the body's box (plus one cell): only
// then can a voxel of the body touch one, and only then is the body voxelised again.
bool nearInterior(const FloatingBody& b, const Matrix3& worldToDomain, const GridP& g,
                  const uint8_t* interior) {
    // The negated test also rejects a zero, negative or NaN cell size.
    if (!(g.cellSize > 0.f)) return false;
    Box3 box;
    // The eight corners of the world box, taken into domain space, give a domain box that encloses
    // the body under any rotation.
    for (int c = 0; c < 8; ++c) {
        const Point3 corner(b.centre[0] + ((c & 1) ? b.halfExtents[0] : -b.halfExtents[0]),
                            b.centre[1] + ((c & 2) ? b.halfExtents[1] : -b.halfExtents[1]),
                            b.centre[2] + ((c & 4) ? b.halfExtents[2] : -b.halfExtents[2]));
        box += worldToDomain.PointTransform(corner);
    }
    const float origin[3] = {g.originX, g.originY, g.originZ};
    const int dims[3] = {g.nx, g.ny, g.nz};
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // Cell coordinates with one cell of margin on each side. With origin 0, cell 1, pmin 2.5
        // and pmax 4.2, l is 1.5 and h is 5.2, which select cells 1 to 5.
        const float l = (box.pmin[a] - origin[a]) / g.cellSize - 1.f,
                    h = (box.pmax[a] - origin[a]) / g.cellSize + 1.f;
        if (!std::isfinite(l) || !std::isfinite(h)) return true;  // let the voxeliser decide
        // A box wholly outside the grid on any axis cannot touch an interior cell.
        if (h < 0.f || l >= float(dims[a])) return false;
        lo[a] = int(std::max(0.f, l));
        hi[a] = int(std::min(float(dims[a] - 1), h));
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y) {
            // The row starts at index nx * (y + ny * z), the layout of the interior mask.
            const uint8_t* row = interior + size_t(g.nx) * (size_t(y) + size_t(g.ny) * size_t(z));
            for (int x = lo[0]; x <= hi[0]; ++x)
                if (row[x]) return true;
        }
    return false;
}

// A vector transform, with no translation, because only velocities are turned this way.
Point3 toWorld(const Matrix3& domainToWorld, const float v[3]) {
    return domainToWorld.VectorTransform(pointFromArray(v));
}

}  // namespace

// Counts 0 to 5 give 2 passes, 6 gives 3, 24 gives 6 and 36 or more gives the cap of 8. A negative
// count counts as 0.
int floaterContactIterations(int count) {
    return std::min(8, 2 + std::max(0, count) / 6);
}

void resolveBodyBodyContacts(std::vector<FloatingBody>& bodies, const FloaterContactSettings& settings) {
    const int count = int(bodies.size());
    const int iterations = floaterContactIterations(count);
    // Pairs run in index order, and each pair sees the centres and velocities already changed by
    // earlier pairs in the same pass.
    for (int it = 0; it < iterations; ++it)
        for (int a = 0; a < count; ++a) {
            // The negated test also drops NaN masses, because resolvePair divides by mass.
            if (!(bodies[size_t(a)].mass > 0.f)) continue;
            for (int b = a + 1; b < count; ++b)
                if (bodies[size_t(b)].mass > 0.f) resolvePair(bodies[size_t(a)], bodies[size_t(b)], settings);
        }
}

bool resolveBodyColliderContact(FloatingBody& body, const std::vector<uint8_t>& mask, int x0, int y0, int z0,
                                int sx, int sy, int sz, const FloaterColliderField& field,
                                const FloaterContactSettings& settings) {
    if (!field.interior || !field.velocity || sx < 1 || sy < 1 || sz < 1) return false;
    // A mask shorter than its stated box is not read.
    if (int64_t(mask.size()) < int64_t(sx) * sy * sz) return false;
    int64_t touching = 0, solid = 0;
    int lo[3] = {0, 0, 0}, hi[3] = {-1, -1, -1};
    int bodyLo[3] = {0, 0, 0}, bodyHi[3] = {-1, -1, -1};
    double sum[3] = {0.0, 0.0, 0.0};
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x) {
                // bodyLo/bodyHi bound every set voxel, including voxels outside the grid. lo/hi
                // and the velocity sum cover only voxels in interior cells. The counters double as
                // first-voxel flags.
                if (!mask[size_t(x) + size_t(sx) * (size_t(y) + size_t(sy) * size_t(z))]) continue;
                const int64_t gx = int64_t(x0) + x, gy = int64_t(y0) + y, gz = int64_t(z0) + z;
                // The body's own voxel box (the mask's box may hold empty padding).
                const int b[3] = {x0 + x, y0 + y, z0 + z};
                for (int a = 0; a < 3; ++a) {
                    if (solid == 0 || b[a] < bodyLo[a]) bodyLo[a] = b[a];
                    if (solid == 0 || b[a] > bodyHi[a]) bodyHi[a] = b[a];
                }
                ++solid;
                if (gx < 0 || gy < 0 || gz < 0 || gx >= field.nx || gy >= field.ny || gz >= field.nz)
                    continue;
                const size_t cell = size_t(gx + int64_t(field.nx) * (gy + int64_t(field.ny) * gz));
                if (!field.interior[cell]) continue;
                const int g[3] = {int(gx), int(gy), int(gz)};
                for (int a = 0; a < 3; ++a) {
                    if (touching == 0 || g[a] < lo[a]) lo[a] = g[a];
                    if (touching == 0 || g[a] > hi[a]) hi[a] = g[a];
                    sum[a] += double(field.velocity[3 * cell + size_t(a)]);
                }
                ++touching;
            }
    // With no voxel in an interior cell, the body is left unchanged.
    if (touching < 1) return false;
    const float meanDomain[3] = {float(sum[0] / double(touching)), float(sum[1] / double(touching)),
                                 float(sum[2] / double(touching))};
    const Point3 vcol = toWorld(field.domainToWorld, meanDomain);

    // The shortest way out, in the order +x, -x, +y, -y, +z, -z, measured from the body's
    // voxels.
    const int origin[3] = {bodyLo[0], bodyLo[1], bodyLo[2]};
    // The depth pushing +a is the cells needed to lift the body's low edge past the highest
    // touching cell, and -a likewise past the lowest. For a body on x cells 10 to 14 touching 12
    // to 13, +x needs 4 and -x needs 3, so -x wins. Ties keep the earlier direction.
    const int extent[3] = {bodyHi[0] - bodyLo[0] + 1, bodyHi[1] - bodyLo[1] + 1, bodyHi[2] - bodyLo[2] + 1};
    int way = 0;
    int64_t depth = int64_t(hi[0]) - origin[0] + 1;
    for (int k = 1; k < 6; ++k) {
        const int a = k / 2;
        const int64_t d =
            (k % 2 == 0) ? int64_t(hi[a]) - origin[a] + 1 : int64_t(origin[a]) + extent[a] - lo[a];
        if (d < depth) {
            depth = d;
            way = k;
        }
    }
    // The body still counts as in contact, but it is not moved.
    if (depth < 1) return true;
    const int axis = way / 2;
    Point3 dir(0.f, 0.f, 0.f);
    dir[axis] = way % 2 == 0 ? 1.f : -1.f;
    const Point3 raw = field.domainToWorld.VectorTransform(dir);
    const float len = raw.Length();
    // The negated test also catches a NaN length.
    if (!(len >= 1e-6f)) return true;
    const Point3 nw = raw / len;
    // len is the world length of one domain unit. The move is 80% of the depth, so depth 3, cell
    // size 0.5 and len 1 move the centre 1.2 world units. A deep body may need several evaluations
    // to get out.
    pointToArray(pointFromArray(body.centre) + nw * (len * field.cellSize * float(depth) * 0.8f),
                 body.centre);

    Point3 velocity = pointFromArray(body.velocity);
    const Point3 rel = velocity - vcol;
    const float vn = DotProd(rel, nw);
    // Only an approaching body is stopped. The collider acts as immovable, so the whole impulse
    // goes to the body, and friction is capped at the sliding speed tl.
    if (vn < 0.f) {
        const float j = -vn * (1.f + unitCoefficient(body.restitution));
        velocity += nw * j;
        const Point3 tang = rel - nw * vn;
        const float tl = tang.Length();
        if (tl > 1e-4f)
            velocity -= tang / tl * std::min(unitCoefficient(settings.colFriction) * std::fabs(j), tl);
    }
    float f = 1.f;
    for (int a = 0; a < 3; ++a) {
        if (a == axis) continue;
        // f compares the touching cells' span with the body's span on each tangent axis and keeps
        // the smallest ratio.
        f = std::min(f, extent[a] > 0 ? float(hi[a] - lo[a] + 1) / float(extent[a]) : 0.f);
    }
    // Grip pulls the tangential velocity toward the collider's and damps spin by 1 - k. f = 0.5
    // with grip 0.75 gives k = 0.375, so 62.5% of the spin is kept.
    if (f > 0.35f) {
        const float k = std::min(0.9f, f * unitCoefficient(settings.rigidGrip));
        Point3 d = vcol - velocity;
        d -= nw * DotProd(d, nw);
        velocity += d * k;
        for (float& w : body.angularVelocity) w *= 1.f - k;
    }
    pointToArray(velocity, body.velocity);
    return true;
}

void colliderInteriorMask(const std::vector<uint8_t>& staticMask, int nx, int ny, int nz,
                          std::vector<uint8_t>& interior) {
    const size_t cells = size_t(std::max(0, nx)) * size_t(std::max(0, ny)) * size_t(std::max(0, nz));
    // 1 means "not reached" until the flood clears a cell. On a size mismatch the whole mask
    // becomes 0, which means no interior.
    interior.assign(cells, 1);
    if (cells == 0 || staticMask.size() != cells) {
        interior.assign(cells, 0);
        return;
    }
    // interior starts as "not reached"; the flood clears what it reaches.
    std::vector<size_t> stack;
    // Only cells that are still unreached and not static are cleared and pushed. Static cells keep
    // 1, and so do free cells that no face path reaches.
    const auto seed = [&](size_t c) {
        if (interior[c] && !staticMask[c]) {
            interior[c] = 0;
            stack.push_back(c);
        }
    };
    const size_t sx = size_t(nx), sxy = size_t(nx) * size_t(ny);
    // Every boundary cell is a seed; the grid's outside counts as open.
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                if (i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1)
                    seed(size_t(i) + sx * size_t(j) + sxy * size_t(k));
    // An explicit stack replaces recursion, so a large open region cannot exhaust the call stack.
    while (!stack.empty()) {
        const size_t c = stack.back();
        stack.pop_back();
        const int i = int(c % sx), j = int((c / sx) % size_t(ny)), k = int(c / sxy);
        if (i > 0) seed(c - 1);
        if (i < nx - 1) seed(c + 1);
        if (j > 0) seed(c - sx);
        if (j < ny - 1) seed(c + sx);
        if (k > 0) seed(c - sxy);
        if (k < nz - 1) seed(c + sxy);
    }
}

void resolveFloaterContacts(const ColliderGrids& colliders, const DomainView& view, TimeValue t) {
    FluidSettings& s = view.settings;
    const int count = floaterCount();
    // The body pass needs at least two floaters and the setting switched on.
    const bool bodyPass = count >= 2 && s.rigidVsRigid != 0;
    const GridP& g = view.solverConfig.grid;
    const size_t cells = size_t(std::max(0, g.nx)) * size_t(std::max(0, g.ny)) * size_t(std::max(0, g.nz));
    // The collider pass needs the collider arrays to match the grid's cell count, because the
    // contacts index them directly.
    const bool colliderPass = s.rigidVsCollider && s.collisionOn && cells > 0 &&
                              colliders.staticColliderMask.size() == cells &&
                              colliders.solidVelocity.size() == 3 * cells;
    // Clears the count so a value from an earlier evaluation is not left showing.
    if (!colliderPass) s.bodiesInContact = 0;
    if (!bodyPass && !colliderPass) return;

    const Matrix3 domainToWorld = Inverse(view.worldToDomain);
    const FloaterContactSettings settings{s.colFriction, s.rigidGrip, s.rigidSpin};
    std::vector<FloatingBody> bodies(static_cast<size_t>(count));
    std::vector<Point3> previousCentres(static_cast<size_t>(count));
    std::vector<INode*> nodes(size_t(count), nullptr);
    for (int i = 0; i < count; ++i) {
        FloatingBody& b = bodies[size_t(i)];
        b = floatingBodyAt(i);
        // Stored velocities are in domain coordinates; the contacts work in world coordinates.
        pointToArray(toWorld(domainToWorld, b.velocity), b.velocity);
        nodes[size_t(i)] = resolveListNode(floaterNode(i));
        if (nodes[size_t(i)]) {
            FloaterFrame f;
            f.settings = &s;
            f.node = nodes[size_t(i)];
            f.t = t;
            // Re-measures the centre, extents and mass from the node as it stands now, after this
            // evaluation's moves.
            const Matrix3 M = f.node->GetNodeTM(t);
            f.objectOffset = f.node->GetObjectTM(t) * Inverse(M);
            measureFloatingBody(b, f, M);
        }
        // Kept so that only the contact displacement is written back to the node.
        previousCentres[size_t(i)] = pointFromArray(b.centre);
    }

    if (bodyPass) resolveBodyBodyContacts(bodies, settings);

    if (colliderPass) {
        FloaterColliderField field;
        field.interior = cachedInterior(colliders.staticColliderMask, g.nx, g.ny, g.nz).data();
        field.velocity = colliders.solidVelocity.data();
        field.nx = g.nx;
        field.ny = g.ny;
        field.nz = g.nz;
        field.cellSize = g.cellSize;
        field.domainToWorld = domainToWorld;
        int inContact = 0;
        std::vector<uint8_t> mask;
        // A body's voxelisation is a few tens of microseconds: on this thread (see hostRunOnCaller).
        hostRunOnCaller([&] {
            for (int i = 0; i < count; ++i) {
                FloatingBody& b = bodies[size_t(i)];
                if (!(b.mass > 0.f) || !nodes[size_t(i)]) continue;
                // The cheap box test avoids voxelising bodies that cannot reach an interior cell.
                if (!nearInterior(b, view.worldToDomain, g, field.interior)) continue;
                int x0 = 0, y0 = 0, z0 = 0, sx = 0, sy = 0, sz = 0;
                // report is false, so contact voxelisation never writes the fill text.
                if (!voxeliseShape(view, nodes[size_t(i)], t, mask, x0, y0, z0, sx, sy, sz, false)) continue;
                if (resolveBodyColliderContact(b, mask, x0, y0, z0, sx, sy, sz, field, settings)) ++inContact;
            }
        });
        s.bodiesInContact = inContact;
    }

    for (int i = 0; i < count; ++i) {
        FloatingBody& b = bodies[size_t(i)];
        // Back to domain coordinates for the stored record. Non-finite components are zeroed
        // before storing.
        pointToArray(view.worldToDomain.VectorTransform(pointFromArray(b.velocity)), b.velocity);
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(b.velocity[a])) b.velocity[a] = 0.f;
            if (!std::isfinite(b.angularVelocity[a])) b.angularVelocity[a] = 0.f;
        }
        floatingBodyAt(i) = b;
        INode* node = nodes[size_t(i)];
        const Point3 d = pointFromArray(b.centre) - previousCentres[size_t(i)];
        // Skips node-less bodies and moves shorter than 1e-5. The negated test also skips a NaN
        // displacement.
        if (!node || !(d.LengthSquared() >= 1e-10f)) continue;
        Matrix3 M = node->GetNodeTM(t);
        // Only the translation changes; the node's rotation and scale stay as they were.
        M.SetTrans(M.GetTrans() + d);
        if (finiteMatrix(M)) node->SetNodeTM(t, M);
    }
}
