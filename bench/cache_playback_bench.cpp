// Frame caches on large frames.
//
// BM_PlaybackEvaluation: one cache-playback evaluation of a 2,500,000-particle frame held in the
// page cache (the file is read once before timing): the read, the checks, the strided display
// (displayMax 150,000: every 17th particle) and the point cloud. Reported in nanoseconds per file
// particle.
//
// BM_StageParticles / BM_CacheFrameParticles: staging 2,500,000 live particles, alone and as the
// RAM cache stores them (staging into the record, plus the record's allocation and append).
// The difference per particle is what the cache adds beyond staging.
//
// Arg 0: threads (0 = all cores).
#include <benchmark/benchmark.h>

#include "platform/cuda/pfx_cuda.h"

#include <filesystem>
#include <string>
#include <vector>

#include "fluid/engine/particle_staging.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/files/cache_frame.h"
#include "fluid/object/cache_playback.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/ram_cache.h"
#include "platform/max/scene_host.h"
#include "platform/win/wide_text.h"

namespace {

constexpr int kParticles = 2500000;

void setThreads(const benchmark::State& state) {
    pfxSetWorkerCount(state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors());
}

// A frame of kParticles in a 100 x 60 x 50 box, moving.
CacheFrameFile largeFrame() {
    CacheFrameFile f;
    f.header.grid = GridP{64, 39, 32, 1.5625f, -50.f, -30.f, 0.f};
    f.header.fluidCount = kParticles;
    f.fluidPositions.resize(kParticles);
    f.fluidVelocities.resize(kParticles);
    for (int i = 0; i < kParticles; ++i) {
        f.fluidPositions[size_t(i)] = float4{-50.f + float(i % 1000) * 0.1f,
                                             -30.f + float((i / 1000) % 600) * 0.1f, float(i / 600000), 0.f};
        f.fluidVelocities[size_t(i)] = float4{float(i % 7), 1.f, -float(i % 3), 0.5f};
    }
    return f;
}

void BM_PlaybackEvaluation(benchmark::State& state) {
    setThreads(state);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pfx_playback_bench";
    std::filesystem::create_directories(dir);
    const std::wstring stem = (dir / "big").wstring();
    if (!saveCacheFrame(stem + L"_0001.pel", largeFrame()))
        return state.SkipWithError("cannot write the frame");

    SceneHost scene;
    SetCOREInterface(&scene);
    INode* node = scene.CreateObjectNode(new PellimarFluidObject(), L"Fluid");
    auto& object = *static_cast<PellimarFluidObject*>(node->GetObjectRef());
    FluidSettings& s = settingsBlock();
    s.playFromCache = 1;
    s.displayMax = 150000;
    s.dotCloud = 1;
    copyToUtf16Buffer(stem, s.cacheStem, std::size(s.cacheStem));
    const TimeValue t = GetTicksPerFrame();
    cachePlayback(object, t);  // brings the file into the page cache
    if (object.display.displayCount != 147058) state.SkipWithError("the frame did not play");
    for (auto _ : state) {
        cachePlayback(object, t);
        benchmark::DoNotOptimize(object.display.cloudPositions.data());
    }
    // The file's particles: 32 bytes each read from the page cache.
    state.SetItemsProcessed(state.iterations() * kParticles);
    state.SetBytesProcessed(state.iterations() * int64_t(kParticles) * 32);
    // Seconds per file particle (printed with an SI prefix: "20n" is 20 ns).
    state.counters["per_file_particle"] = benchmark::Counter(
        kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    scene.ClearScene();
    SetCOREInterface(nullptr);
    std::filesystem::remove_all(dir);
}

// An engine holding kParticles; false when the simulated card refuses.
bool setUpLargePool() {
    SolverConfig c{};
    c.grid = GridP{64, 40, 32, 1.5625f, -50.f, -30.f, 0.f};
    c.maxParticles = kParticles;
    c.frameDt = 1.f / 30.f;
    if (!setupSolver(c)) return false;
    const CacheFrameFile f = largeFrame();
    return uploadParticles(f.fluidPositions.data(), f.fluidVelocities.data(), kParticles);
}

// Per particle: position and velocity read (32 bytes), the staged point written and copied back
// (32 bytes).
void reportPerParticle(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kParticles);
    state.SetBytesProcessed(state.iterations() * int64_t(kParticles) * 64);
    state.counters["per_particle"] = benchmark::Counter(
        kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StageParticles(benchmark::State& state) {
    setThreads(state);
    if (!setUpLargePool()) return state.SkipWithError("solver setup failed");
    std::vector<StagedParticle> out(kParticles);
    for (auto _ : state) {
        const int n = stageParticles(reinterpret_cast<float4*>(out.data()), kParticles, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(n);
    }
    reportPerParticle(state);
    shutdownSolver();
}

void BM_CacheFrameParticles(benchmark::State& state) {
    setThreads(state);
    if (!setUpLargePool()) return state.SkipWithError("solver setup failed");
    for (auto _ : state) {
        cacheFrameParticles(1, int64_t(1) << 40, kParticles, 0);
        state.PauseTiming();
        if (ramCacheFrameCount() != 1) state.SkipWithError("the frame was not stored");
        clearRamCache();
        state.ResumeTiming();
    }
    reportPerParticle(state);
    shutdownSolver();
}

}  // namespace

BENCHMARK(BM_PlaybackEvaluation)->Arg(1)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageParticles)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheFrameParticles)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
