// The viewport mark and point-cloud render items and the object's per-node update.
#include "fluid/display/render_items.h"

#include <algorithm>
#include <cmath>

#include "fluid/display/display_arrays.h"
#include "fluid/settings/fluid_settings.h"

using namespace MaxSDK::Graphics;

namespace {

constexpr float kPi = 3.14159265358979f;

// Appends the two end points of one line at z = 0; the line-list draw pairs consecutive points, so
// every caller must add points two at a time.
void segment(std::vector<Point3>& pts, float x0, float y0, float x1, float y1) {
    pts.emplace_back(x0, y0, 0.f);
    pts.emplace_back(x1, y1, 0.f);
}

// n segments around the circle (cx, cy, r).
void circle(std::vector<Point3>& pts, float cx, float cy, float r, int n) {
    for (int k = 0; k < n; ++k) {
        // Each step is a chord from angle a0 to a1 that ends where the next one starts, so n = 14
        // gives 28 points closing on the first.
        const float a0 = 2.f * kPi * float(k) / float(n), a1 = 2.f * kPi * float(k + 1) / float(n);
        segment(pts, cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1),
                cy + r * std::sin(a1));
    }
}

// The strokes of one letter in the box [L, R] x [B, T] with the middle height M.
void letter(std::vector<Point3>& pts, char c, float L, float R, float B, float T, float M) {
    // C is the horizontal centre used by the centred strokes of I, M and A; w scales the shortened
    // middle bars of E and F and the crossbar inset of A.
    const float w = R - L, C = 0.5f * (L + R);
    switch (c) {
        case 'P':
            segment(pts, L, B, L, T);
            segment(pts, L, T, R, T);
            segment(pts, R, T, R, M);
            segment(pts, R, M, L, M);
            break;
        case 'E':
            segment(pts, L, B, L, T);
            segment(pts, L, T, R, T);
            segment(pts, L, M, R - 0.2f * w, M);
            segment(pts, L, B, R, B);
            break;
        case 'L':
            segment(pts, L, T, L, B);
            segment(pts, L, B, R, B);
            break;
        case 'I':
            segment(pts, C, B, C, T);
            break;
        case 'M':
            segment(pts, L, B, L, T);
            segment(pts, L, T, C, M);
            segment(pts, C, M, R, T);
            segment(pts, R, T, R, B);
            break;
        case 'A':
            segment(pts, L, B, C, T);
            segment(pts, C, T, R, B);
            segment(pts, L + 0.22f * w, M, R - 0.22f * w, M);
            break;
        case 'R':
            segment(pts, L, B, L, T);
            segment(pts, L, T, R, T);
            segment(pts, R, T, R, M);
            segment(pts, R, M, L, M);
            segment(pts, L, M, R, B);
            break;
        case 'F':
            segment(pts, L, B, L, T);
            segment(pts, L, T, R, T);
            segment(pts, L, M, R - 0.2f * w, M);
            break;
        case 'X':
            segment(pts, L, B, R, T);
            segment(pts, L, T, R, B);
            break;
        default:
            break;  // draws nothing, still advances
    }
}

float effectiveMarkSize(float markSize) {
    // The self-comparison is false only for NaN, so NaN, 0.01 and 25 all give 1, while 0.5 is
    // kept.
    return (markSize < 0.05f || markSize > 20.f || !(markSize == markSize)) ? 1.f : markSize;
}

// Replaces the two buffers with positions and colours; false (and no buffers) when either
// creation fails.
bool uploadBuffers(VertexBufferHandleArray& buffers, const Point3* positions, const uint32_t* colours,
                   size_t n) {
    // The array is emptied before anything is tried, so on any failure it holds no buffers and
    // drawWithVertexColours's length check skips the draw.
    buffers.removeAll();
    if (n == 0) return false;
    VertexBufferHandle pos, col;
    // Both handles are appended only when both initialise, so the array holds either the position
    // and colour pair or nothing.
    if (!pos.Initialize(sizeof(Point3), n, positions) || !col.Initialize(sizeof(uint32_t), n, colours))
        return false;
    buffers.append(pos);
    buffers.append(col);
    return true;
}

// Stream 0 is the float3 position and stream 1 the packed colour, in the same order uploadBuffers
// appends the two buffers.
void setVertexColourStreams(MaterialRequiredStreams& streams) {
    streams.Clear();
    streams.AddStream(MaterialRequiredStreamElement(VertexFieldUsagePosition, VertexFieldTypeFloat3, 0));
    streams.AddStream(MaterialRequiredStreamElement(VertexFieldUsageDiffuse, VertexFieldTypeColor, 1));
}

// The Display of both items: one list draw of `primitives` with the vertex-colour material.
void drawWithVertexColours(DrawContext& dc, VertexBufferHandleArray& buffers,
                           MaterialRequiredStreams& streams, VertexColorMaterialHandle& material,
                           bool& materialInitialised, PrimitiveType type, int primitives) {
    // The material is initialised lazily here, inside a draw, and materialInitialised stays true
    // afterwards so Initialize is not called again.
    if (primitives <= 0 || buffers.length() < 2) return;
    if (!materialInitialised) {
        if (!material.Initialize()) return;  // retried on the next draw
        materialInitialised = true;
    }
    IVirtualDevice& device = dc.GetVirtualDevice();
    device.SetStreamRequirement(streams);
    device.SetVertexStreams(buffers);
    device.SetIndexBuffer(IndexBufferHandle());
    material.Activate(dc);
    // Every pass of the material draws all primitives once.
    const unsigned passes = material.GetPassCount(dc);
    for (unsigned p = 0; p < passes; ++p) {
        material.ActivatePass(dc, p);
        device.Draw(type, 0, primitives);
    }
    material.PassesFinished(dc);
    material.Terminate();
}

}  // namespace

void buildMarkSegments(float markSize, float domX, float domY, std::vector<Point3>& pts) {
    pts.clear();
    // The smaller side of the domain sets the scale; a NaN or tiny side falls back to 100.
    // Example: domX 200, domY 50, mark size 1 gives s = 0.1 x 1 x 50 = 5.
    float footprint = std::min(domX, domY);
    if (!(footprint >= 0.0001f)) footprint = 100.f;
    const float s = 0.1f * effectiveMarkSize(markSize) * footprint;
    // Icon: five drops in an arc, the body, two fins and two eyes.
    for (int i = 0; i < 5; ++i) {
        // The five angles are 0.14, 0.32, 0.5, 0.68 and 0.86 times pi, symmetric about the
        // vertical, on an arc of radius 0.62 s centred 0.2 s above the origin; i = 0 lands on the
        // left because x is negated.
        const float a = (0.18f * float(i) + 0.14f) * kPi;
        circle(pts, -0.62f * s * std::cos(a), 0.62f * s * std::sin(a) + 0.2f * s, 0.34f * s, 14);
    }
    // A 24-segment ellipse with half-axes 0.52 s and 0.74 s centred 0.3 s below the origin forms
    // the body.
    for (int k = 0; k < 24; ++k) {
        const float p0 = 2.f * kPi * float(k) / 24.f, p1 = 2.f * kPi * float(k + 1) / 24.f;
        segment(pts, 0.52f * s * std::cos(p0), 0.74f * s * std::sin(p0) - 0.3f * s, 0.52f * s * std::cos(p1),
                0.74f * s * std::sin(p1) - 0.3f * s);
    }
    // u = -s and u = s mirror one three-segment triangle to make the left and right fins.
    for (float u : {-s, s}) {
        segment(pts, 0.5f * u, -0.18f * s, 0.95f * u, -0.52f * s);
        segment(pts, 0.95f * u, -0.52f * s, 0.48f * u, -0.46f * s);
        segment(pts, 0.48f * u, -0.46f * s, 0.5f * u, -0.18f * s);
    }
    circle(pts, -0.22f * s, -0.3f * s, 0.06f * s, 8);
    circle(pts, 0.22f * s, -0.3f * s, 0.06f * s, 8);
    // The word.
    const char* word = "PELLIMARFX";
    // Letters are 0.186 s wide on a 0.288 s pitch, leaving gaps of 0.102 s. The first starts 1.15
    // s right of the icon and the tenth ends at 3.928 s; M is the midpoint of B and T.
    const float w = 0.186f * s, B = -0.42f * s, T = -0.12f * s, M = -0.27f * s;
    float L = 1.15f * s;
    for (const char* c = word; *c; ++c, L += 0.288f * s) letter(pts, *c, L, L + w, B, T, M);
}

PFMarkItem::PFMarkItem() {
    setVertexColourStreams(materialStreams);
}

void PFMarkItem::Realize(DrawContext&) {
    if (!owner || !settings) return;
    const FluidSettings& s = *settings;
    const float size = effectiveMarkSize(s.markSize);
    // A rebuild is skipped only when something is built; after a failed upload vertexCount is 0,
    // so the next Realize tries again.
    if (std::fabs(size - builtMarkSize) < 0.0001f && std::fabs(s.domX - builtDomX) < 0.0001f &&
        std::fabs(s.domY - builtDomY) < 0.0001f && vertexCount != 0)
        return;
    builtMarkSize = size;
    builtDomX = s.domX;
    builtDomY = s.domY;
    buildMarkSegments(size, s.domX, s.domY, points);
    // Every vertex gets the same colour, but the shared vertex-colour draw still needs a colour
    // stream of matching length.
    colours.assign(points.size(), kMarkColour);
    vertexCount = int64_t(points.size());
    // On failure vertexCount returns to 0, so Display draws nothing and GetPrimitiveCount reports
    // 0.
    if (!uploadBuffers(vertexBuffers, points.data(), colours.data(), points.size())) {
        vertexBuffers.removeAll();
        vertexCount = 0;
    }
}

void PFMarkItem::Display(DrawContext& dc) {
    if (vertexCount == 0) return;
    // Two points per segment, so the line count is half the vertex count.
    drawWithVertexColours(dc, vertexBuffers, materialStreams, material, materialInitialised,
                          PrimitiveLineList, int(vertexCount / 2));
}

PFPointCloudItem::PFPointCloudItem() {
    setVertexColourStreams(materialStreams);
}

void PFPointCloudItem::Realize(DrawContext&) {
    // builtVersion starts at -1, so the first Realize uploads unless cloudVersion equals -1; later
    // uploads happen only when the version differs.
    if (!owner || owner->cloudVersion == builtVersion) return;
    // Arrays of different lengths give no vertices at all rather than a truncated cloud.
    size_t n = owner->cloudPositions.size() == owner->cloudColours.size() ? owner->cloudPositions.size() : 0;
    // The bound keeps the count within vertexCount's int32 and the int primitive count handed to
    // the draw.
    if (n > size_t(INT32_MAX)) n = 0;
    vertexBuffers.removeAll();
    if (n > 0 && !uploadBuffers(vertexBuffers, owner->cloudPositions.data(), owner->cloudColours.data(), n)) {
        vertexBuffers.removeAll();
        n = 0;
    }
    vertexCount = int32_t(n);
    // The version is recorded even when nothing was uploaded, so a failed or mismatched cloud is
    // not retried until cloudVersion changes.
    builtVersion = owner->cloudVersion;
}

void PFPointCloudItem::Display(DrawContext& dc) {
    if (vertexCount == 0) return;
    drawWithVertexColours(dc, vertexBuffers, materialStreams, material, materialInitialised,
                          PrimitivePointList, vertexCount);
}
