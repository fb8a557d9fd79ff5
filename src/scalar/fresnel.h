// Fresnel transmittance of unpolarised light and the refraction of the
// distant light into the medium, in the mixed precision of the estimator.
#pragma once

#include "scalar/scene.h"
#include "scalar/vec.h"

#include <cmath>

// Transmitted fraction for a direction outside that makes the angle with
// cosine cos_i with the normal; eta is inside over outside.
inline float fresnelT(float cos_i, float eta) {
    const float eta2 = eta * eta;
    const float cos2_i = cos_i * cos_i;
    // sin^2 of the refraction angle, by Snell's law.
    const float sin2_t = static_cast<float>((1.0 / wide(eta2)) * (1.0 - wide(cos2_i)));
    if (sin2_t >= 1.0f) return 0.0f;  // total internal reflection
    const float cos_t = static_cast<float>(std::sqrt(1.0 - wide(sin2_t)));
    const float r_s = (cos_i - eta * cos_t) / (eta * cos_t + cos_i);
    const float r_p = (eta * cos_i - cos_t) / (eta * cos_i + cos_t);
    return 1.0f - (r_s * r_s + r_p * r_p) * 0.5f;
}

// Direction w_r of the light from lightDir after it enters at a point with
// outward normal n_i, where cosL = n_i . lightDir > 0. Snell's law in vector
// form, w = eta' I + (eta' c - t) n with I = -lightDir, normalised again.
inline Vec refractLight(const Vec& n_i, float cosL, float eta) {
    const float inv_eta = 1.0f / eta;
    const float inv_eta_sq = inv_eta * inv_eta;  // (1 / eta)^2
    const float cos2_L = cosL * cosL;
    const double t = std::sqrt(1.0 - wide(inv_eta_sq) * (1.0 - wide(cos2_L)));
    const float k = static_cast<float>(t + wide(-cosL * inv_eta));  // normal to subtract
    const float incident_xy = -kLightDirXY * inv_eta;
    const float incident_z = kNegLightDirZ * inv_eta;
    const Vec w = make_vec(incident_xy - k * n_i.x, incident_xy - k * n_i.y, incident_z - k * n_i.z);
    const float len = std::sqrt((w.y * w.y + w.x * w.x) + w.z * w.z);
    return w / len;
}
