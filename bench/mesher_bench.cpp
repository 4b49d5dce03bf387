// The surface mesher on the dam break of bench_step: a 64-cell closed box (1 m, cells of 1/64 m)
// with a 40-cell cube of water in one corner at 8 particles per cell (512,000 particles), after
// 12 frames (the wave runs along the floor), with the factory mesh settings (smooth surface,
// detail 1.5, smoothing 8, kernel radius 2.8 cells, anisotropy 0.75, thin sheet 0.45, feature
// keep 0.6).
//
// Every iteration builds the welded surface once, as the surface stage's liquid pass does:
// splat, field, blur and march on the device, read back, weld and clean up. Reported: the whole
// build in ms (also the benchmark's time; particles as items, and as bytes what the build must
// read and write at least, to compare with the copy yardstick) and its CPU time over all threads
// (build_cpu_ms; the steadier one-thread figure on a loaded machine), the triangles and welded
// vertices, the node grid and blur passes, the splat alone in ms and in nanoseconds per node
// visit (visits counted as the 4/3 pi r^3 nodes inside each particle's kernel of r mesher cells),
// and nanoseconds per triangle of the weld alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "bench/dam_break_scene.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/surface_mesher.h"
#include "fluid/mesher/mesher.h"
#include "fluid/mesher/mesher_state.h"
#include "fluid/mesher/weld_mesh.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/surface_mesh_stage.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of the process (every thread) in ms: steadier than wall time on a loaded machine.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// Arg 0: threads (0 = all cores).
void BM_SurfaceMeshDamBreak(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    pfxSetWorkerCount(threads);
    if (!bench_scene::setUpDamBreak()) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    const StepParams sp = bench_scene::factoryParams();
    for (int f = 0; f < 12; ++f) stepFrame(sp);

    const MesherParams p = liquidMesherParams(settingsBlock(), 0.5f);
    EngineState& e = engineState();
    double buildMs = 0, buildCpuMs = 0, splatMs = 0, weldMs = 0, triangles = 0, vertices = 0, visits = 0;
    int builds = 0;
    std::vector<float> tris, attrs;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuMs();
        WeldMesh w;
        weldMesherTriangles(w, p, true, 0, tris, attrs);
        compactWeldMesh(w, 0.f);
        const double thisBuild = msSince(t0);
        buildCpuMs += cpuMs() - c0;
        buildMs += thisBuild;
        state.SetIterationTime(thisBuild * 1e-3);
        triangles += mesherState().triangleCount;
        vertices += static_cast<double>(w.vertices.size());

        // The splat alone, on the grids the build left.
        const MesherBuffers& m = mesherState();
        const float refine = getMesherRefinement();
        const float r = std::min(16.f, refine * p.splatRadius);
        const GridP& g = e.config.grid;
        const float c = getMesherCellSize();
        const GridP mg = mesherGridFor(g, c);
        FluidCuda::SplatArgs a{};
        static_cast<GridView&>(a) = gridView();
        a.positions = e.pool.pos;
        a.velocities = e.pool.vel;
        a.count = e.pool.count;
        a.mesher.nodes = mg;
        a.mesher.weight = m.weight;
        a.mesher.sumX = m.sumX;
        a.mesher.sumY = m.sumY;
        a.mesher.sumZ = m.sumZ;
        a.radius = r;
        a.smooth = 1;
        a.anisotropy = p.anisotropy;
        a.densityNorm = 8.f;
        a.thinSheet = p.thinSheet;
        auto t1 = std::chrono::steady_clock::now();
        FluidCuda::launchSfSplat(a);
        cudaDeviceSynchronize();
        splatMs += msSince(t1);
        visits += static_cast<double>(e.pool.count) * 4.0 / 3.0 * M_PI * r * r * r;

        // The weld alone, on the soup read back above.
        const int n = mesherState().triangleCount;
        t1 = std::chrono::steady_clock::now();
        WeldMesh again;
        again.cellSize = c;
        for (int t = 0; t < n; ++t)
            addWeldedTriangle(again, tris.data() + 9 * static_cast<size_t>(t), nullptr, 0.2f * c, 0);
        weldMs += msSince(t1);
        ++builds;
    }
    const double k = std::max(1, builds);
    // What a build must read and write at least: the particles' positions and velocities, the
    // four splat grids written once, the field made from them (reads 16 B, writes 4 B a node),
    // each blur pass (4 B in and out a node), the field read by the march, and the triangles
    // written and read back.
    const double refine = getMesherRefinement();
    const double K = std::clamp(refine * refine * p.smoothing, 0.0, 64.0);
    const double blurPasses = std::floor(K) + (K - std::floor(K) > 0.0001 ? 1 : 0);
    const double nodes = static_cast<double>(mesherState().gridNodes);
    const double bytesPerBuild =
        32.0 * e.pool.count + nodes * (16.0 + 20.0 + 8.0 * blurPasses + 4.0) + 2.0 * 36.0 * triangles / k;
    state.SetItemsProcessed(static_cast<int64_t>(builds) * e.pool.count);
    state.SetBytesProcessed(static_cast<int64_t>(builds * bytesPerBuild));
    state.counters["nodes"] = nodes;
    state.counters["blur_passes"] = blurPasses;
    state.counters["splat_ms"] = splatMs / k;
    state.counters["threads"] = threads;
    state.counters["particles"] = e.pool.count;
    state.counters["build_ms"] = buildMs / k;
    state.counters["build_cpu_ms"] = buildCpuMs / k;
    state.counters["triangles"] = triangles / k;
    state.counters["vertices"] = vertices / k;
    state.counters["splat_ns_per_visit"] = visits > 0 ? splatMs * 1e6 / visits : 0.0;
    state.counters["weld_ns_per_triangle"] = triangles > 0 ? weldMs * 1e6 / triangles : 0.0;
    shutdownSolver();
}

BENCHMARK(BM_SurfaceMeshDamBreak)
    ->Arg(8)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
