// A study, not part of the build: could the gang estimator list, lane by
// lane, the samples whose digit cell (i mod 2^a 3^b: a cell of (u2, u1),
// shifted by the pixel's g5 and g7) and roulette class ((pixel + i) mod 11
// or 121: a bound on the reach) may contribute, and test only those, packed
// 8 to a gang, faster than it tests every sample for all 8 lanes at once?
//
// On the benchmark's pixels (bench/gang/bench_pixels.h) and the scene's own
// material it counts, over the lanes that hit the sphere:
//   - the lane-samples that contribute (as listContributingInto decides),
//     that the cheap test keeps, and that a conservative per-lane (cell,
//     class) filter keeps, with any contributing sample the filter drops
//     (there must be none);
//   - the cells, (cell, class) pairs and member visits of an enumeration;
// and it times, on one thread (medians of interleaved rounds, ms per pass
// over the benchmark's calls): trace() itself; the bound (traceListed of the
// contributing samples); the per-sample cheap-test loop as trace() runs it;
// three expansions of the kept cells into per-lane lists in sample order (by
// member, by (cell, class) pair, by a table of member masks); the packed
// cheap test of those lists (one lane per gang with its data gathered, the
// same with the data already in the entries' lanes, and mixed lanes); and
// traceListed of the filter's lists (candidates sent straight to the
// survivors' code). Passes marked "hot" time each call again with its data
// in the caches, as lists just written by an enumeration would be.
//
// The filter bounds each cell's directions exactly in latitude and longitude
// (in double): u1 and u2 of a cell lie in intervals fixed by the leading
// digits of g3 and g2, widened for the float sums and wrapped as wrapUnit
// wraps; n = (sin t cos p, cos t, sin t sin p) with cos t = 1 - 2 u1 and
// p = 2 pi u2; the largest n . v over such a box is found from the peaks of
// two cosines. A cell is kept when its largest n . L reaches -1e-4 and its
// smallest distance to the exit point is within the class's reach
// (lostBeyond / sigma + 1e-2, squared, + 1e-2), the cheap test's margins.
#include "bench_pixels.h"

#include "gang/cheap_test.h"
#include "gang/intersect.h"
#include "gang/dipole.h"
#include "gang/qmc.h"
#include "gang/sample_table.h"
#include "gang/simd/float_gang.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/math.h"
#include "gang/simd/vec_gang.h"
#include "gang/tile_task.h"
#include "gang/trace.h"
#include "gang/trace_bound.h"

#include "scalar/camera.h"
#include "scalar/scene.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using namespace gang;

constexpr double kPiD = 3.14159265358979323846;
// The widening of a cell's u1 and u2 intervals (float sums of the digits and
// wrapUnit's rounding are below 1e-6) and of its longitude (kTwoPi in float,
// the product and the sine and cosine: a few 1e-7).
constexpr double kUnitSlack = 4e-6;
constexpr double kAngleSlack = 1e-5;
constexpr double kLitBelow = -1e-4;  // lit possible when the largest n . L reaches this

volatile uint64_t sink;

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One gang of the benchmark: 4 x 2 pixels, as gang_trace_bench traces them.
struct Call {
    RayGang ray;
    IntGang pixel;
    bool hits = false;
    LaneMask current;
    ExitPoint exit;
    FloatGang g5, g7;
    uint32_t lanes = 0;  // current, as bits
    int32_t pixel_of[kLanes];
    float g5_of[kLanes], g7_of[kLanes];
    double xo[kLanes][3];
};

std::vector<Call> benchCalls(const Material& m) {
    const Camera cam = makeCamera();
    std::vector<Call> calls;
    for (const bench_pixels::Block& b : bench_pixels::kBlocks) {
        Call c;
        const IntGang columns = IntGang(b.column) + laneColumnOffset();
        const IntGang rows = IntGang(b.row) + laneRowOffset();
        c.ray = primaryRays(cam.cam, cam.cx, cam.cy, bench_pixels::kWidth, bench_pixels::kWidth, columns, rows);
        c.pixel = rows * IntGang(bench_pixels::kWidth) + columns;
        FloatGang t;
        c.current = LaneMask::allOn() & intersectSphere(c.ray, t);
        store(c.pixel_of, c.pixel);
        if (any(c.current)) {
            c.hits = true;
            c.exit = exitPoint(c.ray, t, m.refraction, c.current);
            c.g5 = radicalInverse<5>(c.pixel, c.current);
            c.g7 = radicalInverse<7>(c.pixel, c.current);
            c.lanes = bits(c.current);
            alignas(32) float x[3][kLanes];
            store(x[0], c.exit.x_o.x), store(x[1], c.exit.x_o.y), store(x[2], c.exit.x_o.z);
            alignas(32) float g5[kLanes], g7[kLanes];
            store(g5, c.g5), store(g7, c.g7);
            for (int l = 0; l < kLanes; ++l) {
                c.g5_of[l] = g5[l], c.g7_of[l] = g7[l];
                for (int k = 0; k < 3; ++k) c.xo[l][k] = x[k][l];
            }
        }
        calls.push_back(c);
    }
    return calls;
}

// --- the per-lane (cell, class) filter

// Cells of i mod 2^a (g2's leading a digits) and i mod 3^b (g3's leading b),
// classes of (pixel + i) mod 11^c (the roulette number's leading c digits).
struct Config {
    int a, b, c;
    int P2() const { return 1 << a; }
    int P3() const {
        int p = 1;
        for (int k = 0; k < b; ++k) p *= 3;
        return p;
    }
    int Q() const { return c == 0 ? 1 : c == 1 ? 11 : 121; }
    int cells() const { return P2() * P3(); }
    long M() const { return static_cast<long>(cells()) * Q(); }
};

// The mirrored-digit radical inverse of the leading `digits` digits of j (in
// double): the lower end of the interval of every i = j mod B^digits.
double leadingDigits(int j, int base, int digits) {
    double s = 0.0, w = 1.0 / base;
    for (int k = 0; k < digits; ++k) {
        const int d = j % base;
        j /= base;
        s += ((base - d) % base) * w;
        w /= base;
    }
    return s;
}

// -ln(xi_low) + 1e-4 of a class (as lostBeyondOf for two digits), infinite
// where the class's digits are all 0.
double lostBeyondOfClass(int k, int c) {
    if (c == 0) return std::numeric_limits<double>::infinity();
    if (c == 2) return static_cast<double>(lostBeyondOf(k));
    const double w = static_cast<double>(Base<11>::kWeight);
    const int m0 = (11 - k % 11) % 11;
    const double xi_low = m0 * w * (1.0 - 1e-6);
    return xi_low > 0.0 ? -std::log(xi_low) + 1e-4 : std::numeric_limits<double>::infinity();
}

// The largest n . v over theta in [t0, t1] (within [0, pi]), phi in [p0, p1].
double maxDot(const double v[3], double t0, double t1, double p0, double p1) {
    const double r = std::hypot(v[0], v[2]);
    double h = r;  // the largest v.x cos phi + v.z sin phi
    if (p1 - p0 < 2.0 * kPiD) {
        const double psi = std::atan2(v[2], v[0]);
        double off = std::fmod(psi - p0, 2.0 * kPiD);
        if (off < 0.0) off += 2.0 * kPiD;
        if (off > p1 - p0) h = r * std::max(std::cos(p0 - psi), std::cos(p1 - psi));
    }
    // v.y cos t + h sin t, sin t >= 0: its peak at chi, else an end
    const double chi = std::atan2(h, v[1]);
    double best = std::max(v[1] * std::cos(t0) + h * std::sin(t0), v[1] * std::cos(t1) + h * std::sin(t1));
    if (chi >= t0 && chi <= t1) best = std::hypot(v[1], h);
    return best + 1e-9;
}

double thetaOf(double u) { return std::acos(1.0 - 2.0 * std::clamp(u, 0.0, 1.0)); }

// Per config: the classes in order of decreasing reach, each class's rank,
// each class's squared reach (in that order), and the cells' first samples.
struct Plan {
    Config cfg;
    std::vector<int> rank;         // of class k
    std::vector<int> order;        // the class of each rank
    std::vector<int> cell_part;    // of cell j2 + P2 j3: the residue mod M that is its first mod P and 0 mod Q
    std::vector<int> class_part;   // of x mod Q: the residue mod M that is 0 mod P and x mod Q
    std::vector<double> reach2;    // by rank, decreasing
    std::vector<int> first;        // of cell j2 + P2 j3: its residue mod P2 P3
    std::vector<double> lo2, lo3;  // lower ends of g2 and g3 per digit cell
};

Plan makePlan(Config cfg, float min_sigma_tr) {
    Plan p{cfg, {}, {}, {}, {}, {}, {}, {}, {}};
    const int Q = cfg.Q();
    std::vector<double> lb(static_cast<size_t>(Q));
    for (int k = 0; k < Q; ++k) lb[static_cast<size_t>(k)] = lostBeyondOfClass(k, cfg.c);
    std::vector<int> order(static_cast<size_t>(Q));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return lb[static_cast<size_t>(x)] > lb[static_cast<size_t>(y)]; });
    p.rank.resize(static_cast<size_t>(Q));
    p.order = order;
    for (int t = 0; t < Q; ++t) {
        const int k = order[static_cast<size_t>(t)];
        p.rank[static_cast<size_t>(k)] = t;
        const double R = lb[static_cast<size_t>(k)] / static_cast<double>(min_sigma_tr) + 1e-2;
        p.reach2.push_back(std::isinf(R) ? R : R * R + 1e-2);
    }
    const int P2 = cfg.P2(), P3 = cfg.P3();
    p.first.assign(static_cast<size_t>(P2 * P3), -1);
    for (int i = 0; i < P2 * P3; ++i) p.first[static_cast<size_t>(i % P2 + P2 * (i % P3))] = i;
    // the Chinese remainder theorem's parts: e_P = 1 mod P, 0 mod Q; e_Q = 0 mod P, 1 mod Q
    const long P = P2 * P3, M = cfg.M();
    long e_P = 0, e_Q = 0;
    for (long x = 0; x < M; x += Q) {
        if (x % P == 1 % P) e_P = x;
    }
    for (long x = 0; x < M; x += P) {
        if (x % Q == 1 % Q) e_Q = x;
    }
    for (int c = 0; c < P; ++c) {
        p.cell_part.push_back(static_cast<int>((p.first[static_cast<size_t>(c)] * e_P) % M));
    }
    for (int x = 0; x < Q; ++x) p.class_part.push_back(static_cast<int>((x * e_Q) % M));
    for (int j = 0; j < P2; ++j) p.lo2.push_back(leadingDigits(j, 2, cfg.a));
    for (int j = 0; j < P3; ++j) p.lo3.push_back(leadingDigits(j, 3, cfg.b));
    return p;
}

// For lane l of a call: per cell j2 + P2 j3, how many classes (by rank) it
// keeps: 0 where no direction of the cell can be lit.
std::vector<uint8_t> keptClasses(const Plan& p, const Call& call, int l) {
    const int P2 = p.cfg.P2(), P3 = p.cfg.P3();
    const double w2 = 1.0 / P2, w3 = 1.0 / P3;
    const double L[3] = {kLightDirXY, kLightDirXY, kLightDirZ};
    const double* xo = call.xo[l];
    const double q[3] = {xo[0] - gang::sph.p.x, xo[1] - gang::sph.p.y, xo[2] - gang::sph.p.z};
    const double D2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    std::vector<uint8_t> out(static_cast<size_t>(P2 * P3), 0);
    for (int j3 = 0; j3 < P3; ++j3) {
        const double lo = call.g7_of[l] + p.lo3[static_cast<size_t>(j3)] - kUnitSlack;
        const double hi = call.g7_of[l] + p.lo3[static_cast<size_t>(j3)] + w3 + kUnitSlack;
        // u1 as wrapUnit leaves it: one interval, or two across the wrap
        double pieces[2][2];
        int n = 0;
        if (hi <= 1.0) {
            pieces[n][0] = lo, pieces[n][1] = hi, ++n;
        } else if (lo > 1.0) {
            pieces[n][0] = lo - 1.0, pieces[n][1] = hi - 1.0, ++n;
        } else {
            pieces[n][0] = lo, pieces[n][1] = 1.0, ++n;
            pieces[n][0] = 0.0, pieces[n][1] = hi - 1.0, ++n;
        }
        for (int j2 = 0; j2 < P2; ++j2) {
            const double p0 = 2.0 * kPiD * (call.g5_of[l] + p.lo2[static_cast<size_t>(j2)] - kUnitSlack) - kAngleSlack;
            const double p1 =
                2.0 * kPiD * (call.g5_of[l] + p.lo2[static_cast<size_t>(j2)] + w2 + kUnitSlack) + kAngleSlack;
            double lit = -1e300, near = -1e300;
            for (int k = 0; k < n; ++k) {
                const double t0 = thetaOf(pieces[k][0]), t1 = thetaOf(pieces[k][1]);
                lit = std::max(lit, maxDot(L, t0, t1, p0, p1));
                near = std::max(near, maxDot(q, t0, t1, p0, p1));
            }
            if (lit < kLitBelow) continue;
            // smallest |centre + 25 n - x_o|^2 over the cell
            const double d2 = D2 + 625.0 - 50.0 * near;
            int kept = 0;
            while (kept < p.cfg.Q() && p.reach2[static_cast<size_t>(kept)] >= d2) ++kept;
            out[static_cast<size_t>(j2 + P2 * j3)] = static_cast<uint8_t>(kept);
        }
    }
    return out;
}

// --- per call: which lane-samples contribute and which the cheap test keeps

struct Bits {
    std::vector<uint64_t> w;  // lane l, sample i: bit i of row l
    int words = 0;
    void reset(int samples) {
        words = (samples + 63) / 64;
        w.assign(static_cast<size_t>(kLanes * words), 0);
    }
    void set(int l, int i) { w[static_cast<size_t>(l * words + i / 64)] |= uint64_t{1} << (i % 64); }
    bool get(int l, int i) const { return (w[static_cast<size_t>(l * words + i / 64)] >> (i % 64)) & 1u; }
};

struct CallSets {
    Bits contrib, cheap;
    std::vector<float> u1;  // [i][l]
};

CallSets callSets(const Call& call, int samples, const Material& m) {
    CallSets s;
    s.contrib.reset(samples);
    s.cheap.reset(samples);
    s.u1.assign(static_cast<size_t>(samples * kLanes), 0.0f);
    if (!call.hits) return s;
    std::vector<float> u1s(8 * static_cast<size_t>(samples) + 8);
    std::vector<int32_t> lap(8 * static_cast<size_t>(samples) + 8);
    const int n =
        listContributingInto(call.ray, call.pixel, samples, Constants, LaneMask::allOn(), u1s.data(), lap.data());
    for (int e = 0; e < n; ++e)
        s.contrib.set(lap[static_cast<size_t>(e)] % kLanes, lap[static_cast<size_t>(e)] / kLanes);
    const SampleTable& table = sampleTable(samples);
    const CheapTest cheap(call.current, broadcast(gang::sph.p), call.exit.x_o, call.g5, call.pixel, samples,
                          m.min_sigma_tr, table.lostBeyond);
    for (int i = 0; i < samples; ++i) {
        const SampleBlock& blk = table.blocks[i / kLanes];
        const int j = i % kLanes;
        const FloatGang u1 = wrapUnit(call.g7 + FloatGang(blk.g3[j]));
        storeUnaligned(&s.u1[static_cast<size_t>(i * kLanes)], u1);
        const uint32_t kept =
            cheap.mayContribute(i % kRouletteResidues, u1, FloatGang(blk.cos_g2[j]), FloatGang(blk.sin_g2[j]));
        for (int l = 0; l < kLanes; ++l) {
            if ((kept >> l) & 1u) s.cheap.set(l, i);
        }
    }
    return s;
}

// --- the packed cheap test: the cheap test's per-pixel terms, per lane

struct PackedTerms {
    alignas(32) float light_c[kLanes], light_s[kLanes], centre_c[kLanes], centre_s[kLanes], centre_u1[kLanes],
        lit_base[kLanes], g7[kLanes];
    // room2 of lane l and row r at [l][r] (one lane's column) and at [r][l]
    alignas(32) float by_lane[kLanes][128];
    alignas(32) float by_row[kRouletteResidues][kLanes];
};

PackedTerms packedTerms(const Call& call, int samples, const Material& m) {
    PackedTerms t{};
    FloatGang s5, c5;
    sincos(call.g5 * FloatGang(gang::kTwoPi), s5, c5);
    const VecGang to_centre = broadcast(gang::sph.p) - call.exit.x_o;
    const VecGang a = to_centre * FloatGang(50.0f);
    const FloatGang Lx(kLightDirXY), Lz(kLightDirZ);
    store(t.light_c, FloatGang(2.0f) * fma(c5, Lx, s5 * Lz));
    store(t.light_s, FloatGang(2.0f) * fms(c5, Lz, s5 * Lx));
    store(t.centre_c, FloatGang(2.0f) * fma(c5, a.x, s5 * a.z));
    store(t.centre_s, FloatGang(2.0f) * fms(c5, a.z, s5 * a.x));
    store(t.centre_u1, FloatGang(-2.0f) * a.y);
    store(t.lit_base, select(call.current, FloatGang(kLightDirXY + kUnlitMargin),
                             FloatGang(-std::numeric_limits<float>::infinity())));
    store(t.g7, call.g7);
    alignas(32) float offset2[kLanes];
    store(offset2, (dot(to_centre, to_centre) + FloatGang(gang::kRadiusSquared)) + a.y);
    const float inv_sigma = 1.0f / m.min_sigma_tr;
    const SampleTable& table = sampleTable(samples);
    for (int l = 0; l < kLanes; ++l) {
        for (int r = 0; r < kRouletteResidues; ++r) {
            const float lb = table.lostBeyond[static_cast<size_t>((call.pixel_of[l] + r) % kRouletteResidues)];
            const float reach = lb * inv_sigma + kReachMargin;
            const float room = (reach * reach + kReachSquaredMargin) - offset2[l];
            t.by_lane[l][r] = room;
            t.by_row[r][l] = room;
        }
    }
    return t;
}

// The cheap test's arithmetic on 8 entries whose per-pixel terms are given.
GANG_INLINE uint32_t packedTest(FloatGang g7, FloatGang g3, FloatGang cos_g2, FloatGang sin_g2, FloatGang room2,
                                FloatGang light_c, FloatGang light_s, FloatGang centre_c, FloatGang centre_s,
                                FloatGang centre_u1, FloatGang lit_base) {
    const FloatGang u1 = wrapUnit(g7 + g3);
    const FloatGang half_sin = sqrt(fnma(u1, u1, u1));
    const FloatGang light_h = fma(light_c, cos_g2, light_s * sin_g2);
    const FloatGang centre_h = fma(centre_c, cos_g2, centre_s * sin_g2);
    const FloatGang lit_room = fma(half_sin, light_h, fnma(FloatGang(2.0f * kLightDirXY), u1, lit_base));
    const FloatGang reach_room = fnma(half_sin, centre_h, fnma(u1, centre_u1, room2));
    return ~signBits(min(reach_room, lit_room)) & 0xFFu;
}

// The table as floats: sample i's g3, cos_g2 and sin_g2 at 32 (i / 8) + i % 8
// + 8, 16 and 24.
GANG_INLINE IntGang tableIndex(IntGang i) {
    return shiftLeft<2>(i & IntGang(~(kLanes - 1))) + (i & IntGang(kLanes - 1));
}

// One lane's candidates, 8 to a gang (the last padded with its last entry
// and masked): the lane's terms broadcast, the sample's data and the lane's
// room2 gathered. Returns the bits kept.
[[gnu::noipa]] uint64_t packedOneLane(const PackedTerms& t, const SampleTable& table, const int32_t* sample,
                                      const int32_t* row, int count, int l, uint8_t* out) {
    const float* base = table.blocks[0].g2;
    const FloatGang g7(t.g7[l]), light_c(t.light_c[l]), light_s(t.light_s[l]), centre_c(t.centre_c[l]),
        centre_s(t.centre_s[l]), centre_u1(t.centre_u1[l]), lit_base(t.lit_base[l]);
    uint64_t kept = 0;
    for (int e = 0; e < count; e += kLanes) {
        const IntGang i = loadUnaligned(sample + e);
        const IntGang at = tableIndex(i);
        const FloatGang g3 = gather(base + 8, at), c = gather(base + 16, at), s = gather(base + 24, at);
        const FloatGang room2 = gather(t.by_lane[l], loadUnaligned(row + e));
        const uint32_t k = packedTest(g7, g3, c, s, room2, light_c, light_s, centre_c, centre_s, centre_u1, lit_base);
        const uint32_t valid = count - e >= kLanes ? 0xFFu : (1u << (count - e)) - 1u;
        out[e / kLanes] = static_cast<uint8_t>(k & valid);
        kept += static_cast<uint64_t>(std::popcount(k & valid));
    }
    return kept;
}

// The same arithmetic on data already in the entries' lanes (g3, cos_g2,
// sin_g2 and room2 written beside each entry): the packed test without its
// gathers, the floor of its cost.
[[gnu::noipa]] uint64_t packedLoaded(const PackedTerms& t, const float* data, int count, int l, uint8_t* out) {
    const FloatGang g7(t.g7[l]), light_c(t.light_c[l]), light_s(t.light_s[l]), centre_c(t.centre_c[l]),
        centre_s(t.centre_s[l]), centre_u1(t.centre_u1[l]), lit_base(t.lit_base[l]);
    uint64_t kept = 0;
    for (int e = 0; e < count; e += kLanes) {
        const float* d = data + 4 * e;
        const uint32_t k = packedTest(g7, loadUnaligned(d), loadUnaligned(d + 8), loadUnaligned(d + 16),
                                      loadUnaligned(d + 24), light_c, light_s, centre_c, centre_s, centre_u1, lit_base);
        const uint32_t valid = count - e >= kLanes ? 0xFFu : (1u << (count - e)) - 1u;
        out[e / kLanes] = static_cast<uint8_t>(k & valid);
        kept += static_cast<uint64_t>(std::popcount(k & valid));
    }
    return kept;
}

// Candidates of every lane in one list (lane + 8 sample, and the row), 8 to
// a gang: the per-pixel terms permuted by the entries' lanes.
[[gnu::noipa]] uint64_t packedMixed(const PackedTerms& t, const SampleTable& table, const int32_t* lane_and_sample,
                                    const int32_t* row, int count, uint8_t* out) {
    const float* base = table.blocks[0].g2;
    const FloatGang g7 = load(t.g7), light_c = load(t.light_c), light_s = load(t.light_s), centre_c = load(t.centre_c),
                    centre_s = load(t.centre_s), centre_u1 = load(t.centre_u1), lit_base = load(t.lit_base);
    uint64_t kept = 0;
    for (int e = 0; e < count; e += kLanes) {
        const IntGang entry = loadUnaligned(lane_and_sample + e);
        const IntGang lane = entry & IntGang(kLanes - 1);
        const IntGang at = tableIndex(shiftRightLogical<3>(entry));
        const FloatGang g3 = gather(base + 8, at), c = gather(base + 16, at), s = gather(base + 24, at);
        const FloatGang room2 = gather(&t.by_row[0][0], shiftLeft<3>(loadUnaligned(row + e)) + lane);
        const uint32_t k = packedTest(permute(g7, lane), g3, c, s, room2, permute(light_c, lane),
                                      permute(light_s, lane), permute(centre_c, lane), permute(centre_s, lane),
                                      permute(centre_u1, lane), permute(lit_base, lane));
        const uint32_t valid = count - e >= kLanes ? 0xFFu : (1u << (count - e)) - 1u;
        out[e / kLanes] = static_cast<uint8_t>(k & valid);
        kept += static_cast<uint64_t>(std::popcount(k & valid));
    }
    return kept;
}

// Today's loop: every sample's cheap test for all 8 lanes, chunks of 128
// samples, u1 and the lane bits stored as trace() stores them. Returns the
// lane-samples kept.
[[gnu::noipa]] uint64_t perSampleLoop(const CheapTest& cheap, FloatGang g7, const SampleTable& table, int samples) {
    constexpr int kChunk = 128;
    alignas(32) float tested_u1[kChunk][kLanes];
    alignas(32) uint8_t tested[kChunk];
    uint64_t kept = 0;
    int ring_first = 0;
    for (int first = 0; first < samples; first += kChunk) {
        for (int k = 0; k < kChunk; k += kLanes) {
            const SampleBlock* blk = &table.blocks[(first + k) / kLanes];
#pragma GCC unroll 2
            for (int j = 0; j < kLanes; ++j) {
                const FloatGang u1 = wrapUnit(g7 + FloatGang(blk->g3[j]));
                store(tested_u1[k + j], u1);
                tested[k + j] =
                    cheap.mayContribute(ring_first + j, u1, FloatGang(blk->cos_g2[j]), FloatGang(blk->sin_g2[j]));
            }
            ring_first = ring_first + kLanes >= kRouletteResidues ? ring_first + kLanes - kRouletteResidues
                                                                  : ring_first + kLanes;
        }
        for (int q = 0; q < kChunk; q += 64) kept += static_cast<uint64_t>(std::popcount(nonzeroBytes64(&tested[q])));
        kept += std::bit_cast<uint32_t>(tested_u1[kChunk - 1][0]) & 1u;
    }
    return kept;
}

// --- the enumeration's expansion: kept cells into per-lane lists in sample
// order. Per lane, the candidates are marked in a bitmap of the call's
// samples, which is then scanned in order into (sample, row) entries; each
// lane's entries are padded to a gang with its last (masked in the test).
// The cells' own tests are not in it.
struct LaneLists {
    std::vector<int32_t> sample, row;  // lane-major, each lane's padded to a multiple of 8
    int start[kLanes], count[kLanes];
};

// The lanes of a call, each with its bitmap marked by mark(l, bitmap), which
// returns its visits (summed).
template <class Mark> GANG_INLINE uint64_t expandLanes(const Call& call, int samples, std::vector<uint64_t>& bitmap,
                                                       LaneLists& out, Mark&& mark) {
    const int words = (samples + 63) / 64;
    uint64_t visits = 0;
    int at = 0;
    for (int l = 0; l < kLanes; ++l) {
        out.start[l] = at;
        out.count[l] = 0;
        if (((call.lanes >> l) & 1u) == 0) continue;
        std::fill(bitmap.begin(), bitmap.begin() + words, 0);
        visits += mark(l, bitmap.data());
        for (int w = 0; w < words; ++w) {
            for (uint64_t some = bitmap[static_cast<size_t>(w)]; some != 0; some &= some - 1) {
                const int i = 64 * w + std::countr_zero(some);
                out.sample[static_cast<size_t>(at)] = i;
                out.row[static_cast<size_t>(at)] = i % kRouletteResidues;
                ++at;
            }
        }
        out.count[l] = at - out.start[l];
        while ((at - out.start[l]) % kLanes != 0) {
            out.sample[static_cast<size_t>(at)] = out.sample[static_cast<size_t>(at - 1)];
            out.row[static_cast<size_t>(at)] = out.row[static_cast<size_t>(at - 1)];
            ++at;
        }
    }
    return visits;
}

GANG_INLINE void markSample(uint64_t* bitmap, int i) { bitmap[i / 64] |= uint64_t{1} << (i % 64); }

// By member: every member i = first + P t of a cell that keeps some class is
// visited; it is a candidate when its class's rank is below the cell's count
// (all are, when the cell keeps every class).
[[gnu::noipa]] uint64_t expandCells(const Plan& p, const std::vector<uint8_t>* kept, const Call& call, int samples,
                                    std::vector<uint64_t>& bitmap, LaneLists& out) {
    const int P = p.cfg.cells(), Q = p.cfg.Q();
    return expandLanes(call, samples, bitmap, out, [&](int l, uint64_t* marks) {
        uint64_t visits = 0;
        const uint8_t* k_of = kept[l].data();
        // the class of sample i is (pixel + i) mod Q; its rank from the
        // plan, shifted so that rank_at[(first + P t) mod Q] needs no add
        int rank_at[121];
        for (int r = 0; r < Q; ++r) rank_at[r] = p.rank[static_cast<size_t>((call.pixel_of[l] + r) % Q)];
        const int step = P % Q;
        for (int c = 0; c < P; ++c) {
            const int K = k_of[c];
            if (K == 0) continue;
            const int first = p.first[static_cast<size_t>(c)];
            if (K == Q) {
                for (int i = first; i < samples; i += P) markSample(marks, i);
                visits += static_cast<uint64_t>(first < samples ? (samples - 1 - first) / P + 1 : 0);
                continue;
            }
            int r = first % Q;
            for (int i = first; i < samples; i += P) {
                const uint64_t hit = rank_at[r] < K ? 1u : 0u;
                marks[i / 64] |= hit << (i % 64);
                r += step;
                r = r >= Q ? r - Q : r;
                ++visits;
            }
        }
        return visits;
    });
}

// By (cell, class) pair: each kept pair's residue mod M from the Chinese
// remainder theorem, and its members below the call's samples (none, when
// the residue is past them).
[[gnu::noipa]] uint64_t expandPairs(const Plan& p, const std::vector<uint8_t>* kept, const Call& call, int samples,
                                    std::vector<uint64_t>& bitmap, LaneLists& out) {
    const int P = p.cfg.cells(), Q = p.cfg.Q();
    const int M = static_cast<int>(p.cfg.M());
    return expandLanes(call, samples, bitmap, out, [&](int l, uint64_t* marks) {
        uint64_t visits = 0;
        const uint8_t* k_of = kept[l].data();
        // rank t's samples are i = order[t] - pixel mod Q
        int by_rank[121];
        for (int t = 0; t < Q; ++t) {
            const int x = ((p.order[static_cast<size_t>(t)] - call.pixel_of[l]) % Q + Q) % Q;
            by_rank[t] = p.class_part[static_cast<size_t>(x)];
        }
        for (int c = 0; c < P; ++c) {
            const int K = k_of[c];
            const int base = p.cell_part[static_cast<size_t>(c)];
            for (int t = 0; t < K; ++t) {
                int rho = base + by_rank[t];
                rho = rho >= M ? rho - M : rho;
                for (int i = rho; i < samples; i += M) markSample(marks, i);
            }
            visits += static_cast<uint64_t>(K);
        }
        return visits;
    });
}

// By a table of member masks, where a cell has at most 64 members: bit t of
// member_mask[K][s] says whether member t of a cell whose first member's
// class is s (members' classes advance by P mod Q) has a rank below K;
// below_samples[c] the members of cell c below the call's samples. Per kept
// cell one look-up, per candidate one bit.
struct MemberMasks {
    bool usable = false;
    std::vector<uint64_t> member_mask;  // [K * Q + s]
    std::vector<uint64_t> below_samples;
    std::vector<int> first_class;  // first member mod Q, per cell
};

MemberMasks memberMasks(const Plan& p, int samples) {
    MemberMasks mm;
    const int P = p.cfg.cells(), Q = p.cfg.Q();
    if ((samples + P - 1) / P > 64) return mm;
    mm.usable = true;
    const int members = (samples + P - 1) / P;
    mm.member_mask.assign(static_cast<size_t>((Q + 1) * Q), 0);
    for (int K = 0; K <= Q; ++K) {
        for (int s0 = 0; s0 < Q; ++s0) {
            uint64_t m = 0;
            for (int t = 0; t < members; ++t) {
                const int cls = static_cast<int>((s0 + static_cast<long>(P % Q) * t) % Q);
                if (p.rank[static_cast<size_t>(cls)] < K) m |= uint64_t{1} << t;
            }
            mm.member_mask[static_cast<size_t>(K * Q + s0)] = m;
        }
    }
    for (int c = 0; c < P; ++c) {
        const int first = p.first[static_cast<size_t>(c)];
        uint64_t m = 0;
        for (int t = 0; t < members; ++t) {
            if (first + static_cast<long>(P) * t < samples) m |= uint64_t{1} << t;
        }
        mm.below_samples.push_back(m);
        mm.first_class.push_back(first % Q);
    }
    return mm;
}

[[gnu::noipa]] uint64_t expandMasks(const Plan& p, const MemberMasks& mm, const std::vector<uint8_t>* kept,
                                    const Call& call, int samples, std::vector<uint64_t>& bitmap, LaneLists& out) {
    const int P = p.cfg.cells(), Q = p.cfg.Q();
    return expandLanes(call, samples, bitmap, out, [&](int l, uint64_t* marks) {
        uint64_t visits = 0;
        const uint8_t* k_of = kept[l].data();
        const int pixel_class = call.pixel_of[l] % Q;
        for (int c = 0; c < P; ++c) {
            const int K = k_of[c];
            if (K == 0) continue;
            int s0 = pixel_class + mm.first_class[static_cast<size_t>(c)];
            s0 = s0 >= Q ? s0 - Q : s0;
            const int first = p.first[static_cast<size_t>(c)];
            for (uint64_t m =
                     mm.member_mask[static_cast<size_t>(K * Q + s0)] & mm.below_samples[static_cast<size_t>(c)];
                 m != 0; m &= m - 1) {
                markSample(marks, first + P * std::countr_zero(m));
            }
            ++visits;
        }
        return visits;
    });
}

// A list for traceListed: entries of lane l, sample i, in the given order.
ContributingSamples listOf(const std::vector<std::pair<int, int>>& entries, const CallSets& s) {
    ContributingSamples list;
    for (const auto& [l, i] : entries) {
        list.u1.push_back(s.u1[static_cast<size_t>(i * kLanes + l)]);
        list.lane_and_place.push_back(l + kLanes * i);
    }
    for (int k = 0; k < kLanes; ++k) list.u1.push_back(0.0f), list.lane_and_place.push_back(0);
    return list;
}

bool sameBits(VecGang a, VecGang b) {
    alignas(32) float x[3][kLanes], y[3][kLanes];
    store(x[0], a.x), store(x[1], a.y), store(x[2], a.z);
    store(y[0], b.x), store(y[1], b.y), store(y[2], b.z);
    return std::memcmp(x, y, sizeof x) == 0;
}

struct Timer {
    const char* name;
    std::vector<double> ms;
};

int run(int samples, const std::vector<Config>& configs, int rounds) {
    const Material m(Constants);
    if (!(m.min_sigma_tr > 0.0f)) {
        std::printf("ERROR: the study assumes an absorbing material\n");
        return 2;
    }
    const std::vector<Call> calls = benchCalls(m);
    const SampleTable& table = sampleTable(samples);
    std::vector<CallSets> sets;
    uint64_t lane_samples = 0, contrib = 0, cheap_kept = 0, hit_calls = 0;
    for (const Call& c : calls) {
        sets.push_back(callSets(c, samples, m));
        if (!c.hits) continue;
        ++hit_calls;
        lane_samples += static_cast<uint64_t>(std::popcount(c.lanes)) * static_cast<uint64_t>(samples);
        for (int l = 0; l < kLanes; ++l) {
            for (int i = 0; i < samples; ++i) {
                const bool x = sets.back().contrib.get(l, i), y = sets.back().cheap.get(l, i);
                contrib += x, cheap_kept += y;
                if (x && !y) std::printf("ERROR: the cheap test drops a contributing sample\n");
            }
        }
    }
    const double lanes_per_call = static_cast<double>(lane_samples) / samples / static_cast<double>(hit_calls);
    std::printf("== %d samples: %zu calls, %llu hit the sphere, %.3f lanes per hit call, %llu lane-samples\n", samples,
                calls.size(), static_cast<unsigned long long>(hit_calls), lanes_per_call,
                static_cast<unsigned long long>(lane_samples));
    std::printf("contributing %.4f  cheap test keeps %.4f (of lane-samples)\n",
                static_cast<double>(contrib) / static_cast<double>(lane_samples),
                static_cast<double>(cheap_kept) / static_cast<double>(lane_samples));

    // The lists and terms every config shares.
    std::vector<ContributingSamples> bound_lists, cheap_lists;
    std::vector<PackedTerms> terms;
    std::vector<CheapTest> cheaps;
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call& c = calls[k];
        std::vector<std::pair<int, int>> e_contrib, e_cheap;
        for (int i = 0; i < samples; ++i) {
            for (int l = 0; l < kLanes; ++l) {
                if (sets[k].contrib.get(l, i)) e_contrib.emplace_back(l, i);
                if (sets[k].cheap.get(l, i)) e_cheap.emplace_back(l, i);
            }
        }
        bound_lists.push_back(listOf(e_contrib, sets[k]));
        cheap_lists.push_back(listOf(e_cheap, sets[k]));
        terms.push_back(c.hits ? packedTerms(c, samples, m) : PackedTerms{});
        cheaps.emplace_back(c.current, broadcast(gang::sph.p), c.hits ? c.exit.x_o : VecGang{}, c.g5, c.pixel, samples,
                            m.min_sigma_tr, table.lostBeyond);
    }

    for (const Config& cfg : configs) {
        const Plan plan = makePlan(cfg, m.min_sigma_tr);
        const int P = cfg.cells(), Q = cfg.Q();
        const long M = cfg.M();
        uint64_t kept = 0, kept_cheap = 0, dropped = 0, gang_any = 0, lit_cells = 0, pairs = 0, nonempty = 0,
                 member_visits = 0, cell_violations = 0, packed_mismatch = 0;
        std::vector<std::vector<uint8_t>> kept_of(calls.size() * kLanes);
        std::vector<ContributingSamples> filter_lists(calls.size()), both_lists(calls.size());
        std::vector<std::vector<int32_t>> mixed_entry(calls.size()), mixed_row(calls.size());
        for (size_t k = 0; k < calls.size(); ++k) {
            const Call& c = calls[k];
            if (!c.hits) {
                filter_lists[k] = listOf({}, sets[k]);
                both_lists[k] = listOf({}, sets[k]);
                continue;
            }
            std::vector<std::pair<int, int>> e_filter, e_both;
            Bits keep;
            keep.reset(samples);
            for (int l = 0; l < kLanes; ++l) {
                if (((c.lanes >> l) & 1u) == 0) continue;
                kept_of[k * kLanes + static_cast<size_t>(l)] = keptClasses(plan, c, l);
                const std::vector<uint8_t>& K = kept_of[k * kLanes + static_cast<size_t>(l)];
                for (int cell = 0; cell < P; ++cell) {
                    if (K[static_cast<size_t>(cell)] == 0) continue;
                    ++lit_cells;
                    pairs += K[static_cast<size_t>(cell)];
                    const int first = plan.first[static_cast<size_t>(cell)];
                    if (first < samples) {
                        member_visits += static_cast<uint64_t>((samples - 1 - first) / P + 1);
                    }
                }
                for (int i = 0; i < samples; ++i) {
                    const int cell = i % cfg.P2() + cfg.P2() * (i % cfg.P3());
                    const int cls = (c.pixel_of[l] + i) % Q;
                    const bool in = plan.rank[static_cast<size_t>(cls)] < K[static_cast<size_t>(cell)];
                    if (in && i < M) ++nonempty;
                    if (in) keep.set(l, i);
                    // the table's own g3 and g2 lie in the sample's cell intervals
                    const double g3 = table.blocks[i / kLanes].g3[i % kLanes];
                    const double g2 = table.blocks[i / kLanes].g2[i % kLanes];
                    const double lo3 = plan.lo3[static_cast<size_t>(i % cfg.P3())];
                    const double lo2 = plan.lo2[static_cast<size_t>(i % cfg.P2())];
                    if (g3 < lo3 - 1e-6 || g3 > lo3 + 1.0 / cfg.P3() + 1e-6 || g2 < lo2 - 1e-6 ||
                        g2 > lo2 + 1.0 / cfg.P2() + 1e-6) {
                        ++cell_violations;
                    }
                }
            }
            for (int i = 0; i < samples; ++i) {
                bool any_lane = false;
                for (int l = 0; l < kLanes; ++l) {
                    const bool in = keep.get(l, i), x = sets[k].contrib.get(l, i), y = sets[k].cheap.get(l, i);
                    any_lane = any_lane || in;
                    kept += in, kept_cheap += in && y, dropped += x && !in;
                    if (in && y) e_both.emplace_back(l, i);
                    if (in) {
                        mixed_entry[k].push_back(l + kLanes * i);
                        mixed_row[k].push_back(i % kRouletteResidues);
                    }
                }
                gang_any += any_lane;
            }
            for (int l = 0; l < kLanes; ++l) {
                for (int i = 0; i < samples; ++i) {
                    if (keep.get(l, i)) e_filter.emplace_back(l, i);
                }
            }
            while (mixed_entry[k].size() % kLanes != 0) {
                mixed_entry[k].push_back(mixed_entry[k].back());
                mixed_row[k].push_back(mixed_row[k].back());
            }
            filter_lists[k] = listOf(e_filter, sets[k]);
            both_lists[k] = listOf(e_both, sets[k]);
        }
        const double ls = static_cast<double>(lane_samples);
        const double lane_calls = ls / samples;
        std::printf("-- cells 2^%d x 3^%d, classes mod %d (step %ld)\n", cfg.a, cfg.b, Q, M);
        std::printf(
            "filter keeps %.4f  filter and cheap test %.4f  contributing dropped %llu  "
            "gang-samples with a lane kept %.4f  samples out of their cell %llu\n",
            static_cast<double>(kept) / ls, static_cast<double>(kept_cheap) / ls,
            static_cast<unsigned long long>(dropped),
            static_cast<double>(gang_any) / (static_cast<double>(hit_calls) * samples),
            static_cast<unsigned long long>(cell_violations));
        std::printf(
            "per lane-call: cells %d, cells kept %.1f, (cell, class) pairs kept %.1f, with a sample below "
            "%d %.1f, member visits %.1f, candidates %.1f\n",
            P, static_cast<double>(lit_cells) / lane_calls, static_cast<double>(pairs) / lane_calls, samples,
            static_cast<double>(nonempty) / lane_calls, static_cast<double>(member_visits) / lane_calls,
            static_cast<double>(kept) / lane_calls);

        // The enumeration's lists, checked against the filter's, and the
        // packed tests' answers against the cheap test's.
        const MemberMasks masks = memberMasks(plan, samples);
        std::vector<LaneLists> lane_lists(calls.size());
        std::vector<uint64_t> bitmap(static_cast<size_t>((samples + 63) / 64));
        std::vector<std::vector<uint8_t>> packed_out(calls.size()), mixed_out(calls.size());
        std::vector<std::vector<float>> loaded(calls.size());
        uint64_t gangs_one_lane = 0, gangs_mixed = 0;
        for (size_t k = 0; k < calls.size(); ++k) {
            if (!calls[k].hits) continue;
            lane_lists[k].sample.resize(static_cast<size_t>(kLanes * (samples + kLanes)));
            lane_lists[k].row.resize(lane_lists[k].sample.size());
            expandCells(plan, &kept_of[k * kLanes], calls[k], samples, bitmap, lane_lists[k]);
            packed_out[k].resize(lane_lists[k].sample.size() / kLanes + 1);
            mixed_out[k].resize(mixed_entry[k].size() / kLanes + 1);
            size_t e = 0;
            for (int l = 0; l < kLanes; ++l) {
                const LaneLists& L = lane_lists[k];
                gangs_one_lane += static_cast<uint64_t>((L.count[l] + kLanes - 1) / kLanes);
                packedOneLane(terms[k], table, &L.sample[static_cast<size_t>(L.start[l])],
                              &L.row[static_cast<size_t>(L.start[l])], L.count[l], l, packed_out[k].data());
                for (int x = 0; x < L.count[l]; ++x) {
                    const int i = L.sample[static_cast<size_t>(L.start[l] + x)];
                    // the lists hold the filter's samples, lane by lane, in order
                    if (filter_lists[k].lane_and_place[e] != l + kLanes * i) ++packed_mismatch;
                    ++e;
                    const bool y = (packed_out[k][static_cast<size_t>(x / kLanes)] >> (x % kLanes)) & 1u;
                    if (y != sets[k].cheap.get(l, i)) ++packed_mismatch;
                }
            }
            if (e != filter_lists[k].lane_and_place.size() - kLanes) ++packed_mismatch;
            {
                LaneLists by_pairs;
                by_pairs.sample.resize(lane_lists[k].sample.size());
                by_pairs.row.resize(lane_lists[k].sample.size());
                expandPairs(plan, &kept_of[k * kLanes], calls[k], samples, bitmap, by_pairs);
                if (by_pairs.sample != lane_lists[k].sample) ++packed_mismatch;
                if (masks.usable) {
                    expandMasks(plan, masks, &kept_of[k * kLanes], calls[k], samples, bitmap, by_pairs);
                    if (by_pairs.sample != lane_lists[k].sample) ++packed_mismatch;
                }
            }
            {
                // per gang of a lane's list: its 8 g3, 8 cos_g2, 8 sin_g2, 8 room2
                const LaneLists& L = lane_lists[k];
                std::vector<float>& d = loaded[k];
                d.assign(4 * L.sample.size() + 32, 0.0f);
                for (int l = 0; l < kLanes; ++l) {
                    for (int x = 0; x < (L.count[l] + kLanes - 1) / kLanes * kLanes; ++x) {
                        const size_t at = static_cast<size_t>(L.start[l] + x);
                        const int i = L.sample[at];
                        const SampleBlock& blk = table.blocks[i / kLanes];
                        float* g = &d[4 * static_cast<size_t>(L.start[l]) + 32 * static_cast<size_t>(x / kLanes)];
                        g[x % kLanes] = blk.g3[i % kLanes];
                        g[8 + x % kLanes] = blk.cos_g2[i % kLanes];
                        g[16 + x % kLanes] = blk.sin_g2[i % kLanes];
                        g[24 + x % kLanes] = terms[k].by_lane[l][L.row[at]];
                    }
                    packedLoaded(terms[k], &d[4 * static_cast<size_t>(L.start[l])], L.count[l], l,
                                 packed_out[k].data());
                    for (int x = 0; x < L.count[l]; ++x) {
                        const int i = L.sample[static_cast<size_t>(L.start[l] + x)];
                        const bool y = (packed_out[k][static_cast<size_t>(x / kLanes)] >> (x % kLanes)) & 1u;
                        if (y != sets[k].cheap.get(l, i)) ++packed_mismatch;
                    }
                }
            }
            gangs_mixed += mixed_entry[k].size() / kLanes;
            packedMixed(terms[k], table, mixed_entry[k].data(), mixed_row[k].data(),
                        static_cast<int>(mixed_entry[k].size()), mixed_out[k].data());
            for (size_t x = 0; x < mixed_entry[k].size(); ++x) {
                const int l = mixed_entry[k][x] % kLanes, i = mixed_entry[k][x] / kLanes;
                const bool y = (mixed_out[k][x / kLanes] >> (x % kLanes)) & 1u;
                if (y != sets[k].cheap.get(l, i)) ++packed_mismatch;
            }
            // the filter's lists give trace()'s bits
            const VecGang traced = trace(calls[k].ray, calls[k].pixel, samples, Constants, LaneMask::allOn());
            if (!sameBits(
                    traceListed(calls[k].ray, calls[k].pixel, samples, Constants, LaneMask::allOn(), filter_lists[k]),
                    traced) ||
                !sameBits(
                    traceListed(calls[k].ray, calls[k].pixel, samples, Constants, LaneMask::allOn(), both_lists[k]),
                    traced)) {
                ++packed_mismatch;
            }
        }
        std::printf("gangs of candidates: one lane each %.1f, mixed lanes %.1f per call; mismatches %llu\n",
                    static_cast<double>(gangs_one_lane) / static_cast<double>(hit_calls),
                    static_cast<double>(gangs_mixed) / static_cast<double>(hit_calls),
                    static_cast<unsigned long long>(packed_mismatch));

        // Timings, interleaved round by round; thread CPU ms per pass over
        // the benchmark's calls.
        Timer t_trace{"trace()", {}}, t_bound{"bound: traceListed(contributing)", {}},
            t_cheap{"traceListed(cheap test keeps)", {}}, t_loop{"per-sample cheap-test loop", {}},
            t_expand{"enumeration: expand kept cells into lists", {}},
            t_pairs{"enumeration: expand kept pairs into lists", {}},
            t_masks{"enumeration: expand by member masks", {}}, t_one{"packed test, one lane per gang", {}},
            t_loaded{"packed test, one lane, data in lanes", {}}, t_mixed{"packed test, mixed lanes", {}},
            t_filter{"traceListed(filter keeps)", {}}, t_both{"traceListed(filter and cheap test)", {}},
            h_loop{"hot: per-sample cheap-test loop", {}}, h_one{"hot: packed test, one lane per gang", {}},
            h_loaded{"hot: packed test, one lane, data in lanes", {}}, h_mixed{"hot: packed test, mixed lanes", {}};
        const auto pass = [&](Timer& t, auto&& body) {
            const double t0 = threadSeconds();
            body();
            t.ms.push_back(1e3 * (threadSeconds() - t0));
        };
        // The same per call with its data in the caches, as an enumeration's
        // lists just written would be: once untimed, then kHotReps times on
        // the clock (steady_clock: a thread-time read costs too much per call).
        constexpr int kHotReps = 4;
        const auto hotPass = [&](Timer& t, auto&& body) {
            uint64_t s = 0;
            std::chrono::steady_clock::duration spent{};
            for (size_t k = 0; k < calls.size(); ++k) {
                if (!calls[k].hits) continue;
                s += body(k);
                const auto t0 = std::chrono::steady_clock::now();
                for (int rep = 0; rep < kHotReps; ++rep) s += body(k);
                spent += std::chrono::steady_clock::now() - t0;
            }
            sink = sink + s;
            t.ms.push_back(std::chrono::duration<double, std::milli>(spent).count() / kHotReps);
        };
        const auto loopOf = [&](size_t k) { return perSampleLoop(cheaps[k], calls[k].g7, table, samples); };
        const auto oneOf = [&](size_t k) {
            uint64_t s = 0;
            const LaneLists& L = lane_lists[k];
            for (int l = 0; l < kLanes; ++l) {
                s += packedOneLane(terms[k], table, &L.sample[static_cast<size_t>(L.start[l])],
                                   &L.row[static_cast<size_t>(L.start[l])], L.count[l], l, packed_out[k].data());
            }
            return s;
        };
        const auto loadedOf = [&](size_t k) {
            uint64_t s = 0;
            const LaneLists& L = lane_lists[k];
            for (int l = 0; l < kLanes; ++l) {
                s += packedLoaded(terms[k], &loaded[k][4 * static_cast<size_t>(L.start[l])], L.count[l], l,
                                  packed_out[k].data());
            }
            return s;
        };
        const auto mixedOf = [&](size_t k) {
            return packedMixed(terms[k], table, mixed_entry[k].data(), mixed_row[k].data(),
                               static_cast<int>(mixed_entry[k].size()), mixed_out[k].data());
        };
        // Each call that hits in turn, its data as the last pass left the caches.
        const auto coldPass = [&](Timer& t, auto&& body) {
            pass(t, [&] {
                uint64_t s = 0;
                for (size_t k = 0; k < calls.size(); ++k) {
                    if (calls[k].hits) s += body(k);
                }
                sink = sink + s;
            });
        };
        // traceListed of each call's list, as the bound's benchmark runs it
        const auto listedPass = [&](Timer& t, const std::vector<ContributingSamples>& lists) {
            pass(t, [&] {
                for (size_t k = 0; k < calls.size(); ++k) {
                    VecGang L =
                        traceListed(calls[k].ray, calls[k].pixel, samples, Constants, LaneMask::allOn(), lists[k]);
                    sink = sink + std::bit_cast<uint32_t>(_mm256_cvtss_f32(L.x.raw()));
                }
            });
        };
        for (int r = 0; r < rounds; ++r) {
            pass(t_trace, [&] {
                for (const Call& c : calls) {
                    VecGang L = trace(c.ray, c.pixel, samples, Constants, LaneMask::allOn());
                    sink = sink + std::bit_cast<uint32_t>(_mm256_cvtss_f32(L.x.raw()));
                }
            });
            listedPass(t_bound, bound_lists);
            coldPass(t_loop, loopOf);
            coldPass(t_expand, [&](size_t k) {
                return expandCells(plan, &kept_of[k * kLanes], calls[k], samples, bitmap, lane_lists[k]);
            });
            coldPass(t_pairs, [&](size_t k) {
                return expandPairs(plan, &kept_of[k * kLanes], calls[k], samples, bitmap, lane_lists[k]);
            });
            if (masks.usable) {
                coldPass(t_masks, [&](size_t k) {
                    return expandMasks(plan, masks, &kept_of[k * kLanes], calls[k], samples, bitmap, lane_lists[k]);
                });
            }
            coldPass(t_one, oneOf);
            coldPass(t_loaded, loadedOf);
            coldPass(t_mixed, mixedOf);
            hotPass(h_loop, loopOf);
            hotPass(h_one, oneOf);
            hotPass(h_loaded, loadedOf);
            hotPass(h_mixed, mixedOf);
            listedPass(t_filter, filter_lists);
            listedPass(t_both, both_lists);
            listedPass(t_cheap, cheap_lists);
        }
        const double gang_samples = static_cast<double>(hit_calls) * samples;
        const auto report = [&](const Timer& t, double items, const char* unit) {
            const double med = median(t.ms);
            std::printf("  %-44s %8.3f ms  (min %.3f, max %.3f)", t.name, med,
                        *std::min_element(t.ms.begin(), t.ms.end()), *std::max_element(t.ms.begin(), t.ms.end()));
            if (items > 0) std::printf("  %.3f ns per %s", 1e6 * med / items, unit);
            std::printf("\n");
        };
        report(t_trace, 0, "");
        report(t_bound, 0, "");
        report(t_cheap, 0, "");
        report(t_loop, gang_samples, "sample-gang");
        report(t_expand, static_cast<double>(hit_calls), "call");
        report(t_pairs, static_cast<double>(hit_calls), "call");
        if (masks.usable) report(t_masks, static_cast<double>(hit_calls), "call");
        report(t_one, static_cast<double>(gangs_one_lane), "gang of candidates");
        report(t_loaded, static_cast<double>(gangs_one_lane), "gang of candidates");
        report(t_mixed, static_cast<double>(gangs_mixed), "gang of candidates");
        report(h_loop, gang_samples, "sample-gang");
        report(h_one, static_cast<double>(gangs_one_lane), "gang of candidates");
        report(h_loaded, static_cast<double>(gangs_one_lane), "gang of candidates");
        report(h_mixed, static_cast<double>(gangs_mixed), "gang of candidates");
        report(t_filter, 0, "");
        report(t_both, 0, "");
        // The sample loop with the enumeration against today's: the cells'
        // own tests taken as one gang cheap test per cell index (all 8 lanes
        // at once: a lower bound, a cell's test costs at least a sample's),
        // the cheaper expansion, and the packed test of one lane per gang.
        const double loop = median(h_loop.ms);
        const double per_gang = loop / gang_samples;
        const double cells_lb = per_gang * P * static_cast<double>(hit_calls);
        double expand = std::min(median(t_expand.ms), median(t_pairs.ms));
        if (masks.usable) expand = std::min(expand, median(t_masks.ms));
        const double packed_floor = median(h_loaded.ms);
        const double packed = median(h_one.ms);
        std::printf(
            "  verdict: today's loop %.3f ms; enumerated >= cells %.3f + expansion %.3f + packed %.3f = %.3f ms "
            "(%.2f times); with a free expansion %.3f ms (%.2f times)\n",
            loop, cells_lb, expand, packed, cells_lb + expand + packed, (cells_lb + expand + packed) / loop,
            cells_lb + packed, (cells_lb + packed) / loop);
        std::printf(
            "  verdict, packed test at its floor (data in lanes): enumerated >= cells %.3f + expansion %.3f + "
            "packed %.3f = %.3f ms (%.2f times); the expansion may take %.3f ms to break even\n",
            cells_lb, expand, packed_floor, cells_lb + expand + packed_floor, (cells_lb + expand + packed_floor) / loop,
            loop - cells_lb - packed_floor);
        std::printf(
            "  verdict, straight to the survivors: trace() %.3f ms; enumerated >= cells + expansion + "
            "traceListed(filter keeps) = %.3f ms\n",
            median(t_trace.ms), cells_lb + expand + median(t_filter.ms));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::vector<Config> configs = {{3, 2, 1}, {3, 2, 2}, {4, 3, 1}, {4, 3, 2}, {5, 3, 1}, {5, 3, 2}, {6, 4, 2}};
    for (int samples : {1024, 8192}) {
        if (run(samples, configs, rounds) != 0) return 2;
    }
    return 0;
}
