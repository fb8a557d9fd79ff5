// The gang estimator in every material: its queues and cheap test give the
// bits of the reference loop, and every lane gives a finite value, whatever
// the material's min_sigma_tr.
#include "gang/trace.h"
#include "support/lanes.h"
#include "gang/tile_task.h"

// Scalar side, built without AVX2: only its out-of-line functions are called.
#include "scalar/camera.h"
#include "gang/cheap_test.h"
#include "material/material.h"
#include "material/materials_table.h"
#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using gang::IntGang;
using gang::LaneMask;
using gang::VecGang;
using gang_test::lanesOf;

struct Named {
    std::string name;
    Medium medium;
};

std::vector<Named> media() {
    std::vector<Named> all{{"the scene's own", defaultMedium}};
    for (double scale : {1.0, kDefaultScale, 30.0}) {
        for (const MeasuredMaterial& m : measuredMaterials()) {
            all.push_back({std::string(m.name) + " at " + std::to_string(scale), mediumOf(m, scale)});
        }
    }
    // An absorber far stronger than any measured one at these scales:
    // min_sigma_tr about 1700 per unit, every roulette reach below 3e-3.
    const Vec one{1.0f, 1.0f, 1.0f, 0.0f};
    const Vec thousand{1000.0f, 1000.0f, 1000.0f, 0.0f};
    all.push_back({"sigma_a 1000", Medium{one, thousand, Vec{0.0f, 0.0f, 0.0f, 0.0f}}});
    return all;
}

}  // namespace

TEST(GangMaterial, SameBitsAsTheReferenceInEveryMaterial) {
    const Camera cam = makeCamera();
    constexpr int kSamples = 24;
    for (const Named& n : media()) {
        const constants c(n.medium);
        ASSERT_EQ(unrenderableReason(n.medium, c), "") << n.name;
        int differing = 0;
        for (int y0 = 96; y0 < 420; y0 += 27) {
            for (int x0 = 96; x0 < 420; x0 += 29) {
                const std::array<int, gang::kLanes> columns{x0, x0 + 1, x0 + 2, x0 + 3, x0, x0 + 1, x0 + 2, x0 + 3};
                const std::array<int, gang::kLanes> rows{y0, y0, y0, y0, y0 + 1, y0 + 1, y0 + 1, y0 + 1};
                const IntGang col = gang_test::gangOf(columns), row = gang_test::gangOf(rows);
                const gang::RayGang ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, col, row);
                const IntGang pixel = row * IntGang(512) + col;
                const VecGang fast = gang::trace(ray, pixel, kSamples, c, LaneMask::allOn());
                const VecGang full = gang::traceReference(ray, pixel, kSamples, c, LaneMask::allOn());
                const gang_test::Lanes f[3] = {lanesOf(fast.x), lanesOf(fast.y), lanesOf(fast.z)};
                const gang_test::Lanes r[3] = {lanesOf(full.x), lanesOf(full.y), lanesOf(full.z)};
                for (int l = 0; l < gang::kLanes; ++l) {
                    bool same = true;
                    for (int k = 0; k < 3; ++k) {
                        same = same && bitsOf(f[k][l]) == bitsOf(r[k][l]);
                        EXPECT_TRUE(std::isfinite(f[k][l])) << n.name << ", pixel " << rows[l] * 512 + columns[l];
                    }
                    if (!same && ++differing < 3) {
                        ADD_FAILURE() << n.name << ": pixel " << rows[l] * 512 + columns[l] << " differs";
                    }
                }
            }
        }
        EXPECT_EQ(differing, 0) << n.name;
    }
}

TEST(GangMaterial, SameBitsAsTheReferenceWhereRowsAreSkipped) {
    // From kRowsLookedFrom samples on, a call skips the roulette rows that
    // no lane can keep a sample in: in short reaches, on the dark side. The
    // gangs are where that happens and some sample still contributes, by
    // the terminator (found by rendering each material at 2048 samples),
    // and a lit and a dark one; at that count and past it, ending inside a
    // chunk.
    const Camera cam = makeCamera();
    struct Case {
        Named material;
        std::vector<std::array<int, 2>> gangs;  // top-left pixels
    };
    std::vector<Case> cases{{{"sigma_a 1000", media().back().medium}, {{256, 256}, {416, 406}, {100, 420}}}};
    for (const MeasuredMaterial& m : measuredMaterials()) {
        if (std::string(m.name) == "marble")
            cases.push_back({{"marble at 0.05", mediumOf(m, 0.05)},
                             {{416, 406}, {376, 310}, {308, 224}, {228, 154}, {160, 114}, {256, 256}, {100, 420}}});
        if (std::string(m.name) == "ketchup")
            cases.push_back({{"ketchup", mediumOf(m, kDefaultScale)},
                             {{232, 480}, {168, 464}, {136, 448}, {96, 416}, {60, 370}, {256, 256}}});
    }
    ASSERT_EQ(cases.size(), 3u);
    // The lanes of the gang at (x0, y0) whose bits differ from the reference.
    const auto differing = [&cam](const constants& c, int x0, int y0, int samples) {
        const std::array<int, gang::kLanes> columns{x0, x0 + 1, x0 + 2, x0 + 3, x0, x0 + 1, x0 + 2, x0 + 3};
        const std::array<int, gang::kLanes> rows{y0, y0, y0, y0, y0 + 1, y0 + 1, y0 + 1, y0 + 1};
        const IntGang col = gang_test::gangOf(columns), row = gang_test::gangOf(rows);
        const gang::RayGang ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, col, row);
        const IntGang pixel = row * IntGang(512) + col;
        const auto fast = lanesOf(gang::trace(ray, pixel, samples, c, LaneMask::allOn()));
        const auto full = lanesOf(gang::traceReference(ray, pixel, samples, c, LaneMask::allOn()));
        int lanes = 0;
        for (size_t l = 0; l < fast.size(); ++l) {
            if (bitsOf(fast[l].x) != bitsOf(full[l].x) || bitsOf(fast[l].y) != bitsOf(full[l].y) ||
                bitsOf(fast[l].z) != bitsOf(full[l].z))
                ++lanes;
        }
        return lanes;
    };
    for (const Case& k : cases) {
        const constants c(k.material.medium);
        int lanes = 0;
        for (int samples : {gang::kRowsLookedFrom, gang::kRowsLookedFrom + 77}) {
            for (const auto& [x0, y0] : k.gangs) lanes += differing(c, x0, y0, samples);
        }
        EXPECT_EQ(lanes, 0) << k.material.name;
    }
    // Past the largest sample table the chunks' blocks are computed, also
    // where only live rows are tested (one gang: it takes a while).
    const auto& [x0, y0] = cases[1].gangs[0];
    EXPECT_EQ(differing(constants(cases[1].material.medium), x0, y0, (1 << 20) + 13), 0);
}
