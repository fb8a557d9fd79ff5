// The models as the gang estimator reads them, chosen once per call: what
// the three channels of a sample share (geometry) and the term of one
// channel, for one gang (value) or G side by side (values).
#pragma once

#include "gang/dipole.h"
#include "gang/model/beam_diffusion.h"
#include "gang/model/normalized_diffusion.h"
#include "gang/model/radial_dipole.h"
#include "gang/model/sphere_diffusion.h"
#include "gang/simd/inline.h"

namespace gang {

// The geometry of every model takes r = |x_o - x_i| as the roulette found
// it: |x_i - x_o| has the same bits (each component only changes sign),
// and the square root is one of the busiest steps of a sample.
struct DirectionalModel {
    using Geometry = DipoleGeometry;
    GANG_INLINE static Geometry geometry(const VecGang& x_i, const VecGang& n_i, const LightEntry& in,
                                         const VecGang& x_o, const VecGang& n_o, FloatGang r) {
        return dipoleGeometry(x_i, n_i, in, x_o, n_o, r);
    }
    GANG_INLINE static FloatGang value(const Geometry& gm, const Material& m, int k, LaneMask current) {
        return bssrdfChannel(gm, m.channel[k], current);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&gm)[G], const Material& m, int k,
                                                    const LaneMask (&current)[G], FloatGang (&S)[G]) {
        bssrdfChannels<G>(gm, m.channel[k], current, S);
    }
};

// A profile of r alone, the square of the rounded |x_o - x_i| its
// geometry; Term(r2, m, k) is channel k's value for one gang. For the
// sphere r is the chord: both points lie on the sphere.
template <FloatGang (*Term)(const FloatGang&, const Material&, int)> struct ProfileModel {
    using Geometry = FloatGang;
    GANG_INLINE static Geometry geometry(const VecGang&, const VecGang&, const LightEntry&, const VecGang&,
                                         const VecGang&, FloatGang r) {
        return r * r;
    }
    GANG_INLINE static FloatGang value(const Geometry& r2, const Material& m, int k, LaneMask) {
        return Term(r2, m, k);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&r2)[G], const Material& m, int k,
                                                    const LaneMask (&)[G], FloatGang (&S)[G]) {
        for (int g = 0; g < G; ++g) S[g] = Term(r2[g], m, k);
    }
};

GANG_INLINE FloatGang radialTermOf(const FloatGang& r2, const Material& m, int k) {
    return radialValue(r2, m.radial[k]);
}
GANG_INLINE FloatGang normalizedTermOf(const FloatGang& r2, const Material& m, int k) {
    return normalizedValue(r2, m.normalized[k]);
}
GANG_INLINE FloatGang beamTermOf(const FloatGang& r2, const Material& m, int k) { return beamValue(r2, m.beam[k]); }
GANG_INLINE FloatGang sphereTermOf(const FloatGang& r2, const Material& m, int k) {
    return sphereValue(r2, m.sphere->profile[k], m.sphere->inv_step);
}

// The classical and the better dipole.
using RadialModel = ProfileModel<radialTermOf>;
using NormalizedModel = ProfileModel<normalizedTermOf>;
using BeamModel = ProfileModel<beamTermOf>;
using SphereModel = ProfileModel<sphereTermOf>;

// Calls f with the model `kind` names (a value of its type), once per call
// of the estimator, outside its sample loop.
template <class F> GANG_INLINE auto withModelOf(ModelKind kind, F&& f) {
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

}  // namespace gang
