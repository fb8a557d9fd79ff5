#include "gang_trace.h"

#include "float_gang.h"
#include "gang_fresnel.h"
#include "gang_math.h"
#include "gang_qmc.h"
#include "gang_scene.h"

#include <array>
#include <limits>

namespace gang {
namespace {

// What one colour channel of the dipole reads, with the products of
// constants alone formed once per call.
struct Channel {
    Channel(const constants& c, float de_, float D_, float sigma_t, float sigma_tr_)
        : de(de_),
          two_de(2.0f * de_),
          de_sq(de_ * de_),
          D(D_),
          D3(D_ * 3.0f),
          sigma_tr(sigma_tr_),
          // r^2 + 1/(3 sigma_t)^2 is the squared real-source distance when the
          // refracted light leaves through n_o's side.
          inv_9sigma_t2(1.0f / (sigma_t * ((sigma_t * 3.0f) * 3.0f))),
          two_A_de((c.A + c.A) * de_) {}
    float de;  // extrapolation distance
    float two_de;
    float de_sq;
    float D;              // diffusion coefficient
    float D3;             // 3 D
    float sigma_tr;       // effective transport coefficient
    float inv_9sigma_t2;  // 1 / (9 sigma_t^2)
    float two_A_de;       // height of the virtual source over x_i along n*
};

// Shared by every lane and every sample.
struct Material {
    explicit Material(const constants& c)
        : refraction(c.eta),
          P0(c.bssrdf_scale * kInvFourPiSquared),
          C_phi(c.C_phi),
          C_E(c.C_E),
          min_sigma_tr(c.min_sigma_tr),
          channel{Channel(c, c.de.x, c.D.x, c.sigma_t.x, c.sigma_tr.x),
                  Channel(c, c.de.y, c.D.y, c.sigma_t.y, c.sigma_tr.y),
                  Channel(c, c.de.z, c.D.z, c.sigma_t.z, c.sigma_tr.z)} {}
    Refraction refraction;
    float P0;  // bssrdf_scale / (4 pi^2)
    float C_phi;
    float C_E;
    float min_sigma_tr;
    Channel channel[3];  // red, green, blue
};

// One source term S_d as its bracket B and its factor P (the term is B P):
// distance d from the source to x_o, with y . w, y . n_o and w . n_o of the
// vector y from the source to x_o and the source direction w.
struct SourceTerm {
    FloatGang B;
    FloatGang P;
};

GANG_INLINE SourceTerm dipoleTerm(FloatGang d, FloatGang yw, FloatGang yn, FloatGang wn, const Channel& ch,
                                  const Material& m) {
    const FloatGang tau = FloatGang(ch.sigma_tr) * d;
    const FloatGang rho = tau + FloatGang(1.0f);
    const FloatGang dd = d * d;
    const FloatGang P = (exp(-tau) * FloatGang(m.P0)) / (d * dd);
    const FloatGang rho3 = rho * FloatGang(3.0f);
    const FloatGang T1 = fma(yw, rho3, dd / FloatGang(ch.D));
    const FloatGang T3 = fma((fma(tau, tau, rho3) * FloatGang(ch.D3)) / dd, yw, rho) * yn;
    const FloatGang E = fms(FloatGang(ch.D3) * rho, wn, T3);
    const FloatGang B = fms(FloatGang(m.C_phi), T1, FloatGang(m.C_E) * E);
    return SourceTerm{B, P};
}

// The dipole geometry of one sample that the three channels share.
struct Pair {
    VecGang x;       // x_o - x_i
    FloatGang r2;    // square of the rounded |x|
    VecGang n_star;  // modified normal: perpendicular to x, in the plane of n_i and x
    VecGang w_r;     // real source direction (refracted light)
    VecGang w_v;     // virtual source direction (w_r mirrored in the tangent plane)
    FloatGang M;     // x . w_r
    FloatGang Q;     // r^2 - M^2
    FloatGang N_o;   // w_r . n_o
    FloatGang xn;    // x . n_o
    FloatGang wvn;   // w_v . n_o
};

GANG_INLINE Pair pairGeometry(const VecGang& x_i, const VecGang& n_i, FloatGang cosL, const VecGang& x_o,
                              const VecGang& n_o, const Material& m) {
    Pair p;
    p.x = x_o - x_i;
    const FloatGang r = length(p.x);
    p.r2 = r * r;
    const VecGang c_hat = normalized(cross(n_i, p.x));
    p.n_star = cross(p.x / r, c_hat);
    p.w_r = refractLight(n_i, cosL, m.refraction);
    p.w_v = fnma(FloatGang(2.0f) * dot(p.n_star, p.w_r), p.n_star, p.w_r);
    p.M = dot(p.x, p.w_r);
    p.Q = fnma(p.M, p.M, p.r2);
    p.N_o = dot(p.w_r, n_o);
    p.xn = dot(p.x, n_o);
    p.wvn = dot(p.w_v, n_o);
    return p;
}

// max(0, real term - virtual term) of one channel; a term that is not a
// number counts as 0. Each rule of the real-source distance is evaluated
// only if some accepted lane takes it.
GANG_INLINE FloatGang channelValue(const Pair& p, const VecGang& x_i, const VecGang& x_o, const VecGang& n_o,
                                   const Channel& ch, const Material& m, LaneMask accepted) {
    const LaneMask toward = p.N_o < FloatGang(0.0f);  // refracted light heads into n_o's side: mu0 = -N_o > 0
    FloatGang d_r(0.0f);
    if (any(accepted, toward)) {
        // d_r^2 = r^2 + D mu0 (D mu0 - 2 de cos beta), with -s for cos beta
        const FloatGang q = FloatGang(ch.D) * p.N_o;
        const FloatGang s = sqrt(p.Q / (p.r2 + FloatGang(ch.de_sq)));
        d_r = sqrt(fnma(q, fms(FloatGang(ch.two_de), s, q), p.r2));
    }
    if (any(accepted, ~toward)) {
        d_r = select(toward, d_r, sqrt(FloatGang(ch.inv_9sigma_t2) + p.r2));
    }
    const VecGang x_v = fma(FloatGang(ch.two_A_de), p.n_star, x_i);
    const VecGang v = x_o - x_v;
    const FloatGang d_v = length(v);

    const SourceTerm real = dipoleTerm(d_r, p.M, p.xn, p.N_o, ch, m);
    const SourceTerm virt = dipoleTerm(d_v, dot(v, p.w_v), dot(v, n_o), p.wvn, ch, m);
    const FloatGang S = fms(real.B, real.P, virt.B * virt.P);
    return select(S >= FloatGang(0.0f), S, FloatGang(0.0f));  // ordered: NaN fails
}

// Accepted samples wait here, in sample order, until 8 of them fill a gang
// for the dipole: a sample is accepted in only a few lanes at a time, and
// evaluating the dipole for all 8 lanes of every sample would waste most of
// the work. Each entry is evaluated with exactly the arithmetic of its own
// lane and added to its own pixel's sums in sample order, so the estimate is
// the same bit for bit as evaluating the accepted lanes where they occur.
class PendingSamples {
public:
    // Appends the accepted lanes of one sample, packed in lane order.
    GANG_INLINE void append(LaneMask accepted, const VecGang& n_i, FloatGang cosL, FloatGang p_rr, IntGang lane) {
        const IntGang order = packedLaneIndices(accepted);
        storeUnaligned(&n_x_[count_], permute(n_i.x, order));
        storeUnaligned(&n_y_[count_], permute(n_i.y, order));
        storeUnaligned(&n_z_[count_], permute(n_i.z, order));
        storeUnaligned(&cosL_[count_], permute(cosL, order));
        storeUnaligned(&p_rr_[count_], permute(p_rr, order));
        storeUnaligned(&lane_[count_], permute(lane, order));
        count_ += count(accepted);
    }
    GANG_INLINE bool full() const { return count_ >= kLanes; }
    GANG_INLINE int size() const { return count_; }

    // The first 8 entries (or all, if fewer) as one gang.
    GANG_INLINE VecGang n_i() const { return VecGang{load(n_x_), load(n_y_), load(n_z_)}; }
    GANG_INLINE FloatGang cosL() const { return load(cosL_); }
    GANG_INLINE FloatGang p_rr() const { return load(p_rr_); }
    GANG_INLINE IntGang lane() const { return load(lane_); }
    GANG_INLINE int laneOf(int entry) const { return lane_[entry]; }

    // Drops the first 8 entries after they have been evaluated.
    GANG_INLINE void popGang() {
        store(n_x_, loadUnaligned(&n_x_[kLanes]));
        store(n_y_, loadUnaligned(&n_y_[kLanes]));
        store(n_z_, loadUnaligned(&n_z_[kLanes]));
        store(cosL_, loadUnaligned(&cosL_[kLanes]));
        store(p_rr_, loadUnaligned(&p_rr_[kLanes]));
        store(lane_, loadUnaligned(&lane_[kLanes]));
        count_ -= kLanes;
    }

private:
    // At most 7 entries wait between samples, and a sample adds at most 8.
    static constexpr int kCapacity = 2 * kLanes;
    alignas(32) float n_x_[kCapacity] = {};
    alignas(32) float n_y_[kCapacity] = {};
    alignas(32) float n_z_[kCapacity] = {};
    alignas(32) float cosL_[kCapacity] = {};
    alignas(32) float p_rr_[kCapacity] = {};
    alignas(32) int32_t lane_[kCapacity] = {};
    int count_ = 0;
};

// Per pixel (lane) channel sums, updated entry by entry in sample order.
struct ChannelSums {
    alignas(32) float value[3][kLanes] = {};
};

// The dipole for the first min(8, size) pending entries: each with the exit
// point, normal and sums of its own pixel's lane.
GANG_INLINE void evaluatePending(const PendingSamples& pending, const VecGang& x_o_lanes, const VecGang& n_o_lanes,
                                 const Material& m, ChannelSums& sums) {
    const int n = pending.size() < kLanes ? pending.size() : kLanes;
    const LaneMask valid = firstLanes(n);
    const IntGang lane = pending.lane();
    const VecGang x_o = permute(x_o_lanes, lane);
    const VecGang n_o = permute(n_o_lanes, lane);
    const VecGang n_i = pending.n_i();
    const FloatGang cosL = pending.cosL();
    const FloatGang p_rr = pending.p_rr();
    const VecGang x_i = fma(FloatGang(sph.rad), n_i, broadcast(sph.p));

    // Light in, over the sampling density and the survival probability.
    const FloatGang T_i = fresnelT(cosL, m.refraction, valid);
    const FloatGang weight =
        (cosL * ((T_i * FloatGang(kFourPi)) * FloatGang(kLightFactor))) / (p_rr * FloatGang(samplePDF));

    const Pair pair = pairGeometry(x_i, n_i, cosL, x_o, n_o, m);
    alignas(32) float w[kLanes];
    alignas(32) float S[3][kLanes];
    store(w, weight);
    for (int k = 0; k < 3; ++k) store(S[k], channelValue(pair, x_i, x_o, n_o, m.channel[k], m, valid));
    for (int e = 0; e < n; ++e) {
        const int l = pending.laneOf(e);
        for (int k = 0; k < 3; ++k) {
            // sum + S weight, fused, as in the lane itself
            sums.value[k][l] = fmaScalar(S[k][e], w[e], sums.value[k][l]);
        }
    }
}

// Samples that wait for their full evaluation, in sample order: u1, the
// sample's g2 (u2 = g5 + g2 wrapped is formed only for survivors: the
// cheap test does not read it) and the lane and index of the sample. Most
// samples of most lanes are settled by the cheap test below, so the
// arccosine, the sines and cosines and the roulette run on gangs of 8
// samples that may contribute.
//
// The count of entries is kept by the caller, in a local variable: the
// vector stores here may alias any int member, so a count kept in the
// object would be stored and reloaded at every sample, a chain of store
// forwardings through the whole loop.
class Survivors {
public:
    // Appends the lanes on in `on` after the first `size` entries; returns
    // the new count.
    GANG_INLINE int append(int size, LaneMask on, FloatGang u1, float g2, int sample) {
        const IntGang order = packedLaneIndices(on);
        storeUnaligned(&u1_[size], permute(u1, order));
        storeUnaligned(&g2_[size], FloatGang(g2));
        storeUnaligned(&lane_[size], order);
        storeUnaligned(&sample_[size], IntGang(sample));
        return size + count(on);
    }
    GANG_INLINE static LaneMask valid(int size) { return firstLanes(size); }
    // The 8 entries from `at` (a multiple of 8) on.
    GANG_INLINE FloatGang u1(int at) const { return load(&u1_[at]); }
    GANG_INLINE FloatGang g2(int at) const { return load(&g2_[at]); }
    GANG_INLINE IntGang lane(int at) const { return load(&lane_[at]); }
    GANG_INLINE IntGang sample(int at) const { return load(&sample_[at]); }
    // Moves the (fewer than 8) entries from `at` on to the front.
    GANG_INLINE void dropBefore(int at) {
        store(u1_, loadUnaligned(&u1_[at]));
        store(g2_, loadUnaligned(&g2_[at]));
        store(lane_, loadUnaligned(&lane_[at]));
        store(sample_, loadUnaligned(&sample_[at]));
    }

private:
    // The 8 samples of a block are appended before any is evaluated, so
    // the appends do not wait on a test after each: at most 7 entries wait
    // before a block, it adds at most 64, and the last append writes 8
    // lanes from entry 63 on; dropBefore reads 8 from entry 64 at most.
    static constexpr int kCapacity = 9 * kLanes;
    alignas(32) float u1_[kCapacity] = {};
    alignas(32) float g2_[kCapacity] = {};
    alignas(32) int32_t lane_[kCapacity] = {};
    alignas(32) int32_t sample_[kCapacity] = {};
};

// Everything of one call that the samples read.
struct Pixels {
    const Material& m;
    VecGang centre;
    VecGang x_o;
    VecGang n_o;
    IntGang pixel;
    LaneMask current;  // lanes on in the mask whose ray hits
    FloatGang g5;      // the pixel's own offsets
    FloatGang g7;
    // With c5, s5 the cosine and sine of 2 pi g5 and L the light direction:
    // Each doubled (exactly), for the half sine of the cheap test:
    FloatGang light_c;   // 2 (c5 L.x + s5 L.z)
    FloatGang light_s;   // 2 (c5 L.z - s5 L.x)
    FloatGang centre_c;  // 2 (c5 a.x + s5 a.z), a = 50 (centre - x_o)
    FloatGang centre_s;  // 2 (c5 a.z - s5 a.x)
    // With cos theta = 1 - 2 u1 expanded, for the terms along the pole:
    FloatGang centre_u1;  // -2 a.y
    FloatGang offset2;    // |centre - x_o|^2 + 625 + a.y
};

// min(8, size) survivors from entry `at` on in full: the sphere point, the
// lit test and the roulette exactly as a lane computes them; the accepted ones go to
// the dipole, 8 at a time.
GANG_INLINE void evaluateSurvivors(const Pixels& px, const Survivors& sv, int size, PendingSamples& pending,
                                   ChannelSums& sums, int at = 0) {
    const IntGang lane = sv.lane(at);
    // u2 exactly as the lane forms it: its own g5 plus the sample's g2.
    const FloatGang u2 = wrapUnit(permute(px.g5, lane) + sv.g2(at));
    const VecGang n_i = sphereDirection(sv.u1(at), u2);
    const FloatGang cosL =
        fma(n_i.z, FloatGang(kLightDirZ), fma(n_i.x, FloatGang(kLightDirXY), n_i.y * FloatGang(kLightDirXY)));
    const LaneMask lit = Survivors::valid(size) & (cosL > FloatGang(0.0f));
    if (none(lit)) return;
    // Russian roulette on distance: survives with probability p_rr.
    const VecGang x_o = permute(px.x_o, lane);
    const VecGang x_i = fma(FloatGang(sph.rad), n_i, px.centre);
    const FloatGang dist = length(x_i - x_o);
    const FloatGang p_rr = exp(-(dist * FloatGang(px.m.min_sigma_tr)));
    // p_rr > radicalInverse(pixel + i, 11); the index wraps, as the scalar sum does
    const LaneMask accepted = exceedsRadicalInverse<11>(p_rr, permute(px.pixel, lane) + sv.sample(at), lit);
    // Appending no lane changes nothing: no test, so no branch to mispredict.
    pending.append(accepted, n_i, cosL, p_rr, lane);
    if (pending.full()) {
        evaluatePending(pending, px.x_o, px.n_o, px.m, sums);
        pending.popGang();
    }
}

// How much nearer than its bound a sample must lie for the cheap test to
// keep it (see mayContribute).
constexpr float kReachMargin = 1e-2f;

// ln x for 0 < x <= 1, in double at compile time, for the table below:
// x scaled by powers of 2 into [sqrt(1/2), sqrt(2)), then the series
// ln x = 2 atanh((x - 1) / (x + 1)), whose terms fall by 0.03 or more.
constexpr double compileTimeLog(double x) {
    constexpr double kLn2 = 0.69314718055994530942;
    int k = 0;
    while (x < 0.70710678118654752) {
        x *= 2.0;
        --k;
    }
    const double y = (x - 1.0) / (x + 1.0);
    double term = y;
    double sum = 0.0;
    for (int j = 1; j < 80; j += 2) {
        sum += term / j;
        term *= y * y;
    }
    return 2.0 * sum + k * kLn2;
}

// The roulette number radicalInverse(n, 11) is at least the sum of its
// first two digits' terms: xi >= m(d0) w + m(d1) w^2 with w = 0.09090909,
// d0 = n mod 11, d1 = (n / 11) mod 11 and m(d) = (11 - d) mod 11 (the float
// sum rounds by less than the 1e-6 taken off here). A sample is lost
// whenever exp(-min_sigma_tr dist) <= xi, so certainly when
// min_sigma_tr dist >= -ln(xi_low) + 1e-4, the 1e-4 covering the roundings
// of the exponential and of the product (a few 1e-7). Indexed by
// n mod 121 = d0 + 11 d1; a residue whose two digits are 0 (and n <= 0)
// bounds nothing: infinite reach.
constexpr int kRing = 121;
inline constexpr std::array<float, kRing> kLostBeyond = [] {
    std::array<float, kRing> t{};
    const double w = static_cast<double>(Base<11>::kWeight);
    for (int r = 0; r < kRing; ++r) {
        const int m0 = (11 - r % 11) % 11;
        const int m1 = (11 - r / 11) % 11;
        const double xi_low = (m0 * w + m1 * (w * w)) * (1.0 - 1e-6);
        t[static_cast<size_t>(r)] =
            xi_low > 0.0 ? static_cast<float>(-compileTimeLog(xi_low) + 1e-4) : std::numeric_limits<float>::infinity();
    }
    return t;
}();

// The squared reach of the roulette bound for pixel + i in every lane, as
// rows indexed by i mod 121: the residue of pixel + i mod 121 advances with
// i in every lane alike, so sample i reads row i mod 121 with one load and
// no division. kLanes rows more repeat the first ones, so that the 8
// samples of a block read rows ring .. ring + 7 without a wrap.
struct ReachRing {
    alignas(32) float row[kRing + kLanes][kLanes];
};

// Fills the ring for one call. A lane whose pixel + i could be 0 or less
// for some sample (pixel < 0, or pixel + samples past the largest int)
// gets infinite reach in every row: its roulette number is then not bounded
// by these digits, and such a lane is simply never settled by distance.
inline void fillReachRing(ReachRing& ring, IntGang pixel, int samples, float inv_sigma) {
    // (lost inv_sigma + kReachMargin)^2 for each residue, with the residues
    // repeated so that residue + row needs no wrap (both below 121 + 8).
    float reach2[2 * kRing + kLanes];
    for (int k = 0; k < 2 * kRing + kLanes; ++k) {
        const float reach = kLostBeyond[static_cast<size_t>(k % kRing)] * inv_sigma + kReachMargin;
        reach2[k] = reach * reach;
    }
    alignas(32) int32_t p[kLanes];
    store(p, pixel);
    const int limit = std::numeric_limits<int>::max() - (samples > 0 ? samples : 0);
    for (int l = 0; l < kLanes; ++l) {
        const bool bounded = p[l] >= 0 && p[l] <= limit;
        const int start = bounded ? p[l] % kRing : 0;
        for (int k = 0; k < kRing + kLanes; ++k) {
            ring.row[k][l] = bounded ? reach2[start + k] : std::numeric_limits<float>::infinity();
        }
    }
}

// Which lanes of a sample may contribute; reach2 is the sample's row of the
// ReachRing. In exact arithmetic cos theta = 1 - 2 u1, sin theta =
// 2 sqrt(u1 (1 - u1)), and phi = 2 pi (g5 + g2) up to a whole turn, whose cosine and sine follow from those of 2 pi g5 and
// 2 pi g2 by the angle-sum rule. Away from the pole (u1 >= 1e-3) the point
// built from these lies within about 2e-5 of the one the full evaluation
// rounds its way to: there an error of c = sqrt(1 - u1) is magnified by
// 1 / sqrt(u1) at most 32 times, and the approximations add a few 1e-7. So
// the estimate of cosL is within 2e-5 of the full one and the distance
// within 5e-4. A lane is settled only when its estimate is unlit by more
// than kUnlitMargin (5 times that), or lost in the roulette even at a
// distance kReachMargin (20 times that) shorter and against only the first
// two digits of its roulette number (reach2, from kLostBeyond): then the
// full evaluation would discard it too, and the estimate keeps its bits.
// Lanes near the pole are never settled here.
GANG_INLINE LaneMask mayContribute(const Pixels& px, LaneMask current, FloatGang reach2, FloatGang u1, FloatGang cos2,
                                   FloatGang sin2) {
    constexpr float kNearPole = 1e-3f;
    constexpr float kUnlitMargin = 1e-4f;
    // Half of sin theta: the factor 2 is in the per-pixel terms.
    const FloatGang half_sin = sqrt(u1 * (FloatGang(1.0f) - u1));
    // n = (sin theta cos phi, cos theta, sin theta sin phi) enters only
    // through dot products, whose x and z parts are sin theta times
    // cos phi a + sin phi b = cos2 (cos5 a + sin5 b) + sin2 (cos5 b - sin5 a):
    // per-pixel terms (Pixels) times the sample's cos2 and sin2.
    const FloatGang light_h = fma(px.light_c, cos2, px.light_s * sin2);
    const FloatGang centre_h = fma(px.centre_c, cos2, px.centre_s * sin2);
    // cos theta L.y = L.y - 2 L.y u1 (L.y = kLightDirXY)
    const FloatGang cosL = fma(half_sin, light_h, fnma(FloatGang(2.0f * kLightDirXY), u1, FloatGang(kLightDirXY)));
    const LaneMask near_pole = u1 < FloatGang(kNearPole);
    const LaneMask maybe_lit = cosL > FloatGang(-kUnlitMargin);

    // Lost for certain beyond the distance at which even the first two
    // digits of the roulette number exceed the survival chance, less
    // kReachMargin: compared squared, so neither a square root nor an
    // exponential.
    // |centre + 25 n - x_o|^2 = |centre - x_o|^2 + 625 + 50 n . (centre - x_o)
    // for |n| = 1; the estimate's |n| and roundings (terms up to 1250 in
    // size) move it by less than 2e-3, which at the shortest reach (1.4) is
    // under 8e-4 in distance. cos theta a.y is taken as a.y - 2 a.y u1, with
    // a.y in the per-pixel offset2: one more rounding there, of 1.2e-4 at
    // most (terms up to 2500).
    const FloatGang dist2 = fma(half_sin, centre_h, fma(u1, px.centre_u1, px.offset2));
    // Near the pole, or maybe lit and not beyond the reach (a NaN distance
    // is not beyond it); the masks of `current` are applied once, at the end.
    return current & (near_pole | andNot(maybe_lit, dist2 >= reach2));
}

// The sample's own radical inverses are the same in every lane and every
// call: those of 8 consecutive samples, one per lane, with the cosine and
// sine of 2 pi g2 for the cheap test. Lanes past the sample count are 0.
struct SampleBlock {
    alignas(32) float g2[kLanes];
    alignas(32) float g3[kLanes];
    alignas(32) float cos2[kLanes];
    alignas(32) float sin2[kLanes];
};

GANG_INLINE SampleBlock sampleBlock(int first, int samples) {
    const IntGang block = IntGang(first) + IntGang::laneIndex();
    const LaneMask drawn = block < IntGang(samples);
    const FloatGang g2 = radicalInverse<2>(block, drawn);
    FloatGang sin2, cos2;
    sincos(g2 * FloatGang(kTwoPi), sin2, cos2);
    SampleBlock b;
    store(b.g2, g2);
    store(b.g3, radicalInverse<3>(block, drawn));
    store(b.cos2, cos2);
    store(b.sin2, sin2);
    return b;
}

// The blocks of the first kTabledSamples samples (the default count), built
// once per process by the same arithmetic as sampleBlock, so a tabled block
// and a computed one hold the same bits in every sample they share; the
// lanes of a tabled block are all drawn, and those past a call's sample
// count are never read for it. 128 KiB, read in order by every call.
constexpr int kTabledSamples = 8192;
inline const std::array<SampleBlock, kTabledSamples / kLanes>& sampleTable() {
    // A function-local static: built by the first call, safely for threads.
    static const std::array<SampleBlock, kTabledSamples / kLanes> table = [] {
        std::array<SampleBlock, kTabledSamples / kLanes> t;
        for (size_t b = 0; b < t.size(); ++b) {
            t[b] = sampleBlock(static_cast<int>(b) * kLanes, kTabledSamples);
        }
        return t;
    }();
    return table;
}

VecGang traceFast(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask) {
    const VecGang centre = broadcast(sph.p);

    // Ray-sphere test: the nearer root beyond the epsilon, else the farther.
    const VecGang p = centre - ray.o;
    const FloatGang b = dot(p, ray.d);
    const FloatGang det = fms(b, b, dot(p, p)) + FloatGang(kRadiusSquared);
    const FloatGang s = sqrt(det);
    const FloatGang t_near = b - s;
    const FloatGang t_far = b + s;
    const LaneMask near_ok = t_near > FloatGang(kHitEpsilon);
    const LaneMask far_ok = t_far > FloatGang(kHitEpsilon);
    const FloatGang t = select(near_ok, t_near, t_far);
    const LaneMask hit = (det >= FloatGang(0.0f)) & (near_ok | far_ok) & (t < FloatGang(kNoHitLimit));
    const LaneMask current = mask & hit;
    if (none(current)) return VecGang{};

    const Material m(c);

    // Exit point, its normal and its transmittance, applied at the end.
    const VecGang x_o = fma(t, ray.d, ray.o);
    const VecGang n_o = normalized(x_o - centre);
    const FloatGang T_o = fresnelT(dot(-ray.d, n_o), m.refraction, current);

    // The pixel's own offsets: the same at every sample.
    const FloatGang g5 = radicalInverse<5>(pixel, current);
    const FloatGang g7 = radicalInverse<7>(pixel, current);

    FloatGang sin5, cos5;
    sincos(g5 * FloatGang(kTwoPi), sin5, cos5);
    const VecGang to_centre = centre - x_o;
    const VecGang a = to_centre * FloatGang(50.0f);
    const FloatGang Lx(kLightDirXY), Lz(kLightDirZ);
    const Pixels px{m,
                    centre,
                    x_o,
                    n_o,
                    pixel,
                    current,
                    g5,
                    g7,
                    FloatGang(2.0f) * fma(cos5, Lx, sin5 * Lz),
                    FloatGang(2.0f) * fms(cos5, Lz, sin5 * Lx),
                    FloatGang(2.0f) * fma(cos5, a.x, sin5 * a.z),
                    FloatGang(2.0f) * fms(cos5, a.z, sin5 * a.x),
                    FloatGang(-2.0f) * a.y,
                    (dot(to_centre, to_centre) + FloatGang(kRadiusSquared)) + a.y};
    // The cheap test's roulette bound, by sample index mod 121.
    ReachRing ring;
    fillReachRing(ring, pixel, samples, 1.0f / m.min_sigma_tr);
    int ring_first = 0;  // first mod 121
    ChannelSums sums;
    Survivors survivors;
    int waiting = 0;  // entries in survivors
    PendingSamples pending;
    // Blocks past the table are computed here, with the same arithmetic.
    SampleBlock computed;
    // Eight samples tested side by side, without a branch between them, so
    // that their dependency chains overlap; then queued in sample order.
    // The count of a block is samples - first, taken before first could pass
    // the largest int; first is a multiple of 8 inside the loop.
    const std::array<SampleBlock, kTabledSamples / kLanes>& table = sampleTable();
    for (int first = 0; first<samples; first = samples - first> kLanes ? first + kLanes : samples) {
        const SampleBlock* blk = &computed;
        if (first < kTabledSamples) {
            blk = &table[static_cast<size_t>(first / kLanes)];
        } else {
            computed = sampleBlock(first, samples);
        }
        const int n = samples - first < kLanes ? samples - first : kLanes;
        FloatGang u1[kLanes];
        LaneMask maybe[kLanes];
#pragma GCC unroll 8
        for (int j = 0; j < kLanes; ++j) {
            u1[j] = wrapUnit(g7 + FloatGang(blk->g3[j]));
            // Samples past the last (in the last block) test no lane.
            const bool drawn_j = j < n;
            const LaneMask lanes = drawn_j ? px.current : LaneMask::allOff();
            maybe[j] = mayContribute(px, lanes, load(ring.row[ring_first + j]), u1[j], FloatGang(blk->cos2[j]),
                                     FloatGang(blk->sin2[j]));
        }
        ring_first = ring_first + kLanes >= kRing ? ring_first + kLanes - kRing : ring_first + kLanes;
        for (int j = 0; j < n; ++j) waiting = survivors.append(waiting, maybe[j], u1[j], blk->g2[j], first + j);
        if (waiting >= kLanes) {
            int at = 0;
            for (; waiting - at >= kLanes; at += kLanes) evaluateSurvivors(px, survivors, kLanes, pending, sums, at);
            survivors.dropBefore(at);
            waiting -= at;
        }
    }
    if (waiting > 0) evaluateSurvivors(px, survivors, waiting, pending, sums);
    if (pending.size() > 0) evaluatePending(pending, x_o, n_o, m, sums);

    const FloatGang n = FloatGang(static_cast<float>(samples));
    const VecGang L{(T_o * load(sums.value[0])) / n, (T_o * load(sums.value[1])) / n, (T_o * load(sums.value[2])) / n};
    return select(current, L, VecGang{});
}

// The ray-sphere test of the camera rays: per lane the hit distance t, and
// the lanes that hit (the nearer root beyond the epsilon, else the farther,
// nearer than the no-hit limit).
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

}  // namespace

VecGang traceReference(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask) {
    FloatGang t;
    const LaneMask current = mask & intersectSphere(ray, t);
    if (none(current)) return VecGang{};
    const Material m(c);
    const VecGang centre = broadcast(sph.p);
    const VecGang x_o = fma(t, ray.d, ray.o);
    const VecGang n_o = normalized(x_o - centre);
    const FloatGang T_o = fresnelT(dot(-ray.d, n_o), m.refraction, current);

    FloatGang sum[3] = {FloatGang(0.0f), FloatGang(0.0f), FloatGang(0.0f)};
    for (int i = 0; i < samples; ++i) {
        const IntGang sample(i);
        const FloatGang u1 = wrapUnit(radicalInverse<7>(pixel, current) + radicalInverse<3>(sample, LaneMask::allOn()));
        const FloatGang u2 = wrapUnit(radicalInverse<5>(pixel, current) + radicalInverse<2>(sample, LaneMask::allOn()));
        const VecGang n_i = sphereDirection(u1, u2);
        const FloatGang cosL =
            fma(n_i.z, FloatGang(kLightDirZ), fma(n_i.x, FloatGang(kLightDirXY), n_i.y * FloatGang(kLightDirXY)));
        const LaneMask lit = current & (cosL > FloatGang(0.0f));
        if (none(lit)) continue;

        const VecGang x_i = fma(FloatGang(sph.rad), n_i, centre);
        const FloatGang dist = length(x_i - x_o);
        // Russian roulette on distance: survives with probability p_rr.
        const FloatGang p_rr = exp(-(dist * FloatGang(m.min_sigma_tr)));
        const FloatGang xi = radicalInverse<11>(pixel + sample, lit);
        const LaneMask accepted = lit & (p_rr > xi);
        if (none(accepted)) continue;

        const FloatGang T_i = fresnelT(cosL, m.refraction, accepted);
        const FloatGang weight =
            (cosL * ((T_i * FloatGang(kFourPi)) * FloatGang(kLightFactor))) / (p_rr * FloatGang(samplePDF));
        const Pair pair = pairGeometry(x_i, n_i, cosL, x_o, n_o, m);
        for (int k = 0; k < 3; ++k) {
            const FloatGang S = channelValue(pair, x_i, x_o, n_o, m.channel[k], m, accepted);
            sum[k] = select(accepted, fma(S, weight, sum[k]), sum[k]);
        }
    }
    const FloatGang n = FloatGang(static_cast<float>(samples));
    const VecGang L{(T_o * sum[0]) / n, (T_o * sum[1]) / n, (T_o * sum[2]) / n};
    return select(current, L, VecGang{});
}

VecGang trace(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask) {
    return traceFast(ray, pixel, samples, c, mask);
}

}  // namespace gang
