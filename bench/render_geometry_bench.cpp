// The render geometry on the host's main thread: the dot mesh of 1,000,000 staged particles with
// icosahedra, colours by speed and the velocity channel (ns per particle), and the largest ocean
// ring (512 rings x 2,048 segments, detail waves on) joined to the top surface of a 256 x 256
// simulation grid holding a settled slab of water (ms per ring).
#include <benchmark/benchmark.h>

#include <random>

#include "platform/cuda/pfx_cuda.h"

#include "bench/dam_break_scene.h"
#include "fluid/display/speed_stats.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/ocean_ring.h"
#include "fluid/object/particle_geometry.h"
#include "fluid/object/readback.h"
#include "platform/max/mesh.h"

namespace {

// Arg 0: particles; arg 1: threads (0 = all cores). Wall time: the particles' shapes go in on
// the launcher's workers.
void BM_DotMeshIcosahedra(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    pfxSetWorkerCount(state.range(1) > 0 ? static_cast<int>(state.range(1)) : pfxAvailableProcessors());
    FluidSettings& s = settingsBlock();
    s.dotShape = 2;
    s.colorBySpeed = 1;
    s.colorByTemp = 0;
    s.showWW = 0;
    s.sandBed = 0;
    s.avOn = 0;
    channelReference[0] = 10.f;
    auto* object = new PellimarFluidObject();
    if (!growParticleDisplay(*object, n)) {
        state.SkipWithError("no memory for the staged particles");
        object->DeleteThis();
        return;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 10.f);
    object->display.stagedVelocities.resize(size_t(4) * size_t(n));
    for (int i = 0; i < n; ++i) object->display.displayParticles[i] = {u(rng), u(rng), u(rng), u(rng)};
    for (float& v : object->display.stagedVelocities) v = u(rng);
    object->display.displayCount = n;
    buildDotMesh(*object, s, true);  // the arrays reach their size once
    for (auto _ : state) {
        buildDotMesh(*object, s, true);
        benchmark::DoNotOptimize(object->mesh.verts);
    }
    state.counters["ns_per_particle"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["faces"] = double(object->mesh.getNumFaces());
    // Written per particle: 12 vertices, colours and velocities (12 bytes each) and 20 faces,
    // colour faces and velocity faces (20 + 12 + 12 bytes); read: the staged particle and velocity.
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * int64_t(3 * 12 * 12 + 20 * (20 + 12 + 12) + 16 + 16));
    object->DeleteThis();
}

// Arg 0: threads (0 = all cores). Wall time: the rings are built on the launcher's workers.
void BM_LargestOceanRing(benchmark::State& state) {
    pfxSetWorkerCount(state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors());
    FluidSettings& s = settingsBlock();
    s.domX = s.domY = 256.f;
    s.domZ = 8.f;
    SolverConfig c{};
    c.grid = GridP{256, 256, 8, 1.f, -128.f, -128.f, 0.f};
    c.maxParticles = 2000000;
    c.frameDt = 1.f / 24.f;
    if (!setupSolver(c) || fillBox(-128.f, -128.f, 0.f, 128.f, 128.f, 3.f, 7, 4) <= 0 ||
        !stepFrame(bench_scene::factoryParams())) {
        state.SkipWithError("the water slab could not be set up");
        return;
    }
    s.oceanOn = 1;
    s.oceanRings = 512;
    s.oceanSegments = 2048;
    s.oceanFollowFill = 1;
    s.meshRipple = 1;
    s.rippleHeight = 0.15f;
    s.waveAmp = 2.f;
    auto* object = new PellimarFluidObject();
    for (auto _ : state) {
        object->mesh.setNumVerts(0);
        object->mesh.setNumFaces(0);
        appendInfiniteOcean(*object, object->mesh);
        benchmark::DoNotOptimize(object->mesh.verts);
    }
    state.counters["triangles"] = double(s.oceanTriangles);
    // Per vertex (513 x 2,048): a 12-byte position and colour; per triangle a 20-byte face and a
    // 12-byte colour face.
    const int64_t vertices = int64_t(513) * 2048;
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetBytesProcessed(state.iterations() * (vertices * 24 + int64_t(s.oceanTriangles) * 32));
    object->DeleteThis();
    shutdownSolver();
}

BENCHMARK(BM_DotMeshIcosahedra)
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LargestOceanRing)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
