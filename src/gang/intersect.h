// The camera rays of a gang against the sphere, and the points where they
// leave the medium.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/fresnel.h"
#include "gang/simd/inline.h"
#include "gang/scene.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/ray_gang.h"
#include "gang/simd/vec_gang.h"

namespace gang {

// Per lane the hit distance t: the nearer root beyond the hit epsilon, else
// the farther one. Returns the lanes that hit, nearer than the no-hit limit.
// The rays' directions must be unit vectors.
GANG_INLINE LaneMask intersectSphere(const RayGang& ray, FloatGang& t) {
    const VecGang p = broadcast(sph.p) - ray.o;
    const FloatGang b = dot(p, ray.d);
    const FloatGang det = fms(b, b, dot(p, p)) + FloatGang(kRadiusSquared);
    const FloatGang s = sqrt(det);
    const FloatGang t_near = b - s;
    const FloatGang t_far = b + s;
    const LaneMask near_ok = t_near > FloatGang(kHitEpsilon);
    const LaneMask far_ok = t_far > FloatGang(kHitEpsilon);
    t = select(near_ok, t_near, t_far);
    return (det >= FloatGang(0.0f)) & (near_ok | far_ok) & (t < FloatGang(kNoHitLimit));
}

// Where the camera ray leaves the medium.
struct ExitPoint {
    VecGang x_o;
    VecGang n_o;
    FloatGang T_o;  // Fresnel transmittance there
};

GANG_INLINE ExitPoint exitPoint(const RayGang& ray, FloatGang t, const Refraction& f, LaneMask current) {
    ExitPoint e;
    e.x_o = fma(t, ray.d, ray.o);
    e.n_o = normalized(e.x_o - broadcast(sph.p));
    e.T_o = fresnelT(dot(-ray.d, e.n_o), f, current);
    return e;
}

}  // namespace gang
