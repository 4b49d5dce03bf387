/*
 * Supplies the host's integer and wide-string aliases, scene time in ticks with closed time
 * intervals, float vectors, an affine matrix, bounding boxes, colours and two-part class ids, all
 * inline in this header. Interval uses the pair (TIME_NegInfinity, TIME_NegInfinity) as its only
 * empty value, so FOREVER and NEVER differ only in their end. Matrix3 keeps three axis rows and a
 * translation row and multiplies points on the left, so in A * B the transform A applies first and
 * B second. Box3 starts inverted so that the first point added sets both corners.
 */
#pragma once
// Host SDK stand-in: basic value types (time, intervals, points, matrices, colours, class ids,
// strings). Only what the plug-ins use; behaviour written from what they expect of the host.
#include <cmath>
#include <cstdint>
#include <string>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef wchar_t MCHAR;
typedef std::wstring MSTR;
typedef std::wstring TSTR;
#ifndef _T
// Both macros build wide literals to match MCHAR, which is wchar_t; they are defined only if the
// platform headers have not already defined them.
#define _T(x) L##x
#endif
#ifndef _M
#define _M(x) L##x
#endif

// ---- Time -------------------------------------------------------------------------------------
// Scene time in ticks; 4800 ticks per second.
typedef int TimeValue;
// At 30 frames per second one frame is 4800 / 30 = 160 ticks.
constexpr int TIME_TICKSPERSEC = 4800;
// INT32_MIN is also the empty-interval marker, so an interval starting at negative infinity is
// empty only if it also ends there.
constexpr TimeValue TIME_NegInfinity = INT32_MIN;
constexpr TimeValue TIME_PosInfinity = INT32_MAX;

class Interval {
public:
    // The default is the one pair that Empty() recognises; Set(TIME_NegInfinity, TIME_NegInfinity)
    // produces the same empty interval.
    Interval() : s_(TIME_NegInfinity), e_(TIME_NegInfinity) {}  // empty (NEVER)
    Interval(TimeValue s, TimeValue e) : s_(s), e_(e) {}
    void Set(TimeValue s, TimeValue e) {
        s_ = s;
        e_ = e;
    }
    void SetInstant(TimeValue t) { s_ = e_ = t; }
    void SetInfinite() {
        s_ = TIME_NegInfinity;
        e_ = TIME_PosInfinity;
    }
    void SetEmpty() { s_ = e_ = TIME_NegInfinity; }
    TimeValue Start() const { return s_; }
    TimeValue End() const { return e_; }
    bool Empty() const { return s_ == TIME_NegInfinity && e_ == TIME_NegInfinity; }
    // Both ends are included: Interval(10, 20) contains 10 and 20. An empty interval contains
    // nothing, not even TIME_NegInfinity.
    bool InInterval(TimeValue t) const { return !Empty() && t >= s_ && t <= e_; }
    // Intersection: (0, 100) &= (50, 200) gives (50, 100). Disjoint operands such as (0, 10) and
    // (20, 30) become the empty pair rather than an inverted interval. An empty operand on either
    // side also gives the empty pair.
    Interval& operator&=(const Interval& o) {
        if (Empty() || o.Empty() || o.s_ > e_ || o.e_ < s_) {
            SetEmpty();
        } else {
            s_ = s_ > o.s_ ? s_ : o.s_;
            e_ = e_ < o.e_ ? e_ : o.e_;
        }
        return *this;
    }
    bool operator==(const Interval& o) const { return s_ == o.s_ && e_ == o.e_; }
    bool operator!=(const Interval& o) const { return !(*this == o); }

private:
    TimeValue s_, e_;
};
// Each use builds a new temporary; they are macros, not constants.
#define FOREVER Interval(TIME_NegInfinity, TIME_PosInfinity)
#define NEVER Interval()

// ---- Points -----------------------------------------------------------------------------------
class Point2 {
public:
    float x = 0, y = 0;
    Point2() = default;
    Point2(float X, float Y) : x(X), y(Y) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

class Point3 {
public:
    float x = 0, y = 0, z = 0;
    Point3() = default;
    Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
    // Each constructor converts its arguments to float. Because both float and double overloads
    // exist, the int overload is needed so that integer arguments such as Point3(0, 0, 1) are not
    // ambiguous.
    Point3(double X, double Y, double Z) : x(float(X)), y(float(Y)), z(float(Z)) {}
    Point3(int X, int Y, int Z) : x(float(X)), y(float(Y)), z(float(Z)) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator-() const { return {-x, -y, -z}; }
    Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
    // Componentwise product, neither a dot nor a cross product: (1,2,3) * (4,5,6) = (4,10,18).
    Point3 operator*(const Point3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    Point3& operator+=(const Point3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Point3& operator-=(const Point3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Point3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Point3& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Point3& o) const { return !(*this == o); }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // A zero-length vector gives the origin instead of dividing by zero. A NaN length also fails l
    // > 0, so it too gives the origin.
    Point3 Normalize() const {
        float l = Length();
        return l > 0 ? *this / l : Point3(0.f, 0.f, 0.f);
    }
    static const Point3 Origin;
};
// The inline variable lets every file that includes this header share one definition.
inline const Point3 Point3::Origin{0.f, 0.f, 0.f};
inline Point3 operator*(float s, const Point3& p) {
    return p * s;
}
inline float DotProd(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Point3 CrossProd(const Point3& a, const Point3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Point3& p) {
    return p.Length();
}
inline Point3 Normalize(const Point3& p) {
    return p.Normalize();
}

class Point4 {
public:
    float x = 0, y = 0, z = 0, w = 0;
    Point4() = default;
    Point4(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

// ---- Matrix3: four rows of three floats (three axes and a translation) and a flags word ------
// Points are row vectors: p' = p * M.
class Matrix3 {
public:
    Matrix3() { IdentityMatrix(); }
    // The int argument is ignored; both constructors give the identity with flags 0.
    explicit Matrix3(int /*identity*/) { IdentityMatrix(); }
    Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
        m[0] = r0;
        m[1] = r1;
        m[2] = r2;
        m[3] = r3;
    }
    void IdentityMatrix() {
        m[0] = {1.f, 0.f, 0.f};
        m[1] = {0.f, 1.f, 0.f};
        m[2] = {0.f, 0.f, 1.f};
        m[3] = {0.f, 0.f, 0.f};
        flags = 0;
    }
    // The comparison is exact and ignores flags, so a product that rounds to nearly the identity
    // is not reported as the identity.
    bool IsIdentity() const {
        return m[0] == Point3(1.f, 0.f, 0.f) && m[1] == Point3(0.f, 1.f, 0.f) &&
               m[2] == Point3(0.f, 0.f, 1.f) && m[3] == Point3(0.f, 0.f, 0.f);
    }
    Point3 GetRow(int i) const { return m[i]; }
    void SetRow(int i, const Point3& p) { m[i] = p; }
    Point3 GetTrans() const { return m[3]; }
    void SetTrans(const Point3& p) { m[3] = p; }
    void NoTrans() { m[3] = {0.f, 0.f, 0.f}; }
    Point3& operator[](int i) { return m[i]; }
    const Point3& operator[](int i) const { return m[i]; }
    // Computes p.x*row0 + p.y*row1 + p.z*row2 + row3. For example, TransMatrix((1,2,3)) maps the
    // origin to (1,2,3). VectorTransform drops row 3, so directions ignore translation.
    Point3 PointTransform(const Point3& p) const { return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]; }
    Point3 VectorTransform(const Point3& p) const { return m[0] * p.x + m[1] * p.y + m[2] * p.z; }
    // Each axis row of this matrix goes through b as a direction and the translation row as a
    // point. That gives (p * A) * B == p * (A * B). The result's flags are 0, taken from the
    // default-built r.
    Matrix3 operator*(const Matrix3& b) const {
        Matrix3 r;
        for (int i = 0; i < 3; ++i) r.m[i] = b.VectorTransform(m[i]);
        r.m[3] = b.PointTransform(m[3]);
        return r;
    }
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
    bool operator==(const Matrix3& o) const {
        return m[0] == o.m[0] && m[1] == o.m[1] && m[2] == o.m[2] && m[3] == o.m[3];
    }
    void Translate(const Point3& p) { m[3] += p; }
    // Every row is scaled, translation included, so the scale applies after the existing
    // transform: translation (1,2,3) scaled by (2,2,2) becomes (2,4,6).
    void Scale(const Point3& s) {
        for (int i = 0; i < 4; ++i) m[i] = m[i] * s;
    }
    Point3 m[4];
    DWORD flags = 0;
};
inline Point3 operator*(const Point3& p, const Matrix3& M) {
    return M.PointTransform(p);
}
inline Point3 VectorTransform(const Matrix3& M, const Point3& v) {
    return M.VectorTransform(v);
}
inline Matrix3 TransMatrix(const Point3& p) {
    Matrix3 r;
    r.SetTrans(p);
    return r;
}
inline Matrix3 ScaleMatrix(const Point3& s) {
    Matrix3 r;
    r.Scale(s);
    return r;
}
// With row vectors, (1,0,0) * RotateZMatrix(pi/2) = (cos, sin, 0) = (0,1,0), so the x axis turns
// toward y.
inline Matrix3 RotateZMatrix(float a) {
    Matrix3 r;
    r.SetRow(0, {std::cos(a), std::sin(a), 0.f});
    r.SetRow(1, {-std::sin(a), std::cos(a), 0.f});
    return r;
}
inline Matrix3 RotateXMatrix(float a) {
    Matrix3 r;
    r.SetRow(1, {0.f, std::cos(a), std::sin(a)});
    r.SetRow(2, {0.f, -std::sin(a), std::cos(a)});
    return r;
}
inline Matrix3 RotateYMatrix(float a) {
    Matrix3 r;
    r.SetRow(0, {std::cos(a), 0.f, -std::sin(a)});
    r.SetRow(2, {std::sin(a), 0.f, std::cos(a)});
    return r;
}
// Rotation by `angle` radians about `axis` (normalised here; a zero axis gives the identity),
// right-handed like RotateXMatrix / RotateYMatrix / RotateZMatrix (row vectors, p' = p * M).
inline Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle) {
    Matrix3 r;
    // The length is taken in double. The negated test also catches NaN, which returns the identity
    // like a zero axis.
    const double len = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    if (!(len > 0.0)) return r;
    const double x = axis.x / len, y = axis.y / len, z = axis.z / len;
    const double c = std::cos(double(angle)), s = std::sin(double(angle)), k = 1.0 - c;
    // Check with axis (0,0,1): the rows become (c, s, 0), (-s, c, 0) and (0, 0, 1), which is
    // exactly RotateZMatrix(angle).
    r.SetRow(0, Point3(c + x * x * k, x * y * k + z * s, x * z * k - y * s));
    r.SetRow(1, Point3(x * y * k - z * s, c + y * y * k, y * z * k + x * s));
    r.SetRow(2, Point3(x * z * k + y * s, y * z * k - x * s, c + z * z * k));
    return r;
}
// Inverse of an affine matrix; a singular matrix gives the identity.
inline Matrix3 Inverse(const Matrix3& M) {
    const Point3 &a = M.m[0], &b = M.m[1], &c = M.m[2];
    // Determinant of the 3x3 part, expanded along row a and taken in double to limit cancellation.
    double det = double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                 double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                 double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
    Matrix3 r;
    // A near-zero, NaN or infinite determinant returns r, which is still the identity. fabs(NaN) >
    // 1e-30 is false, so NaN is caught by the first test.
    if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) return r;
    double id = 1.0 / det;
    // The three rows are the transposed cofactors scaled by 1/det, which is the inverse of the 3x3
    // part.
    r.m[0] = Point3((b.y * c.z - b.z * c.y) * id, (a.z * c.y - a.y * c.z) * id, (a.y * b.z - a.z * b.y) * id);
    r.m[1] = Point3((b.z * c.x - b.x * c.z) * id, (a.x * c.z - a.z * c.x) * id, (a.z * b.x - a.x * b.z) * id);
    r.m[2] = Point3((b.x * c.y - b.y * c.x) * id, (a.y * c.x - a.x * c.y) * id, (a.x * b.y - a.y * b.x) * id);
    // The translation is undone by pushing it through the inverse axes and negating:
    // TransMatrix((1,2,3)) inverts to translation (-1,-2,-3).
    r.m[3] = -(r.VectorTransform(M.m[3]));
    return r;
}

class AngAxis {
public:
    // The default is a zero rotation about +z.
    Point3 axis{0.f, 0.f, 1.f};
    float angle = 0.f;
    AngAxis() = default;
    AngAxis(const Point3& ax, float ang) : axis(ax), angle(ang) {}
};

class Box3 {
public:
    Point3 pmin, pmax;
    Box3() { Init(); }
    Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
    void Init() {
        // Min at +1e30 and max at -1e30 makes IsEmpty() true. The first point added then becomes
        // both corners, because it is below the min and above the max on every axis.
        pmin = {1e30f, 1e30f, 1e30f};
        pmax = {-1e30f, -1e30f, -1e30f};
    }
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
    Box3& operator+=(const Point3& p) {
        for (int i = 0; i < 3; ++i) {
            if (p[i] < pmin[i]) pmin[i] = p[i];
            if (p[i] > pmax[i]) pmax[i] = p[i];
        }
        return *this;
    }
    // Adding an empty box changes nothing; otherwise its two corners are enough to grow this box
    // over it.
    Box3& operator+=(const Box3& b) {
        if (!b.IsEmpty()) {
            *this += b.pmin;
            *this += b.pmax;
        }
        return *this;
    }
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return pmax - pmin; }
    // The bounds are inclusive. An empty, inverted box contains no point because pmin exceeds pmax
    // on some axis.
    bool Contains(const Point3& p) const {
        return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
               p.z <= pmax.z;
    }
};

// ---- Colours ----------------------------------------------------------------------------------
class Color {
public:
    float r = 0, g = 0, b = 0;
    Color() = default;
    Color(float R, float G, float B) : r(R), g(G), b(B) {}
    // This constructor is explicit, but operator Point3 below is implicit. A Color passes where a
    // Point3 is expected, but a Point3 passes as a Color only when named.
    explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
    Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b}; }
    Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b}; }
    Color operator*(float s) const { return {r * s, g * s, b * s}; }
    Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b}; }
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
    operator Point3() const { return {r, g, b}; }
};

class AColor {
public:
    float r = 0, g = 0, b = 0, a = 0;
    AColor() = default;
    AColor(float R, float G, float B, float A = 1.f) : r(R), g(G), b(B), a(A) {}
    // This constructor is implicit, so a Color converts to an opaque AColor wherever one is
    // expected.
    AColor(const Color& c, float A = 1.f) : r(c.r), g(c.g), b(c.b), a(A) {}
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
    AColor operator+(const AColor& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    AColor operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    bool operator==(const AColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// ---- Class identities -------------------------------------------------------------------------
typedef uint32_t SClass_ID;
class Class_ID {
public:
    Class_ID() = default;
    Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    ULONG PartA() const { return a_; }
    ULONG PartB() const { return b_; }
    bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
    bool operator!=(const Class_ID& o) const { return !(*this == o); }
    // Orders by PartA, then by PartB, so Class_ID works as a key for ordered containers.
    bool operator<(const Class_ID& o) const { return a_ != o.a_ ? a_ < o.a_ : b_ < o.b_; }

private:
    // A default id has every bit of both parts set, so it differs from any id built with other
    // values.
    ULONG a_ = 0xFFFFFFFF, b_ = 0xFFFFFFFF;
};

// Super class ids the plug-ins use.
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xc10;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x300;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
