// The gang estimator as the masked loop reads: every sample of every lane,
// in sample order, narrowed to the lit and then the accepted lanes. It shares
// none of trace()'s machinery (no queue, no table, no cheap test), so
// the tests that compare the two check all of it.
#include "gang/trace.h"

#include "gang/finished_sums.h"
#include "gang/simd/float_gang.h"
#include "gang/dipole.h"
#include "gang/fresnel.h"
#include "gang/intersect.h"
#include "gang/model/models.h"
#include "gang/simd/math.h"
#include "gang/qmc.h"
#include "gang/scene.h"

namespace gang {
namespace {

template <class Model>
VecGang traceReferenceWith(const RayGang& ray, IntGang pixel, int samples, const Material& m, LaneMask mask) {
    FloatGang t;
    const LaneMask current = mask & intersectSphere(ray, t);
    if (none(current)) return VecGang{};
    const ExitPoint e = exitPoint(ray, t, m.refraction, current);

    FloatGang acc[3] = {FloatGang(0.0f), FloatGang(0.0f), FloatGang(0.0f)};
    FinishedSums finished;
    for (int i = 0; i < samples; ++i) {
        if (beginsSumBlock(i)) {
            for (int k = 0; k < 3; ++k) {
                finished.add(k, acc[k]);
                acc[k] = FloatGang(0.0f);
            }
        }
        const IntGang sample(i);
        const LaneMask all = LaneMask::allOn();
        const FloatGang u1 = wrapUnit(radicalInverse<3>(sample, all) + radicalInverse<7>(pixel, current));
        const FloatGang u2 = wrapUnit(radicalInverse<2>(sample, all) + radicalInverse<5>(pixel, current));
        const VecGang n_i = sphereDirection(u1, u2);
        const FloatGang cosL =
            fma(n_i.z, FloatGang(kLightDirZ), fma(n_i.x, FloatGang(kLightDirXY), n_i.y * FloatGang(kLightDirXY)));
        const LaneMask lit = current & (cosL > FloatGang(0.0f));
        if (none(lit)) continue;

        const VecGang x_i = fma(FloatGang(sph.rad), n_i, broadcast(sph.p));
        const FloatGang dist = length(x_i - e.x_o);
        // Russian roulette on distance: survives with probability p_rr.
        const FloatGang p_rr = exp(-(dist * FloatGang(m.min_sigma_tr)));
        const FloatGang xi = radicalInverse<11>(pixel + sample, lit);
        const LaneMask accepted = lit & (p_rr > xi);
        if (none(accepted)) continue;

        const LightEntry in = enterLight(n_i, cosL, m.refraction, accepted);
        const FloatGang weight = sampleWeight(cosL, in.T, p_rr, m);
        const typename Model::Geometry gm = Model::geometry(x_i, n_i, in, e.x_o, e.n_o, dist);
        for (int k = 0; k < 3; ++k) {
            const FloatGang S = Model::value(gm, m, k, accepted);
            acc[k] = select(accepted, fma(S, weight, acc[k]), acc[k]);
        }
    }
    const FloatGang N(static_cast<float>(samples));
    const VecGang L{(e.T_o * finished.total(0, acc[0])) / N, (e.T_o * finished.total(1, acc[1])) / N,
                    (e.T_o * finished.total(2, acc[2])) / N};
    return select(current, L, VecGang{});
}

}  // namespace

VecGang traceReference(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask) {
    const Material m(c);
    return withModelOf(c.model,
                       [&](auto model) { return traceReferenceWith<decltype(model)>(ray, pixel, samples, m, mask); });
}

}  // namespace gang
