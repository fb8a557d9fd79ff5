// Light tracing: the independent estimator the camera paths are checked
// against. Paths start at the light, enter the sphere, scatter and reflect
// inside it, and at every scattering vertex connect to the pinhole camera
// through the boundary (the ray from the vertex that, after up to two internal
// reflections, refracts out through the pinhole, found in the plane of the
// centre, the vertex and the pinhole).
// It estimates what the camera sees integrated over a region of the image
// plane, so it checks region means, not single pixel rays. Reflected ways
// out whose attenuation is below 1e-9 are left out: this is a check, not the
// reference.
#pragma once

#include "montecarlo/transport.h"
#include "scalar/camera.h"

namespace mc {

// Power that entered the sphere and power that left it, for one light path.
struct PowerBalance {
    Rgb entered;
    Rgb left;
};

// A rectangle of whole pixels of the kImageWidth x kImageHeight image and the
// integral over it, in image-plane offsets (a, b) of the camera rule, of the
// radiance that light paths bring to it.
class CameraRegion {
public:
    CameraRegion(const Scene& scene, const Camera& camera, int column0, int row0, int columns, int rows);
    // Adds the connections of the scattering vertex x, reached along the unit
    // `incoming` with throughput (scattered power) beta.
    void connect(V3 x, V3 incoming, Rgb beta);
    // The region's mean radiance over `paths` light paths.
    Rgb mean(long long paths) const;
    // Image-plane offsets (a, b) of the direction w from the pinhole; false if
    // w points away from the image plane.
    bool offsets(V3 w, double& a, double& b) const;

private:
    Scene scene_;
    V3 pinhole_, cx_, cy_, cd_;
    double aLo_, aHi_, bLo_, bHi_;
    Rgb sum_;
    // Directions from the vertex tried around the circle before the roots
    // are bisected: the pinhole is far, so the rays that reach it leave the
    // sphere nearly parallel and the roots are well apart except at the rim.
    static constexpr int kGrid = 256;
    // Internal reflections on the way out that are followed: each costs at
    // least a chord of 2 R cos(critical angle) = 32 units of attenuation.
    static constexpr int kBounces = 2;
    double gridCos_[kGrid + 1], gridSin_[kGrid + 1];
};

// One light path: entry uniform over the sphere's disk as the light sees it,
// Fresnel transmittance as weight; inside, the camera paths' sampling. At
// each boundary hit the transmitted part is counted as power that left and
// the reflected part goes on. `region` may be null.
PowerBalance lightPath(const Scene& scene, SampleRng& rng, CameraRegion* region);

}  // namespace mc
