// VecGang: the per-lane form of Vec, three FloatGang x, y, z.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "common/plain_types.h"

namespace gang {

struct VecGang {
    FloatGang x, y, z;
};

// --- construction
GANG_INLINE VecGang broadcast(float x, float y, float z) { return VecGang{FloatGang(x), FloatGang(y), FloatGang(z)}; }
// The same Vec in every lane (its x, y, z; w is not part of the value).
GANG_INLINE VecGang broadcast(const Vec& v) { return broadcast(v.x, v.y, v.z); }

// --- arithmetic, per component
GANG_INLINE VecGang operator+(const VecGang& a, const VecGang& b) { return VecGang{a.x + b.x, a.y + b.y, a.z + b.z}; }
GANG_INLINE VecGang operator-(const VecGang& a, const VecGang& b) { return VecGang{a.x - b.x, a.y - b.y, a.z - b.z}; }
GANG_INLINE VecGang operator-(const VecGang& a) { return VecGang{-a.x, -a.y, -a.z}; }
GANG_INLINE VecGang operator*(const VecGang& a, FloatGang s) { return VecGang{a.x * s, a.y * s, a.z * s}; }
// Three divisions, not a multiplication by the reciprocal.
GANG_INLINE VecGang operator/(const VecGang& a, FloatGang s) { return VecGang{a.x / s, a.y / s, a.z / s}; }

// --- fused forms, per component
GANG_INLINE VecGang fma(FloatGang s, const VecGang& a, const VecGang& b) {  // s*a + b
    return VecGang{fma(s, a.x, b.x), fma(s, a.y, b.y), fma(s, a.z, b.z)};
}
GANG_INLINE VecGang fnma(FloatGang s, const VecGang& a, const VecGang& b) {  // b - s*a
    return VecGang{fnma(s, a.x, b.x), fnma(s, a.y, b.y), fnma(s, a.z, b.z)};
}

// a.y*b.y, then + a.x*b.x fused, then + a.z*b.z fused.
GANG_INLINE FloatGang dot(const VecGang& a, const VecGang& b) { return fma(a.z, b.z, fma(a.x, b.x, a.y * b.y)); }

// Each component's first product fused with the subtraction, the second
// rounded on its own.
GANG_INLINE VecGang cross(const VecGang& a, const VecGang& b) {
    return VecGang{fms(a.y, b.z, a.z * b.y), fms(a.z, b.x, a.x * b.z), fms(a.x, b.y, a.y * b.x)};
}

GANG_INLINE FloatGang length(const VecGang& a) { return sqrt(dot(a, a)); }
// Each component divided by the length; the zero vector gives NaN.
GANG_INLINE VecGang normalized(const VecGang& a) { return a / length(a); }

// Lane i of the result is lane idx[i] of a, in every component.
GANG_INLINE VecGang permute(const VecGang& a, IntGang idx) {
    return VecGang{permute(a.x, idx), permute(a.y, idx), permute(a.z, idx)};
}

// --- select: lanes of a where m is on, else lanes of b
GANG_INLINE VecGang select(LaneMask m, const VecGang& a, const VecGang& b) {
    return VecGang{select(m, a.x, b.x), select(m, a.y, b.y), select(m, a.z, b.z)};
}

}  // namespace gang
