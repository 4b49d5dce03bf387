#pragma once
// The software rasteriser of the viewport pictures: screen-space points, lines and triangles with
// a depth buffer, drawn on every core (the picture is cut into bands of rows, each band drawn by
// one thread from the primitives that touch it).
//
// Opaque primitives (alpha 255) are drawn first in the order they were added, with the depth test
// and depth writes; translucent ones after them, far to near by their mean depth, blended over
// what is drawn and tested against the opaque depth (they write no depth), so that water behind a
// see-through collider stays visible.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Runs body(first, last, part) over [0, n) cut into `parts` contiguous runs, on threads of their
// own that end with the call (none spin while waiting), the caller taking part 0. parts 0: one
// per core, but no more than one per 4096 items (a small job runs on the caller alone).
void forEachRun(size_t n, int parts, const std::function<void(size_t, size_t, int)>& body);
// The threads a picture uses: one per core.
int pictureThreads();

class Raster {
public:
    Raster(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // A projected vertex: pixel position, depth along the view (> 0) and its colour 0xAARRGGBB.
    // Returns its index for the primitives below.
    uint32_t vertex(float x, float y, float depth, uint32_t colour);
    // Reserves room for n more vertices (optional).
    void reserveVertices(size_t n) { verts_.reserve(verts_.size() + n); }
    // Adds n vertices at once (projected elsewhere, e.g. in parallel); returns the first index.
    uint32_t addVertices(size_t n);
    void setVertex(uint32_t i, float x, float y, float depth, uint32_t colour);

    // A square (disc = false) or a disc of `radius` pixels around vertex v in its colour.
    void point(uint32_t v, float radius, bool disc = false);
    // Adds n point slots at once (filled elsewhere, e.g. in parallel, by setPoint; a slot left
    // unset or given a negative radius draws nothing); returns the first slot.
    uint32_t addPoints(size_t n);
    void setPoint(uint32_t i, uint32_t v, float radius, bool disc = false);
    // A line of `width` pixels from vertex a to b (the colour of a).
    void line(uint32_t a, uint32_t b, float width);
    // A triangle; its colour is blended from the vertices' colours. One that holds no pixel
    // centre of the picture (see mayCover) is not kept: it would draw nothing.
    void triangle(uint32_t a, uint32_t b, uint32_t c);
    // False when a triangle with these pixel positions draws nothing at all: it has no area or
    // no pixel centre of the picture lies in its bounding box. A dense mesh seen from afar is
    // mostly such triangles, so a picture's cost follows what it shows.
    bool mayCover(float x0, float y0, float x1, float y1, float x2, float y2) const;

    size_t pointCount() const { return points_.size(); }
    size_t triangleCount() const { return tris_.size(); }

    // Draws everything over `pixels` (width x height, rows top to bottom, 0xAARRGGBB, opaque
    // background expected), on `threads` threads (0: every core).
    void render(uint32_t* pixels, int threads = 0) const;

private:
    struct Vertex {
        float x, y, inv;  // inv = 1 / depth
        uint32_t colour;
    };
    struct Point {
        uint32_t v;
        float radius;
        bool disc;
    };
    struct Line {
        uint32_t a, b;
        float width;
    };
    struct Tri {
        uint32_t a, b, c;
    };
    // A primitive reference: kind in the top two bits, index below.
    static constexpr uint32_t kPoint = 0u << 30, kLine = 1u << 30, kTri = 2u << 30, kMask = (1u << 30) - 1;

    bool opaque(uint32_t ref) const;
    float meanInv(uint32_t ref) const;
    void rowSpan(uint32_t ref, int& y0, int& y1) const;
    void drawBand(uint32_t ref, int y0, int y1, uint32_t* pixels, float* depth, bool blend) const;

    int width_, height_;
    std::vector<Vertex> verts_;
    std::vector<Point> points_;
    std::vector<Line> lines_;
    std::vector<Tri> tris_;
    std::vector<uint32_t> order_;  // every primitive in the order added
};
