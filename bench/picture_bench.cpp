// The viewport pictures' rasteriser at 640 x 480: a million points, and two million triangles of a
// wavy surface seen at an angle (the primitives built and drawn, as one picture does).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "host/raster.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Scatters n points through the unit cube, mapping x to 40..600 px, y to 40..440 px and depth to
// 1..2, so every point lands inside the 640 x 480 picture.
void BM_PictureMillionPoints(benchmark::State& state) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int n = int(state.range(0));
    std::vector<float> xs(size_t(n) * 3);
    for (float& v : xs) v = u(rng);
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0xFF202020u);
        // The raster is built, reserved and filled inside the timed loop, so each iteration pays
        // for a whole picture, not just the render.
        Raster raster(kWidth, kHeight);
        raster.reserveVertices(size_t(n));
        for (int i = 0; i < n; ++i) {
            const float* p = &xs[size_t(3) * size_t(i)];
            // Green follows depth and blue stays at 0xC0: for p[2] = 0.5 green is 127, giving
            // 0xFF007FC0.
            const uint32_t colour = 0xFF000000u | (uint32_t(p[2] * 255.f) << 8) | 0xC0u;
            raster.point(raster.vertex(40.f + p[0] * 560.f, 40.f + p[1] * 400.f, 1.f + p[2], colour), 1.7f);
        }
        raster.render(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// 1 << 20 is 1,048,576 points.
BENCHMARK(BM_PictureMillionPoints)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureTwoMillionTriangles(benchmark::State& state) {
    // A grid of side k: 2 (k - 1)^2 triangles, foreshortened toward the top of the picture.
    const int k = int(state.range(0));
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0xFF202020u);
        Raster raster(kWidth, kHeight);
        const uint32_t first = raster.addVertices(size_t(k) * size_t(k));
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                const float u = float(i) / float(k - 1), v = float(j) / float(k - 1);
                // Depth runs from 1 at the near row (v = 0) to 4 at the far row; dividing x and y
                // by it shrinks far rows, so at v = 1 the grid spans 900 / 4 = 225 px.
                const float depth = 1.f + 3.f * v, h = 0.05f * std::sin(20.f * u) * std::cos(17.f * v);
                const float x = 320.f + (u - 0.5f) * 900.f / depth,
                            y = 240.f - (h - 0.3f + v) * 500.f / depth;
                // 50 sin(...) plus 170 keeps the shade within 120..220, written into both green
                // and blue.
                const uint32_t shade = uint32_t(120.f + 100.f * std::sin(20.f * u + 17.f * v) * 0.5f + 50.f);
                raster.setVertex(first + uint32_t(j * k + i), x, y, depth,
                                 0xFF000000u | (shade << 8) | shade);
            }
        for (int j = 0; j + 1 < k; ++j)
            for (int i = 0; i + 1 < k; ++i) {
                const uint32_t a = first + uint32_t(j * k + i);
                // Each grid quad is split along its a+1 to a+k diagonal into two triangles.
                raster.triangle(a, a + 1, a + uint32_t(k));
                raster.triangle(a + 1, a + uint32_t(k) + 1, a + uint32_t(k));
            }
        raster.render(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 2 * int64_t(k - 1) * int64_t(k - 1));
}
// k = 1001 gives 2 x 1000^2 = 2,000,000 triangles.
BENCHMARK(BM_PictureTwoMillionTriangles)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
