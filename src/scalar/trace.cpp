#include "scalar/trace.h"

#include "scalar/channel_sums.h"
#include "scalar/cheap_test.h"
#include "scalar/dipole.h"
#include "scalar/fresnel.h"
#include "scalar/model/beam_diffusion.h"
#include "scalar/model/normalized_diffusion.h"
#include "scalar/model/radial_dipole.h"
#include "scalar/model/sphere_diffusion.h"
#include "scalar/qmc.h"
#include "scalar/scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

bool intersectSphere(const Ray& ray, float& t) {
    const Vec oc = sph.p - ray.o;
    const float b = dot(ray.d, oc);
    const float det = (b * b - dot(oc, oc)) + sph.rad * sph.rad;
    if (det < 0.0f) return false;
    const float q = std::sqrt(det);
    t = b - q;
    if (!(wide(t) > kHitEpsilon)) {
        t = b + q;  // the origin is inside the sphere, or on it
        if (!(wide(t) > kHitEpsilon)) return false;
    }
    return t < kNoHitLimit;
}

namespace {

// The reach of a roulette number that skips nothing by distance.
constexpr double kNoReachLimit = 1e30;

// The distance skip of the cheap test is exact only for a material whose
// min_sigma_tr is at least this (docs/precision.md, "The scalar cheap test");
// for a fainter one (spectralon's 0, or a weak absorber at a large scale)
// no sample is skipped by distance and every lit one takes the roulette.
constexpr float kMinReachSigma = 1e-3f;

}  // namespace

SampleTable::SampleTable(int samples, int tabled, const constants& c)
    : material(c), count(std::clamp(samples, 0, std::clamp(tabled, 0, kMaxTabled))), g11Count(kImagePixels + count) {
    const size_t n = static_cast<size_t>(count);
    g2.resize(n);
    g3.resize(n);
    cos_g2.resize(n);
    sin_g2.resize(n);
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i);
        g2[k] = radicalInverse<2>(i);
        g3[k] = radicalInverse<3>(i);
        cos_g2[k] = std::cos(kTwoPi * wide(g2[k]));
        sin_g2[k] = std::sin(kTwoPi * wide(g2[k]));
    }
    g11.resize(static_cast<size_t>(g11Count));
    reach.resize(static_cast<size_t>(g11Count));
    const bool bySigma = material.min_sigma_tr >= kMinReachSigma;
    for (int n = 0; n < g11Count; ++n) {
        g11[static_cast<size_t>(n)] = radicalInverse<11>(n);
        const double xi = wide(g11[static_cast<size_t>(n)]);
        // The distance at which the survival probability falls to xi; xi = 0
        // keeps every lit sample.
        reach[static_cast<size_t>(n)] =
            bySigma && xi > 0.0 ? -std::log(xi) / wide(material.min_sigma_tr) : kNoReachLimit;
    }
    cells = buildSampleCells(g2, g3, count);
}

namespace {

// Where the camera ray leaves the medium.
struct ExitPoint {
    Vec x_o;
    Vec n_o;
    float T_o;  // Fresnel transmittance there
};

ExitPoint exitPoint(const Ray& ray, float t, const constants& c) {
    ExitPoint e;
    e.x_o = make_vec(ray.o.x + ray.d.x * t, ray.o.y + ray.d.y * t, ray.o.z + ray.d.z * t);
    e.n_o = (e.x_o - sph.p).normalized();
    e.T_o = fresnelT(-dot(ray.d, e.n_o), c.eta);
    return e;
}

// A sample point on the sphere, lit by the distant light and kept by the
// roulette, with the weight it carries: light in over density and survival.
struct LitSample {
    Vec n_i;
    Vec x_i;
    float cosL;
    float weight;
};

// u1, u2 and the roulette number xi of one sample; false when the sample is
// unlit or lost in the roulette and contributes nothing.
template <class Sequences>
bool drawSample(const Sequences& seq, int pixelIndex, int i, const Vec& x_o, const constants& c, LitSample& s) {
    const float u1 = wrapUnit(seq.g3(i) + seq.g7());
    const float u2 = wrapUnit(seq.g2(i) + seq.g5());
    if (!seq.mayContribute(pixelIndex, i, u1, x_o)) return false;
    s.n_i = sphereDirection(u1, u2);
    s.cosL = (kLightDirXY * s.n_i.x + kLightDirXY * s.n_i.y) + kLightDirZ * s.n_i.z;
    if (!(s.cosL > 0.0f)) return false;

    s.x_i = make_vec(s.n_i.x * sph.rad + sph.p.x, s.n_i.y * sph.rad + sph.p.y, s.n_i.z * sph.rad + sph.p.z);
    const float dist = length(s.x_i - x_o);
    // Russian roulette on distance: survives with probability p.
    const float p = std::exp(c.min_sigma_tr * (-dist));
    const float xi = seq.g11(wrappingAdd(pixelIndex, i));
    if (!(p > xi)) return false;

    const float T_i = fresnelT(s.cosL, c.eta);
    const double light = (wide(T_i) * kFourPi) * kLightFactor;
    s.weight = static_cast<float>((wide(s.cosL) * light) / wide(p * samplePDF));
    // A weight that overflows (only possible where xi is 0) would make the
    // sum no number: the sample is dropped, as on the gang side
    // (docs/precision.md, "The weight of a sample whose roulette number is 0").
    return s.weight <= std::numeric_limits<float>::max();
}

// Every radical inverse evaluated where it is used.
struct DirectSequences {
    int pixelIndex;
    float g2(int i) const { return radicalInverse<2>(i); }
    float g3(int i) const { return radicalInverse<3>(i); }
    float g5() const { return radicalInverse<5>(pixelIndex); }
    float g7() const { return radicalInverse<7>(pixelIndex); }
    float g11(int n) const { return radicalInverse<11>(n); }
    bool mayContribute(int, int, float, const Vec&) const { return true; }
};

// The pixel's offsets once, the sample's from the table where it has them.
struct TabledSequences {
    TabledSequences(const SampleTable& t, int pixelIndex)
        : table(t),
          pixel5(radicalInverse<5>(pixelIndex)),
          pixel7(radicalInverse<7>(pixelIndex)),
          cos_g5(std::cos(kTwoPi * wide(pixel5))),
          sin_g5(std::sin(kTwoPi * wide(pixel5))) {}
    const SampleTable& table;
    float pixel5;
    float pixel7;
    double cos_g5;  // cos(2 pi g5)
    double sin_g5;
    float g2(int i) const { return i < table.count ? table.g2[static_cast<size_t>(i)] : radicalInverse<2>(i); }
    float g3(int i) const { return i < table.count ? table.g3[static_cast<size_t>(i)] : radicalInverse<3>(i); }
    float g5() const { return pixel5; }
    float g7() const { return pixel7; }
    float g11(int n) const {
        return n >= 0 && n < table.g11Count ? table.g11[static_cast<size_t>(n)] : radicalInverse<11>(n);
    }

    // The cheap test: false only for a sample that the full evaluation
    // certainly discards (unlit, or lost in the roulette), decided without
    // the arccosine, the sines and cosines and the exponential. Exact for
    // every material: the margins and bounds are in docs/precision.md,
    // "The scalar cheap test".
    bool mayContribute(int pixelIndex, int i, float u1, const Vec& x_o) const {
        if (i >= table.count) return true;
        const size_t k = static_cast<size_t>(i);
        const CheapDirection d = cheapDirection(u1, cos_g5, sin_g5, table.cos_g2[k], table.sin_g2[k]);
        if (cheapCosL(d) < -kCheapUnlitMargin) return false;

        const int n = wrappingAdd(pixelIndex, i);
        if (n < 0 || n >= table.g11Count) return true;
        const double reach = table.reach[static_cast<size_t>(n)] + kCheapReachMargin;
        return !(cheapDist2(d, x_o) > reach * reach);
    }
};

Vec finish(const ChannelSums& sums, float T_o, int samples) {
    const float n = static_cast<float>(samples);
    return make_vec((sums.total(0) * T_o) / n, (sums.total(1) * T_o) / n, (sums.total(2) * T_o) / n);
}

// The models as the estimator reads them: what the three channels of a
// sample share (geometry), the term of one channel (value), and the term as
// the reference forms it, everything per channel (reference).
struct DirectionalModel {
    using Geometry = DipoleGeometry;
    static Geometry geometry(const LitSample& s, const ExitPoint& e, const constants& c) {
        return dipoleGeometry(s.x_i, s.n_i, s.cosL, e.x_o, e.n_o, c);
    }
    static float value(const Geometry& gm, const LitSample& s, const ExitPoint& e, int k, const constants& c) {
        return bssrdfChannel(gm, s.x_i, e.x_o, e.n_o, k, c);
    }
    static float reference(const LitSample& s, const ExitPoint& e, int k, const constants& c) {
        return bssrdf(s.x_i, s.n_i, s.cosL, e.x_o, e.n_o, k, c);
    }
};

// A profile of r alone, the square of the rounded |x_o - x_i| its
// geometry; Term(r2, k, c) is channel k's value. For the sphere r is the
// chord: both points lie on the sphere.
template <float (*Term)(float, int, const constants&)> struct ProfileModel {
    using Geometry = float;
    static Geometry geometry(const LitSample& s, const ExitPoint& e, const constants&) {
        const float r = length(e.x_o - s.x_i);
        return r * r;
    }
    static float value(Geometry r2, const LitSample&, const ExitPoint&, int k, const constants& c) {
        return Term(r2, k, c);
    }
    static float reference(const LitSample& s, const ExitPoint& e, int k, const constants& c) {
        return Term(geometry(s, e, c), k, c);
    }
};

inline float radialTermOf(float r2, int k, const constants& c) { return radialTerm(r2, k, c.radial); }
inline float normalizedTermOf(float r2, int k, const constants& c) { return normalizedTerm(r2, k, c.normalized); }
inline float beamTermOf(float r2, int k, const constants& c) { return beamTerm(r2, k, c.beam); }
inline float sphereTermOf(float r2, int k, const constants& c) { return sphereTerm(r2, k, c.sphere); }

// The classical and the better dipole.
using RadialModel = ProfileModel<radialTermOf>;
using NormalizedModel = ProfileModel<normalizedTermOf>;
using BeamModel = ProfileModel<beamTermOf>;
using SphereModel = ProfileModel<sphereTermOf>;

// Calls f with the model `kind` names (a value of its type), once per
// pixel, outside the sample loop.
template <class F> auto withModelOf(ModelKind kind, F&& f) {
    switch (kind) {
    case ModelKind::Directional: return f(DirectionalModel{});
    case ModelKind::Normalized: return f(NormalizedModel{});
    case ModelKind::Beam: return f(BeamModel{});
    case ModelKind::Sphere:
    case ModelKind::SphereBeam: return f(SphereModel{});
    case ModelKind::Standard:
    case ModelKind::Better: break;
    }
    return f(RadialModel{});
}

template <class Model> Vec traceReferenceWith(const Ray& ray, int pixelIndex, int samples, const constants& c) {
    float t;
    if (!intersectSphere(ray, t)) return make_vec(0.0f, 0.0f, 0.0f);
    const ExitPoint e = exitPoint(ray, t, c);
    const DirectSequences seq{pixelIndex};
    ChannelSums sums;
    for (int i = 0; i < samples; ++i) {
        sums.beginSample(i);
        LitSample s;
        if (!drawSample(seq, pixelIndex, i, e.x_o, c, s)) continue;
        for (int k = 0; k < 3; ++k) sums.add(k, Model::reference(s, e, k, c) * s.weight);
    }
    return finish(sums, e.T_o, samples);
}

template <class Model> Vec traceWith(const Ray& ray, int pixelIndex, int samples, const SampleTable& table) {
    const constants& c = table.material;
    float t;
    if (!intersectSphere(ray, t)) return make_vec(0.0f, 0.0f, 0.0f);
    const ExitPoint e = exitPoint(ray, t, c);
    const TabledSequences seq(table, pixelIndex);
    ChannelSums sums;
    const auto visit = [&](int i) {
        sums.beginSample(i);
        LitSample s;
        if (!drawSample(seq, pixelIndex, i, e.x_o, c, s)) return;
        const typename Model::Geometry gm = Model::geometry(s, e, c);
        for (int k = 0; k < 3; ++k) sums.add(k, Model::value(gm, s, e, k, c) * s.weight);
    };
    // The tabled samples that the cheap test may keep, found by their cells,
    // in sample order; the others would add nothing. No block of sums ends
    // among them (the table holds at most one block), and the samples past
    // the table are visited one by one.
    static_assert(SampleTable::kMaxTabled <= kSumBlockSamples, "the tabled samples are one block of sums");
    int first = 0;
    if (table.cells.sectors > 0 && samples > 0) {
        first = std::min(samples, table.count);
        uint64_t bits[SampleTable::kMaxTabled / 64];
        const CellPixel px{pixelIndex, seq.pixel7, seq.cos_g5, seq.sin_g5, e.x_o};
        markCandidates(table.cells, table.reach.data(), table.g11Count, px, first, bits);
        for (int w = 0; w < (first + 63) / 64; ++w) {
            for (uint64_t some = bits[w]; some != 0; some &= some - 1) visit(64 * w + std::countr_zero(some));
        }
    }
    for (int i = first; i < samples; ++i) visit(i);
    return finish(sums, e.T_o, samples);
}

}  // namespace

Vec traceReference(const Ray& ray, int pixelIndex, int samples, const constants& c) {
    return withModelOf(c.model,
                       [&](auto model) { return traceReferenceWith<decltype(model)>(ray, pixelIndex, samples, c); });
}

Vec trace(const Ray& ray, int pixelIndex, int samples, const SampleTable& table) {
    return withModelOf(table.material.model,
                       [&](auto model) { return traceWith<decltype(model)>(ray, pixelIndex, samples, table); });
}
