// The avalanche's scene side: terrain from the colliders, the snowpack, the per-frame step and
// read-back, and the display points and tetrahedra.
#include "fluid/object/avalanche_scene.h"

#include <algorithm>
#include <cmath>

#include "fluid/colliders/voxel_mesh.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/object/fluid_object.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/substances/avalanche_solver.h"
#include "platform/max/interface.h"
#include "platform/max/mesh.h"
#include "platform/win/sysinfo.h"

namespace {

// Marks cells that no collider sample reached: any real height beats it in the max of the
// rasterisation, and the mask test reads anything below -1e29 as empty.
constexpr float kNoHeight = -1e30f;
// Cap on samples per edge; a triangle sampled n per edge costs (n+1)(n+2)/2 samples, so 512 gives
// about 132,000.
constexpr int kMaxTriangleSamples = 512;
constexpr int kMaxPointsPerCell = 4096;
// Least wall-clock gap, in milliseconds, between two steps of a live run.
constexpr uint64_t kLiveStepMs = 15;
// Constants of the point scatter's linear congruential generator; the unsigned arithmetic wraps
// modulo 2^32.
constexpr uint32_t kLcgMul = 1664525u, kLcgAdd = 1013904223u;

uint32_t lcg(uint32_t s) {
    return s * kLcgMul + kLcgAdd;
}
// The unit value of a generator state: its top 24 bits as a fraction.
float unitOf(uint32_t s) {
    // Dropping the low 8 bits leaves 24, so results lie in [0, 1) and never reach 1.
    return static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
}

bool finitePoint(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The pack maps from the settings over the terrain mask, and the bare-cell count.
void layPack(AvalancheScene& a, const FluidSettings& s) {
    // Every cell starts with the uniform settings; with snow on terrain only, cells outside the
    // mask get zero depth and are counted bare, while cells beyond the mask's length keep their
    // snow.
    const size_t cells = static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny);
    a.packDepth.assign(cells, s.avSnowDepth);
    a.packCohesion.assign(cells, s.avWeakCohesion);
    a.packFriction.assign(cells, s.avWeakFriction);
    a.bareCells = 0;
    if (s.avSnowOnTerrainOnly)
        for (size_t c = 0; c < cells; ++c)
            if (c < a.hasTerrain.size() && !a.hasTerrain[c]) {
                a.packDepth[c] = 0.0f;
                ++a.bareCells;
            }
}

// Uploads the pack, clears the flow and zeroes the read-back lists.
bool uploadPack(AvalancheScene& a) {
    const bool ok = uploadSnowpack(a.packDepth.data(), a.packCohesion.data(), a.packFriction.data());
    // The flow is cleared and the read-back lists resized to the grid and zeroed whatever the
    // upload returned, so the display shows no flow until the next step.
    clearAvalancheFlow();
    const size_t cells = static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny);
    a.flowRead.assign(cells, 0.0f);
    a.snowRead.assign(cells, 0.0f);
    a.powderRead.assign(cells, 0.0f);
    return ok;
}

// The pack settings the grid was laid with; avalancheHandOff compares the current settings with
// these to decide on a re-lay.
void rememberPack(AvalancheScene& a, const FluidSettings& s) {
    a.builtDepth = s.avSnowDepth;
    a.builtCohesion = s.avWeakCohesion;
    a.builtFriction = s.avWeakFriction;
}

float minDepthFor(const FluidSettings& s) {
    // Flow thinner than this counts as none: a ten-thousandth of the snow depth (depth 2 gives
    // 0.0002), or 0.0001 when the depth is 0.01 or less.
    return (s.avSnowDepth > 0.01f ? s.avSnowDepth : 1.0f) * 0.0001f;
}

}  // namespace

AvalancheGridShape avalancheGridShape(float domX, float domY, int res) {
    AvalancheGridShape g;
    res = clampToRange<ctl::AvTerrainRes>(res);
    // The longer domain side gets res cells and the shorter side its share, truncated: res 200
    // over 100 by 50 gives 200 by 100.
    if (domX >= domY) {
        g.nx = res;
        g.ny = static_cast<int>(static_cast<double>(res) * domY / domX);
    } else {
        g.ny = res;
        g.nx = static_cast<int>(static_cast<double>(res) * domX / domY);
    }
    // Each side has at least 8 cells; cells are square, sized from the x side, and the origin puts
    // the domain's centre at (0, 0).
    g.nx = std::max(g.nx, 8);
    g.ny = std::max(g.ny, 8);
    g.cellSize = domX / static_cast<float>(g.nx);
    g.originX = -domX / 2.0f;
    g.originY = -domY / 2.0f;
    return g;
}

int avalancheTriangleSamples(double edge, double cellSize) {
    // One more than the number of half cells the edge spans, so samples along it are at most half
    // a cell apart: edge 3 with cell 1 gives 1 + 6 = 7, capped at 512; NaN or a negative value
    // gives -1.
    const double n = 1.0 + std::floor(2.0 * edge / cellSize);
    if (!(n >= 0.0)) return -1;  // NaN or negative
    return static_cast<int>(std::min(n, static_cast<double>(kMaxTriangleSamples)));
}

int rasteriseTerrainTriangle(std::vector<float>& heights, const AvalancheGridShape& g, const Point3& A,
                             const Point3& B, const Point3& C) {
    if (!finitePoint(A) || !finitePoint(B) || !finitePoint(C)) return 0;
    const Point3 e1 = B - A, e2 = C - A;
    // The longer edge from A sets n for both edges, so the spacing along the shorter one is finer.
    const double L = std::max(Length(e1), Length(e2));
    const int n = avalancheTriangleSamples(L, g.cellSize);
    if (n <= 0) return 0;
    const double inv = 1.0 / n;
    // The barycentric lattice a + b <= n covers the triangle, corners and edges included: n = 2
    // gives 6 samples.
    for (int a = 0; a <= n; ++a)
        for (int b = 0; b <= n - a; ++b) {
            const double fa = a * inv, fb = b * inv;
            const double x = A.x + e1.x * fa + e2.x * fb;
            const double y = A.y + e1.y * fa + e2.y * fb;
            const double z = A.z + e1.z * fa + e2.z * fb;
            const double ci = std::floor((x - g.originX) / g.cellSize);
            const double cj = std::floor((y - g.originY) / g.cellSize);
            // Samples outside the grid are skipped; the negated test also skips NaN coordinates.
            if (!(ci >= 0.0 && ci < g.nx && cj >= 0.0 && cj < g.ny)) continue;
            float& h = heights[static_cast<size_t>(cj) * static_cast<size_t>(g.nx) + static_cast<size_t>(ci)];
            // Each cell keeps the highest surface sampled in it, so overlapping colliders give
            // their upper envelope.
            h = std::max(h, static_cast<float>(z));
        }
    // Samples per edge, or 0 when the triangle was skipped.
    return n;
}

float sampleTerrainHeight(const std::vector<float>& heights, int nx, int ny, float originX, float originY,
                          float cellSize, float x, float y) {
    if (nx <= 0 || ny <= 0 || heights.size() < static_cast<size_t>(nx) * static_cast<size_t>(ny)) return 0.0f;
    // Heights sit at cell centres, hence the half-cell shift: x at the centre of cell 3 gives fx =
    // 3 and tx = 0.
    const float fx = (x - originX) / cellSize - 0.5f, fy = (y - originY) / cellSize - 0.5f;
    const float i0f = std::floor(fx), j0f = std::floor(fy);
    if (!std::isfinite(i0f) || !std::isfinite(j0f)) return 0.0f;
    const float tx = fx - i0f, ty = fy - j0f;
    // Clamping before the integer cast keeps far coordinates in range; outside the grid the
    // lookups clamp to edge cells, so the border height extends flat.
    const long long i0 = static_cast<long long>(std::clamp(i0f, -1.0f, static_cast<float>(nx)));
    const long long j0 = static_cast<long long>(std::clamp(j0f, -1.0f, static_cast<float>(ny)));
    auto ci = [nx](long long i) { return static_cast<size_t>(std::clamp<long long>(i, 0, nx - 1)); };
    auto cj = [ny](long long j) { return static_cast<size_t>(std::clamp<long long>(j, 0, ny - 1)); };
    const size_t w = static_cast<size_t>(nx);
    const float h00 = heights[cj(j0) * w + ci(i0)], h10 = heights[cj(j0) * w + ci(i0 + 1)];
    const float h01 = heights[cj(j0 + 1) * w + ci(i0)], h11 = heights[cj(j0 + 1) * w + ci(i0 + 1)];
    const float a = h00 + (h10 - h00) * tx, b = h01 + (h11 - h01) * tx;
    return a + (b - a) * ty;
}

bool buildAvalancheTerrain(PellimarFluidObject& o, TimeValue t, FluidSettings& s) {
    AvalancheScene& a = o.avalanche;
    a.built = false;
    // With no host interface, no collider or a domain side under 0.001 there is no terrain and
    // built stays false.
    if (GetCOREInterface() == nullptr || scenePicks.colliderNodes.empty() || !(s.domX >= 0.001f) ||
        !(s.domY >= 0.001f))
        return false;

    // 2. The grid.
    const AvalancheGridShape g = avalancheGridShape(s.domX, s.domY, s.avTerrainRes);
    const size_t cells = static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny);
    std::vector<float> heights(cells, kNoHeight);

    // 3. Every collider's triangles, in the domain's frame.
    for (int32_t handle : scenePicks.colliderNodes) {
        INode* node = resolveListNode(handle);
        if (node == nullptr) continue;
        NodeTriMesh tri(node, t);
        if (tri.mesh == nullptr) continue;
        // Object space to world, then into the domain's frame; with the host's row-vector points
        // the left matrix applies first.
        const Matrix3 M = node->GetObjectTM(t) * o.worldToDomain;
        const Mesh& mesh = *tri.mesh;
        for (int f = 0; f < mesh.numFaces; ++f) {
            int ia, ib, ic;
            if (!tri.faceCorners(f, ia, ib, ic)) continue;
            rasteriseTerrainTriangle(heights, g, mesh.verts[ia] * M, mesh.verts[ib] * M, mesh.verts[ic] * M);
        }
    }

    // 4. The terrain mask; cells the colliders missed take the lowest terrain height.
    std::vector<uint8_t> mask(cells, 0);
    float lowest = 1e30f;
    for (size_t c = 0; c < cells; ++c) {
        // A cell is terrain when some sample raised it above the sentinel.
        mask[c] = heights[c] > -1e29f ? 1 : 0;
        if (mask[c] && heights[c] < 1e30f) lowest = std::min(lowest, heights[c]);
    }
    // No collider sample landed inside the grid, so there is nothing to lay snow on.
    if (!(lowest < 1e30f)) return false;
    for (size_t c = 0; c < cells; ++c)
        if (!mask[c]) heights[c] = lowest;

    // 5. The solver's grid and terrain.
    if (!initAvalancheGrid(g.nx, g.ny, g.cellSize, g.originX, g.originY)) return false;
    if (!uploadTerrain(heights.data())) return false;
    a.heights = std::move(heights);
    a.hasTerrain = std::move(mask);
    a.nx = g.nx;
    a.ny = g.ny;
    a.cellSize = g.cellSize;
    a.originX = g.originX;
    a.originY = g.originY;

    // 6. The pack.
    layPack(a, s);
    uploadPack(a);

    // 7. The domain particles as snow.
    if (s.avDomainSnow) {
        // Seeds up to maxParticles grains (a negative setting reads as 0); the particles count as
        // snow only when at least one was seeded.
        const int n = seedAvalancheParticles(std::max(s.maxParticles, 0), s.avSnowDepth);
        s.snowGrains = n;
        s.particleCount = n;
        a.particlesAreSnow = n > 0;
    } else {
        a.particlesAreSnow = false;
        s.snowGrains = 0;
    }

    // 8. Built.
    a.built = true;
    // Far below any real frame, so the next frame-driven update steps at once instead of taking
    // the time-went-back rebuild.
    a.lastFrame = -99999;
    a.steps = 0;
    a.builtRes = s.avTerrainRes;
    a.builtDomX = s.domX;
    a.builtDomY = s.domY;
    rememberPack(a, s);
    return true;
}

void relaySnowpack(PellimarFluidObject& o, const FluidSettings& s) {
    AvalancheScene& a = o.avalanche;
    if (!a.built || a.packDepth.empty()) return;
    layPack(a, s);
    uploadPack(a);
    // A re-lay restarts the run like a build (step count and frame memory reset) but keeps the
    // terrain and leaves the particles as they are.
    a.steps = 0;
    a.lastFrame = -99999;
    rememberPack(a, s);
}

void updateAvalanche(PellimarFluidObject& o, TimeValue t, FluidSettings& s) {
    AvalancheScene& a = o.avalanche;
    if (!a.built) return;
    // The max guards against a zero ticks-per-frame.
    const int frame = t / std::max(1, GetTicksPerFrame());

    // 2. When to step.
    if (s.liveRun) {
        const uint64_t now = GetTickCount64();
        // A live run steps on wall-clock time, at most once per 15 ms; lastTick 0 means never
        // stepped, so the first call always steps.
        if (a.lastTick != 0 && now - a.lastTick < kLiveStepMs) return;
        a.lastTick = now;
    } else {
        // Otherwise one step per new frame; the same frame again does nothing.
        if (frame == a.lastFrame) return;
        if (frame < a.lastFrame) {
            // Time going back restarts the avalanche from a fresh pack.
            if (!buildAvalancheTerrain(o, t, s)) return;
        }
        a.lastFrame = frame;
    }

    // 3. The step record.
    AvalancheParams p{};
    const int rate = GetFrameRate();
    // One step spans one animation frame; a rate below 1 reads as 30 frames per second.
    p.frameTime = 1.0f / static_cast<float>(rate >= 1 ? rate : 30);
    const float g = std::fabs(s.gravity) * s.sceneScale;
    // The gravity magnitude in scene units; a product under 0.001, infinite or NaN falls back to
    // 981.
    p.gravity = g >= 0.001f && std::isfinite(g) ? g : 981.0f;
    p.snowDensity = s.avSnowDensity;
    p.slabRelease = s.avSlabRelease;
    p.releaseFraction = s.avReleaseFraction;
    p.fractureThreshold = s.avFractureThreshold;
    p.fractureDecay = s.avFractureDecay;
    p.fractureReach = s.avFractureReach;
    p.cfl = s.avCfl;
    p.voellmyMu = s.avVoellmyMu;
    p.voellmyXi = s.avVoellmyXi;
    p.minDepth = minDepthFor(s);
    // Depth 0.5 gives a reference depth of 3.
    p.refDepth = 4.0f * s.avSnowDepth + 1.0f;
    // The reference speed scales with the gravity magnitude (the signed setting is negative).
    p.refSpeed = 0.5f * p.gravity;
    p.erosion = s.avErosion;
    p.erosionRate = s.avErosionRate;
    p.depositionRate = s.avDepositionRate;
    p.depositionSpeed = s.avDepositionSpeed;
    // Degrees to radians; the solver gets the slope as a tangent.
    p.erosionMinTan = std::tan(s.avMinErosionSlope * 0.017453292f);
    p.powder = s.avPowder;
    p.powderFromSpeed = s.avPowderFromSpeed;
    p.powderFromImpact = s.avPowderFromImpact;
    p.powderSettle = s.avPowderSettle;

    // 4. The step.
    float massError = 0.0f;
    stepAvalanche(p, &massError);

    // 5. The particles laid as snow ride the flow.
    if (s.avDomainSnow && a.particlesAreSnow) {
        // Infinity as well as NaN reads as no scatter.
        s.avGrainScatter =
            clampToRange<ctl::AvGrainScatter>(std::isfinite(s.avGrainScatter) ? s.avGrainScatter : 0.0f);
        driveAvalancheParticles(p.frameTime, s.avPowderLift, s.avGrainScatter, p.minDepth);
        // The engine's count after the drive, which may differ from the seeded count.
        s.particleCount = getParticleCount();
    }

    // 6. Statistics and read-back.
    a.steps += 1;
    s.avMassError = massError;
    s.avFlowVolume = getAvalancheFlowVolume();
    s.avPackVolume = getSnowpackVolume();
    getAvalancheFailureStats(&s.avSteepestMargin, &s.avCellsFailing);
    const size_t cells = static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny);
    a.flowRead.resize(cells);
    a.snowRead.resize(cells);
    a.powderRead.resize(cells);
    readAvalancheFields(a.flowRead.data(), a.snowRead.data(), a.powderRead.data());
    int moving = 0;
    // Moving cells use the same depth threshold the step was given.
    for (float h : a.flowRead) moving += h > p.minDepth ? 1 : 0;
    s.avMovingCells = moving;
}

void buildAvalanchePoints(PellimarFluidObject& o, const FluidSettings& s) {
    AvalancheScene& a = o.avalanche;
    a.points.clear();
    a.pointColours.clear();
    const size_t cells = static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny);
    // No points before a read-back that covers the grid, and none while the domain particles ride
    // as snow.
    if (!a.built || a.flowRead.size() < cells || cells == 0) return;
    if (s.avDomainSnow && a.particlesAreSnow) return;
    const bool packShown = a.snowRead.size() >= cells;

    // 2. What one point stands for.
    double total = 0.0;
    // The total is the flow depth summed over cells, plus the pack depth times the pack factor
    // when the pack is shown.
    for (size_t c = 0; c < cells; ++c) total += std::max(a.flowRead[c], 0.0f);
    const float p =
        clampToRange<ctl::AvShowPack>(std::isfinite(s.avShowPack) ? s.avShowPack : 0.0f);  // infinity: none
    const bool pack = p > 0.0001f && packShown;
    if (pack)
        for (size_t c = 0; c < cells; ++c) total += p * std::max(a.snowRead[c], 0.0f);
    if (total < 1e-9) return;
    // The floors keep the divisor and the unit positive; they are not the drawn count's range.
    const double unit = std::max(total / std::max(s.avDrawMax, 1000), 1e-12);
    // The seed is fixed for every call, so the same fields give the same points each time.
    uint32_t d = 0x9E3779B1u;

    // Points for a depth of `depth` in cell (i, j): place(z offset from the unit value of the
    // third draw) appends each.
    auto pointsFor = [&](int i, int j, float depth, auto&& place) {
        if (!(depth > 0.0f)) return;
        // k truncates depth over unit (2.7 gives 2), capped at 4096; below one unit, one draw
        // places a single point with probability want, so thin flow still shows.
        const double want = depth / unit;
        int k = static_cast<int>(std::min(want, static_cast<double>(kMaxPointsPerCell)));
        if (k == 0) {
            d = lcg(d);
            if (unitOf(d) <= want) k = 1;
        }
        for (int n = 0; n < k; ++n) {
            // Three draws per point: x and y within the cell, then u for the height.
            const uint32_t d1 = lcg(d), d2 = lcg(d1), d3 = lcg(d2);
            d = d3;
            const float x = a.originX + a.cellSize * (static_cast<float>(i) + unitOf(d1));
            const float y = a.originY + a.cellSize * (static_cast<float>(j) + unitOf(d2));
            const float H =
                sampleTerrainHeight(a.heights, a.nx, a.ny, a.originX, a.originY, a.cellSize, x, y);
            place(x, y, H, unitOf(d3));
        }
    };

    // 4. Snow on the mountain.
    if (pack) {
        const Point3 colour(0.86f, 0.89f, 0.96f);
        for (int j = 0; j < a.ny; ++j)
            for (int i = 0; i < a.nx; ++i) {
                const float l = a.snowRead[static_cast<size_t>(j) * a.nx + i];
                pointsFor(i, j, l * p, [&](float x, float y, float H, float u) {
                    // With a settled depth set, points fill only the top `settled` of the pack: l
                    // = 3 and settled 1 put them between H + 2 and H + 3; otherwise they spread
                    // from H to H + l.
                    const float settled = s.avSettledDepth > 0.0001f ? std::min(l, s.avSettledDepth) : l;
                    a.points.emplace_back(x, y, H + (l - settled) + u * settled);
                    a.pointColours.push_back(colour);
                });
            }
    }
    // 5. Snow in flow, bluer where the powder is thick.
    for (int j = 0; j < a.ny; ++j)
        for (int i = 0; i < a.nx; ++i) {
            const size_t c = static_cast<size_t>(j) * a.nx + i;
            const float f = a.flowRead[c];
            const float packDepth = packShown ? a.snowRead[c] : 0.0f;
            const float powder = c < a.powderRead.size() ? a.powderRead[c] : 0.0f;
            const float q = std::min(powder, 1.0f);
            // White without powder, down to (215, 235, 255) / 255 at a powder of 1 or more.
            const Point3 colour(1.0f - 40.0f * q / 255.0f, 1.0f - 20.0f * q / 255.0f, 1.0f);
            pointsFor(i, j, f, [&](float x, float y, float H, float u) {
                // Flow points stand on top of the pack and spread through the flow depth.
                a.points.emplace_back(x, y, H + packDepth + u * f);
                a.pointColours.push_back(colour);
            });
        }
}

void appendAvalancheTetras(PellimarFluidObject& o, Mesh& mesh, const FluidSettings& s) {
    if (!s.avOn || !o.avalanche.built) return;
    buildAvalanchePoints(o, s);
    const AvalancheScene& a = o.avalanche;
    // The shorter of the two arrays sets the count.
    const int n = static_cast<int>(std::min(a.points.size(), a.pointColours.size()));
    if (n < 1) return;
    float size = clampToRangeMin<ctl::ParticleSize>(s.particleSize);
    if (o.rendering) size *= std::max(0.01f, s.psRenderMult);
    // Four corners about one unit from the point, scaled by the particle size.
    static const Point3 corner[4] = {Point3(0.0f, 1.0f, 0.0f), Point3(-0.82f, -0.33f, 0.47f),
                                     Point3(0.82f, -0.33f, 0.47f), Point3(0.0f, -0.33f, -0.94f)};
    static const int tri[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};

    const int v0 = mesh.getNumVerts(), f0 = mesh.getNumFaces();
    // Both arrays grow keeping their contents; if either resize fails both are set back to their
    // old counts and nothing is added.
    if (!mesh.setNumVerts(v0 + 4 * n, TRUE) || !mesh.setNumFaces(f0 + 4 * n, TRUE)) {
        mesh.setNumVerts(v0, TRUE);
        mesh.setNumFaces(f0, TRUE);
        return;
    }
    for (int k = 0; k < n; ++k) {
        const Point3& p = a.points[static_cast<size_t>(k)];
        for (int c = 0; c < 4; ++c) mesh.setVert(v0 + 4 * k + c, p + corner[c] * size);
        for (int c = 0; c < 4; ++c) {
            Face& f = mesh.faces[f0 + 4 * k + c];
            f.setVerts(DWORD(v0 + 4 * k + tri[c][0]), DWORD(v0 + 4 * k + tri[c][1]),
                       DWORD(v0 + 4 * k + tri[c][2]));
            f.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
            f.setSmGroup(1);
            f.setMatID(9);
        }
    }
    // The velocity channel: zero map vertices and faces of the same shape.
    if (mesh.mapSupport(1)) {
        const int mv0 = mesh.getNumMapVerts(1), mf0 = mesh.getNumMapFaces(1);
        // The channel's faces are appended after its existing mf0 and index the new zero vertices;
        // on a failed resize the channel is left as it was.
        if (mesh.setNumMapVerts(1, mv0 + 4 * n, TRUE) && mesh.setNumMapFaces(1, mf0 + 4 * n, TRUE)) {
            UVVert* mv = mesh.mapVerts(1);
            TVFace* mf = mesh.mapFaces(1);
            for (int k = 0; k < 4 * n; ++k) mv[mv0 + k] = Point3(0.0f, 0.0f, 0.0f);
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < 4; ++c)
                    mf[mf0 + 4 * k + c] =
                        TVFace(DWORD(mv0 + 4 * k + tri[c][0]), DWORD(mv0 + 4 * k + tri[c][1]),
                               DWORD(mv0 + 4 * k + tri[c][2]));
        }
    }
    // Vertex colours, when the mesh has them: each tetrahedron in its point's colour.
    if (mesh.getNumVertCol() > 0) {
        const int c0 = mesh.getNumVertCol();
        // Colour faces are sized to match the geometry's f0 + 4n faces while colour vertices are
        // appended after c0.
        if (mesh.setNumVertCol(c0 + 4 * n, TRUE) &&
            mesh.setNumVCFaces(f0 + 4 * n, TRUE, mesh.getNumVCFaces())) {
            for (int k = 0; k < n; ++k) {
                for (int c = 0; c < 4; ++c)
                    mesh.vertCol[c0 + 4 * k + c] = a.pointColours[static_cast<size_t>(k)];
                for (int c = 0; c < 4; ++c)
                    mesh.vcFace[f0 + 4 * k + c] =
                        TVFace(DWORD(c0 + 4 * k + tri[c][0]), DWORD(c0 + 4 * k + tri[c][1]),
                               DWORD(c0 + 4 * k + tri[c][2]));
            }
        }
    }
    // The vertices and faces were written directly, so the mesh's cached geometry and topology are
    // invalidated.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}
