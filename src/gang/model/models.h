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

struct DirectionalModel {
    using Geometry = DipoleGeometry;
    GANG_INLINE static Geometry geometry(const VecGang& x_i, const VecGang& n_i, const LightEntry& in,
                                         const VecGang& x_o, const VecGang& n_o) {
        return dipoleGeometry(x_i, n_i, in, x_o, n_o);
    }
    GANG_INLINE static FloatGang value(const Geometry& gm, const Material& m, int k, LaneMask current) {
        return bssrdfChannel(gm, m.channel[k], current);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&gm)[G], const Material& m, int k,
                                                    const LaneMask (&current)[G], FloatGang (&S)[G]) {
        bssrdfChannels<G>(gm, m.channel[k], current, S);
    }
};

// A profile of r alone: the square of the rounded |x_o - x_i|.
struct RadialModel {
    using Geometry = FloatGang;
    GANG_INLINE static Geometry geometry(const VecGang& x_i, const VecGang&, const LightEntry&, const VecGang& x_o,
                                         const VecGang&) {
        const FloatGang r = length(x_o - x_i);
        return r * r;
    }
    GANG_INLINE static FloatGang value(const Geometry& r2, const Material& m, int k, LaneMask) {
        return radialValue(r2, m.radial[k]);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&r2)[G], const Material& m, int k,
                                                    const LaneMask (&)[G], FloatGang (&S)[G]) {
        for (int g = 0; g < G; ++g) S[g] = radialValue(r2[g], m.radial[k]);
    }
};

// Normalized diffusion: a profile of r alone, as RadialModel's.
struct NormalizedModel : RadialModel {
    GANG_INLINE static FloatGang value(const Geometry& r2, const Material& m, int k, LaneMask) {
        return normalizedValue(r2, m.normalized[k]);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&r2)[G], const Material& m, int k,
                                                    const LaneMask (&)[G], FloatGang (&S)[G]) {
        for (int g = 0; g < G; ++g) S[g] = normalizedValue(r2[g], m.normalized[k]);
    }
};

// Photon beam diffusion: a profile of r alone, as RadialModel's.
struct BeamModel : RadialModel {
    GANG_INLINE static FloatGang value(const Geometry& r2, const Material& m, int k, LaneMask) {
        return beamValue(r2, m.beam[k]);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&r2)[G], const Material& m, int k,
                                                    const LaneMask (&)[G], FloatGang (&S)[G]) {
        for (int g = 0; g < G; ++g) S[g] = beamValue(r2[g], m.beam[k]);
    }
};

// Diffusion in the sphere: a table of the chord, whose square is
// RadialModel's geometry (both points lie on the sphere).
struct SphereModel : RadialModel {
    GANG_INLINE static FloatGang value(const Geometry& r2, const Material& m, int k, LaneMask) {
        return sphereValue(r2, m.sphere->profile[k], m.sphere->inv_step);
    }
    template <int G> GANG_INLINE static void values(const Geometry (&r2)[G], const Material& m, int k,
                                                    const LaneMask (&)[G], FloatGang (&S)[G]) {
        for (int g = 0; g < G; ++g) S[g] = sphereValue(r2[g], m.sphere->profile[k], m.sphere->inv_step);
    }
};

}  // namespace gang
