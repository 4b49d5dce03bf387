// The software rasteriser of the viewport pictures.
#include "host/raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

namespace {

// Rows per band: the step used to bin primitives and the unit of work the threads claim in render.
// A primitive over rows 5..20 goes into bands 0, 1 and 2.
constexpr int kBandRows = 8;
constexpr size_t kMinRun = 4096;  // items a thread of forEachRun gets at least

// Pixel centres (px + 0.5) inside [lo, hi]: the first and last index.
inline void centresIn(float lo, float hi, int& first, int& last) {
    // Pixel px has its centre at px + 0.5. The first centre at or above lo is therefore ceil(lo -
    // 0.5), and the last at or below hi is floor(hi - 0.5). For 1.8..4.6 that gives 2 and 4. A
    // range holding no centre gives first > last: for 2.6..3.4 it gives 3 and 2.
    first = int(std::ceil(lo - 0.5f));
    last = int(std::floor(hi - 0.5f));
}

// Source-over per channel with rounding: (s*a + d*(255-a) + 127)/255. For s 255, d 0 and a 128:
// (32640 + 127)/255 = 128. The result's alpha is set to 255, since the background is opaque.
inline uint32_t blendOver(uint32_t dst, uint32_t src) {
    const uint32_t a = src >> 24;
    // A fully opaque source replaces the pixel outright, alpha included.
    if (a == 255) return src;
    const uint32_t ia = 255 - a;
    auto ch = [&](int shift) {
        const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        return ((s * a + d * ia + 127) / 255) << shift;
    };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

}  // namespace

int pictureThreads() {
    // hardware_concurrency may report 0 when unknown; the clamp turns that into 1 and caps the
    // count at 64.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

void forEachRun(size_t n, int parts, const std::function<void(size_t, size_t, int)>& body) {
    if (n == 0) return;
    // Left to choose (parts 0), a small job runs on the caller: starting threads would cost more.
    if (parts <= 0) parts = int(std::min<size_t>(size_t(pictureThreads()), n / kMinRun + 1));
    // parts never exceed n or 64, so each run holds at least one item: 8 parts asked for 3 items
    // become 3.
    parts = std::clamp(parts, 1, int(std::min<size_t>(n, 64)));
    std::vector<std::thread> threads;
    threads.reserve(size_t(parts - 1));
    for (int k = 1; k < parts; ++k)
        threads.emplace_back(
            [&, k] { body(n * size_t(k) / size_t(parts), n * size_t(k + 1) / size_t(parts), k); });
    body(0, n / size_t(parts), 0);
    // The join before returning keeps body and the captured locals alive as long as the threads
    // use them.
    for (std::thread& t : threads) t.join();
}

// Sizes below 1 become 1, so the depth buffer and the band count are never empty.
Raster::Raster(int width, int height) : width_(std::max(1, width)), height_(std::max(1, height)) {}

uint32_t Raster::vertex(float x, float y, float depth, uint32_t colour) {
    // Depth is kept as its reciprocal. A depth at or behind the viewer (not > 0, or NaN) stores 0,
    // which point, line and triangle then reject with their inv > 0 test.
    verts_.push_back({x, y, depth > 0.f ? 1.f / depth : 0.f, colour});
    return uint32_t(verts_.size() - 1);
}

uint32_t Raster::addVertices(size_t n) {
    const size_t first = verts_.size();
    // Slots start with inv 0, so a primitive added over a slot before setVertex fills it is
    // dropped by that test: fill first, then add primitives.
    verts_.resize(first + n, Vertex{0.f, 0.f, 0.f, 0u});
    return uint32_t(first);
}

void Raster::setVertex(uint32_t i, float x, float y, float depth, uint32_t colour) {
    // There is no bounds check: i must come from vertex or addVertices.
    verts_[i] = {x, y, depth > 0.f ? 1.f / depth : 0.f, colour};
}

void Raster::point(uint32_t v, float radius, bool disc) {
    // An index out of range, or a vertex behind the viewer, adds nothing.
    if (v >= verts_.size() || !(verts_[v].inv > 0.f)) return;
    // The reference packs the kind into the top two bits, so an index must stay below 2^30.
    order_.push_back(kPoint | uint32_t(points_.size()));
    points_.push_back({v, radius, disc});
}

uint32_t Raster::addPoints(size_t n) {
    const size_t first = points_.size();
    // Radius -1 marks a slot as empty: rowSpan gives it no rows, so it is never drawn, though its
    // reference is already in order_.
    points_.resize(first + n, Point{0u, -1.f, false});
    order_.reserve(order_.size() + n);
    for (size_t i = 0; i < n; ++i) order_.push_back(kPoint | uint32_t(first + i));
    return uint32_t(first);
}

void Raster::setPoint(uint32_t i, uint32_t v, float radius, bool disc) {
    // An unusable vertex empties the slot (radius -1) instead of removing it, since its place in
    // order_ is already taken.
    points_[i] = {v, v < verts_.size() && verts_[v].inv > 0.f ? radius : -1.f, disc};
}

void Raster::line(uint32_t a, uint32_t b, float width) {
    if (a >= verts_.size() || b >= verts_.size() || !(verts_[a].inv > 0.f) || !(verts_[b].inv > 0.f)) return;
    order_.push_back(kLine | uint32_t(lines_.size()));
    lines_.push_back({a, b, width});
}

void Raster::triangle(uint32_t a, uint32_t b, uint32_t c) {
    if (a >= verts_.size() || b >= verts_.size() || c >= verts_.size()) return;
    const Vertex &v0 = verts_[a], &v1 = verts_[b], &v2 = verts_[c];
    if (!(v0.inv > 0.f) || !(v1.inv > 0.f) || !(v2.inv > 0.f)) return;
    // Triangles with no area, or no pixel centre in the picture, never reach binning or drawing.
    if (!mayCover(v0.x, v0.y, v1.x, v1.y, v2.x, v2.y)) return;
    order_.push_back(kTri | uint32_t(tris_.size()));
    tris_.push_back({a, b, c});
}

bool Raster::mayCover(float x0, float y0, float x1, float y1, float x2, float y2) const {
    // Twice the signed area; its sign follows the winding, and only its size matters here.
    const float area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (!(std::fabs(area) > 1e-9f)) return false;
    int xa, xb, ya, yb;
    centresIn(std::min({x0, x1, x2}), std::max({x0, x1, x2}), xa, xb);
    centresIn(std::min({y0, y1, y2}), std::max({y0, y1, y2}), ya, yb);
    // The box of covered centres, clipped to the picture, must be non-empty. A triangle within x
    // 10.1..10.4 gives 10..9 and is refused.
    return std::max(xa, 0) <= std::min(xb, width_ - 1) && std::max(ya, 0) <= std::min(yb, height_ - 1);
}

bool Raster::opaque(uint32_t ref) const {
    const uint32_t i = ref & kMask;
    switch (ref & ~kMask) {
        case kPoint:
            // A point or line is drawn in its first vertex's colour, so only that alpha counts. A
            // triangle needs all three alphas at 255: the AND of the colours keeps an alpha bit
            // only if all three have it.
            return (verts_[points_[i].v].colour >> 24) == 255;
        case kLine:
            return (verts_[lines_[i].a].colour >> 24) == 255;
        default: {
            const Tri& t = tris_[i];
            return ((verts_[t.a].colour & verts_[t.b].colour & verts_[t.c].colour) >> 24) == 255;
        }
    }
}

float Raster::meanInv(uint32_t ref) const {
    const uint32_t i = ref & kMask;
    switch (ref & ~kMask) {
        case kPoint:
            // The sort key of translucent primitives: a larger inv is nearer, so ascending order
            // is far to near.
            return verts_[points_[i].v].inv;
        case kLine:
            return 0.5f * (verts_[lines_[i].a].inv + verts_[lines_[i].b].inv);
        default: {
            const Tri& t = tris_[i];
            return (verts_[t.a].inv + verts_[t.b].inv + verts_[t.c].inv) / 3.f;
        }
    }
}

// The rows a primitive may touch (clipped to the picture; y0 > y1 when none).
void Raster::rowSpan(uint32_t ref, int& y0, int& y1) const {
    const uint32_t i = ref & kMask;
    float lo, hi;
    switch (ref & ~kMask) {
        case kPoint: {
            if (!(points_[i].radius >= 0.f)) {  // a batch slot left empty (off the picture)
                y0 = 1, y1 = 0;
                return;
            }
            const Vertex& v = verts_[points_[i].v];
            // Radii below 0.5 are drawn as 0.5, as in drawBand; the extra pixel on each side keeps
            // rounding from losing a row.
            const float r = std::max(points_[i].radius, 0.5f);
            lo = v.y - r - 1.f, hi = v.y + r + 1.f;
            break;
        }
        case kLine: {
            // The same half width drawBand uses, plus a pixel of margin.
            const float w = 0.5f * std::max(lines_[i].width, 1.f) + 1.f;
            lo = std::min(verts_[lines_[i].a].y, verts_[lines_[i].b].y) - w;
            hi = std::max(verts_[lines_[i].a].y, verts_[lines_[i].b].y) + w;
            break;
        }
        default: {
            const Tri& t = tris_[i];
            lo = std::min({verts_[t.a].y, verts_[t.b].y, verts_[t.c].y});
            hi = std::max({verts_[t.a].y, verts_[t.b].y, verts_[t.c].y});
        }
    }
    // lo == lo fails only for NaN, so a NaN position gets no rows instead of an undefined
    // conversion to int; spans wholly above or below the picture get none either.
    if (!(lo == lo) || !(hi == hi) || hi < 0.f || lo > float(height_)) {
        y0 = 1, y1 = 0;
        return;
    }
    // For lo -3.2, hi 9.7 and height 8 this gives rows 0..7.
    y0 = std::max(0, int(std::floor(lo)));
    y1 = std::min(height_ - 1, int(std::ceil(hi)));
}

void Raster::drawBand(uint32_t ref, int y0, int y1, uint32_t* pixels, float* depth, bool blend) const {
    const int w = width_;
    auto put = [&](int px, int py, float inv, uint32_t colour) {
        const size_t k = size_t(py) * size_t(w) + size_t(px);
        // The buffer starts at 0, so anything in front of the viewer passes until something nearer
        // is drawn. An equal inv fails, so among equal depths the primitive drawn first keeps the
        // pixel; NaN always fails.
        if (!(inv > depth[k])) return;
        // The translucent pass blends and writes no depth, so it is tested only against the opaque
        // depth.
        if (blend) {
            pixels[k] = blendOver(pixels[k], colour);
        } else {
            depth[k] = inv;
            pixels[k] = colour | 0xFF000000u;
        }
    };
    const uint32_t i = ref & kMask;
    switch (ref & ~kMask) {
        case kPoint: {
            const Point& p = points_[i];
            const Vertex& v = verts_[p.v];
            const float r = std::max(p.radius, 0.5f);
            int xa, xb, ya, yb;
            centresIn(v.x - r, v.x + r, xa, xb);
            centresIn(v.y - r, v.y + r, ya, yb);
            // A span with no pixel centre falls back to the single pixel under the vertex.
            if (xa > xb) xa = xb = int(std::floor(v.x));
            if (ya > yb) ya = yb = int(std::floor(v.y));
            xa = std::max(xa, 0), xb = std::min(xb, w - 1);
            // Rows are clipped to the band, so the bands together draw each pixel of the point
            // once.
            ya = std::max(ya, y0), yb = std::min(yb, y1);
            const float r2 = r * r;
            for (int py = ya; py <= yb; ++py)
                for (int px = xa; px <= xb; ++px) {
                    if (p.disc) {
                        const float dx = float(px) + 0.5f - v.x, dy = float(py) + 0.5f - v.y;
                        // A disc skips pixels whose centre lies outside the radius, except when it
                        // covers a single pixel, which is always drawn.
                        if (dx * dx + dy * dy > r2 && !(xa == xb && ya == yb)) continue;
                    }
                    put(px, py, v.inv, v.colour);
                }
            return;
        }
        case kLine: {
            const Line& l = lines_[i];
            const Vertex& a = verts_[l.a];
            const Vertex& b = verts_[l.b];
            const float hw = 0.5f * std::max(l.width, 1.f);
            const float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            int xa, xb, ya, yb;
            centresIn(std::min(a.x, b.x) - hw, std::max(a.x, b.x) + hw, xa, xb);
            centresIn(std::min(a.y, b.y) - hw, std::max(a.y, b.y) + hw, ya, yb);
            xa = std::max(xa, 0), xb = std::min(xb, w - 1);
            ya = std::max(ya, y0), yb = std::min(yb, y1);
            for (int py = ya; py <= yb; ++py)
                for (int px = xa; px <= xb; ++px) {
                    const float qx = float(px) + 0.5f - a.x, qy = float(py) + 0.5f - a.y;
                    // t projects the pixel centre onto the segment, clamped to 0..1, so the
                    // distance is measured to the nearest point and the ends come out round. A
                    // segment shorter than 1e-6 px measures from a.
                    const float t = len2 > 1e-12f ? std::clamp((qx * dx + qy * dy) / len2, 0.f, 1.f) : 0.f;
                    const float ex = qx - t * dx, ey = qy - t * dy;
                    if (ex * ex + ey * ey > hw * hw) continue;
                    // 1/depth is interpolated along t; the whole line takes a's colour.
                    put(px, py, a.inv + (b.inv - a.inv) * t, a.colour);
                }
            return;
        }
        default: {
            const Tri& t = tris_[i];
            const Vertex* v0 = &verts_[t.a];
            const Vertex* v1 = &verts_[t.b];
            const Vertex* v2 = &verts_[t.c];
            float area = (v1->x - v0->x) * (v2->y - v0->y) - (v1->y - v0->y) * (v2->x - v0->x);
            if (!(std::fabs(area) > 1e-9f)) return;
            // Swapping v1 and v2 makes the area positive, so inside always means all three edge
            // values >= 0 and both windings are drawn.
            if (area < 0.f) std::swap(v1, v2), area = -area;
            int xa, xb, ya, yb;
            centresIn(std::min({v0->x, v1->x, v2->x}), std::max({v0->x, v1->x, v2->x}), xa, xb);
            centresIn(std::min({v0->y, v1->y, v2->y}), std::max({v0->y, v1->y, v2->y}), ya, yb);
            xa = std::max(xa, 0), xb = std::min(xb, w - 1);
            ya = std::max(ya, y0), yb = std::min(yb, y1);
            // A triangle whose box misses this band's rows draws nothing here.
            if (xa > xb || ya > yb) return;
            const float inva = 1.f / area;
            // Edge functions: e0 opposite v0 and so on; each is linear in x and y.
            auto edge = [](const Vertex* p, const Vertex* q, float x, float y) {
                return (q->x - p->x) * (y - p->y) - (q->y - p->y) * (x - p->x);
            };
            // edge(p, q, x, y) changes by -(q.y - p.y) per pixel step in x, so each edge value is
            // stepped along a row by adding these.
            const float e0dx = -(v2->y - v1->y), e1dx = -(v0->y - v2->y), e2dx = -(v1->y - v0->y);
            const bool flat = v0->colour == v1->colour && v1->colour == v2->colour;
            auto chan = [](uint32_t c, int s) { return float((c >> s) & 0xFF); };
            for (int py = ya; py <= yb; ++py) {
                const float cy = float(py) + 0.5f, cx = float(xa) + 0.5f;
                // Recomputed at each row's first centre, so rounding error builds up only along
                // one row.
                float e0 = edge(v1, v2, cx, cy), e1 = edge(v2, v0, cx, cy), e2 = edge(v0, v1, cx, cy);
                for (int px = xa; px <= xb; ++px, e0 += e0dx, e1 += e1dx, e2 += e2dx) {
                    // A centre on an edge (value 0) counts as inside.
                    if (e0 < 0.f || e1 < 0.f || e2 < 0.f) continue;
                    // e0 is the edge opposite v0, so e0/area is v0's weight; b2 is the remainder,
                    // so the three weights sum to 1.
                    const float b0 = e0 * inva, b1 = e1 * inva, b2 = 1.f - b0 - b1;
                    // 1/depth is affine in screen space, so interpolating it linearly with the
                    // screen weights gives the perspective-correct depth.
                    const float inv = b0 * v0->inv + b1 * v1->inv + b2 * v2->inv;
                    uint32_t colour = v0->colour;
                    if (!flat) {
                        colour = 0;
                        // All four channels, alpha included, are interpolated, rounded and
                        // clamped: red 255 and 0 at weights 0.5 and 0.5 give 127.5 + 0.5, stored
                        // as 128.
                        for (int s = 0; s < 32; s += 8) {
                            const float c = b0 * chan(v0->colour, s) + b1 * chan(v1->colour, s) +
                                            b2 * chan(v2->colour, s);
                            colour |= uint32_t(std::clamp(c + 0.5f, 0.f, 255.f)) << s;
                        }
                    }
                    put(px, py, inv, colour);
                }
            }
        }
    }
}

void Raster::render(uint32_t* pixels, int threads) const {
    if (!pixels) return;
    // A thread count of 0 or less means every core.
    const int wanted = threads > 0 ? threads : pictureThreads();
    std::vector<uint32_t> solid, clear;
    solid.reserve(order_.size());
    // Opaque primitives keep the order they were added.
    for (uint32_t ref : order_) (opaque(ref) ? solid : clear).push_back(ref);
    // Translucent primitives far to near (smaller 1/depth first), by keys made once each.
    {
        std::vector<std::pair<float, uint32_t>> keyed(clear.size());
        // Keys are computed once each, in parallel, so the sort compares only floats.
        forEachRun(clear.size(), 0, [&](size_t from, size_t to, int) {
            for (size_t k = from; k < to; ++k) keyed[k] = {meanInv(clear[k]), clear[k]};
        });
        // The stable sort keeps add order among equal mean depths.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) {
                             return a.first < b.first;
                         });
        for (size_t k = 0; k < keyed.size(); ++k) clear[k] = keyed[k].second;
    }
    // Depth starts at 0 (infinitely far) on every render; pixels are not cleared, so the picture
    // is drawn over what the caller passed.
    std::vector<float> depth(size_t(width_) * size_t(height_), 0.f);
    // Rounded up: height 20 gives 3 bands, the last covering rows 16..19.
    const int bands = (height_ + kBandRows - 1) / kBandRows;
    // The opaque pass finishes first, so each translucent primitive is tested against the complete
    // opaque depth.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint32_t>& list = pass == 0 ? solid : clear;
        if (list.empty()) continue;
        // One binning thread per 4096 primitives, at most `wanted`: 10000 primitives use 3.
        const int nt = int(std::clamp<size_t>(list.size() / 4096 + 1, 1, size_t(wanted)));
        // Each thread sorts one run of the list into the bands, keeping the order within it.
        std::vector<std::vector<std::vector<uint32_t>>> bins(static_cast<size_t>(nt));
        for (auto& b : bins) b.resize(size_t(bands));
        forEachRun(list.size(), nt, [&](size_t from, size_t to, int t) {
            auto& mine = bins[size_t(t)];
            for (size_t k = from; k < to; ++k) {
                int y0, y1;
                rowSpan(list[k], y0, y1);
                // A primitive goes into every band its rows touch and is drawn there clipped to
                // that band; an empty span (y0 > y1) goes nowhere.
                for (int b = y0 < 0 ? bands : y0 / kBandRows; y0 <= y1 && b <= y1 / kBandRows; ++b)
                    mine[size_t(b)].push_back(list[k]);
            }
        });
        // The bands, claimed one at a time by the threads.
        std::atomic<int> next{0};
        // Lists of fewer than 256 primitives are drawn on the caller alone.
        const int drawers = list.size() >= 256 ? wanted : 1;
        forEachRun(size_t(drawers), drawers, [&](size_t, size_t, int) {
            // next++ hands each band to exactly one thread, so no two threads write the same
            // pixels or depth values, and no lock is needed.
            for (int b = next++; b < bands; b = next++) {
                // The last band's rows are clipped to the picture's height.
                const int y0 = b * kBandRows, y1 = std::min(height_, y0 + kBandRows) - 1;
                // The runs are contiguous and the bins are read in thread order, each in list
                // order. Within a band, primitives are therefore drawn in list order: add order
                // when opaque, far to near when translucent.
                for (int t = 0; t < nt; ++t)
                    for (uint32_t ref : bins[size_t(t)][size_t(b)])
                        drawBand(ref, y0, y1, pixels, depth.data(), pass == 1);
            }
        });
    }
}
