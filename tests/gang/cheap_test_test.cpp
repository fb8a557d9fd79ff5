// The cheap test alone (gang/cheap_test.h): a lane it discards is one the
// full evaluation of the same sample discards too, over pixels, materials
// and the real sample sequence, and right at its two edges, the terminator
// and the roulette's reach; and past each edge's margin it does discard, so
// that it settles something. The full evaluation is written out here step
// by step as traceReference takes it, so a failure names the sample.
#include "gang/cheap_test.h"
#include "gang/dipole.h"
#include "gang/intersect.h"
#include "gang/qmc.h"
#include "gang/sample_table.h"
#include "gang/scene.h"
#include "gang/tile_task.h"
#include "support/lanes.h"

// Scalar side, built without AVX2: only its out-of-line functions are called.
#include "material/material.h"
#include "material/materials_table.h"
#include "model/model.h"
#include "scalar/camera.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using gang::FloatGang;
using gang::IntGang;
using gang::LaneMask;
using gang::VecGang;
using gang_test::gangOf;
using gang_test::lanesOf;
using Ints = std::array<int, gang::kLanes>;
constexpr int kMaxInt = std::numeric_limits<int>::max();

// Eight lanes as the estimator sees them before its sample loop.
struct PixelLanes {
    std::string name;
    LaneMask current;  // on and hitting the sphere
    IntGang pixel;
    VecGang x_o;
    FloatGang g5, g7;  // the pixel's own offsets of u2 and u1
};

PixelLanes pixelLanes(std::string name, const Camera& cam, const Ints& columns, const Ints& rows, const Ints& index,
                      LaneMask mask) {
    const gang::RayGang ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, gangOf(columns), gangOf(rows));
    FloatGang t;
    const LaneMask current = mask & gang::intersectSphere(ray, t);
    const gang::Material m(Constants);  // the exit point does not depend on the material
    const gang::ExitPoint exit = gang::exitPoint(ray, t, m.refraction, current);
    const IntGang pixel = gangOf(index);
    return PixelLanes{std::move(name),
                      current,
                      pixel,
                      exit.x_o,
                      gang::radicalInverse<5>(pixel, current),
                      gang::radicalInverse<7>(pixel, current)};
}

// A 4 x 2 gang as the tile walk forms it, at its own pixel indices or at
// `index`.
PixelLanes tileGang(const Camera& cam, int x0, int y0, LaneMask mask = LaneMask::allOn(), const Ints* index = nullptr) {
    Ints columns, rows, own;
    for (int l = 0; l < gang::kLanes; ++l) {
        columns[static_cast<size_t>(l)] = x0 + l % 4;
        rows[static_cast<size_t>(l)] = y0 + l / 4;
        own[static_cast<size_t>(l)] = rows[static_cast<size_t>(l)] * 512 + columns[static_cast<size_t>(l)];
    }
    std::ostringstream name;
    name << "gang at (" << x0 << ", " << y0 << ")";
    if (index != nullptr) name << " with pixel indices from " << (*index)[0];
    return pixelLanes(name.str(), cam, columns, rows, index != nullptr ? *index : own, mask);
}

// The full evaluation of one sample in every lane, up to the roulette, by
// the steps of traceReference.
struct Full {
    gang_test::Lanes cosL, dist, p_rr, xi;
    uint32_t kept = 0;  // lit and accepted, as bits
};

Full fullEvaluation(const PixelLanes& px, int i, FloatGang u1, FloatGang u2, float min_sigma_tr) {
    const VecGang n_i = gang::sphereDirection(u1, u2);
    const FloatGang cosL = gang::fma(n_i.z, FloatGang(kLightDirZ),
                                     gang::fma(n_i.x, FloatGang(kLightDirXY), n_i.y * FloatGang(kLightDirXY)));
    const LaneMask lit = px.current & (cosL > FloatGang(0.0f));
    const VecGang x_i = gang::fma(FloatGang(gang::sph.rad), n_i, gang::broadcast(gang::sph.p));
    const FloatGang dist = gang::length(x_i - px.x_o);
    const FloatGang p_rr = gang::exp(-(dist * FloatGang(min_sigma_tr)));
    const FloatGang xi = gang::radicalInverse<11>(px.pixel + IntGang(i), lit);
    Full f;
    f.cosL = lanesOf(cosL);
    f.dist = lanesOf(dist);
    f.p_rr = lanesOf(p_rr);
    f.xi = lanesOf(xi);
    f.kept = gang::bits(lit & (p_rr > xi));
    return f;
}

// The estimator's own u1 and u2 of sample i in each lane.
FloatGang sampleU1(const PixelLanes& px, int i) {
    return gang::wrapUnit(px.g7 + gang::radicalInverse<3>(IntGang(i), LaneMask::allOn()));
}
FloatGang sampleU2(const PixelLanes& px, int i) {
    return gang::wrapUnit(px.g5 + gang::radicalInverse<2>(IntGang(i), LaneMask::allOn()));
}

// The sample table's cos_g2 and sin_g2 for the sample's own offset g2.
struct Angle {
    FloatGang cos_g2, sin_g2;
};
Angle angleOf(FloatGang g2) {
    Angle a;
    gang::sincos(g2 * FloatGang(gang::kTwoPi), a.sin_g2, a.cos_g2);
    return a;
}

gang::CheapTest cheapTest(const PixelLanes& px, int samples, float min_sigma_tr) {
    return gang::CheapTest(px.current, gang::broadcast(gang::sph.p), px.x_o, px.g5, px.pixel, samples, min_sigma_tr,
                           gang::sampleTable(samples).lostBeyond);
}

// The cheap test's row of sample i: i mod 121, or that plus 121 when below
// 8, as the estimator reads the rows of a block.
int rowOf(int i, bool repeated) {
    const int r = i % gang::kRouletteResidues;
    return repeated && r < gang::kLanes ? r + gang::kRouletteResidues : r;
}

std::string describeLane(const PixelLanes& px, const Full& f, int lane, int i, float min_sigma_tr) {
    const size_t l = static_cast<size_t>(lane);
    std::ostringstream s;
    s.precision(9);
    s << px.name << ", lane " << lane << " (pixel " << lanesOf(px.pixel)[l] << "), sample " << i << ", min_sigma_tr "
      << min_sigma_tr << ": cosL " << f.cosL[l] << ", dist " << f.dist[l] << ", p_rr " << f.p_rr[l] << ", xi "
      << f.xi[l];
    return s.str();
}

// What a sweep saw, so that a table that never reached an edge fails too.
struct Tally {
    int kept = 0;            // lane-samples the full evaluation keeps
    int discarded = 0;       // lane-samples of `current` the cheap test discards
    int justLit = 0;         // kept with cosL below kUnlitMargin
    int justAccepted = 0;    // kept with p_rr within 1e-3 (relative) of xi
    int wronglyDropped = 0;  // kept by the full evaluation, discarded by the cheap test
};

// Checks one sample's verdict in every lane: nothing the full evaluation
// keeps is discarded, and no lane off in `current` is kept.
void check(const PixelLanes& px, const Full& f, uint8_t may, int i, float min_sigma_tr, Tally& tally) {
    const uint32_t current = gang::bits(px.current);
    EXPECT_EQ(may & ~current, 0u) << px.name << ", sample " << i << ": lanes off kept";
    for (int l = 0; l < gang::kLanes; ++l) {
        const uint32_t bit = 1u << l;
        const size_t k = static_cast<size_t>(l);
        if ((current & bit) != 0 && (may & bit) == 0) ++tally.discarded;
        if ((f.kept & bit) == 0) continue;
        ++tally.kept;
        if (f.cosL[k] < gang::kUnlitMargin) ++tally.justLit;
        if (f.p_rr[k] < f.xi[k] * 1.001f) ++tally.justAccepted;
        if ((may & bit) == 0 && ++tally.wronglyDropped <= 5) {
            ADD_FAILURE() << "discarded a sample the full evaluation keeps: "
                          << describeLane(px, f, l, i, min_sigma_tr);
        }
    }
}

struct NamedMaterial {
    std::string name;
    float min_sigma_tr;
};

NamedMaterial named(std::string name, const Medium& medium) {
    const constants c(medium);
    EXPECT_EQ(unrenderableReason(medium, c), "") << name;
    return NamedMaterial{std::move(name), c.min_sigma_tr};
}

// The scene's own material, every measured one at the default scale (with
// spectralon, which absorbs nothing: min_sigma_tr 0, no reach), the weakest
// and strongest of those that absorb at the smallest and largest scales,
// and an absorber far beyond any measured one.
std::vector<NamedMaterial> materials() {
    std::vector<NamedMaterial> all{named("the scene's own", defaultMedium)};
    const MeasuredMaterial* weakest = nullptr;
    const MeasuredMaterial* strongest = nullptr;
    for (const MeasuredMaterial& m : measuredMaterials()) {
        all.push_back(named(m.name, mediumOf(m, kDefaultScale)));
        const float sigma = constants(mediumOf(m, kDefaultScale)).min_sigma_tr;
        if (sigma > 0.0f && (weakest == nullptr || sigma < constants(mediumOf(*weakest, kDefaultScale)).min_sigma_tr))
            weakest = &m;
        if (strongest == nullptr || sigma > constants(mediumOf(*strongest, kDefaultScale)).min_sigma_tr) strongest = &m;
    }
    for (double scale : {1.0, 30.0}) {
        for (const MeasuredMaterial* m : {weakest, strongest}) {
            all.push_back(named(std::string(m->name) + " at scale " + std::to_string(scale), mediumOf(*m, scale)));
        }
    }
    const Vec one{1.0f, 1.0f, 1.0f, 0.0f};
    all.push_back(named("sigma_a 1000", Medium{one, Vec{1000.0f, 1000.0f, 1000.0f, 0.0f}, Vec{}}));
    return all;
}

// Gangs over the sphere and its rim (some lanes miss), one with lanes off,
// and pixel indices the image never has: from 1 (roulette indices below 121,
// whose radical inverse is its two first digits' terms alone, the nearest
// the reach bound gets), around 0 and below, and near the largest int,
// where pixel + i wraps.
std::vector<PixelLanes> gangs(const Camera& cam) {
    std::vector<PixelLanes> all;
    for (int y0 = 90; y0 < 430; y0 += 42) {
        for (int x0 = 88; x0 < 430; x0 += 40) {
            PixelLanes g = tileGang(cam, x0, y0);
            if (gang::any(g.current)) all.push_back(std::move(g));
        }
    }
    const LaneMask someOff = gangOf(Ints{1, 0, 0, 1, 1, 0, 1, 0}) > IntGang(0);
    all.push_back(tileGang(cam, 250, 250, someOff));
    static const Ints kSmall{1, 2, 3, 4, 5, 6, 7, 8};
    static const Ints kAroundZero{-7, -1, 0, 1, 120, 121, 122, 242};
    static const Ints kLargest{kMaxInt - 300, kMaxInt - 90,  kMaxInt - 20,  kMaxInt - 1,
                               kMaxInt,       kMaxInt - 121, kMaxInt - 500, kMaxInt - 2};
    for (const Ints* index : {&kSmall, &kAroundZero, &kLargest}) {
        all.push_back(tileGang(cam, 200, 160, LaneMask::allOn(), index));
        all.push_back(tileGang(cam, 300, 330, LaneMask::allOn(), index));
    }
    return all;
}

// Absorptions across `meet`, where the full evaluation turns from keeping a
// sample to discarding it: 40 geometric steps down to 0.99 meet, meet and
// the 15 floats just above it, then 64 geometric steps up to 1.01 beyond.
std::vector<float> absorptionsAcross(double meet, double beyond) {
    std::vector<float> out;
    for (int s = 40; s > 0; --s) out.push_back(static_cast<float>(meet * std::pow(1.0 - 2.5e-4, s)));
    float next = static_cast<float>(meet);
    for (int s = 0; s < 16; ++s, next = std::nextafter(next, 1e30f)) out.push_back(next);
    for (int s = 1; s <= 64; ++s) out.push_back(static_cast<float>(meet * std::pow(1.01 * beyond / meet, s / 64.0)));
    return out;
}

}  // namespace

// The table of pixels and materials, every sample of a call of 512 as the
// estimator feeds the cheap test: the table's cos_g2 and sin_g2, rows in the
// block order.
TEST(CheapTest, NeverDiscardsASampleTheFullEvaluationKeeps) {
    const Camera cam = makeCamera();
    const std::vector<PixelLanes> pixels = gangs(cam);
    constexpr int kSamples = 512;
    const gang::SampleTable& table = gang::sampleTable(kSamples);
    Tally all;
    for (const NamedMaterial& m : materials()) {
        Tally tally;
        for (const PixelLanes& px : pixels) {
            const gang::CheapTest cheap = cheapTest(px, kSamples, m.min_sigma_tr);
            int ring_first = 0;
            for (int first = 0; first < kSamples; first += gang::kLanes) {
                const gang::SampleBlock& blk = table.blocks[first / gang::kLanes];
                for (int j = 0; j < gang::kLanes; ++j) {
                    const int i = first + j;
                    const FloatGang u1 = sampleU1(px, i);
                    const uint8_t may =
                        cheap.mayContribute(ring_first + j, u1, FloatGang(blk.cos_g2[j]), FloatGang(blk.sin_g2[j]));
                    check(px, fullEvaluation(px, i, u1, sampleU2(px, i), m.min_sigma_tr), may, i, m.min_sigma_tr,
                          tally);
                }
                ring_first = (ring_first + gang::kLanes) % gang::kRouletteResidues;
            }
        }
        EXPECT_EQ(tally.wronglyDropped, 0) << m.name;
        // It settles something in every material: at least the unlit half.
        EXPECT_GT(tally.discarded, tally.kept / 4) << m.name;
        all.kept += tally.kept;
        all.justLit += tally.justLit;
        all.justAccepted += tally.justAccepted;
    }
    // The table reaches both edges.
    EXPECT_GT(all.kept, 0);
    EXPECT_GT(all.justLit, 100);
    EXPECT_GT(all.justAccepted, 500);
}

// The terminator: points of the sphere swept across cosL = 0, in steps far
// below the test's margin. Every lit one is kept; every one past the margin
// and the estimate's error is discarded.
TEST(CheapTest, KeepsEveryLitSampleAtTheTerminatorAndDiscardsPastItsMargin) {
    const Camera cam = makeCamera();
    const std::vector<PixelLanes> pixels = {tileGang(cam, 200, 160), tileGang(cam, 256, 256), tileGang(cam, 330, 380),
                                            tileGang(cam, 100, 250)};
    // cosL is within 2e-5 of its estimate, below -kUnlitMargin is discarded.
    constexpr float kSurelyUnlit = -(gang::kUnlitMargin + 2e-5f);
    constexpr int kSamples = 8192;
    constexpr int kSteps = 400;
    Tally tally;
    int surelyUnlit = 0;
    for (float min_sigma_tr : {0.0f, constants(defaultMedium).min_sigma_tr}) {
        for (const PixelLanes& px : pixels) {
            const gang::CheapTest cheap = cheapTest(px, kSamples, min_sigma_tr);
            for (int a = 0; a < 12; ++a) {
                // Eight directions around the polar axis, one per lane.
                const FloatGang g2 = gangOf(gang_test::Lanes{0.01f, 0.13f, 0.26f, 0.38f, 0.51f, 0.63f, 0.76f, 0.88f}) +
                                     FloatGang(static_cast<float>(a) / 100.0f);
                const Angle angle = angleOf(g2);
                const FloatGang u2 = gang::wrapUnit(px.g5 + g2);
                // Per lane, the u1 where the computed cosL reaches `target`
                // (cosL falls from 2/3 at u1 = 0 to -2/3 at u1 = 1).
                auto crossing = [&](float target) {
                    FloatGang lo(0.0f), hi(1.0f);
                    for (int step = 0; step < 40; ++step) {
                        const FloatGang mid = (lo + hi) * FloatGang(0.5f);
                        const VecGang n = gang::sphereDirection(mid, u2);
                        const FloatGang cosL =
                            gang::fma(n.z, FloatGang(kLightDirZ),
                                      gang::fma(n.x, FloatGang(kLightDirXY), n.y * FloatGang(kLightDirXY)));
                        const LaneMask above = cosL > FloatGang(target);
                        lo = gang::select(above, mid, lo);
                        hi = gang::select(above, hi, mid);
                    }
                    return lo;
                };
                const FloatGang from = crossing(3e-4f);
                const FloatGang to = crossing(-3e-4f);
                for (int s = 0; s <= kSteps; ++s) {
                    const FloatGang u1 = from + (to - from) * FloatGang(static_cast<float>(s) / kSteps);
                    const int i = a * (kSteps + 1) + s;
                    const uint8_t may = cheap.mayContribute(rowOf(i, s % 2 == 0), u1, angle.cos_g2, angle.sin_g2);
                    const Full f = fullEvaluation(px, i, u1, u2, min_sigma_tr);
                    check(px, f, may, i, min_sigma_tr, tally);
                    for (int l = 0; l < gang::kLanes; ++l) {
                        const size_t k = static_cast<size_t>(l);
                        if (!((gang::bits(px.current) >> l) & 1u) || f.cosL[k] >= kSurelyUnlit) continue;
                        ++surelyUnlit;
                        EXPECT_FALSE((may >> l) & 1u)
                            << "kept past the margin: " << describeLane(px, f, l, i, min_sigma_tr);
                    }
                }
            }
        }
    }
    EXPECT_EQ(tally.wronglyDropped, 0);
    // The sweep crosses the edge: lit samples inside the margin, and samples
    // past it.
    EXPECT_GT(tally.justLit, 1000);
    EXPECT_GT(surelyUnlit, 1000);
}

// The roulette's reach: lit samples whose roulette number is its first two
// digits' terms alone (pixel + i below 121), under absorptions swept across
// the one at which the full evaluation's p_rr meets xi, up to one where the
// sample lies beyond the reach and its margins. Every accepted one is kept;
// every one surely beyond is discarded. Besides the estimator's own samples,
// points near the exit point, for the strongest absorptions.
TEST(CheapTest, KeepsEveryAcceptedSampleAtTheReachAndDiscardsPastItsMargins) {
    const Camera cam = makeCamera();
    static const Ints kSmall{1, 2, 3, 4, 5, 6, 7, 8};
    // Gangs whose exit points are all lit, so that the points near them are.
    const std::vector<PixelLanes> pixels = {tileGang(cam, 300, 120, LaneMask::allOn(), &kSmall),
                                            tileGang(cam, 380, 200, LaneMask::allOn(), &kSmall),
                                            tileGang(cam, 410, 300, LaneMask::allOn(), &kSmall)};
    constexpr int kSamples = 8192;
    const auto& lost_beyond = gang::sampleTable(kSamples).lostBeyond;
    Tally tally;
    int surelyBeyond = 0;
    int near = 0;  // lit points within 0.5 of the exit point
    for (const PixelLanes& px : pixels) {
        // The exit point's own direction: u1 and g2 that put the sphere point on it.
        const auto x_o = lanesOf(px.x_o.x), y_o = lanesOf(px.x_o.y), z_o = lanesOf(px.x_o.z);
        const auto g5 = lanesOf(px.g5);
        gang_test::Lanes u1_o, g2_o;
        for (size_t l = 0; l < gang_test::Lanes{}.size(); ++l) {
            const double nx = (x_o[l] - gang::sph.p.x) / gang::sph.rad, ny = (y_o[l] - gang::sph.p.y) / gang::sph.rad;
            const double nz = (z_o[l] - gang::sph.p.z) / gang::sph.rad;
            u1_o[l] = static_cast<float>((1.0 - ny) / 2.0);
            const double u2 = std::atan2(nz, nx) / (2.0 * std::numbers::pi);
            g2_o[l] = static_cast<float>(u2 - g5[l] - std::floor(u2 - g5[l]));
        }
        struct Point {
            FloatGang u1, g2;
        };
        std::vector<Point> points;
        for (int i = 0; i < 112; ++i) {
            // g2 of sample i, whose u2 is wrapUnit(g5 + g2) as the estimator forms it.
            points.push_back({sampleU1(px, i), gang::radicalInverse<2>(IntGang(i), LaneMask::allOn())});
        }
        for (float du : {2e-4f, 1e-3f, 4e-3f, 1.6e-2f, 6.4e-2f}) {
            points.push_back({gangOf(u1_o) + FloatGang(du), gangOf(g2_o)});
            points.push_back({gangOf(u1_o) - FloatGang(du), gangOf(g2_o) + FloatGang(du)});
        }
        for (size_t p = 0; p < points.size(); ++p) {
            const int i = static_cast<int>(p) % 112;  // pixel + i below 121
            const FloatGang u2 = gang::wrapUnit(px.g5 + points[p].g2);
            const Angle angle = angleOf(points[p].g2);
            const Full at = fullEvaluation(px, i, points[p].u1, u2, 0.0f);  // kept: lit
            for (int lane = 0; lane < gang::kLanes; ++lane) {
                const size_t k = static_cast<size_t>(lane);
                if (!((at.kept >> lane) & 1u) || !(at.dist[k] > 0.0f)) continue;
                if (at.dist[k] < 0.5f) ++near;  // where the squared margin decides
                const int residue = (lanesOf(px.pixel)[k] + i) % gang::kRouletteResidues;
                const double lost = lost_beyond[static_cast<size_t>(residue)];
                // Where p_rr meets xi, and an absorption beyond which the
                // sample lies past the reach with room for every rounding:
                // the distance's error (5e-4) and the squared one's (4e-3).
                const double meet = -std::log(static_cast<double>(at.xi[k])) / at.dist[k];
                const double d = at.dist[k] - 1e-3;
                const double room2 = d * d - 0.02;
                const double beyond = room2 > 0.0 && std::sqrt(room2) > 0.0101
                                          ? lost / (std::sqrt(room2) - gang::kReachMargin)
                                          : 4.0 * meet;
                for (float sigma : absorptionsAcross(meet, beyond)) {
                    const gang::CheapTest cheap = cheapTest(px, kSamples, sigma);
                    const uint8_t may =
                        cheap.mayContribute(rowOf(i, p % 2 == 1), points[p].u1, angle.cos_g2, angle.sin_g2);
                    const Full f = fullEvaluation(px, i, points[p].u1, u2, sigma);
                    check(px, f, may, i, sigma, tally);
                    const double reach = lost * (1.0 / sigma);
                    const double dd = f.dist[k] - 1e-3;
                    if (dd > 0.0 && dd * dd > (reach + gang::kReachMargin) * (reach + gang::kReachMargin) +
                                                  gang::kReachSquaredMargin + 5e-3) {
                        ++surelyBeyond;
                        EXPECT_FALSE((may >> lane) & 1u)
                            << "kept beyond the reach: " << describeLane(px, f, lane, i, sigma) << ", reach " << reach;
                    }
                }
            }
        }
    }
    EXPECT_EQ(tally.wronglyDropped, 0);
    EXPECT_GT(tally.justAccepted, 500);
    EXPECT_GT(surelyBeyond, 1000);
    EXPECT_GT(near, 50);
}

namespace {

// The models' own min_sigma_tr, which the roulette takes, for media whose
// models differ in it: the scene's own, measured ones at the default scale,
// and marble at scales that shorten and lengthen every reach.
std::vector<NamedMaterial> modelMaterials() {
    std::vector<std::pair<std::string, Medium>> media{{"the scene's own", defaultMedium}};
    for (const MeasuredMaterial& m : measuredMaterials()) {
        const std::string name = m.name;
        if (name == "marble" || name == "ketchup" || name == "espresso" || name == "spectralon")
            media.emplace_back(name, mediumOf(m, kDefaultScale));
        if (name == "marble") {
            for (double scale : {0.05, 200.0})
                media.emplace_back(name + " at scale " + std::to_string(scale), mediumOf(m, scale));
        }
    }
    std::vector<NamedMaterial> out;
    for (const auto& [name, medium] : media) {
        for (ModelKind kind : {ModelKind::Directional, ModelKind::Standard, ModelKind::Better, ModelKind::Normalized}) {
            const constants c = withModel(constants(medium), medium, kind);
            out.push_back(NamedMaterial{name + ", " + modelInfo(kind).name, c.min_sigma_tr});
        }
    }
    return out;
}

}  // namespace

// The samples the estimator tests when it skips the rows liveRows rules
// out, read as it reads them (each chunk of 128 samples by the window of
// its first row), keep exactly the lanes that the test of every sample
// keeps: no sample it keeps lies in a row ruled out. Over the pixels and
// materials above and every model's reach; and rows are ruled out, so that
// the skip is not empty.
TEST(CheapTest, LiveRowsHoldEverySampleItKeeps) {
    const Camera cam = makeCamera();
    const std::vector<PixelLanes> pixels = gangs(cam);
    constexpr int kChunk = 128;
    constexpr int kSamples = 10 * kChunk + 13;  // every row ten times, and a short last chunk
    const gang::SampleTable& table = gang::sampleTable(kSamples);
    std::vector<NamedMaterial> all = materials();
    for (NamedMaterial& m : modelMaterials()) all.push_back(std::move(m));
    int ruled_out = 0;   // samples skipped
    int kept_apart = 0;  // of the ruled-out samples in a material with some reach
    for (const NamedMaterial& m : all) {
        for (const PixelLanes& px : pixels) {
            const gang::CheapTest cheap = cheapTest(px, kSamples, m.min_sigma_tr);
            const gang::CheapTest::LiveRows live =
                cheap.liveRows(px.current, gang::broadcast(gang::sph.p), px.x_o, table.lostBeyondDense);
            std::vector<std::pair<int, uint32_t>> every, visited;
            for (int chunk = 0; chunk < kSamples; chunk += kChunk) {
                uint64_t bits[2];
                live.window(chunk % gang::kRouletteResidues, bits);
                for (int k = 0; k < kChunk && chunk + k < kSamples; ++k) {
                    const int i = chunk + k;
                    const gang::SampleBlock& blk = table.blocks[i / gang::kLanes];
                    const int j = i % gang::kLanes;
                    const uint32_t may = cheap.mayContribute(rowOf(i, false), sampleU1(px, i), FloatGang(blk.cos_g2[j]),
                                                             FloatGang(blk.sin_g2[j]));
                    if (may != 0) every.emplace_back(i, may);
                    if (((bits[k / 64] >> (k % 64)) & 1u) == 0) {
                        ++ruled_out;
                        if (m.min_sigma_tr < 1.0f) ++kept_apart;
                        continue;
                    }
                    if (may != 0) visited.emplace_back(i, may);
                }
            }
            EXPECT_EQ(visited, every) << m.name << ", " << px.name;
        }
    }
    EXPECT_GT(ruled_out, 100000);
    EXPECT_GT(kept_apart, 10000);
}
