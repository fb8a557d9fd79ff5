#include "montecarlo/transport.h"

#include <algorithm>
#include <limits>

namespace mc {

double fresnelReflectance(double cosI, double n) {
    const double sin2T = (1.0 - cosI * cosI) / (n * n);
    if (sin2T >= 1.0) return 1.0;
    const double cosT = std::sqrt(1.0 - sin2T);
    const double rs = (cosI - n * cosT) / (cosI + n * cosT);
    const double rp = (n * cosI - cosT) / (n * cosI + cosT);
    return 0.5 * (rs * rs + rp * rp);
}

double hgPhase(double cosTheta, double g) {
    const double denom = 1.0 + g * g - 2.0 * g * cosTheta;
    return (1.0 - g * g) / (4.0 * kPi * denom * std::sqrt(denom));
}

double hgSampleCos(double u, double g) {
    if (std::fabs(g) < 1e-5) return 1.0 - 2.0 * u;
    const double s = (1.0 - g * g) / (1.0 - g + 2.0 * g * u);
    return std::clamp((1.0 + g * g - s * s) / (2.0 * g), -1.0, 1.0);
}

V3 aroundAxis(V3 axis, double cosTheta, double u) {
    // A frame about the axis (Duff et al.'s branchless basis).
    const double sign = std::copysign(1.0, axis.z);
    const double a = -1.0 / (sign + axis.z);
    const double b = axis.x * axis.y * a;
    const V3 t1{1.0 + sign * axis.x * axis.x * a, sign * b, -sign * axis.x};
    const V3 t2{b, sign + axis.y * axis.y * a, -axis.y};
    const double sinTheta = std::sqrt(std::fmax(0.0, 1.0 - cosTheta * cosTheta));
    const double phi = 2.0 * kPi * u;
    return unit(axis * cosTheta + t1 * (sinTheta * std::cos(phi)) + t2 * (sinTheta * std::sin(phi)));
}

Scene sceneOf(const Medium& medium, float eta) {
    Scene s;
    s.eta = eta;
    s.toLight = unit(s.toLight);
    const V3 ss = wide(medium.sigma_s), sa = wide(medium.sigma_a), gg = wide(medium.g);
    s.sigma_s = {{ss.x, ss.y, ss.z}};
    s.sigma_a = {{sa.x, sa.y, sa.z}};
    s.g = {{gg.x, gg.y, gg.z}};
    for (int k = 0; k < 3; ++k) s.sigma_t[k] = s.sigma_s[k] + s.sigma_a[k];
    return s;
}

bool hitSphere(const Scene& scene, V3 o, V3 d, double& t) {
    const V3 oc = scene.centre - o;
    const double b = dot(d, oc);
    const double det = b * b - dot(oc, oc) + scene.radius * scene.radius;
    if (det < 0.0) return false;
    const double q = std::sqrt(det);
    if (b - q > 1e-9) {
        t = b - q;
        return true;
    }
    if (b + q > 1e-9) {
        t = b + q;
        return true;
    }
    return false;
}

double exitDistance(const Scene& scene, V3 p, V3 d) {
    const V3 rel = p - scene.centre;
    const double b = dot(rel, d);
    const double c = dot(rel, rel) - scene.radius * scene.radius;
    const double det = std::fmax(0.0, b * b - c);
    // The far root, formed without cancellation.
    const double q = std::sqrt(det);
    return b <= 0.0 ? q - b : -c / (b + q);
}

// ---------------------------------------------------------------------------
// Next-event estimation through the boundary.

LightBeam::LightBeam(const Scene& scene) : scene_(scene) {
    const double sinCritical = 1.0 / scene.eta;
    shortestChord_ = 2.0 * scene.radius * std::sqrt(1.0 - sinCritical * sinCritical);
    table_.resize(kTabled);
    for (int k = 0; k < kTabled; ++k) {
        const int n = gridSize(k);
        table_[k].resize(n + 1);
        for (int j = 0; j <= n; ++j) fill(k, j, table_[k][j]);
    }
}

void LightBeam::fill(int k, int j, Row& row) const {
    const double alpha = 0.5 * kPi * j / gridSize(k);
    const double sinA = std::sin(alpha), cosA = std::cos(alpha);
    const double sinT = sinA / scene_.eta;
    const double cosT = std::sqrt(1.0 - sinT * sinT);
    const double mu = alpha + (k + 0.5) * (kPi - 2.0 * std::asin(sinT));
    row.alpha = alpha;
    row.cosMu = std::cos(mu);
    row.sinMu = std::sin(mu);
    row.rSinT = scene_.radius * sinT;
    row.dMu = 1.0 - (2 * k + 1) * cosA / (scene_.eta * cosT);
    row.rCosOverEta = scene_.radius * cosA / scene_.eta;
}

void LightBeam::evaluate(int k, double alpha, double X0, double X1, double& f, double& df) const {
    const double sinA = std::sin(alpha), cosA = std::cos(alpha);
    const double sinT = sinA / scene_.eta;
    const double cosT = std::sqrt(1.0 - sinT * sinT);
    const double mu = alpha + (k + 0.5) * (kPi - 2.0 * std::asin(sinT));
    const double c = std::cos(mu), s = std::sin(mu);
    f = X0 * c + X1 * s - scene_.radius * sinT;
    df = (X1 * c - X0 * s) * (1.0 - (2 * k + 1) * cosA / (scene_.eta * cosT)) - scene_.radius * cosA / scene_.eta;
}

int LightBeam::arrivals(V3 x, int reflections, std::vector<Arrival>& out) const {
    const V3 rel = x - scene_.centre;
    const double xa = dot(rel, scene_.toLight);
    const V3 perp = rel - scene_.toLight * xa;
    const double rho = norm(perp);
    // On the axis the plane is not defined: a set of measure zero.
    if (!(rho > 1e-12 * scene_.radius)) return 0;
    const V3 radial = perp * (1.0 / rho);
    const std::size_t before = out.size();
    solveHalf(reflections, xa, rho, 1.0, scene_.toLight, radial, rho, out);
    // A first chord from one side of the axis stays on that side: it ends at
    // the angle a + pi - 2 t(a) < pi, as a < 2 t(a) for 1 < eta < sqrt 2. So
    // only reflected chords can come from the far half.
    if (reflections > 0) solveHalf(reflections, xa, -rho, -1.0, scene_.toLight, radial, rho, out);
    return static_cast<int>(out.size() - before);
}

void LightBeam::solveHalf(int k, double X0, double X1, double sign, V3 axial, V3 radial, double rho,
                          std::vector<Arrival>& out) const {
    const int n = gridSize(k);
    const double h = 0.5 * kPi / n;
    std::vector<Row> computed;
    const Row* rows = nullptr;
    if (k < kTabled) {
        rows = table_[k].data();
    } else {
        computed.resize(n + 1);
        for (int j = 0; j <= n; ++j) fill(k, j, computed[j]);
        rows = computed.data();
    }
    const auto fAt = [&](const Row& r) { return X0 * r.cosMu + X1 * r.sinMu - r.rSinT; };
    const auto dfAt = [&](const Row& r) { return (X1 * r.cosMu - X0 * r.sinMu) * r.dMu - r.rCosOverEta; };

    // Root of f in [lo, hi], whose ends have opposite signs.
    const auto polish = [&](double lo, double hi, double flo) {
        double a = 0.5 * (lo + hi);
        for (int it = 0; it < 80; ++it) {
            double f, df;
            evaluate(k, a, X0, X1, f, df);
            if (f == 0.0) break;
            if ((f > 0.0) == (flo > 0.0)) {
                lo = a;
                flo = f;
            } else {
                hi = a;
            }
            double next = a - f / df;
            if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
            if (std::fabs(next - a) < 1e-15) break;
            a = next;
            if (hi - lo < 1e-15) break;
        }
        return a;
    };
    // Extremum of f in [lo, hi], where f' changes sign.
    const auto extremum = [&](double lo, double hi, double dflo) {
        for (int it = 0; it < 60 && hi - lo > 1e-13; ++it) {
            const double m = 0.5 * (lo + hi);
            double f, df;
            evaluate(k, m, X0, X1, f, df);
            if ((df > 0.0) == (dflo > 0.0)) {
                lo = m;
                dflo = df;
            } else {
                hi = m;
            }
        }
        return 0.5 * (lo + hi);
    };
    const auto emit = [&](double alpha) {
        double f, df;
        evaluate(k, alpha, X0, X1, f, df);
        if (!(std::fabs(df) > 0.0)) return;
        const double R = scene_.radius;
        const double sinA = std::sin(alpha), cosA = std::cos(alpha);
        if (!(sinA > 0.0 && cosA > 0.0)) return;
        const double sinT = sinA / scene_.eta;
        const double cosT = std::sqrt(1.0 - sinT * sinT);
        const double turn = kPi - 2.0 * std::asin(sinT);
        const double phiK = alpha + k * turn, phiNext = phiK + turn;
        const double p0 = R * std::cos(phiK), p1 = R * std::sin(phiK);
        const double q0 = R * std::cos(phiNext), q1 = R * std::sin(phiNext);
        const double d0 = q0 - p0, d1 = q1 - p1, dl = std::sqrt(d0 * d0 + d1 * d1);
        const double e0 = X0 - p0, e1 = X1 - p1;
        const double transmitted = 1.0 - fresnelReflectance(cosA, scene_.eta);
        const double reflected = std::pow(fresnelReflectance(cosT, 1.0 / scene_.eta), k);
        Arrival a;
        const V3 side = radial * sign;
        a.entry = scene_.centre + axial * (R * cosA) + side * (R * sinA);
        a.direction = unit(axial * (d0 / dl) + side * (d1 / dl));
        a.length = k * 2.0 * R * cosT + std::sqrt(e0 * e0 + e1 * e1);
        // Flux through the entry annulus, (R sin a dpsi)(R cos a da), spread over
        // the beam's cross-section at x, (rho dpsi)(|f'| da).
        a.irradiance = scene_.irradiance * transmitted * reflected * R * R * sinA * cosA / (rho * std::fabs(df));
        a.reflections = k;
        out.push_back(a);
    };

    double f0 = fAt(rows[0]), d0 = dfAt(rows[0]);
    for (int j = 0; j < n; ++j) {
        const double f1 = fAt(rows[j + 1]), d1 = dfAt(rows[j + 1]);
        const double a0 = rows[j].alpha, a1 = rows[j + 1].alpha;
        const bool signChange = (f0 > 0.0) != (f1 > 0.0);
        if (signChange) {
            emit(polish(a0, a1, f0));
        } else if ((d0 > 0.0) != (d1 > 0.0) &&
                   std::fmin(std::fabs(f0), std::fabs(f1)) <= 1.5 * h * std::fmax(std::fabs(d0), std::fabs(d1))) {
            // A turn of f inside the cell may dip through 0 and back: two roots.
            const double m = extremum(a0, a1, d0);
            double fm, dm;
            evaluate(k, m, X0, X1, fm, dm);
            if ((fm > 0.0) != (f0 > 0.0)) {
                emit(polish(a0, m, f0));
                emit(polish(m, a1, fm));
            }
        }
        f0 = f1;
        d0 = d1;
    }
}

// ---------------------------------------------------------------------------
// Camera paths.

namespace {

// Chance of going on from reflected chord k - 1 to chord k in next-event
// estimation: the ratio of the bounds B(j) = min(1, 8 exp(-a j)) of their
// attenuation, a being the least extinction times the shortest chord (at
// least j chords of that length in the least attenuating channel, times 8
// for the reflectances and the Jacobian), so that chords which cannot matter
// are rarely solved; never below a floor (the estimate stays unbiased for
// any chance above 0) and below 1 past the first, so the chain ends. Where
// B(k - 1) is below 1 the ratio is exp(-a), taken from the exponent: the two
// bounds themselves underflow to 0 in a dense medium.
double chordChance(const Scene& scene, const LightBeam& beam, int k) {
    const double least = std::fmin(scene.sigma_t[0], std::fmin(scene.sigma_t[1], scene.sigma_t[2]));
    const auto bound = [&](int chords) {
        return chords == 0 ? 1.0 : std::fmin(1.0, 8.0 * std::exp(-least * beam.shortestChord() * chords));
    };
    const double ratio = bound(k - 1) == 1.0 ? bound(k) : std::exp(-least * beam.shortestChord());
    return std::clamp(ratio, 0.05, k == 1 ? 1.0 : 0.75);
}

}  // namespace

WalkEnd walkImpl(const Scene& scene, SampleRng& rng, V3 pos, V3 dir, double start, const ScatterFn& onScatter,
                 const LeaveFn* onLeave) {
    const int hero = std::min(2, static_cast<int>(3.0 * rng.next()));
    Throughput beta(hero, start);
    WalkEnd end;
    for (int events = 0;; ++events) {
        if (events == kMaxWalkEvents) {
            end.events = events;
            end.cut = true;
            return end;
        }
        const double tb = exitDistance(scene, pos, dir);
        const double u = rng.next();
        const double ts =
            scene.sigma_t[hero] > 0.0 ? -std::log1p(-u) / scene.sigma_t[hero] : std::numeric_limits<double>::infinity();
        if (ts < tb) {
            Rgb value, density;
            for (int k = 0; k < 3; ++k) {
                const double tr = std::exp(-scene.sigma_t[k] * ts);
                value[k] = scene.sigma_s[k] * tr;
                density[k] = scene.sigma_t[k] * tr;
            }
            beta.apply(value, density);
            pos = pos + dir * ts;
            onScatter(pos, dir, beta.weight());
            const double cosTheta = hgSampleCos(rng.next(), scene.g[hero]);
            const V3 next = aroundAxis(dir, cosTheta, rng.next());
            Rgb phase;
            for (int k = 0; k < 3; ++k) phase[k] = hgPhase(cosTheta, scene.g[k]);
            beta.apply(phase, phase);
            dir = next;
        } else {
            Rgb tr;
            for (int k = 0; k < 3; ++k) tr[k] = std::exp(-scene.sigma_t[k] * tb);
            beta.apply(tr, tr);
            pos = pos + dir * tb;
            const V3 nb = unit(pos - scene.centre);
            const double cosB = dot(dir, nb);
            const double reflected = fresnelReflectance(cosB, 1.0 / scene.eta);
            if (onLeave != nullptr) {
                // Expected values: the transmitted part leaves, the reflected goes on.
                (*onLeave)(beta.weight() * (1.0 - reflected));
                beta.scale(reflected);
            } else if (rng.next() >= reflected) {
                // Light from outside can come in along this path only from the
                // delta light, along a set of directions of measure zero.
                end.events = events + 1;
                return end;
            }
            dir = unit(dir - nb * (2.0 * cosB));
        }
        // Russian roulette on the throughput relative to its start.
        const double survive = std::fmin(1.0, maxOf(beta.weight()) / start);
        if (events >= 2 && survive < 1.0) {
            if (!(rng.next() < survive)) {
                end.events = events + 1;
                return end;
            }
            beta.scale(1.0 / survive);
        }
    }
}

PathRadiance cameraPath(const Scene& scene, const LightBeam& beam, V3 o, V3 d, SampleRng& rng) {
    PathRadiance result;
    double t;
    if (!hitSphere(scene, o, d, t)) return result;
    const V3 hit = o + d * t;
    const V3 n = unit(hit - scene.centre);
    const double cosI = -dot(d, n);
    if (!(cosI > 0.0)) return result;
    const double eta = scene.eta;
    const double transmitted = 1.0 - fresnelReflectance(cosI, eta);
    V3 dir = refractIn(d, n, cosI, eta);
    // Radiance leaving the medium is the inside radiance times the
    // transmittance over eta^2 (radiance / n^2 is conserved across the boundary).
    const double start = transmitted / (eta * eta);
    const double least = std::fmin(scene.sigma_t[0], std::fmin(scene.sigma_t[1], scene.sigma_t[2]));
    int scatterings = 0;
    std::vector<Arrival> arrivals;
    arrivals.reserve(16);
    const WalkEnd end = walk(
        scene, rng, hit, dir, start,
        [&](V3 pos, V3 incoming, const Rgb& beta) {
            ++scatterings;
            // Light reaches pos along at least its depth below the surface:
            // where that attenuation is 0 in every channel, so is every
            // arrival's, and the solve is skipped (deep in a dense medium,
            // where long walks spend most of their events).
            if (std::exp(-least * (scene.radius - norm(pos - scene.centre))) == 0.0) return;
            arrivals.clear();
            beam.arrivals(pos, 0, arrivals);
            double weight = 1.0;
            for (int k = 1;; ++k) {
                if (k > kMaxChords) {
                    result.cut = true;
                    break;
                }
                const double chance = chordChance(scene, beam, k);
                // A chance that is not a number (a medium that is not one) ends the chain.
                if (!(chance >= 0.05 && chance <= 1.0)) {
                    result.cut = true;
                    break;
                }
                if (rng.next() >= chance) break;
                weight /= chance;
                const std::size_t first = arrivals.size();
                beam.arrivals(pos, k, arrivals);
                for (std::size_t i = first; i < arrivals.size(); ++i) arrivals[i].irradiance *= weight;
            }
            Rgb direct;
            for (const Arrival& a : arrivals) {
                const double cosTheta = -dot(a.direction, incoming);
                for (int k = 0; k < 3; ++k) {
                    direct[k] += hgPhase(cosTheta, scene.g[k]) * a.irradiance * std::exp(-scene.sigma_t[k] * a.length);
                }
            }
            const Rgb contribution = beta * direct;
            result.total = result.total + contribution;
            if (scatterings == 1) result.single = contribution;
        },
        nullptr);
    result.cut = result.cut || end.cut;
    return result;
}

}  // namespace mc
