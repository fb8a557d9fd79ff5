// The operations on Vec, the single-precision vector of the scene in a
// 16-byte slot (the type itself, with Ray, is plain data in plain_types.h).
//
// Every operation here is one float operation per component, rounded on its
// own: the translation units that use these are built without contraction,
// so a product is never fused into the sum that follows it. Dot products and
// squared lengths are summed (x + y) + z.
// Baseline code only: the gang code includes plain_types.h alone.
#pragma once

#include "common/plain_types.h"

#include <cmath>

// A float widened to double: every step the scalar estimator takes in double
// precision names its widenings with this.
inline double wide(float x) { return static_cast<double>(x); }

inline Vec make_vec(float x, float y, float z) { return Vec{x, y, z, 0.0f}; }

inline Vec operator+(const Vec& a, const Vec& b) { return make_vec(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec operator-(const Vec& a, const Vec& b) { return make_vec(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec operator*(const Vec& a, float s) { return make_vec(a.x * s, a.y * s, a.z * s); }
inline Vec operator/(const Vec& a, float s) { return make_vec(a.x / s, a.y / s, a.z / s); }

inline float dot(const Vec& a, const Vec& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline Vec cross(const Vec& a, const Vec& b) {
    return make_vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Channel k of a colour: 0 red, 1 green, 2 blue.
inline float channel(const Vec& v, int k) {
    switch (k) {
    case 0: return v.x;
    case 1: return v.y;
    default: return v.z;
    }
}

inline float length(const Vec& a) { return std::sqrt(dot(a, a)); }

// Three divisions by the length, not a multiplication by its reciprocal. The
// zero vector gives components that are not numbers.
inline Vec Vec::normalized() const { return *this / length(*this); }
