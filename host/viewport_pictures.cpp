// Viewport pictures: the picture device, the perspective camera, the painter and the PNG files.
#include "host/viewport_pictures.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "host/host_session.h"
#include "host/output_files.h"
#include "host/png_file.h"
#include "host/raster.h"
#include "platform/max/graphics.h"
#include "platform/max/graphics_window.h"
#include "platform/max/inode.h"
#include "platform/max/mesh.h"
#include "platform/max/object.h"
#include "platform/max/scene_host.h"
#include "platform/win/wide_text.h"

using namespace MaxSDK::Graphics;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kSheetMaxTiles = 12;
constexpr int kSheetColumns = 4;
constexpr int kSheetGap = 4;
// The largest side of a picture the picture library makes (Cairo's image surfaces).
constexpr int kMaxPictureSide = 32767;

// Camera space of a ViewCamera: right, up, forward unit vectors and the focal length in pixels.
struct CameraBasis {
    Point3 eye, right, up, forward;
    float focal = 1.f, cx = 0.f, cy = 0.f;
};

CameraBasis basisOf(const ViewCamera& c) {
    CameraBasis b;
    b.eye = c.eye;
    b.forward = Normalize(c.target - c.eye);
    Point3 worldUp(0.f, 0.f, 1.f);
    if (std::fabs(DotProd(b.forward, worldUp)) > 0.999f) worldUp = Point3(0.f, 1.f, 0.f);
    b.right = Normalize(CrossProd(b.forward, worldUp));
    b.up = CrossProd(b.right, b.forward);
    b.focal = 0.5f * float(c.height) / std::tan(0.5f * c.fov * kPi / 180.f);
    b.cx = 0.5f * float(c.width);
    b.cy = 0.5f * float(c.height);
    return b;
}

constexpr float kNear = 1e-3f;

// The painter: projects world points through the camera into the picture's rasteriser.
class Painter {
public:
    explicit Painter(const ViewCamera& c) : cam_(c), b_(basisOf(c)), raster_(c.width, c.height) {
        pointRadius_ = std::max(1.f, 0.0035f * float(c.height));
        refDistance_ = std::max(1e-3f, (c.target - c.eye).Length());
    }

    // Camera-space depth and screen position of a world point; false behind the camera.
    bool project(const Point3& w, float& sx, float& sy, float& depth) const {
        const Point3 d = w - b_.eye;
        depth = DotProd(d, b_.forward);
        if (!(depth > kNear)) return false;
        sx = b_.cx + DotProd(d, b_.right) / depth * b_.focal;
        sy = b_.cy - DotProd(d, b_.up) / depth * b_.focal;
        return std::isfinite(sx) && std::isfinite(sy);
    }

    void point(const Point3& w, uint32_t colour, int kind = 0, float scale = 1.f) {
        float x, y, depth;
        if (!project(w, x, y, depth)) return;
        if (x < -8 || y < -8 || x > cam_.width + 8 || y > cam_.height + 8) return;
        const float radius = scale * std::clamp(pointRadius_ * refDistance_ / depth, 0.75f, 4.f);
        raster_.point(raster_.vertex(x, y, depth, colour), radius, kind == 3);
        ++points_;
    }

    // n points at once, projected on every core: at(i) gives point i's world position and colour.
    template <class At>
    void points(size_t n, const At& at) {
        if (n == 0) return;
        const uint32_t firstVertex = raster_.addVertices(n);
        const uint32_t firstPoint = raster_.addPoints(n);
        forEachRun(n, 0, [&](size_t from, size_t to, int) {
            for (size_t i = from; i < to; ++i) {
                Point3 w;
                uint32_t colour;
                at(i, w, colour);
                float x, y, depth;
                if (!project(w, x, y, depth) || x < -8 || y < -8 || x > cam_.width + 8 || y > cam_.height + 8)
                    continue;
                const float radius = std::clamp(pointRadius_ * refDistance_ / depth, 0.75f, 4.f);
                raster_.setVertex(firstVertex + uint32_t(i), x, y, depth, colour);
                raster_.setPoint(firstPoint + uint32_t(i), firstVertex + uint32_t(i), radius);
            }
        });
        points_ += n;
    }

    // Points collected so far; triangles kept (those that can draw a pixel) and met.
    size_t pointCount() const { return points_; }
    size_t triangleCount() const { return raster_.triangleCount(); }
    size_t trianglesMet() const { return trianglesMet_; }

    // A line, cut at the near plane when it crosses it.
    void line(Point3 a, Point3 bw, uint32_t colour, float width) {
        float da = DotProd(a - b_.eye, b_.forward), db = DotProd(bw - b_.eye, b_.forward);
        const float nearCut = 2.f * kNear;
        if (!(da > nearCut) && !(db > nearCut)) return;
        if (!(da > nearCut)) a = a + (bw - a) * ((nearCut - da) / (db - da));
        if (!(db > nearCut)) bw = bw + (a - bw) * ((nearCut - db) / (da - db));
        float x0, y0, x1, y1;
        if (!project(a, x0, y0, da) || !project(bw, x1, y1, db)) return;
        raster_.line(raster_.vertex(x0, y0, da, colour), raster_.vertex(x1, y1, db, colour), width);
    }

    // A mesh as lit triangles of one base colour: smooth (normals averaged at the vertices, for a
    // surface such as the water's) or flat (one shade per face, for boxes and other solids).
    // Lit from above front left, on both sides of each face.
    // A smooth mesh with vertex colours is drawn in them (returns true then).
    bool mesh(const Mesh& m, const Matrix3& tm, float r, float g, float bl, float alpha, bool smooth,
              int tailFaces = 0, const float* tailRgb = nullptr, bool useColours = false) {
        const int nv = std::max(0, m.numVerts), nf = std::max(0, m.numFaces);
        if (nv == 0 || nf == 0 || !m.verts || !m.faces) return false;
        trianglesMet_ += size_t(nf);
        std::vector<Point3> world(static_cast<size_t>(nv));
        std::vector<Point3> faceNormal(static_cast<size_t>(nf));
        std::vector<char> valid(size_t(nf), 0);
        forEachRun(size_t(nv), 0, [&](size_t from, size_t to, int) {
            for (size_t i = from; i < to; ++i) world[i] = m.verts[i] * tm;
        });
        forEachRun(size_t(nf), 0, [&](size_t from, size_t to, int) {
            for (size_t f = from; f < to; ++f) {
                const Face& face = m.faces[f];
                if (face.v[0] >= DWORD(nv) || face.v[1] >= DWORD(nv) || face.v[2] >= DWORD(nv)) continue;
                const Point3& a = world[face.v[0]];
                faceNormal[f] = CrossProd(world[face.v[1]] - a, world[face.v[2]] - a);  // area-weighted
                valid[f] = 1;
            }
        });
        const Point3 light = Normalize(Point3(-0.4f, -0.6f, 1.f));
        const uint32_t a8 = byte(alpha) << 24;
        // The last tailFaces faces (and their vertices) take the second colour.
        tailFaces = tailRgb ? std::clamp(tailFaces, 0, nf) : 0;
        std::vector<char> tailVertex(tailFaces > 0 ? size_t(nv) : 0, 0);
        for (int f = nf - tailFaces; f < nf; ++f)
            if (valid[size_t(f)])
                for (int k = 0; k < 3; ++k) tailVertex[m.faces[f].v[k]] = 1;
        // Diffuse light from above front left on both sides of a face, and a highlight toward the
        // eye, so that small waves on a flat surface show.
        // The mesh's own vertex colours, one per vertex (from the colour faces), when it has them.
        std::vector<Point3> base;
        if (useColours && m.vertCol && m.vcFace && m.numVCFaces == nf && m.numCVerts > 0) {
            base.assign(size_t(nv), Point3(r, g, bl));
            for (int f = 0; f < nf; ++f) {
                if (!valid[size_t(f)]) continue;
                for (int k = 0; k < 3; ++k) {
                    const DWORD c = m.vcFace[f].t[k];
                    if (c < DWORD(m.numCVerts)) base[m.faces[f].v[k]] = m.vertCol[c];
                }
            }
        }
        auto shade = [&](const Point3& normal, const Point3& at, bool tail, const Point3* own = nullptr) {
            const float len = normal.Length();
            Point3 n = len > 0.f ? normal / len : Point3(0.f, 0.f, 1.f);
            const Point3 toEye = Normalize(b_.eye - at);
            if (DotProd(n, toEye) < 0.f) n = -n;
            const float lambert = std::fabs(DotProd(n, light));
            const float highlight = std::pow(std::max(0.f, DotProd(n, Normalize(light + toEye))), 48.f);
            const float k = 0.38f + 0.62f * lambert;
            float cr = own ? own->x : r, cg = own ? own->y : g, cb = own ? own->z : bl;
            if (tail) cr = tailRgb[0], cg = tailRgb[1], cb = tailRgb[2];
            const float h = 0.45f * highlight;
            return a8 | (byte(cr * k + h) << 16) | (byte(cg * k + h) << 8) | byte(cb * k + h);
        };
        if (smooth) {
            // Normals summed per vertex; a face whose winding disagrees with its neighbours' adds
            // with its sign flipped toward the vertex's first face, so the sum does not cancel.
            std::vector<Point3> normal(size_t(nv), Point3(0.f, 0.f, 0.f));
            for (int f = 0; f < nf; ++f) {
                if (!valid[size_t(f)]) continue;
                const Point3& n = faceNormal[size_t(f)];
                for (int k = 0; k < 3; ++k) {
                    Point3& s = normal[m.faces[f].v[k]];
                    s += DotProd(s, n) < 0.f ? -n : n;
                }
            }
            const uint32_t first = raster_.addVertices(size_t(nv));
            forEachRun(size_t(nv), 0, [&](size_t from, size_t to, int) {
                for (int i = int(from); i < int(to); ++i) {
                    float x = 0.f, y = 0.f, depth = 0.f;
                    if (!project(world[size_t(i)], x, y, depth)) depth = 0.f;
                    raster_.setVertex(
                        first + uint32_t(i), x, y, depth,
                        shade(normal[size_t(i)], world[size_t(i)], tailFaces > 0 && tailVertex[size_t(i)],
                              base.empty() ? nullptr : &base[size_t(i)]));
                }
            });
            for (int f = 0; f < nf; ++f)
                if (valid[size_t(f)])
                    raster_.triangle(first + m.faces[f].v[0], first + m.faces[f].v[1],
                                     first + m.faces[f].v[2]);
            return !base.empty();
        }
        // Flat: three vertices of its own shade per face, projected on every core; only the faces
        // that can draw a pixel take vertices (a dense mesh seen from afar is mostly faces far
        // smaller than a pixel: they would cost memory and time and draw nothing). Two passes over
        // the same runs: count what each run keeps, then write it in face order.
        auto project3 = [&](int f, float x[3], float y[3], float depth[3]) {
            for (int k = 0; k < 3; ++k)
                if (!project(world[m.faces[f].v[k]], x[k], y[k], depth[k])) return false;
            return raster_.mayCover(x[0], y[0], x[1], y[1], x[2], y[2]);
        };
        const int runs = int(std::clamp<size_t>(size_t(nf) / 4096, 1, size_t(pictureThreads())));
        std::vector<size_t> kept(size_t(runs) + 1, 0);
        forEachRun(size_t(nf), runs, [&](size_t from, size_t to, int run) {
            float x[3], y[3], depth[3];
            size_t k = 0;
            for (int f = int(from); f < int(to); ++f) {
                valid[size_t(f)] = valid[size_t(f)] && project3(f, x, y, depth);  // now: drawn
                k += valid[size_t(f)];
            }
            kept[size_t(run) + 1] = k;
        });
        for (int run = 0; run < runs; ++run) kept[size_t(run) + 1] += kept[size_t(run)];
        const size_t drawn = kept[size_t(runs)];
        const uint32_t first = raster_.addVertices(3 * drawn);
        forEachRun(size_t(nf), runs, [&](size_t from, size_t to, int run) {
            float x[3], y[3], depth[3];
            uint32_t at = first + uint32_t(3 * kept[size_t(run)]);
            for (int f = int(from); f < int(to); ++f) {
                if (!valid[size_t(f)]) continue;
                project3(f, x, y, depth);
                const DWORD v0 = m.faces[f].v[0];
                const uint32_t colour = shade(faceNormal[size_t(f)], world[v0], f >= nf - tailFaces,
                                              base.empty() ? nullptr : &base[v0]);
                for (int k = 0; k < 3; ++k) raster_.setVertex(at++, x[k], y[k], depth[k], colour);
            }
        });
        for (size_t i = 0; i < drawn; ++i)
            raster_.triangle(first + uint32_t(3 * i), first + uint32_t(3 * i + 1),
                             first + uint32_t(3 * i + 2));
        return !base.empty();
    }

    // Draws everything over the picture's pixels (the background already in them).
    void paint(uint32_t* pixels) { raster_.render(pixels); }

private:
    static uint32_t byte(float v) { return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); }

    ViewCamera cam_;
    CameraBasis b_;
    Raster raster_;
    float pointRadius_, refDistance_;
    size_t points_ = 0;
    size_t trianglesMet_ = 0;
};
// The virtual device of the pictures: point and line lists become primitives of the painter,
// transformed by the node's object transform.
class PictureDevice : public IVirtualDevice {
public:
    explicit PictureDevice(Painter& painter) : painter_(painter) {}
    void setWorld(const Matrix3& m) { world_ = m; }
    void SetStreamRequirement(const MaterialRequiredStreams&) override {}
    void SetVertexStreams(const VertexBufferHandleArray& buffers) override { buffers_ = buffers; }
    void SetIndexBuffer(const IndexBufferHandle&) override {}
    void Draw(PrimitiveType type, int start, int count) override {
        if (buffers_.length() < 2 || start < 0 || count <= 0) return;
        const VertexBufferHandle& pos = buffers_[0];
        const VertexBufferHandle& col = buffers_[1];
        if (pos.GetVertexStride() != sizeof(Point3) || col.GetVertexStride() != sizeof(uint32_t)) return;
        const size_t n = std::min(pos.GetNumberOfVertices(), col.GetNumberOfVertices());
        const size_t per = type == PrimitivePointList ? 1 : (type == PrimitiveLineList ? 2 : 3);
        const size_t first = size_t(start) * per;
        const size_t end = std::min(n, first + size_t(count) * per);
        auto vertex = [&](size_t i) {
            Point3 p;
            std::memcpy(&p, pos.Data() + i * sizeof(Point3), sizeof(Point3));
            return p * world_;
        };
        auto colour = [&](size_t i) {
            uint32_t c;
            std::memcpy(&c, col.Data() + i * sizeof(uint32_t), sizeof(uint32_t));
            return c;
        };
        if (type == PrimitivePointList) {
            if (end > first)
                painter_.points(end - first, [&](size_t k, Point3& w, uint32_t& c) {
                    w = vertex(first + k);
                    c = colour(first + k);
                });
        } else if (type == PrimitiveLineList) {
            for (size_t i = first; i + 1 < end; i += 2)
                painter_.line(vertex(i), vertex(i + 1), colour(i), 1.2f);
        }
    }

private:
    Painter& painter_;
    Matrix3 world_;
    VertexBufferHandleArray buffers_;
};

// The legacy graphics window of the pictures: markers and polylines become primitives of the
// painter, in the window's line colour and transform. Marker type 0 is a small point, every
// other type a small disc.
class PictureGraphicsWindow : public GraphicsWindow {
public:
    explicit PictureGraphicsWindow(Painter& painter) : painter_(painter) {}
    void marker(Point3* xyz, MarkerType type) override {
        if (xyz == nullptr) return;
        if (type == POINT_MRKR)
            painter_.point(*xyz * transform_, colour(), 0, 0.6f);
        else
            painter_.point(*xyz * transform_, colour(), 3, 1.2f);
    }
    void polyline(int ct, Point3* xyz, Point3*, Point3*, int closed, int*) override {
        if (xyz == nullptr || ct < 2) return;
        for (int i = 0; i + 1 < ct; ++i)
            painter_.line(xyz[i] * transform_, xyz[i + 1] * transform_, colour(), 1.f);
        if (closed && ct > 2) painter_.line(xyz[ct - 1] * transform_, xyz[0] * transform_, colour(), 1.f);
    }

private:
    uint32_t colour() const {
        auto byte = [](float v) { return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
        return 0xFF000000u | (byte(lineColour_.x) << 16) | (byte(lineColour_.y) << 8) | byte(lineColour_.z);
    }
    Painter& painter_;
};

ViewportMode g_viewportMode = ViewportMode::RenderItems;

// A mesh as lit triangles (the host's mesh item, or a plain geometry node).
bool drawMesh(Painter& painter, const Mesh& mesh, const Matrix3& tm, float r, float g, float b, float alpha,
              bool smooth, int tailFaces = 0, const float* tailRgb = nullptr, bool useColours = false) {
    return painter.mesh(mesh, tm, r, g, b, alpha, smooth, tailFaces, tailRgb, useColours);
}

// A mesh's visible edges as lines (an emitter: its shape without hiding the water it pours). An
// edge between two faces in one plane (the diagonal of a quad) is left out, as the outline of the
// shape shows it.
void drawMeshEdges(Painter& painter, const Mesh& mesh, const Matrix3& tm, uint32_t colour) {
    auto valid = [&](const Face& f) {
        return f.v[0] < DWORD(mesh.numVerts) && f.v[1] < DWORD(mesh.numVerts) &&
               f.v[2] < DWORD(mesh.numVerts);
    };
    auto normal = [&](const Face& f) {
        return Normalize(
            CrossProd(mesh.verts[f.v[1]] - mesh.verts[f.v[0]], mesh.verts[f.v[2]] - mesh.verts[f.v[0]]));
    };
    // The faces on each edge (vertex pair, smaller index first).
    std::map<std::pair<DWORD, DWORD>, std::vector<int>> faces;
    for (int f = 0; f < mesh.numFaces; ++f) {
        if (!valid(mesh.faces[f])) continue;
        for (int e = 0; e < 3; ++e) {
            const DWORD a = mesh.faces[f].v[e], b = mesh.faces[f].v[(e + 1) % 3];
            faces[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    for (const auto& [edge, on] : faces) {
        bool visible = false;
        for (int f : on) {
            const Face& face = mesh.faces[f];
            for (int e = 0; e < 3; ++e) {
                const DWORD a = face.v[e], b = face.v[(e + 1) % 3];
                if (std::min(a, b) == edge.first && std::max(a, b) == edge.second && face.getEdgeVis(e))
                    visible = true;
            }
        }
        if (!visible) continue;
        if (on.size() == 2 && DotProd(normal(mesh.faces[on[0]]), normal(mesh.faces[on[1]])) > 0.999f)
            continue;
        painter.line(mesh.verts[edge.first] * tm, mesh.verts[edge.second] * tm, colour, 1.4f);
    }
}

// The velocity ramp of the panel, dark blue at 0 to white at 1.
void speedRamp(float x, float& r, float& g, float& b) {
    static const float stops[4][3] = {
        {0.05f, 0.12f, 0.5f}, {0.12f, 0.42f, 0.95f}, {0.45f, 0.85f, 1.f}, {1.f, 1.f, 1.f}};
    x = std::clamp(std::isfinite(x) ? x : 0.f, 0.f, 1.f) * 3.f;
    const int i = std::min(2, int(x));
    const float f = x - float(i);
    r = stops[i][0] + (stops[i + 1][0] - stops[i][0]) * f;
    g = stops[i][1] + (stops[i + 1][1] - stops[i][1]) * f;
    b = stops[i][2] + (stops[i + 1][2] - stops[i][2]) * f;
}

// Every particle of the object's particle interface as a dot coloured by speed on the ramp
// lo..hi (scene units per second).
void drawParticleDots(Painter& painter, Object* obj, const Matrix3& tm, float lo, float hi) {
    auto* particles = dynamic_cast<IParticleObjectExt*>(obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
    if (!particles) return;
    const int n = particles->NumParticles();
    const float span = hi - lo > 1e-6f ? hi - lo : 1.f;
    for (int i = 0; i < n; ++i) {
        const Point3* p = particles->GetParticlePositionByIndex(i);
        if (!p) continue;
        const Point3 at = *p;
        const Point3* v = particles->GetParticleSpeedByIndex(i);
        const float speed = v ? v->Length() * float(TIME_TICKSPERSEC) : 0.f;
        float r, g, b;
        speedRamp((speed - lo) / span, r, g, b);
        auto byte = [](float c) { return uint32_t(std::clamp(c, 0.f, 1.f) * 255.f + 0.5f); };
        painter.point(at * tm, 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b));
    }
}

void drawBoxEdges(Painter& painter, const Box3& box, uint32_t colour) {
    if (box.IsEmpty()) return;
    Point3 c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = Point3((i & 1) ? box.pmax.x : box.pmin.x, (i & 2) ? box.pmax.y : box.pmin.y,
                      (i & 4) ? box.pmax.z : box.pmin.z);
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) painter.line(c[e[0]], c[e[1]], colour, 1.f);
}

float settingNumber(HostSession& session, const char* name, float fallback) {
    std::string text;
    if (!session.pluginSetting(name, text)) return fallback;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    return (end != text.c_str() && std::isfinite(v)) ? v : fallback;
}

Picture fromSurface(cairo_surface_t* surface) {
    Picture p;
    cairo_surface_flush(surface);
    p.width = cairo_image_surface_get_width(surface);
    p.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    p.pixels.resize(size_t(p.width) * size_t(p.height));
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.pixels[size_t(y) * size_t(p.width)], data + size_t(y) * size_t(stride),
                    size_t(p.width) * sizeof(uint32_t));
    return p;
}

// A Cairo surface holding a copy of the picture (the caller destroys it).
cairo_surface_t* toSurface(const Picture& p) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(data + size_t(y) * size_t(stride), &p.pixels[size_t(y) * size_t(p.width)],
                    size_t(p.width) * sizeof(uint32_t));
    cairo_surface_mark_dirty(s);
    return s;
}

// The label in strokes (no font files needed, the same on every machine): the letters of
// "FRAME" (any case), digits as seven segments, '-' and spaces. (x, y) is the top left corner;
// size is the letter height in pixels.
void drawLabel(cairo_t* cr, const std::string& label, double x, double y, double size) {
    if (label.empty()) return;
    const double w = 0.55 * size, h = size, advance = 0.85 * size;
    cairo_set_source_rgba(cr, 0.92, 0.94, 0.96, 0.95);
    cairo_set_line_width(cr, std::max(1.0, 0.13 * size));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    auto seg = [&](double x0, double y0, double x1, double y1) {
        cairo_move_to(cr, x + x0 * w, y + y0 * h);
        cairo_line_to(cr, x + x1 * w, y + y1 * h);
    };
    // Seven segments: a top, b top right, c bottom right, d bottom, e bottom left, f top left, g middle.
    static const char* const digits[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                           "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    for (char ch : label) {
        const char c = char(std::toupper(static_cast<unsigned char>(ch)));
        if (c >= '0' && c <= '9') {
            for (const char* k = digits[c - '0']; *k; ++k) {
                switch (*k) {
                    case 'a':
                        seg(0, 0, 1, 0);
                        break;
                    case 'b':
                        seg(1, 0, 1, 0.5);
                        break;
                    case 'c':
                        seg(1, 0.5, 1, 1);
                        break;
                    case 'd':
                        seg(0, 1, 1, 1);
                        break;
                    case 'e':
                        seg(0, 0.5, 0, 1);
                        break;
                    case 'f':
                        seg(0, 0, 0, 0.5);
                        break;
                    case 'g':
                        seg(0, 0.5, 1, 0.5);
                        break;
                }
            }
        } else if (c == '-') {
            seg(0, 0.5, 1, 0.5);
        } else if (c == 'F' || c == 'E') {
            seg(0, 0, 0, 1);
            seg(0, 0, 1, 0);
            seg(0, 0.5, 0.8, 0.5);
            if (c == 'E') seg(0, 1, 1, 1);
        } else if (c == 'R') {
            seg(0, 1, 0, 0);
            seg(0, 0, 1, 0);
            seg(1, 0, 1, 0.5);
            seg(1, 0.5, 0, 0.5);
            seg(0, 0.5, 1, 1);
        } else if (c == 'A') {
            seg(0, 1, 0.5, 0);
            seg(0.5, 0, 1, 1);
            seg(0.22, 0.55, 0.78, 0.55);
        } else if (c == 'M') {
            seg(0, 1, 0, 0);
            seg(0, 0, 0.5, 0.5);
            seg(0.5, 0.5, 1, 0);
            seg(1, 0, 1, 1);
        }
        x += advance;
    }
    cairo_stroke(cr);
}

// Text in the overlay's font at (x, y) (the baseline's left end).
void overlayText(cairo_t* cr, const std::string& text, double x, double y) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// `text` cut into lines at its spaces, each at most `room` wide in the current font where its
// words allow; `widest` receives the widest line's width (above room only for a word wider than
// room on its own).
std::vector<std::string> wrapText(cairo_t* cr, const std::string& text, double room, double& widest) {
    auto widthOf = [cr](const std::string& t) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, t.c_str(), &e);
        return e.x_advance;
    };
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && widthOf(longer) > room) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, widthOf(l));
    return lines;
}

// A whole number with thousands separators.
std::string grouped(long long v) {
    std::string digits = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// The overlay: frame, scene time and particle count at the top left; the colour legend at the
// bottom left. Each on a dark translucent panel, so that it reads over water and sky alike.
// The legend of the water's colours: what they mean, the values of the ramp's ends and the ramp
// (9 samples from the first colour to the last).
struct ColourLegend {
    std::string meaning;
    float lo = 0.f, hi = 1.f;
    float rgb[27] = {};
    bool ramp = false;  // false: only the meaning is shown
};

void drawOverlay(cairo_t* cr, const ViewCamera& camera, const ViewportExtras& extras, double seconds,
                 const ColourLegend& legend) {
    const double size = std::clamp(0.032 * camera.height, 9.0, 28.0), pad = 0.5 * size;
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    char line[3][96];
    std::snprintf(line[0], sizeof line[0], "frame %d", extras.frame);
    std::snprintf(line[1], sizeof line[1], "time  %.2f s", seconds);
    if (extras.shown >= 0 && extras.shown < extras.particles)
        std::snprintf(line[2], sizeof line[2], "particles shown %s of %s", grouped(extras.shown).c_str(),
                      grouped(extras.particles).c_str());
    else
        std::snprintf(line[2], sizeof line[2], "particles %s", grouped(extras.particles).c_str());
    double width = 0;
    for (const auto& l : line) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, l, &e);
        width = std::max(width, e.x_advance);
    }
    const double lineHeight = 1.3 * size;
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.55);
    cairo_rectangle(cr, pad, pad, width + 2 * pad, 3 * lineHeight + pad);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0.95, 0.96, 0.98, 1.0);
    for (int i = 0; i < 3; ++i) overlayText(cr, line[i], 2 * pad, pad + (i + 1) * lineHeight - 0.15 * size);

    // The legend: what the water's colour means and its range. A meaning wider than the picture
    // wraps at its spaces (a word still too wide narrows the font), never running off the edge.
    const std::string title = "colour: " + legend.meaning;
    const bool hostDots = legend.ramp;
    const double room = std::max(1.0, camera.width - 4 * pad);
    double fontSize = 0.8 * size;
    std::vector<std::string> lines;
    double textWidth = 0;
    for (;;) {
        cairo_set_font_size(cr, fontSize);
        lines = wrapText(cr, title, room, textWidth);
        if (textWidth <= room || fontSize <= 4.0) break;
        fontSize *= std::max(0.5, room / textWidth);
    }
    cairo_text_extents_t te;
    const double barWidth = std::min(std::max(textWidth, 0.25 * camera.width), room), barHeight = 0.6 * size;
    const double textHeight = double(lines.size()) * lineHeight;
    const double boxHeight = hostDots ? textHeight + lineHeight + barHeight + pad : textHeight + pad;
    const double x0 = pad, y0 = camera.height - pad - boxHeight;
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.55);
    cairo_rectangle(cr, x0, y0, barWidth + 2 * pad, boxHeight);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0.95, 0.96, 0.98, 1.0);
    for (size_t i = 0; i < lines.size(); ++i)
        overlayText(cr, lines[i], x0 + pad, y0 + double(i + 1) * lineHeight - 0.15 * size);
    if (!hostDots) return;
    cairo_set_font_size(cr, 0.8 * size);
    const double by = y0 + textHeight + 0.2 * size;
    cairo_pattern_t* ramp = cairo_pattern_create_linear(x0 + pad, 0, x0 + pad + barWidth, 0);
    for (int i = 0; i <= 8; ++i)
        cairo_pattern_add_color_stop_rgb(ramp, i / 8.0, legend.rgb[3 * i], legend.rgb[3 * i + 1],
                                         legend.rgb[3 * i + 2]);
    cairo_set_source(cr, ramp);
    cairo_rectangle(cr, x0 + pad, by, barWidth, barHeight);
    cairo_fill(cr);
    cairo_pattern_destroy(ramp);
    char lo[32], hi[32];
    std::snprintf(lo, sizeof lo, "%.4g", double(legend.lo));
    std::snprintf(hi, sizeof hi, "%.4g", double(legend.hi));
    cairo_set_source_rgba(cr, 0.95, 0.96, 0.98, 1.0);
    const double ty = by + barHeight + lineHeight - 0.2 * size;
    overlayText(cr, lo, x0 + pad, ty);
    cairo_text_extents(cr, hi, &te);
    overlayText(cr, hi, x0 + pad + barWidth - te.x_advance, ty);
}

}  // namespace

void setViewportMode(ViewportMode mode) {
    g_viewportMode = mode;
}

ViewCamera resolveCamera(const SceneCamera& c, const Box3& boxIn) {
    Box3 box = boxIn;
    if (box.IsEmpty()) box = Box3(Point3(-0.5f, -0.5f, 0.f), Point3(0.5f, 0.5f, 1.f));
    ViewCamera v;
    v.fov = c.fov;
    v.width = c.width;
    v.height = c.height;
    v.target = c.hasTarget ? c.target : box.Center();
    if (c.hasPosition) {
        v.eye = c.position;
    } else {
        // Far enough that the box's bounding sphere fits the narrower field of view.
        const float radius = 0.5f * box.Width().Length();
        const float vertical = 0.5f * v.fov * kPi / 180.f;
        const float horizontal = std::atan(std::tan(vertical) * float(v.width) / float(v.height));
        const float half = std::min(vertical, horizontal);
        const float distance = std::max(1e-3f, radius / std::sin(half) * 1.02f);
        v.eye = v.target + Normalize(Point3(-0.45f, -1.f, 0.62f)) * distance;
    }
    if (v.eye == v.target) v.eye = v.target + Point3(0.f, -1.f, 0.5f);
    return v;
}

bool projectToPixel(const ViewCamera& camera, const Point3& world, float& x, float& y) {
    const CameraBasis b = basisOf(camera);
    const Point3 d = world - b.eye;
    const float depth = DotProd(d, b.forward);
    if (!(depth > kNear)) return false;
    x = b.cx + DotProd(d, b.right) / depth * b.focal;
    y = b.cy - DotProd(d, b.up) / depth * b.focal;
    return true;
}

Box3 fluidDomainBox(HostSession& session, TimeValue t) {
    Box3 box;
    INode* node = session.fluidNode();
    if (!node) return box;
    const float x = settingNumber(session, "domX", 0.f), y = settingNumber(session, "domY", 0.f),
                z = settingNumber(session, "domZ", 0.f);
    if (!(x > 0.f && y > 0.f && z > 0.f)) return box;
    const Matrix3 tm = node->GetObjectTM(t);
    for (int i = 0; i < 8; ++i)
        box += Point3((i & 1) ? 0.5f * x : -0.5f * x, (i & 2) ? 0.5f * y : -0.5f * y, (i & 4) ? z : 0.f) * tm;
    return box;
}

std::string surfaceLegend(bool dotMesh, bool vertexColours, int meshColorMode, bool foamLayer,
                          bool oceanRing) {
    // What the vertex colours show (the heat ramp, the speed ramp, or one colour beside the foam
    // layer), so that a change of colour in a run (a thermal material's link turning the heat
    // ramp on) is explained where it shows.
    const char* colours = meshColorMode == 1   ? ", coloured by temperature (heat ramp, cold to hot)"
                          : meshColorMode == 2 ? ", coloured by speed"
                                               : " (one colour)";
    return std::string(dotMesh ? "particle dot mesh, lit" : "surface mesh, lit") +
           (vertexColours ? colours
            : oceanRing   ? ""
                          : " (one colour)") +
           (oceanRing ? (vertexColours ? "; ocean ring deep blue" : ": pool light blue, ocean ring deep blue")
                      : "") +
           (vertexColours && foamLayer ? "; foam white" : "");
}

void renderViewport(HostSession& session, TimeValue t, const ViewCamera& camera, const std::string& label,
                    Picture& out, const ViewportExtras& extras) {
    Painter painter(camera);
    const float rampLo = settingNumber(session, "rampMin", 0.f),
                rampHi = settingNumber(session, "rampMax", 300.f);
    bool hostDots = false, fluidMesh = false;
    const bool surfaceMesh = settingNumber(session, "surfaceMesh", 0.f) != 0.f;
    size_t fluidPoints = 0;
    const int oceanFaces = settingNumber(session, "oceanOn", 0.f) != 0.f
                               ? int(settingNumber(session, "oceanTriangles", 0.f))
                               : 0;
    int ringFaces = 0;
    bool meshColours = false, dotMesh = false;
    PictureDevice device(painter);
    SceneHost& scene = session.scene();
    INode* fluid = session.fluidNode();
    const std::vector<INode*> nodes = scene.AllNodes();
    // A scene of many millions of triangles takes seconds to read: progress every kProgressTriangles.
    constexpr size_t kProgressTriangles = 10000000;
    size_t nextProgress = kProgressTriangles;
    for (size_t index = 0; index < nodes.size(); ++index) {
        INode* node = nodes[index];
        if (extras.progress && painter.trianglesMet() >= nextProgress) {
            extras.progress("picture of frame " + std::to_string(extras.frame) + ": " +
                            grouped((long long)painter.trianglesMet()) + " triangles read, node " +
                            std::to_string(index + 1) + " of " + std::to_string(nodes.size()));
            while (nextProgress <= painter.trianglesMet()) nextProgress += kProgressTriangles;
        }
        if (node->IsHidden()) continue;
        Object* obj = node->EvalWorldState(t).obj;
        if (!obj) continue;
        const Matrix3 tm = node->GetObjectTM(t);
        auto* display = static_cast<IObjectDisplay2*>(obj->GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID));
        if (display && g_viewportMode == ViewportMode::Legacy) {
            PictureGraphicsWindow window(painter);
            ViewExp view;
            view.gw = &window;
            obj->Display(t, node, &view, 0);
            continue;
        }
        if (display) {
            UpdateDisplayContext displayContext(t);
            UpdateNodeContext nodeContext(node);
            RenderItemContainer items;
            display->PrepareDisplay(displayContext);
            display->UpdatePerNodeItems(displayContext, nodeContext, items);
            DrawContext drawContext(device);
            drawContext.SetWorldMatrix(tm);
            drawContext.SetTime(t);
            device.setWorld(tm);
            const size_t before = painter.pointCount();
            for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i) {
                const RenderItemHandle item = items.GetRenderItem(i);
                if (const Mesh* mesh = item.GetMesh()) {
                    // The water's surface mesh opaque and smoothly lit; the object's other meshes
                    // (its floor marker) see-through.
                    // The object's floor marker (8 vertices) stays see-through; any other mesh of
                    // the fluid is its water: the surface, or the dot mesh of RENDER AS PARTICLES.
                    const bool surface = node == fluid && mesh->numVerts > 8 && mesh->numFaces > 0;
                    if (surface) fluidMesh = true;
                    if (surface && !surfaceMesh) dotMesh = true;
                    // The infinite ocean ring is the mesh's last oceanTriangles faces: a deeper
                    // sea colour, so the pool inside it reads apart.
                    static const float kRing[3] = {0.1f, 0.27f, 0.42f};
                    if (surface) ringFaces = oceanFaces;
                    const float r = surface ? 0.4f : 0.36f, g = surface ? 0.6f : 0.42f,
                                b = surface ? 0.78f : 0.5f;
                    if (drawMesh(painter, *mesh, tm, r, g, b, surface || node != fluid ? 1.f : 0.55f,
                                 surface && surfaceMesh, surface ? oceanFaces : 0, kRing, surface) &&
                        surface)
                        meshColours = true;
                } else if (ICustomRenderItem* custom = item.GetCustomImplementation()) {
                    custom->Realize(drawContext);
                    custom->Display(drawContext);
                }
            }
            if (node == fluid && painter.pointCount() == before && !fluidMesh) {
                drawParticleDots(painter, obj, tm, rampLo, rampHi);
                hostDots = painter.pointCount() > before;
            }
            if (node == fluid) fluidPoints = painter.pointCount() - before;
            continue;
        }
        if (!obj->CanConvertToType(triObjectClassID)) continue;
        Object* converted = obj->ConvertToType(t, triObjectClassID);
        // Other geometry is see-through, so that water inside or behind it stays visible.
        const bool wire = std::find(extras.wireframeNodes.begin(), extras.wireframeNodes.end(),
                                    wideToUtf8(node->GetName())) != extras.wireframeNodes.end();
        if (auto* tri = dynamic_cast<TriObject*>(converted)) {
            if (wire)
                drawMeshEdges(painter, tri->GetMesh(), tm, 0xE0FFB040u);
            else
                drawMesh(painter, tri->GetMesh(), tm, 0.78f, 0.7f, 0.58f, 0.28f, false);
        }
        if (converted && converted != obj) converted->DeleteThis();
    }
    drawBoxEdges(painter, fluidDomainBox(session, t), 0xC08C96A0u);
    if (extras.progress && painter.pointCount() + painter.trianglesMet() >= 1000000) {
        const size_t drawn = painter.triangleCount(), met = painter.trianglesMet();
        extras.progress(
            "picture of frame " + std::to_string(extras.frame) + ": drawing " +
            grouped((long long)painter.pointCount()) + " points and " + grouped((long long)drawn) +
            (drawn < met ? " of " + grouped((long long)met) + " triangles (the others cover no pixel centre)"
                         : std::string(" triangles")));
    }

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, camera.width, camera.height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, camera.height);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.20, 0.22, 0.25);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.08, 0.09, 0.10);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_surface_flush(surface);
    {
        // The scene through the rasteriser, over the sky.
        Picture scene = fromSurface(surface);
        painter.paint(scene.pixels.data());
        const int stride = cairo_image_surface_get_stride(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < scene.height; ++y)
            std::memcpy(data + size_t(y) * size_t(stride), &scene.pixels[size_t(y) * size_t(scene.width)],
                        size_t(scene.width) * sizeof(uint32_t));
        cairo_surface_mark_dirty(surface);
    }
    if (extras.overlay) {
        ColourLegend legend;
        auto pluginLegend = PFX_PLUGIN_FN(session, pfxPointCloudLegend);
        char meaning[256] = {};
        if (fluidMesh && fluidPoints == 0) {
            legend.meaning =
                surfaceLegend(dotMesh, meshColours, int(settingNumber(session, "meshColorMode", 0.f)),
                              settingNumber(session, "meshFoamLayer", 0.f) != 0.f, ringFaces > 0);
        } else if (hostDots) {
            legend.meaning = "speed (units/s)";
            legend.lo = rampLo, legend.hi = rampHi;
            for (int i = 0; i <= 8; ++i)
                speedRamp(float(i) / 8.f, legend.rgb[3 * i], legend.rgb[3 * i + 1], legend.rgb[3 * i + 2]);
            legend.ramp = true;
        } else if (pluginLegend &&
                   pluginLegend(meaning, int(sizeof meaning), &legend.lo, &legend.hi, legend.rgb)) {
            legend.meaning = meaning;
            legend.ramp = legend.hi > legend.lo;
        } else {
            legend.meaning = "the object's point cloud";
        }
        drawOverlay(cr, camera, extras, double(t) / TIME_TICKSPERSEC, legend);
    } else
        drawLabel(cr, label, 10, 10, std::max(8.0, 0.03 * camera.height));
    cairo_destroy(cr);
    out = fromSurface(surface);
    cairo_surface_destroy(surface);
}

bool writePicturePng(const Picture& picture, const std::string& path, std::string& error) {
    cairo_surface_t* s = toSurface(picture);
    const bool ok = writeSurfacePng(s, path, error);
    cairo_surface_destroy(s);
    return ok;
}

ViewportPictures::ViewportPictures(HostSession& session, const SceneDescription& scene, std::string dir,
                                   int first, int last, int sheetEvery)
    : session_(session), sceneCamera_(scene.camera), dir_(std::move(dir)), first_(first), last_(last) {
    emitters_ = scene.picks.emitters;
    for (const SceneAction& a : scene.actions)
        emitters_.insert(emitters_.end(), a.picks.emitters.begin(), a.picks.emitters.end());
    const int frames = std::max(1, last - first + 1);
    every_ = sheetEvery > 0 ? sheetEvery : std::max(1, (frames + kSheetMaxTiles - 1) / kSheetMaxTiles);
}

std::vector<std::string> ViewportPictures::emitterNames() {
    // The emitters the fluid object has now (picked by the scene file, its actions or a loaded
    // scene), by their nodes' names; the scene file's picks without the plug-in's list.
    auto list = PFX_PLUGIN_FN(session_, pfxListNodes);
    if (!list) return emitters_;
    constexpr int kEmitters = 2;
    std::vector<uint32_t> handles(size_t(std::max(0, list(kEmitters, nullptr, 0))));
    if (list(kEmitters, handles.data(), int(handles.size())) != int(handles.size())) return emitters_;
    std::vector<std::string> names;
    for (uint32_t h : handles)
        if (INode* node = session_.scene().GetINodeByHandle(h)) names.push_back(wideToUtf8(node->GetName()));
    return names;
}

bool ViewportPictures::begin(std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_)) {
        error = "cannot create the picture folder " + dir_;
        return false;
    }
    // Only this run's pictures: the frame pictures and contact sheet of an earlier run go (by
    // their own names; nothing else in the folder is touched).
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) entries.push_back(entry);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const bool framePicture = name.size() >= 14 && name.rfind("frame_", 0) == 0 &&
                                  name.compare(name.size() - 4, 4, ".png") == 0 &&
                                  std::all_of(name.begin() + 6, name.end() - 4, [](char c) {
                                      return c == '-' || std::isdigit(static_cast<unsigned char>(c));
                                  });
        if (!(framePicture || name == "contact_sheet.png") || !entry.is_regular_file(ec)) continue;
        if (!std::filesystem::remove(entry.path(), ec) || ec) {
            error = "cannot remove the earlier picture " + entry.path().string();
            return false;
        }
    }
    // And what a killed run left while it wrote them (their temporary files).
    removeStaleTemporaries(dir_, "frame_");
    removeStaleTemporaries(dir_, "contact_sheet.png");
    camera_ = resolveCamera(sceneCamera_, fluidDomainBox(session_, session_.scene().GetTime()));
    return sheetFits(error);
}

bool ViewportPictures::sheetFits(std::string& error) const {
    // The sheet's tiles at a frame step: the frames that many apart from the first, and the last.
    const int64_t frames = int64_t(last_) - first_ + 1;
    auto tilesAt = [frames](int64_t every) {
        return frames <= 0 ? 0 : (frames - 1) / every + 1 + ((frames - 1) % every != 0);
    };
    auto fits = [this](int64_t tiles) {
        int w = 0, h = 0;
        sheetSize(tiles, w, h);
        return w <= kMaxPictureSide && h <= kMaxPictureSide;
    };
    const int64_t tiles = tilesAt(every_);
    if (tiles == 0 || fits(tiles)) return true;
    int64_t every = every_;
    while (every < frames && !fits(tilesAt(every))) ++every;
    int width = 0, height = 0;
    sheetSize(tiles, width, height);
    error = "--sheet-every " + std::to_string(every_) + ": the contact sheet of " + std::to_string(tiles) +
            " frames would be " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, more than the " + std::to_string(kMaxPictureSide) +
            " a picture can have on a side; --sheet-every " + std::to_string(every) + " or more fits";
    return false;
}

void ViewportPictures::sheetSize(int64_t tiles, int& width, int& height) const {
    // Half-size tiles (see addFrame) in rows of kSheetColumns, kSheetGap apart and around.
    const int64_t tw = std::max(1, camera_.width / 2), th = std::max(1, camera_.height / 2);
    const int64_t columns = std::min<int64_t>(kSheetColumns, tiles), rows = (tiles + columns - 1) / columns;
    width = int(std::min<int64_t>(columns * (tw + kSheetGap) + kSheetGap, INT32_MAX));
    height = int(std::min<int64_t>(rows * (th + kSheetGap) + kSheetGap, INT32_MAX));
}

bool ViewportPictures::addFrame(int frame, int particles, std::string& error) {
    Picture picture;
    ViewportExtras extras;
    extras.wireframeNodes = emitterNames();
    extras.overlay = true;
    extras.frame = frame;
    // The simulation's particle count: the particle interface hands out none while the object
    // shows a surface mesh, so the plug-in's own count stands in then.
    const float live = settingNumber(session_, "particleCount", -1.f);
    if (particles <= 0 && live > 0.f) particles = int(live);
    extras.particles = particles;
    extras.progress = onProgress;
    // The display cap (displayMax) thins the drawn water: the overlay says how many are shown.
    const float drawn = settingNumber(session_, "drawnCount", -1.f);
    if (drawn > 0.f && drawn < float(particles)) extras.shown = int(drawn);
    renderViewport(session_, session_.scene().GetTime(), camera_, "frame " + std::to_string(frame), picture,
                   extras);
    char name[48];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    const std::string path = (std::filesystem::path(dir_) / name).string();
    if (!writePicturePng(picture, path, error)) return false;
    written_.push_back(path);
    if ((frame - first_) % every_ == 0 || frame == last_) {
        // Keep a half-size copy for the contact sheet.
        cairo_surface_t* full = toSurface(picture);
        const int w = std::max(1, picture.width / 2), h = std::max(1, picture.height / 2);
        cairo_surface_t* half = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(half);
        cairo_scale(cr, double(w) / picture.width, double(h) / picture.height);
        cairo_set_source_surface(cr, full, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
        tiles_.push_back({frame, fromSurface(half)});
        cairo_surface_destroy(half);
        cairo_surface_destroy(full);
    }
    return true;
}

bool ViewportPictures::finish(std::string& error) {
    if (tiles_.empty()) return true;
    const int tw = tiles_[0].picture.width, th = tiles_[0].picture.height;
    const int columns = std::min<int>(kSheetColumns, int(tiles_.size()));
    const int rows = (int(tiles_.size()) + columns - 1) / columns;
    const int gap = kSheetGap;
    Picture sheet;
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns * (tw + gap) + gap, rows * (th + gap) + gap);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
    cairo_paint(cr);
    for (size_t i = 0; i < tiles_.size(); ++i) {
        const int x = gap + int(i % size_t(columns)) * (tw + gap),
                  y = gap + int(i / size_t(columns)) * (th + gap);
        cairo_surface_t* tile = toSurface(tiles_[i].picture);
        cairo_set_source_surface(cr, tile, x, y);
        cairo_paint(cr);
        cairo_surface_destroy(tile);
    }
    cairo_destroy(cr);
    sheet = fromSurface(s);
    cairo_surface_destroy(s);
    const std::string path = (std::filesystem::path(dir_) / "contact_sheet.png").string();
    if (!writePicturePng(sheet, path, error)) return false;
    written_.push_back(path);
    return true;
}
