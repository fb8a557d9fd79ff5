// Fresnel transmittance of unpolarised light and the refraction of the
// distant light into the medium, in gang form: single precision, fused.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/scene.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/vec_gang.h"

namespace gang {

// Shared by every lane: functions of eta alone, formed once per call.
struct Refraction {
    explicit Refraction(float eta_)
        : eta(eta_),
          recip_eta2(1.0f / (eta_ * eta_)),
          inv_eta(1.0f / eta_),
          inv_eta_sq(inv_eta * inv_eta),
          incident_xy(inv_eta * -kLightDirXY),
          incident_z(inv_eta * -kLightDirZ) {}
    float eta;          // inside over outside
    float recip_eta2;   // 1 / (eta eta), one rounding of the square and one of the quotient
    float inv_eta;      // 1 / eta
    float inv_eta_sq;   // (1 / eta)^2, the square of the rounded inv_eta
    float incident_xy;  // eta' times the incident direction -lightDir: x and y ...
    float incident_z;   // ... and z
};

// Transmitted fraction for a direction outside at angle cos_i to the normal.
// Lanes in total internal reflection (sin^2 t >= 1) get 0; the quotients
// are skipped when no lane of `current` needs them.
GANG_INLINE FloatGang fresnelT(FloatGang cos_i, const Refraction& f, LaneMask current) {
    const FloatGang sin2_t = FloatGang(f.recip_eta2) * fnma(cos_i, cos_i, FloatGang(1.0f));  // Snell's law
    const LaneMask tir = sin2_t >= FloatGang(1.0f);
    FloatGang Fr(1.0f);
    if (any(current, ~tir)) {
        const FloatGang eta(f.eta);
        const FloatGang cos_t = sqrt(FloatGang(1.0f) - sin2_t);
        const FloatGang r_s = fnma(eta, cos_t, cos_i) / fma(eta, cos_t, cos_i);
        const FloatGang r_p = fms(eta, cos_i, cos_t) / fma(eta, cos_i, cos_t);
        Fr = select(tir, FloatGang(1.0f), fma(r_s, r_s, r_p * r_p) * FloatGang(0.5f));
    }
    return FloatGang(1.0f) - Fr;
}

// The light from lightDir entering at a point with outward normal n_i,
// cosL = n_i . lightDir > 0: its transmitted fraction T and its direction w
// inside, w = eta' I + (eta' c - t) n with I = -lightDir, which share the
// cosine t of the refracted angle. Lanes in total internal reflection get
// T = 0; the quotients are skipped when no lane of `current` needs them.
struct LightEntry {
    FloatGang T;
    VecGang w;        // a unit vector to within its roundings (n_i is one)
    FloatGang cos_t;  // -(n_i . w)
};

GANG_INLINE LightEntry enterLight(const VecGang& n_i, FloatGang cosL, const Refraction& f, LaneMask current) {
    const FloatGang cos_t2 = fnma(FloatGang(f.inv_eta_sq), fnma(cosL, cosL, FloatGang(1.0f)), FloatGang(1.0f));
    const LaneMask tir = cos_t2 <= FloatGang(0.0f);
    const FloatGang cos_t = sqrt(cos_t2);
    FloatGang Fr(1.0f);
    if (any(current, ~tir)) {
        // r_s = a / b and r_p = c / e by one division: 1 / (b e)
        const FloatGang eta(f.eta);
        const FloatGang b = fma(eta, cos_t, cosL);
        const FloatGang e = fma(eta, cosL, cos_t);
        const FloatGang inv_be = FloatGang(1.0f) / (b * e);
        const FloatGang r_s = (fnma(eta, cos_t, cosL) * e) * inv_be;
        const FloatGang r_p = (fms(eta, cosL, cos_t) * b) * inv_be;
        Fr = select(tir, FloatGang(1.0f), fma(r_s, r_s, r_p * r_p) * FloatGang(0.5f));
    }
    const FloatGang k = fnma(cosL, FloatGang(f.inv_eta), cos_t);  // normal to subtract
    const VecGang w{fnma(k, n_i.x, FloatGang(f.incident_xy)), fnma(k, n_i.y, FloatGang(f.incident_xy)),
                    fnma(k, n_i.z, FloatGang(f.incident_z))};
    return LightEntry{FloatGang(1.0f) - Fr, w, cos_t};
}

}  // namespace gang
