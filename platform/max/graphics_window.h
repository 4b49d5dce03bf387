#pragma once
// The host's legacy viewport drawing window, as objects see it through ViewExp::getGW() in
// their Display method: render limits, a model transform, the line colour, marker runs and
// polylines. The host program draws what reaches it into its pictures; tests use the
// recording window below.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

// Render-limit bits.
constexpr DWORD GW_WIREFRAME = 0x0001;
constexpr DWORD GW_ILLUM = 0x0002;
constexpr DWORD GW_FLAT = 0x0004;
constexpr DWORD GW_Z_BUFFER = 0x0008;

// The colour slots setColor writes.
enum ColorType { LINE_COLOR = 0, FILL_COLOR = 1, TEXT_COLOR = 2 };

// Marker shapes: 0 is a single pixel; 13 a small filled disc.
enum MarkerType {
    POINT_MRKR = 0,
    HOLLOW_BOX_MRKR = 1,
    PLUS_SIGN_MRKR = 2,
    ASTERISK_MRKR = 3,
    X_MRKR = 4,
    BIG_BOX_MRKR = 5,
    CIRCLE_MRKR = 6,
    TRIANGLE_MRKR = 7,
    DIAMOND_MRKR = 8,
    SM_HOLLOW_BOX_MRKR = 9,
    SM_CIRCLE_MRKR = 10,
    SM_TRIANGLE_MRKR = 11,
    SM_DIAMOND_MRKR = 12,
    DOT_MRKR = 13,
};

class GraphicsWindow {
public:
    virtual ~GraphicsWindow() = default;
    virtual DWORD getRndLimits() const { return limits_; }
    virtual void setRndLimits(DWORD limits) { limits_ = limits; }
    // The model transform applied to every point that follows (object space to world).
    virtual void setTransform(const Matrix3& tm) { transform_ = tm; }
    const Matrix3& getTransform() const { return transform_; }
    virtual void setColor(ColorType type, float r, float g, float b) {
        if (type == LINE_COLOR) lineColour_ = Point3(r, g, b);
    }
    const Point3& lineColour() const { return lineColour_; }
    virtual void startMarkers() {}
    virtual void marker(Point3* xyz, MarkerType type) = 0;
    virtual void endMarkers() {}
    // A polyline of ct points (closed joins the last to the first); rgb, uvw and es are not
    // used by this window.
    virtual void polyline(int ct, Point3* xyz, Point3* rgb, Point3* uvw, int closed, int* es) = 0;

protected:
    DWORD limits_ = GW_ILLUM | GW_Z_BUFFER;
    Matrix3 transform_;
    Point3 lineColour_{1.f, 1.f, 1.f};
};

// A window that records what is drawn, for tests: every call in order, markers and polylines
// in object space with the colour and transform they were drawn with. With keepMarkers off
// markers are only counted (a window that discards them).
class RecordingGraphicsWindow : public GraphicsWindow {
public:
    enum class Op { SetLimits, SetTransform, SetColor, StartMarkers, Marker, EndMarkers, Polyline };
    struct MarkerRecord {
        Point3 p;
        MarkerType type;
        Point3 colour;
    };
    struct PolylineRecord {
        std::vector<Point3> points;
        Point3 colour;
        int closed;
    };
    bool keepMarkers = true;
    std::vector<Op> ops;
    std::vector<MarkerRecord> markers;
    std::vector<PolylineRecord> polylines;
    int64_t markerCount = 0;
    int markerRuns = 0;
    std::vector<DWORD> limitsSet;

    void clear() {
        ops.clear();
        markers.clear();
        polylines.clear();
        markerCount = 0;
        markerRuns = 0;
        limitsSet.clear();
    }
    void setRndLimits(DWORD limits) override {
        GraphicsWindow::setRndLimits(limits);
        limitsSet.push_back(limits);
        if (keepMarkers) ops.push_back(Op::SetLimits);
    }
    void setTransform(const Matrix3& tm) override {
        GraphicsWindow::setTransform(tm);
        if (keepMarkers) ops.push_back(Op::SetTransform);
    }
    void setColor(ColorType type, float r, float g, float b) override {
        GraphicsWindow::setColor(type, r, g, b);
        if (keepMarkers) ops.push_back(Op::SetColor);
    }
    void startMarkers() override {
        ++markerRuns;
        if (keepMarkers) ops.push_back(Op::StartMarkers);
    }
    void marker(Point3* xyz, MarkerType type) override {
        ++markerCount;
        if (!keepMarkers || xyz == nullptr) return;
        ops.push_back(Op::Marker);
        markers.push_back({*xyz, type, lineColour_});
    }
    void endMarkers() override {
        if (keepMarkers) ops.push_back(Op::EndMarkers);
    }
    void polyline(int ct, Point3* xyz, Point3*, Point3*, int closed, int*) override {
        if (keepMarkers) ops.push_back(Op::Polyline);
        PolylineRecord r{{}, lineColour_, closed};
        for (int i = 0; xyz != nullptr && i < ct; ++i) r.points.push_back(xyz[i]);
        polylines.push_back(std::move(r));
    }
};
