/*
 * Follows light from its entry into the sphere to the camera and adds up what a rectangle of the
 * image receives. lightPath picks an entry point, refracts the path inwards and hands it to walk,
 * whose vertex callback calls CameraRegion::connect. connect searches for ways out through the
 * pinhole and adds their contributions to sum_, which mean later turns into a radiance. sum_ is
 * updated without a lock, so threads tracing at the same time must not share a region.
 */
#include "montecarlo/light_tracer.h"

#include "common/image_size.h"

#include <algorithm>
#include <limits>

namespace mc {

// The bounds are pixel edges, not centres: the full width gives a from -0.5 to 0.5. Rows count
// downwards while b grows upwards, so row0 sets bHi_ and the last row sets bLo_.
CameraRegion::CameraRegion(const Scene& scene, const Camera& camera, int column0, int row0, int columns, int rows)
    : scene_(scene), pinhole_(wide(camera.cam.o)), cx_(wide(camera.cx)), cy_(wide(camera.cy)), cd_(wide(camera.cam.d)) {
    // Pixel (x, y) has its centre at a = (x + 0.5) / W - 0.5, b = 0.5 - (y + 0.5) / H.
    aLo_ = static_cast<double>(column0) / kImageWidth - 0.5;
    aHi_ = static_cast<double>(column0 + columns) / kImageWidth - 0.5;
    bHi_ = 0.5 - static_cast<double>(row0) / kImageHeight;
    bLo_ = 0.5 - static_cast<double>(row0 + rows) / kImageHeight;
    for (int j = 0; j <= kGrid; ++j) {
        gridCos_[j] = std::cos(-kPi + 2.0 * kPi * j / kGrid);
        gridSin_[j] = std::sin(-kPi + 2.0 * kPi * j / kGrid);
    }
}

bool CameraRegion::offsets(V3 w, double& a, double& b) const {
    // Solve a cx + b cy + cd = w / s for (a, b, s) by Cramer's rule.
    const double det = dot(cx_, cross(cy_, cd_));
    const double pa = dot(w, cross(cy_, cd_)) / det;
    const double pb = dot(cx_, cross(w, cd_)) / det;
    const double pc = dot(cx_, cross(cy_, w)) / det;
    // pc is the share of cd in w; unless it is positive, w cannot meet the image plane ahead of
    // the pinhole. The negated test also turns away a NaN.
    if (!(pc > 0.0)) return false;
    a = pa / pc;
    b = pb / pc;
    return true;
}

// sum_ is an integral over (a, b), so dividing by the rectangle's area makes it a mean. `paths`
// must be above 0 and also count the light paths that added nothing.
Rgb CameraRegion::mean(long long paths) const {
    const double area = (aHi_ - aLo_) * (bHi_ - bLo_);
    return sum_ * (1.0 / (static_cast<double>(paths) * area));
}

void CameraRegion::connect(V3 x, V3 incoming, Rgb beta) {
    const double R = scene_.radius, eta = scene_.eta;
    const V3 rel = x - scene_.centre;
    const double rx = norm(rel);
    // A vertex at the centre has no outward axis, and one in line with the pinhole (cp of 0 below)
    // has no side direction; both would divide by zero.
    if (!(rx > 1e-9 * R)) return;
    const V3 axis = rel * (1.0 / rx);
    const V3 c = pinhole_ - scene_.centre;
    const double ca = dot(c, axis);
    const V3 cpv = c - axis * ca;
    const double cp = norm(cpv);
    if (!(cp > 0.0)) return;
    const V3 side = cpv * (1.0 / cp);

    // In the plane (axis, side) the ray leaves x at angle g from the axis,
    // is reflected `bounces` times inside (every chord of it meets the
    // boundary at the same angle) and refracts out; h is the pinhole's
    // signed distance from the outgoing ray.
    struct Ray2 {
        bool valid;
        double h, cosI, length, ex, ey;
    };
    const auto traceAt = [&](double cosG, double sinG, int bounces) {
        Ray2 r{};
        double px = rx, py = 0.0, vx = cosG, vy = sinG, length = 0.0, cosI = 0.0, nx = 0.0, ny = 0.0;
        for (int i = 0; i <= bounces; ++i) {
            const double b = px * vx + py * vy;
            const double c = px * px + py * py - R * R;
            const double q = std::sqrt(std::fmax(0.0, b * b - c));
            // Both forms give the larger root, the boundary ahead. For b > 0, q - b would subtract
            // nearly equal numbers when c is near 0, so the equivalent quotient is used instead.
            const double t = b <= 0.0 ? q - b : -c / (b + q);
            px += vx * t;
            py += vy * t;
            length += t;
            nx = px / R;
            ny = py / R;
            cosI = vx * nx + vy * ny;
            if (i < bounces) {
                vx -= 2.0 * cosI * nx;
                vy -= 2.0 * cosI * ny;
            }
        }
        const double sin2T = eta * eta * (1.0 - cosI * cosI);
        // By Snell's law a sin2T of 1 or more is total internal reflection: this angle has no way
        // out and the result stays invalid.
        if (!(cosI > 0.0) || sin2T >= 1.0) return r;
        const double cosT = std::sqrt(1.0 - sin2T);
        const double tx = eta * vx + (cosT - eta * cosI) * nx, ty = eta * vy + (cosT - eta * cosI) * ny;
        const double wx = ca - px, wy = cp - py;
        if (!(wx * tx + wy * ty > 0.0)) return r;
        r.valid = true;
        // The sign of h tells on which side of the ray the pinhole lies, so a change of sign
        // between two angles brackets a ray that hits it.
        r.h = tx * wy - ty * wx;
        r.cosI = cosI;
        r.length = length;
        r.ex = px;
        r.ey = py;
        return r;
    };
    const auto trace = [&](double g, int bounces) { return traceAt(std::cos(g), std::sin(g), bounces); };

    const double step = 2.0 * kPi / kGrid;
    const double least = std::fmin(scene_.sigma_t[0], std::fmin(scene_.sigma_t[1], scene_.sigma_t[2]));
    const double chord = 2.0 * R * std::sqrt(1.0 - 1.0 / (eta * eta));
    for (int bounces = 0; bounces <= kBounces; ++bounces) {
        // A reflected way out is at least `bounces` chords long: skipped when
        // that cannot change the estimate beyond a part in 1e9.
        if (bounces > 0 && std::exp(-least * chord * bounces) < 1e-9) break;
        Ray2 prev = traceAt(gridCos_[0], gridSin_[0], bounces);
        for (int j = 1; j <= kGrid; ++j) {
            const double g1 = -kPi + j * step;
            const Ray2 cur = traceAt(gridCos_[j], gridSin_[j], bounces);
            if (prev.valid && cur.valid && (prev.h > 0.0) != (cur.h > 0.0)) {
                // Bisection: this estimator is the slow, simple one.
                double lo = g1 - step, hi = g1, hlo = prev.h;
                // Each pass halves the bracket: from a grid step of 2 pi / 256 = 0.0245 it takes
                // about 42 passes to get below 1e-14, so 64 is only a ceiling.
                for (int it = 0; it < 64 && hi - lo > 1e-14; ++it) {
                    const double m = 0.5 * (lo + hi);
                    const Ray2 rm = trace(m, bounces);
                    // When the midpoint has no way out the bracket stays as it is, so root below
                    // is the same angle, its trace is invalid too and the connection is dropped.
                    if (!rm.valid) break;
                    if ((rm.h > 0.0) == (hlo > 0.0)) {
                        lo = m;
                        hlo = rm.h;
                    } else {
                        hi = m;
                    }
                }
                const double root = 0.5 * (lo + hi);
                const double e = 1e-7;
                const Ray2 r = trace(root, bounces), rp = trace(root + e, bounces), rm = trace(root - e, bounces);
                if (r.valid && rp.valid && rm.valid) {
                    const double dh = (rp.h - rm.h) / (2.0 * e);
                    // Solid angle at x per area across the ray at the pinhole:
                    // (|sin g| dg dpsi) / ((cp dpsi)(|dh/dg| dg)).
                    const double perArea = std::fabs(std::sin(root)) / (cp * std::fabs(dh));
                    const V3 exitPoint = scene_.centre + axis * r.ex + side * r.ey;
                    const V3 inside = unit(axis * std::cos(root) + side * std::sin(root));
                    const V3 w = unit(exitPoint - pinhole_);
                    double a, b;
                    // The upper bounds are excluded, so a point on the edge between two adjoining
                    // regions counts in one of them, not both.
                    if (offsets(w, a, b) && a >= aLo_ && a < aHi_ && b >= bLo_ && b < bHi_) {
                        // Offsets per solid angle at the pinhole: |D|^3 / |(cx x cy) . D|.
                        const V3 D = cx_ * a + cy_ * b + cd_;
                        const double nd = norm(D);
                        const double perSolidAngle = nd * nd * nd / std::fabs(dot(cross(cx_, cy_), D));
                        const double reflected = fresnelReflectance(r.cosI, 1.0 / eta);
                        // The angle at the boundary is the same at each bounce, so one reflectance
                        // serves for all: R^bounces for the reflections, then 1 - R for the exit.
                        const double transmitted = (1.0 - reflected) * std::pow(reflected, bounces);
                        const double cosTheta = dot(incoming, inside);
                        for (int k = 0; k < 3; ++k) {
                            sum_[k] += beta[k] * hgPhase(cosTheta, scene_.g[k]) * transmitted *
                                       std::exp(-scene_.sigma_t[k] * r.length) * perArea * perSolidAngle;
                        }
                    }
                }
            }
            prev = cur;
        }
    }
}

PowerBalance lightPath(const Scene& scene, SampleRng& rng, CameraRegion* region) {
    PowerBalance p;
    const double R = scene.radius;
    const V3 L = scene.toLight;
    const V3 e1 = unit(std::fabs(L.x) < 0.9 ? cross(L, V3{1.0, 0.0, 0.0}) : cross(L, V3{0.0, 1.0, 0.0}));
    const V3 e2 = cross(L, e1);
    // The square root makes the entry uniform over the disk's area: a random number of 0.25 gives
    // r = R / 2, and the inner half of the radius holds a quarter of the area.
    const double r = R * std::sqrt(rng.next());
    const double psi = 2.0 * kPi * rng.next();
    const double cosA = std::sqrt(std::fmax(0.0, 1.0 - (r / R) * (r / R)));
    const V3 n = L * cosA + (e1 * std::cos(psi) + e2 * std::sin(psi)) * (r / R);
    const V3 pos = scene.centre + n * R;
    const double power = scene.irradiance * kPi * R * R * (1.0 - fresnelReflectance(cosA, scene.eta));
    p.entered = Rgb{{power, power, power}};
    if (!(power > 0.0)) return p;
    const V3 d = -L;
    const double sin2T = (1.0 - cosA * cosA) / (scene.eta * scene.eta);
    // Refraction into the sphere. At the disk's centre cosA is 1 and sin2T is 0, so the sum is -n
    // / eta + n / eta - n = -n: straight on.
    const V3 dir = unit(d * (1.0 / scene.eta) + n * (cosA / scene.eta - std::sqrt(1.0 - sin2T)));
    const LeaveFn leave = [&p](const Rgb& out) { p.left = p.left + out; };
    walk(
        scene, rng, pos, dir, power,
        [region](V3 x, V3 incoming, const Rgb& beta) {
            // Without a region the path still runs, and only the power balance comes out of it.
            if (region != nullptr) region->connect(x, incoming, beta);
        },
        &leave);
    return p;
}

}  // namespace mc
