// Legacy viewport drawing: staged particles as marker runs in colour buckets, whitewater by class
// and age third, the sand bed, the domain box and its gizmo ticks, over the object's own mesh.
#include "fluid/display/legacy_display.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/display_arrays.h"
#include "fluid/display/speed_stats.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/graphics_window.h"
#include "platform/max/inode.h"
#include "platform/win/sysinfo.h"
#include "platform/win/win_types.h"

namespace {

// What the drawing reads of one fluid object: its display arrays, and whether the frame shown is
// a RAM-cache replay.
struct LegacyObject {
    // A reference, not a copy: each LegacyObject is built inside drawLegacyDisplay and must not
    // outlive the DisplayArrays it was made from.
    const DisplayArrays& display;
    bool cacheReplay;
};

// Colour values are cut into 8 buckets so that each bucket is one marker run with a single
// setColor. For example, x = 0.3 falls in bucket int(2.4) = 2 and is drawn in the colour of that
// bucket's centre, 0.3125.
constexpr int kFluidBuckets = 8;
// Whitewater runs are indexed as class * kAgeThirds + third, which gives 6 x 3 = 18 runs.
constexpr int kWhitewaterClasses = 6;
constexpr int kAgeThirds = 3;

// Process-wide drawing state: the two call counters and the buckets, whose storage is kept
// between calls so that a draw allocates nothing once the buckets have grown.
struct LegacyDisplayState {
    // Counts every drawLegacyDisplay call, including calls that return early. Every 30th call
    // writes the first state format. colouredCalls counts only coloured drawFluid passes, and
    // every 30th of those writes the second format.
    int32_t calls = 0;
    int32_t colouredCalls = 0;
    // Each bucket holds indices into displayParticles. boundary collects the cluster-boundary
    // particles (value below -0.5), which are drawn after the buckets.
    std::vector<int32_t> fluid[kFluidBuckets];
    std::vector<int32_t> boundary;
    std::vector<int32_t> whitewater[kWhitewaterClasses * kAgeThirds];
};

// A function-local static, created on first use and shared by every fluid object that draws.
LegacyDisplayState& state() {
    static LegacyDisplayState s;
    return s;
}

// The display-state file in the temporary folder; empty when the folder is unknown or the
// path would not fit the host's path limit (a cut path would name another file).
std::filesystem::path displayStatePath() {
    wchar_t folder[MAX_PATH];
    // GetTempPathW returns 0 on failure, or the size it needs when the buffer is too small, so n
    // >= MAX_PATH means no usable folder.
    const DWORD n = GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return {};
    std::filesystem::path path = std::filesystem::path(std::wstring(folder, n)) / "PellimarFluid_arbiter.txt";
    if (path.native().size() >= MAX_PATH) return {};
    return path;
}

// Replaces the display-state file with `text`; nothing is reported when it cannot be written.
void writeDisplayState(const std::string& text) {
    const std::filesystem::path path = displayStatePath();
    if (path.empty()) return;
    // Mode "w" truncates the file, so each write replaces the previous contents.
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have. Output is cut at 511 characters, so a
    // 600-character result keeps 511, and an encoding error (negative n) gives an empty string.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof buffer - 1));
}

// No bounds check: callers must make sure the array is non-null and that i < displayCount.
float stagedValue(const LegacyObject& o, int i) {
    return o.display.displayParticles[i].value;
}

void writeFirstFormat(const LegacyObject& o, const FluidSettings& s) {
    // w0 is the first staged value only when something is staged, else -999. Booleans are written
    // as 0 or 1.
    const bool any = o.display.displayParticles != nullptr && o.display.displayCount >= 1;
    writeDisplayState(formatText(
        "version=v1.07 phase=display\nshownF=%d shownW=%d cache=%d\nspd=%d temp=%d pointDisp=%d meshVp=%d "
        "surfMesh=%d\nw0=%.4f gpuC=%d\n",
        o.display.displayCount, o.display.whitewaterDisplayCount, o.cacheReplay ? 1 : 0,
        s.colorBySpeed ? 1 : 0, s.colorByTemp ? 1 : 0, s.pointDisplay ? 1 : 0, s.meshInViewport ? 1 : 0,
        s.surfaceMesh ? 1 : 0, any ? double(stagedValue(o, 0)) : -999.0, s.gpuTempC));
}

void writeSecondFormat(const LegacyObject& o, const FluidSettings& s, float ref) {
    // Reads the low four bits that drawFluid sets: bit 0 speed, bit 1 temperature, bit 2 point
    // display, bit 3 cache replay.
    const int bits = s.displayPathBits;
    const int n = o.display.displayCount;
    // Reads the first, middle and last staged values, which needs n >= 1. The only caller checks
    // this first.
    writeDisplayState(
        formatText("version=%s\nspeedTick=%d tempTick=%d pointDisp=%d cachePlay=%d\nautoRef=%.3f "
                   "shown=%d\nw[first]=%.4f "
                   "w[mid]=%.4f w[last]=%.4f\n",
                   "v1.06", bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1, double(ref), n,
                   double(stagedValue(o, 0)), double(stagedValue(o, n / 2)), double(stagedValue(o, n - 1))));
}

// Writes the node's vertex-colour flags only where they differ (each write can make the host
// ask for another redraw).
void showVertexColours(INode* node) {
    if (node->GetCVertMode() != TRUE) node->SetCVertMode(TRUE);
    if (node->GetShadeCVerts() != TRUE) node->SetShadeCVerts(TRUE);
    if (node->GetVertexColorType() != 0) node->SetVertexColorType(0);
}

// A colour value capped below 1 for bucketing; NaN counts as 0.
float capped(float v) {
    // Capping at 0.999 keeps int(x * 8) at 7 or below. Infinity maps to bucket 7, and NaN or minus
    // infinity end up in bucket 0.
    return std::isnan(v) ? 0.f : std::min(0.999f, v);
}

// Bucket 0..7 of a capped value; negative values fall into bucket 0.
int bucketOf(float x) {
    // The form !(x > 0) sends zero, negative values and NaN to bucket 0.
    if (!(x > 0.f)) return 0;
    return std::min(int(x * float(kFluidBuckets)), kFluidBuckets - 1);
}

// One marker run in colour c: a marker at points[i] for every index of the run (points hold
// x, y, z first: staged particles or whitewater entries).
template <class P>
void drawRun(GraphicsWindow& gw, const P* points, const std::vector<int32_t>& run, Rgb c, MarkerType type) {
    // An empty run skips both the colour change and an empty start/end marker pair.
    if (run.empty()) return;
    gw.setColor(LINE_COLOR, c.r, c.g, c.b);
    gw.startMarkers();
    for (int32_t i : run) {
        Point3 at(points[i].x, points[i].y, points[i].z);
        gw.marker(&at, type);
    }
    gw.endMarkers();
}

// Writes to the settings: sharedRefSpeed and the low four bits of displayPathBits. The bits above
// them, set by drawLegacyDisplay, are kept.
void drawFluid(GraphicsWindow& gw, const LegacyObject& o, FluidSettings& s, MarkerType type) {
    LegacyDisplayState& st = state();
    const int n = o.display.displayCount;
    const bool coloured = s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0;
    const int cacheBit = o.cacheReplay ? 8 : 0;
    // Uncoloured: one run in a fixed blue, lighter under point display. sharedRefSpeed is set to
    // -1 because no reference speed is in use.
    if (!coloured) {
        s.sharedRefSpeed = -1.f;
        s.displayPathBits = (s.displayPathBits & ~0xF) | (s.pointDisplay ? 4 : 0) | cacheBit;
        gw.setColor(LINE_COLOR, s.pointDisplay ? 0.55f : 0.15f, s.pointDisplay ? 0.78f : 0.45f,
                    s.pointDisplay ? 1.0f : 0.95f);
        gw.startMarkers();
        for (int i = 0; i < n; ++i) {
            const StagedParticle& p = o.display.displayParticles[i];
            Point3 at(p.x, p.y, p.z);
            gw.marker(&at, type);
        }
        gw.endMarkers();
        return;
    }

    // clear() keeps each bucket's capacity between draws. The reserve guesses an even spread, for
    // example n = 800 gives 116 per bucket; a skewed spread grows one bucket further.
    for (auto& b : st.fluid) {
        b.clear();
        b.reserve(size_t(n) / 8 + 16);
    }
    st.boundary.clear();
    s.displayPathBits = (s.displayPathBits & ~0xF) | (s.colorBySpeed ? 1 : 0) | (s.colorByTemp ? 2 : 0) |
                        (s.pointDisplay ? 4 : 0) | cacheBit;
    // The reference comes from the ramp channel, clamped to 0..4. A zero, negative or NaN
    // reference falls back to 1.
    float ref = channelReference[std::clamp(s.rampChannel, 0, kInspectorChannels - 1)];
    if (!(ref > 0.0001f)) ref = 1.f;
    s.sharedRefSpeed = ref;
    const int m = ++st.colouredCalls;
    if (m % 30 == 0 && n >= 1) writeSecondFormat(o, s, ref);

    const bool clusters = s.clusterShow && s.clusterCells >= 1;
    const bool jitter = s.rampJitter > 0.000001f;
    const SpeedColourMap colourValue = speedColourMap(ref, s);  // the settings read once per draw
    const StagedParticle* particles = o.display.displayParticles;
    if (!clusters && !jitter) {
        // The common case without a per-particle branch on the settings.
        const bool temperature = s.colorByTemp != 0;
        for (int i = 0; i < n; ++i) {
            const float raw = particles[i].value;
            st.fluid[bucketOf(capped(temperature ? raw : colourValue(raw)))].push_back(i);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float raw = particles[i].value;
            float x;
            if (clusters) {
                // Boundary particles skip bucketing and jitter. They are drawn last, in
                // clusterColour(-1).
                if (raw < -0.5f) {
                    st.boundary.push_back(i);
                    continue;
                }
                x = capped(raw);
            } else {
                const float v = s.colorByTemp ? raw : colourValue(raw);
                // Index 3 of the particle's four velocity floats is its random value. When
                // stagedVelocities is shorter than the particle count, that particle gets no
                // jitter.
                const size_t k = size_t(4) * size_t(i) + 3;
                if (jitter && k < o.display.stagedVelocities.size())
                    x = capped(v + (std::fabs(o.display.stagedVelocities[k]) - 0.5f) * s.rampJitter);
                else
                    x = capped(v);
            }
            st.fluid[bucketOf(x)].push_back(i);
        }
    }
    const int mode = colourModeFromSettings(s);
    for (int b = 0; b < kFluidBuckets; ++b) {
        if (st.fluid[b].empty()) continue;
        // Each bucket is drawn in the colour of its centre, (b + 0.5) / 8, so b = 2 gives 0.3125
        // for all of its particles.
        const float x = (float(b) + 0.5f) / float(kFluidBuckets);
        Rgb c;
        if (clusters) {
            // Bucket centres 0.0625..0.9375 map to 0.10625..0.89375, which stays clear of the
            // boundary value and inside the range of cluster values.
            c = clusterColour(0.05f + 0.9f * x);  // the buckets are the clusters' colour places
        } else if (s.colorByTemp) {
            c = temperatureColour(x);
        } else {
            c = particleColour(x, mode, s);
            // Point display lifts each channel towards a pastel. For example, red 0 becomes 0.4
            // and blue 1 stays 1.
            if (s.pointDisplay) c = {0.4f + 0.6f * c.r, 0.5f + 0.5f * c.g, 0.55f + 0.45f * c.b};
        }
        drawRun(gw, o.display.displayParticles, st.fluid[b], c, type);
    }
    // When clusters are off, boundary is empty and drawRun returns at once.
    drawRun(gw, o.display.displayParticles, st.boundary, clusterColour(-1.f), type);
}

void drawSand(GraphicsWindow& gw, const LegacyObject& o, MarkerType type) {
    // Limited both by the count and by the floats the vector actually holds, so a count larger
    // than the data cannot read past the vector.
    const int n = std::min<int>(o.display.sandPointCount, int(o.display.sandPoints.size() / 4));
    // Two passes with one colour each: the first takes grains with shade <= 0.5 (NaN included),
    // the second takes grains with shade > 0.5.
    for (int wet = 0; wet < 2; ++wet) {
        if (wet == 0)
            gw.setColor(LINE_COLOR, 0.58f, 0.42f, 0.24f);
        else
            gw.setColor(LINE_COLOR, 0.78f, 0.62f, 0.40f);
        gw.startMarkers();
        for (int i = 0; i < n; ++i) {
            const float* q = &o.display.sandPoints[size_t(4) * size_t(i)];
            if ((q[3] > 0.5f) != (wet == 1)) continue;
            Point3 at(q[0], q[1], q[2]);
            gw.marker(&at, type);
        }
        gw.endMarkers();
    }
}

// Whitewater tint factors u per material row (foam, bubble, mist; other classes 1).
struct WhitewaterLook {
    int mode;
    float foam, bubble, mist;
};

// Granular gives palette 2 with thermalOn, else 3. The lava case has its own foam, bubble and mist
// factors.
WhitewaterLook whitewaterLook(const FluidSettings& s) {
    if (s.granular) return {s.thermalOn ? 2 : 3, 0.86f, 0.58f, 0.94f};
    if (s.thermalOn && s.viscosity > 200.f) return {1, 0.55f, 0.88f, 0.7f};
    return {0, 0.86f, 0.58f, 0.94f};
}

void drawWhitewater(GraphicsWindow& gw, const LegacyObject& o, const FluidSettings& s, MarkerType type) {
    LegacyDisplayState& st = state();
    // Capped at whitewaterCapacity so the loop never reads past the allocated entries.
    const int n = std::min(o.display.whitewaterDisplayCount, o.display.whitewaterCapacity);
    for (auto& b : st.whitewater) {
        b.clear();
        // clear() keeps capacity across draws. Each of the 18 runs reserves about n/9 + 16
        // entries.
        b.reserve(size_t(std::max(n, 0)) / 9 + 16);
    }
    for (int i = 0; i < n; ++i) {
        const float4& e = o.display.displayWhitewater[i];
        const float w = e.w;
        // Entries with a negative, NaN or infinite code, or a non-finite position, are skipped.
        if (!(w >= 0.f) || !std::isfinite(w) || !std::isfinite(e.x) || !std::isfinite(e.y) ||
            !std::isfinite(e.z))
            continue;
        const float whole = std::floor(w);
        const float fraction = w - whole;
        // Codes whose fraction is below 0.06 or above 0.97 (whole-number codes among them) are not
        // drawn here.
        if (fraction < 0.06f || fraction > 0.97f) continue;
        const int k = int(std::min(whole, 5.f));
        // The whole part picks the class (capped at 5), and the fraction in thirds picks j.
        // Example: w = 2.5 gives k = 2 and j = int(1.5) = 1, so run 7. A code above 6 has w - 5 >
        // 1, so j caps at 2.
        const int j = std::min(int((w - float(k)) * 3.f), 2);
        st.whitewater[k * kAgeThirds + j].push_back(i);
    }
    const WhitewaterLook look = whitewaterLook(s);
    for (int k = 0; k < kWhitewaterClasses; ++k) {
        for (int j = 0; j < kAgeThirds; ++j) {
            const std::vector<int32_t>& run = st.whitewater[k * kAgeThirds + j];
            if (run.empty()) continue;
            // Brightness is 0.4, 0.7 and 1.0 for the three thirds.
            const float l = 0.4f + 0.3f * float(j);
            Rgb c;
            if (k == 3) {
                c = {l, 0.55f * l, 0.12f * l};
            } else if (k == 4) {
                c = {0.45f * l, 0.45f * l, 0.48f * l};
            } else {
                // Classes 0, 2 and 5 take their factor from the look; the others take 1. Example:
                // water foam in the last third reads (0.62 + 0.38) * 0.86 = 0.86 on the palette.
                const float u = k == 0 ? look.foam : k == 2 ? look.bubble : k == 5 ? look.mist : 1.f;
                c = particleColour((0.62f + 0.19f * float(j)) * u, look.mode, s);
            }
            drawRun(gw, o.display.displayWhitewater, run, c, type);
        }
    }
}

void segment(GraphicsWindow& gw, const Point3& a, const Point3& b) {
    Point3 pts[2] = {a, b};
    gw.polyline(2, pts, nullptr, nullptr, 0, nullptr);
}

void drawDomainBox(GraphicsWindow& gw, const FluidSettings& s) {
    gw.setColor(LINE_COLOR, 0.22f, 1.0f, 0.47f);
    const float hx = s.domX * 0.5f, hy = s.domY * 0.5f, z1 = s.domZ;
    Point3 c[8];
    // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z. The box is centred on x and y and runs
    // from z = 0 up to domZ.
    for (int i = 0; i < 8; ++i) c[i] = Point3((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? z1 : 0.f);
    // Each pair differs in one bit, giving four edges along each axis.
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) segment(gw, c[e[0]], c[e[1]]);
}

void drawGizmoTicks(GraphicsWindow& gw, FluidSettings& s) {
    const float side = std::max({s.domX, s.domY, s.domZ});
    // Cell size is the longest side over the resolution. A resolution of 0 or less counts as 1,
    // and a zero or NaN cell draws no ticks.
    const float cell = side / float(std::max(1, s.resolution));
    if (!(cell > 0.000001f)) return;
    int k = 1;
    static const int kSteps[3] = {2, 5, 10};
    // k steps 1, 2, 10, 100, 200, 1000... until the longest side holds at most 64 ticks. Example:
    // side 10 at resolution 256 gives 256 ticks, then 128, then 25.6, so k = 10.
    for (int step = 0; side / (float(k) * cell) > 64.f && k < 100001; ++step) k *= kSteps[step % 3];
    const float pitch = float(k) * cell;
    // A short tick is 2% of the longest side, but no longer than 1.2 tick pitches.
    const float q = std::min(0.02f * side, 1.2f * pitch);
    const Point3 corner(-s.domX * 0.5f, -s.domY * 0.5f, 0.f);
    struct Edge {
        Point3 along, tickA, tickB;
        float length;
    };
    const Edge edges[3] = {
        {Point3(1, 0, 0), Point3(0, -1, 0), Point3(0, 0, 1), s.domX},
        {Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), s.domY},
        {Point3(0, 0, 1), Point3(-1, 0, 0), Point3(0, -1, 0), s.domZ},
    };
    for (const Edge& e : edges) {
        // Ticks start one pitch from the corner (-x, -y, 0), at most 4096 per edge. A zero or
        // negative length draws none.
        const double count = std::floor(double(e.length) / double(pitch));
        const int ticks = count > 0.0 ? int(std::min(count, 4096.0)) : 0;
        for (int i = 1; i <= ticks; ++i) {
            const Point3 p = corner + e.along * (float(i) * pitch);
            // Every fifth tick is 2.2 times as long and brighter.
            const bool longTick = i % 5 == 0;
            const float len = longTick ? 2.2f * q : q;
            if (longTick)
                gw.setColor(LINE_COLOR, 0.45f, 1.0f, 0.65f);
            else
                gw.setColor(LINE_COLOR, 0.16f, 0.62f, 0.34f);
            segment(gw, p, p + e.tickA * len);
            segment(gw, p, p + e.tickB * len);
        }
    }
    // The cell size and k are stored only when the ticks were drawn; the early return leaves them
    // unchanged.
    s.gizmoCellSize = cell;
    s.gizmoCellsPerTick = k;
}

MarkerType markerFor(const FluidSettings& s, float size) {
    // A point marker under point display or when the size is below 0.3, otherwise a dot.
    return (s.pointDisplay || size < 0.3f) ? POINT_MRKR : DOT_MRKR;
}

}  // namespace

int drawLegacyDisplay(const DisplayArrays& display, bool cacheReplay, FluidSettings& s, TimeValue t,
                      INode* node, ViewExp* view, const std::function<int()>& base) {
    const LegacyObject o{display, cacheReplay};
    LegacyDisplayState& st = state();
    const int n = ++st.calls;
    if (n % 30 == 0) writeFirstFormat(o, s);

    // Vertex-colour flags are set even when no view is live, whenever some colouring or mesh
    // display is on.
    if (node != nullptr && (s.colorBySpeed || s.colorByTemp || s.meshInViewport ||
                            (s.surfaceMesh && (s.meshColorMode != 0 || s.meshFoamLayer))))
        showVertexColours(node);

    // No live view: only the object's own mesh is drawn.
    if (view == nullptr || !view->IsAlive()) return base();

    // Bits 8, 9 and 10 mark how far the drawing got. They are ORed in and never cleared here;
    // drawFluid rewrites only bits 0..3.
    s.displayPathBits |= 1 << 8;
    bool drawMarkers = true;
    bool baseDone = false;
    int baseResult = 0;
    const bool whitewaterToDraw =
        s.showWW && o.display.whitewaterDisplayCount >= 1 && o.display.displayWhitewater != nullptr;
    const bool sandToDraw = s.sandBed && o.display.sandPointCount >= 1;
    // With a mesh shown, the base draws first so the markers lie over it. Markers then follow only
    // for meshShowPoints or for a coloured viewport mesh.
    if (s.surfaceMesh || (s.meshInViewport && !s.pointDisplay)) {
        baseResult = base();
        baseDone = true;
        drawMarkers = (s.surfaceMesh && s.meshShowPoints) ||
                      (s.meshInViewport && !s.surfaceMesh && (s.colorBySpeed || s.colorByTemp));
        if (!drawMarkers && !whitewaterToDraw && !sandToDraw) return baseResult;
    }

    GraphicsWindow* gw = view->getGW();
    // base is still called when nothing else can be drawn, so it runs exactly once on every path.
    if (gw == nullptr) return baseDone ? baseResult : base();
    s.displayPathBits |= 1 << 9;
    const DWORD saved = gw->getRndLimits();
    // Forces wireframe and z-buffer and clears illumination. The saved limits are restored once
    // all the drawing is done.
    gw->setRndLimits((saved & ~(GW_WIREFRAME | GW_ILLUM | GW_Z_BUFFER)) | GW_WIREFRAME | GW_Z_BUFFER);
    // Positions are in object space, so the node's object transform places them; without a node
    // the identity is used.
    gw->setTransform(node != nullptr ? node->GetObjectTM(t) : Matrix3());

    if (drawMarkers && o.display.displayCount >= 1 && o.display.displayParticles != nullptr) {
        s.displayPathBits |= 1 << 10;
        drawFluid(*gw, o, s, markerFor(s, s.particleSize));
    }
    if (sandToDraw) drawSand(*gw, o, markerFor(s, s.wwSize));
    if (whitewaterToDraw) drawWhitewater(*gw, o, s, markerFor(s, s.wwSize));
    drawDomainBox(*gw, s);
    if (s.gizmoTicks) drawGizmoTicks(*gw, s);

    gw->setRndLimits(saved);
    // The base draws after the markers when it has not drawn already.
    return baseDone ? baseResult : base();
}
