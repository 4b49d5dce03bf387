#pragma once
// Small conversions between the host's Point3 / Matrix3 and the float[3] fields of the
// object's records, shared by the domain motion and the floating bodies.
#include <cmath>

#include "platform/max/max_types.h"

inline Point3 pointFromArray(const float a[3]) {
    return Point3(a[0], a[1], a[2]);
}

inline void pointToArray(const Point3& p, float a[3]) {
    a[0] = p.x;
    a[1] = p.y;
    a[2] = p.z;
}

// True when every entry of M is finite (a transform that may be written to a node).
inline bool finiteMatrix(const Matrix3& M) {
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(M[r][a])) return false;
    return true;
}
