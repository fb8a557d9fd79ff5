// Light transport in the sphere, solved by Monte Carlo in double precision:
// the radiative transfer equation with per-channel scattering and
// absorption, Henyey-Greenstein phase functions with per-channel g, and a
// smooth dielectric boundary (exact unpolarised Fresnel terms, internal
// reflection included). The light is the estimators' distant light; only
// light that entered the medium is counted.
#pragma once

#include "common/plain_types.h"
#include "montecarlo/rng.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace mc {

struct V3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 unit(V3 a) { return a * (1.0 / norm(a)); }
inline V3 wide(const Vec& v) { return {v.x, v.y, v.z}; }

// Red, green, blue.
struct Rgb {
    double c[3] = {0.0, 0.0, 0.0};
    double& operator[](int k) { return c[k]; }
    double operator[](int k) const { return c[k]; }
};
inline Rgb operator*(Rgb a, Rgb b) { return {{a[0] * b[0], a[1] * b[1], a[2] * b[2]}}; }
inline Rgb operator*(Rgb a, double s) { return {{a[0] * s, a[1] * s, a[2] * s}}; }
inline Rgb operator+(Rgb a, Rgb b) { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
inline double maxOf(Rgb a) { return std::fmax(a[0], std::fmax(a[1], a[2])); }
inline double meanOf(Rgb a) { return (a[0] + a[1] + a[2]) / 3.0; }

inline constexpr double kPi = 3.14159265358979323846;

// Fraction of unpolarised light reflected at a smooth boundary, for a
// direction making cosine `cosI` (> 0) with the normal on its own side and
// the index ratio n = (far side) / (near side). 1 beyond the critical angle.
double fresnelReflectance(double cosI, double n);

// The direction into the medium of `d` arriving at outward normal `n` with
// cos_i = -d.n > 0, by Snell's law at relative index eta (inside / outside).
inline V3 refractIn(V3 d, V3 n, double cosI, double eta) {
    const double cosT = std::sqrt(1.0 - (1.0 - cosI * cosI) / (eta * eta));
    return unit(d * (1.0 / eta) + n * (cosI / eta - cosT));
}

// Henyey-Greenstein: density per steradian of turning by the angle of cosine
// `cosTheta`, and the cosine drawn from it for a uniform u.
double hgPhase(double cosTheta, double g);
double hgSampleCos(double u, double g);
// A unit vector making cosine `cosTheta` with the unit `axis`, at azimuth 2 pi u.
V3 aroundAxis(V3 axis, double cosTheta, double u);

// Throughput of a path whose distances and directions are all drawn for one
// "hero" channel, chosen per path, and weighted for every channel by the
// balance heuristic over the three channels' path densities (spectral MIS):
// channel k's estimate is f_k / mean_c p_c. Kept as f_k / p_hero and
// p_c / p_hero, rescaled together so that neither over- nor underflows.
// Per-event weights in the ratio f_k / mean_c p_c of a single event would
// multiply into a random walk whose variance grows without bound with the
// number of events; the path-level ratio stays within 3 f_k / p_k.
struct Throughput {
    int hero = 0;
    Rgb f, p;
    Throughput(int heroChannel, double start) : hero(heroChannel), f{{start, start, start}}, p{{1.0, 1.0, 1.0}} {}
    // One event with value fk per channel and density pc under each channel.
    void apply(const Rgb& fk, const Rgb& pc) {
        const double ph = pc[hero];
        for (int k = 0; k < 3; ++k) {
            f[k] *= fk[k] / ph;
            p[k] *= pc[k] / ph;
        }
        const double s = 1.0 / maxOf(p);
        f = f * s;
        p = p * s;
    }
    void scale(double s) { f = f * s; }
    Rgb weight() const { return f * (1.0 / meanOf(p)); }
};

// The scene as the transport sees it.
struct Scene {
    V3 centre{50.0, 35.0, 60.0};
    double radius = 25.0;
    double eta = 1.3;  // inside over outside
    // Toward the light, unit.
    V3 toLight{2.0 / 3.0, 2.0 / 3.0, -1.0 / 3.0};
    // Irradiance of the light on a plane facing it: what the estimators' light
    // factor 4 pi x 1.5 stands for (docs/ground-truth.md).
    double irradiance = 12.56637061435916 * 1.5;
    Rgb sigma_s, sigma_a, sigma_t, g;
};

// The medium as given (per scene unit), widened; eta the estimators' 1.3f.
Scene sceneOf(const Medium& medium, float eta = 1.3f);

// One way the refracted light beam reaches a point inside the sphere without
// scattering: entering at `entry` and internally reflected `reflections`
// times, it arrives along the unit `direction` after `length` units in the
// medium with the irradiance (on a plane across the beam) `irradiance`
// before attenuation by the medium: the light's irradiance times the
// entry's Fresnel transmittance, the reflectances and the beam's spread or
// focus (its Jacobian).
struct Arrival {
    V3 entry;
    V3 direction;
    double length;
    double irradiance;
    int reflections;
};

// Next-event estimation through the refractive boundary. By the sphere's
// symmetry a refracted and reflected light ray stays in the plane of the
// centre and the light direction that holds its entry point, so the entry
// points of the rays that reach x lie in the plane of the centre, x and the
// light direction: one angle to solve for. Entry at angle a from the axis
// gives chords at the refraction angle t(a), each turning the angle
// pi - 2 t(a) about the centre; x lies on chord k where
//   f(a) = X . u(m_k(a)) - R sin(t(a)) = 0,  m_k = a + (k + 1/2)(pi - 2 t(a)),
// with X the 2-D position of x and u(m) the chord's unit normal. The roots
// are bracketed on a grid (tabulated per k, with the extrema of f found by
// the sign of f', so that the pair of roots near a caustic is not lost) and
// polished by safeguarded Newton steps.
class LightBeam {
public:
    explicit LightBeam(const Scene& scene);
    // Appends to `out` every arrival at x (strictly inside the sphere) along
    // chord `reflections` (0: straight from the entry point). Returns how
    // many were appended.
    int arrivals(V3 x, int reflections, std::vector<Arrival>& out) const;
    // Shortest chord length: a bound for the attenuation of reflected arrivals.
    double shortestChord() const { return shortestChord_; }

private:
    struct Row {
        double alpha, cosMu, sinMu, rSinT, dMu, rCosOverEta;
    };
    void fill(int k, int j, Row& row) const;
    int gridSize(int k) const { return 48 + 48 * k; }
    // f and f' at one entry angle for chord k, exactly.
    void evaluate(int k, double alpha, double X0, double X1, double& f, double& df) const;
    void solveHalf(int k, double X0, double X1, double sign, V3 axial, V3 radial, double rho,
                   std::vector<Arrival>& out) const;

    Scene scene_;
    double shortestChord_;
    static constexpr int kTabled = 24;  // chords tabulated; higher ones are evaluated as needed
    std::vector<std::vector<Row>> table_;
};

// The bounds of a path's loops. A walk that reaches kMaxWalkEvents events
// (scatterings and boundary hits) ends there, and a chain of reflected chords
// in next-event estimation ends at chord kMaxChords; each is counted as a cut
// path. Neither is reached at the default scale by any material in practice
// (docs/ground-truth.md): they bound the time and the light lost only where a
// dense medium keeps a walk inside for longer. 20^kMaxChords, the most the
// chain's weight can reach, stays far below the largest double.
inline constexpr int kMaxWalkEvents = 1 << 18;
inline constexpr int kMaxChords = 128;

// A random walk through the medium from pos (on or inside the boundary)
// along unit dir with starting throughput `start`: hero-channel distance and
// Henyey-Greenstein direction sampling with spectral MIS weights, internal
// reflections, Russian roulette. onScatter(vertex, incoming direction,
// throughput after the scattering coefficient) is called at every
// scattering vertex. With onLeave null the boundary is Fresnel-sampled and
// the walk ends where it transmits; otherwise onLeave receives the
// transmitted throughput at every boundary hit and the walk goes on with the
// reflected part.
struct WalkEnd {
    int events = 0;    // scatterings and boundary hits
    bool cut = false;  // ended at kMaxWalkEvents, not by leaving or by roulette
};
using ScatterFn = std::function<void(V3, V3, const Rgb&)>;
using LeaveFn = std::function<void(const Rgb&)>;
WalkEnd walkImpl(const Scene& scene, SampleRng& rng, V3 pos, V3 dir, double start, const ScatterFn& onScatter,
                 const LeaveFn* onLeave);
template <class F>
WalkEnd walk(const Scene& scene, SampleRng& rng, V3 pos, V3 dir, double start, F&& onScatter, const LeaveFn* onLeave) {
    return walkImpl(scene, rng, pos, dir, start, ScatterFn(std::forward<F>(onScatter)), onLeave);
}

// What one camera path brought back: everything, and the part whose light
// scattered exactly once (for the single-scattering check).
// `cut`: the path reached kMaxWalkEvents or a chain reached kMaxChords, so
// the light of what lay beyond is missing.
struct PathRadiance {
    Rgb total;
    Rgb single;
    bool cut = false;
};

// Radiance reaching the camera along the ray (o, unit d) from light that
// entered the medium: camera path tracing with spectral (one-sample MIS)
// distance and direction sampling, Fresnel-sampled internal reflections,
// next-event estimation through the boundary at every scattering vertex,
// and Russian roulette on the throughput. Unbiased.
PathRadiance cameraPath(const Scene& scene, const LightBeam& beam, V3 o, V3 d, SampleRng& rng);

// Nearest hit of the ray with the sphere beyond 1e-9; false if none.
bool hitSphere(const Scene& scene, V3 o, V3 d, double& t);
// From a point inside (or on) the sphere along unit d: distance to the boundary.
double exitDistance(const Scene& scene, V3 p, V3 d);

}  // namespace mc
