// The pictures' rasteriser: depth order independent of drawing order, translucent solids blended
// only where nothing opaque is nearer, and the same picture on any number of threads.
#include "host/raster.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kBack = 0xFF101010u, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

std::vector<uint32_t> draw(const Raster& r, int threads = 0) {
    std::vector<uint32_t> px(size_t(r.width()) * size_t(r.height()), kBack);
    r.render(px.data(), threads);
    return px;
}

// A square of two triangles covering [x0, x1] x [y0, y1] at `depth` in `colour`.
void square(Raster& r, float x0, float y0, float x1, float y1, float depth, uint32_t colour) {
    const uint32_t a = r.vertex(x0, y0, depth, colour), b = r.vertex(x1, y0, depth, colour),
                   c = r.vertex(x1, y1, depth, colour), d = r.vertex(x0, y1, depth, colour);
    r.triangle(a, b, c);
    r.triangle(a, c, d);
}

TEST(Raster, TheNearerSolidWinsWhicheverIsDrawnFirst) {
    for (int nearFirst = 0; nearFirst < 2; ++nearFirst) {
        Raster r(64, 48);
        if (nearFirst) square(r, 10, 10, 40, 40, 2.f, kRed);
        square(r, 20, 5, 60, 30, 5.f, kBlue);
        if (!nearFirst) square(r, 10, 10, 40, 40, 2.f, kRed);
        const std::vector<uint32_t> px = draw(r);
        auto at = [&](int x, int y) { return px[size_t(y) * 64 + size_t(x)]; };
        EXPECT_EQ(at(25, 20), kRed) << "overlap, nearFirst " << nearFirst;
        EXPECT_EQ(at(50, 20), kBlue);
        EXPECT_EQ(at(15, 35), kRed);
        EXPECT_EQ(at(5, 45), kBack);
    }
}

TEST(Raster, TranslucentSolidsBlendOnlyWhereNothingOpaqueIsNearer) {
    Raster r(32, 32);
    square(r, 0, 0, 16, 32, 3.f, kRed);          // opaque, left half
    square(r, 0, 0, 32, 16, 5.f, 0x800000FFu);   // half see-through blue behind it, top
    square(r, 0, 16, 32, 32, 1.f, 0x800000FFu);  // and in front of it, bottom
    const std::vector<uint32_t> px = draw(r);
    auto at = [&](int x, int y) { return px[size_t(y) * 32 + size_t(x)]; };
    EXPECT_EQ(at(8, 8), kRed) << "behind the opaque square: hidden";
    const uint32_t overBack = at(24, 8), overRed = at(8, 24);
    EXPECT_GT(overBack & 0xFF, 0x60u) << "blue over the background";
    EXPECT_GT((overRed >> 16) & 0xFF, 0x60u) << "red shows through the blue in front";
    EXPECT_GT(overRed & 0xFF, 0x60u);
}

TEST(Raster, PointsAndLinesDrawTheSameOnAnyThreadCount) {
    Raster r(200, 150);
    for (int i = 0; i < 500; ++i) {
        const float x = float((i * 37) % 230) - 15.f, y = float((i * 53) % 180) - 15.f;
        r.point(r.vertex(x, y, 1.f + float(i % 7), 0xFF000000u | uint32_t(i * 2654435761u >> 8)),
                0.3f + float(i % 5), i % 2 == 0);
    }
    r.line(r.vertex(-50, 10, 2.f, 0xC0FFFFFFu), r.vertex(250, 140, 2.f, 0xC0FFFFFFu), 1.5f);
    square(r, 30, 30, 90, 90, 4.f, kBlue);
    const std::vector<uint32_t> one = draw(r, 1), many = draw(r, 5);
    EXPECT_EQ(one, many);
    size_t drawn = 0;
    for (uint32_t p : one) drawn += p != kBack;
    EXPECT_GT(drawn, 3600u) << "the square and the points";
    // A point smaller than a pixel still lights the pixel it falls in.
    Raster tiny(8, 8);
    tiny.point(tiny.vertex(3.2f, 4.7f, 1.f, kRed), 0.1f);
    EXPECT_EQ(draw(tiny)[4 * 8 + 3], kRed);
}

TEST(Raster, TrianglesFinerThanAPixelCostWhatTheyCover) {
    // A square of 20 x 20 pixels made of 400 x 400 cells (two triangles each, a twentieth of a
    // pixel wide), opaque and see-through, beside triangles off the picture and without area:
    // only the triangles that hold a pixel centre are kept, and they draw the whole square.
    for (const uint32_t colour : {kRed, 0x80FF0000u}) {
        Raster r(64, 48);
        constexpr int kCells = 400;
        constexpr float kStep = 20.f / kCells;
        std::vector<uint32_t> grid;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i)
                grid.push_back(r.vertex(10.f + i * kStep, 12.f + j * kStep, 3.f, colour));
        auto at = [&](int i, int j) { return grid[size_t(j) * (kCells + 1) + size_t(i)]; };
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                r.triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                r.triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        square(r, -90, -90, -50, -50, 3.f, colour);  // off the picture
        const uint32_t p = r.vertex(40.5f, 40.5f, 3.f, colour);
        r.triangle(p, p, p);  // no area
        // Each of the 400 pixel centres falls on a cell corner here: kept are the triangles whose
        // bounding box holds it, at most eight around it, of the 320,000.
        EXPECT_LE(r.triangleCount(), size_t(8 * 400));
        EXPECT_GE(r.triangleCount(), size_t(400));
        const std::vector<uint32_t> px = draw(r);
        int covered = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 12 && y < 32;
                if (inside) ++covered;
                EXPECT_EQ(px[size_t(y) * 64 + size_t(x)] != kBack, inside) << x << ", " << y;
            }
        EXPECT_EQ(covered, 400);
    }
}

}  // namespace
