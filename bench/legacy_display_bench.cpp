// The legacy viewport drawing of 1,000,000 staged particles coloured by speed, into a graphics
// window that only counts its markers: ns per particle on the host's main thread, and whether
// the draws after the first allocate (the buckets keep their storage).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "fluid/display/legacy_display.h"
#include "fluid/display/speed_stats.h"
#include "fluid/object/display_stage.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/graphics_window.h"

namespace {

void BM_LegacyDisplayColoured(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FluidSettings& s = settingsBlock();
    s.colorBySpeed = 1;
    s.colorByTemp = 0;
    s.gizmoTicks = 0;
    s.showWW = 0;
    channelReference[0] = 10.f;
    auto* object = new PellimarFluidObject();
    object->display.displayParticles =
        static_cast<StagedParticle*>(std::malloc(sizeof(StagedParticle) * size_t(n)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 10.f);
    for (int i = 0; i < n; ++i) object->display.displayParticles[i] = {u(rng), u(rng), u(rng), u(rng)};
    object->display.displayCapacity = object->display.displayCount = n;
    RecordingGraphicsWindow window;
    window.keepMarkers = false;
    ViewExp view;
    view.gw = &window;
    legacyDisplay(*object, 0, nullptr, &view, 0);  // the buckets grow once
    for (auto _ : state) {
        window.clear();
        benchmark::DoNotOptimize(legacyDisplay(*object, 0, nullptr, &view, 0));
    }
    state.counters["ns_per_particle"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["markers"] = double(window.markerCount);
    // Per particle: the staged particle read twice (bucketing, then drawing) and its index
    // written to and read from its bucket.
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * int64_t(n) * (2 * 16 + 2 * 4));
    object->DeleteThis();
}

BENCHMARK(BM_LegacyDisplayColoured)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
