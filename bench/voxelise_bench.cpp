// The voxelisers on a 256 x 256 x 128 grid of unit cells with a moving sphere collider of about
// 20,000 triangles (142 segments, radius 40): a full collider voxelisation per iteration
// (the sphere moves one cell each time) split into stamping and the whole-grid passes, an
// unchanged call, and the shape voxeliser of the same sphere.
#include <benchmark/benchmark.h>

#include "platform/cuda/pfx_cuda.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/colliders/shape_voxeliser.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/object/fluid_object.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"

namespace {

constexpr int kNx = 256, kNy = 256, kNz = 128;

struct Scene {
    SceneHost host;
    PellimarFluidObject* object = nullptr;
    INode* sphere = nullptr;
    int faces = 0;
    bool ok = false;
    Scene() {
        SetCOREInterface(&host);
        object = new PellimarFluidObject();
        host.CreateObjectNode(object, L"Fluid");
        TriObject* tri = CreateNewTriObject();
        buildSphereMesh(tri->mesh, 40.f, 142);
        faces = tri->mesh.numFaces;
        sphere = host.CreateObjectNode(tri, L"Sphere");
        sphere->SetLocalTM(TransMatrix(Point3(128.f, 128.f, 64.f)));
        SolverConfig c{};
        c.grid = GridP{kNx, kNy, kNz, 1.f, 0.f, 0.f, 0.f};
        c.maxParticles = 1000;
        c.frameDt = 1.f / 30.f;
        ok = setupSolver(c);
        object->solverConfig = c;
        addCollider(int32_t(sphere->GetHandle()));
        FluidSettings& s = settingsBlock();
        s.colSub = 1;
        s.colOffset = 1;
        s.colQuality = 1;
        s.colProxy = 0;
        s.colGridFill = 0;
        s.solidInteriors = 0;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void setThreads(benchmark::State& state) {
    pfxSetWorkerCount(state.range(0) > 0 ? int(state.range(0)) : pfxAvailableProcessors());
}

// Full voxelisation of the moving sphere: ns per stamped sample and ns per grid cell of the rest.
void BM_CollidersMoving(benchmark::State& state) {
    setThreads(state);
    Scene& sc = scene();
    if (!sc.ok) {
        state.SkipWithError("solver setup failed");
        return;
    }
    float x = 128.f;
    double stampSeconds = 0.0, gridSeconds = 0.0;
    int64_t stamps = 0;
    TimeValue t = 0;
    for (auto _ : state) {
        x = x >= 140.f ? 116.f : x + 1.f;
        sc.sphere->SetLocalTM(TransMatrix(Point3(x, 128.f, 64.f)));
        t += 160;
        voxeliseColliders(sc.object->colliders, sc.object->domainView(), t, 160);
        const ColliderVoxeliseStats st = lastColliderVoxeliseStats();
        stampSeconds += st.stampSeconds;
        gridSeconds += st.gridSeconds;
        stamps += st.stamps;
    }
    const double iterations = double(state.iterations());
    state.counters["ns_per_stamp"] = stamps > 0 ? stampSeconds * 1e9 / double(stamps) : 0.0;
    state.counters["ns_per_cell"] = gridSeconds * 1e9 / (iterations * double(kNx) * kNy * kNz);
    state.counters["stamps"] = double(stamps) / iterations;
    state.counters["faces"] = sc.faces;
    // Per grid cell at least: the solid and static masks and the velocity cleared (14 bytes), the
    // interior mask copied, flooded and converted (3 bytes) and the uploads of the solid mask,
    // interior mask and velocity (14 bytes).
    const int64_t cells = int64_t(kNx) * kNy * kNz;
    state.SetItemsProcessed(state.iterations() * cells);
    state.SetBytesProcessed(state.iterations() * cells * 31);
}
BENCHMARK(BM_CollidersMoving)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A call with nothing changed: the hash only.
void BM_CollidersUnchanged(benchmark::State& state) {
    Scene& sc = scene();
    if (!sc.ok) {
        state.SkipWithError("solver setup failed");
        return;
    }
    voxeliseColliders(sc.object->colliders, sc.object->domainView(), 0, 160);
    voxeliseColliders(sc.object->colliders, sc.object->domainView(), 0, 160);  // the stop upload, once
    for (auto _ : state) voxeliseColliders(sc.object->colliders, sc.object->domainView(), 0, 160);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CollidersUnchanged)->Unit(benchmark::kMicrosecond);

// The shape voxeliser of the sphere: ns per sub-box cell.
void BM_ShapeVoxelise(benchmark::State& state) {
    Scene& sc = scene();
    std::vector<uint8_t> mask;
    int x0, y0, z0, sx = 0, sy = 0, sz = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            voxeliseShape(sc.object->domainView(), sc.sphere, 0, mask, x0, y0, z0, sx, sy, sz, false));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cells = double(sx) * sy * sz;
    state.counters["ns_per_cell"] = cells > 0 ? seconds * 1e9 / (cells * double(state.iterations())) : 0.0;
    state.counters["cells"] = cells;
}
BENCHMARK(BM_ShapeVoxelise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
