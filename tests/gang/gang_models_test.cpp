// The radial models (the classical and the better dipole, normalized
// diffusion, photon beam diffusion, the sphere's table) in the gang back end: its fast trace gives the bits of its
// reference loop, for materials whose own smallest sigma_tr sets the roulette
// and the cheap test's reach, and it agrees with the scalar estimator within
// rounding.
#include "gang/trace.h"
#include "gang/tile_task.h"
#include "support/lanes.h"
#include "support/test_util.h"

#include "material/material.h"
#include "model/model.h"
#include "scalar/camera.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using gang::IntGang;
using gang::LaneMask;
using gang::RayGang;
using gang::VecGang;
using gang_test::lanesOf;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Pixels {
    RayGang ray;
    IntGang index;
    std::array<int, gang::kLanes> column, row;
};

// The gangs of 4 x 2 pixels at every `step`-th place each way.
std::vector<Pixels> imageGangs(const Camera& cam, int step) {
    std::vector<Pixels> gangs;
    for (int y = 0; y < 512; y += 2 * step) {
        for (int x = 0; x < 512; x += 4 * step) {
            Pixels p;
            for (size_t i = 0; i < gang::kLanes; ++i) {
                p.column[i] = x + static_cast<int>(i % 4);
                p.row[i] = y + static_cast<int>(i / 4);
            }
            const IntGang c = gang_test::gangOf(p.column), r = gang_test::gangOf(p.row);
            p.ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, c, r);
            p.index = r * IntGang(512) + c;
            gangs.push_back(p);
        }
    }
    return gangs;
}

struct Case {
    const char* name;
    ModelKind model;
    Medium medium;
};

// The scene's own material; ketchup, whose red absorbs little and blue much;
// spectralon, which absorbs nothing (sigma_tr 0: no sample is lost).
std::vector<Case> cases() {
    std::vector<Case> all;
    for (ModelKind model :
         {ModelKind::Standard, ModelKind::Better, ModelKind::Normalized, ModelKind::Beam, ModelKind::Sphere}) {
        all.push_back({"scene's own", model, defaultMedium});
        for (const char* name : {"ketchup", "spectralon"}) {
            all.push_back({name, model, mediumOf(*findMaterial(name), kDefaultScale)});
        }
    }
    // The beam's sources change the table, not the code that reads it.
    all.push_back({"scene's own", ModelKind::SphereBeam, defaultMedium});
    return all;
}

std::string describe(const Case& c) { return std::string(modelInfo(c.model).name) + ", " + c.name; }

TEST(GangModels, SameBitsAsTheReference) {
    // 61 samples end inside a block, 130 pass the roulette's 121 residues.
    const Camera cam = makeCamera();
    const std::vector<Pixels> gangs = imageGangs(cam, 4);
    for (const Case& k : cases()) {
        const constants c = withModel(constants(k.medium), k.medium, k.model);
        for (int samples : {61, 130}) {
            int differing = 0;
            for (const Pixels& px : gangs) {
                const auto fast = lanesOf(gang::trace(px.ray, px.index, samples, c, LaneMask::allOn()));
                const auto ref = lanesOf(gang::traceReference(px.ray, px.index, samples, c, LaneMask::allOn()));
                for (size_t l = 0; l < fast.size(); ++l) {
                    if (sameBits(fast[l].x, ref[l].x) && sameBits(fast[l].y, ref[l].y) && sameBits(fast[l].z, ref[l].z))
                        continue;
                    if (++differing <= 3)
                        ADD_FAILURE() << describe(k) << ", " << samples << " samples, pixel (" << px.column[l] << ", "
                                      << px.row[l] << "): " << fast[l].x << " against " << ref[l].x;
                }
            }
            EXPECT_EQ(differing, 0) << describe(k) << ", " << samples << " samples";
        }
    }
}

TEST(GangModels, AgreeWithTheScalarEstimator) {
    // The two differ by rounding only; a wrong constant or term in either
    // moves every pixel by far more than these bounds.
    const Camera cam = makeCamera();
    constexpr int kSamples = 16;
    const std::vector<Pixels> gangs = imageGangs(cam, 5);
    for (const Case& k : cases()) {
        const constants c = withModel(constants(k.medium), k.medium, k.model);
        std::vector<double> diff;
        for (const Pixels& px : gangs) {
            const auto got = lanesOf(gang::trace(px.ray, px.index, kSamples, c, LaneMask::allOn()));
            for (size_t i = 0; i < gang::kLanes; ++i) {
                const Ray ray = primaryRay(cam, columnOffset(px.column[i], 512), rowOffset(px.row[i], 512));
                float t;
                if (!intersectSphere(ray, t)) continue;
                const Vec s = traceReference(ray, px.row[i] * 512 + px.column[i], kSamples, c);
                for (auto [a, b] : {std::pair{got[i].x, s.x}, {got[i].y, s.y}, {got[i].z, s.z}}) {
                    diff.push_back(relDiff(a, b));
                }
            }
        }
        ASSERT_GT(diff.size(), 300u);
        std::sort(diff.begin(), diff.end());
        EXPECT_LT(diff[diff.size() / 2], 1e-5) << describe(k);
        EXPECT_LT(diff[diff.size() * 95 / 100], 1e-4) << describe(k);
    }
}

}  // namespace
