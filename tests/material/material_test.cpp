// Materials: the table against its source file, the constants of any medium
// by the default's code, which media the estimators refuse, and the fast
// scalar form against the straightforward one in every material.
#include "scalar/camera.h"
#include "material/material.h"
#include "material/materials_table.h"
#include "scalar/scene.h"
#include "support/test_util.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

Medium isotropic(float s, float a) { return Medium{make_vec(s, s, s), make_vec(a, a, a), make_vec(0.0f, 0.0f, 0.0f)}; }

}  // namespace

// The scene's own material through the medium constructor: the global's
// bits, field by field.
TEST(Material, DefaultMediumGivesTheGlobalConstants) {
    const constants c(defaultMedium);
    const constants& d = Constants;
    EXPECT_EQ(c.tileSize, d.tileSize);
    for (auto field : {&constants::sigma_t, &constants::sigma_s_prime, &constants::sigma_t_prime,
                       &constants::alpha_prime, &constants::D, &constants::sigma_tr, &constants::de}) {
        expectSameBits(c.*field, d.*field, "a Vec field");
        EXPECT_EQ(bitsOf((c.*field).w), bitsOf((d.*field).w));
    }
    for (auto field : {&constants::eta, &constants::bssrdf_scale, &constants::C_phi, &constants::C_E, &constants::A,
                       &constants::min_sigma_tr}) {
        EXPECT_EQ(bitsOf(c.*field), bitsOf(d.*field));
    }
    EXPECT_TRUE(unrenderableReason(defaultMedium, Constants).empty());
}

// The compiled table is the source file, row for row.
TEST(Material, TableMatchesItsSourceFile) {
    std::ifstream in(DIRPOLE_MATERIALS_CSV);
    ASSERT_TRUE(in) << DIRPOLE_MATERIALS_CSV;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("name,", 0) == 0) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    const auto table = measuredMaterials();
    ASSERT_EQ(rows.size(), table.size());
    ASSERT_EQ(rows.size(), 26u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& r = rows[i];
        const MeasuredMaterial& m = table[i];
        ASSERT_EQ(r.size(), 8u) << "row " << i;
        EXPECT_EQ(r[0], m.name);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(std::strtod(r[1 + k].c_str(), nullptr), m.sigma_s_prime[k]) << m.name << " channel " << k;
            EXPECT_EQ(std::strtod(r[4 + k].c_str(), nullptr), m.sigma_a[k]) << m.name << " channel " << k;
        }
        EXPECT_EQ(std::atoi(r[7].c_str()), m.year) << m.name;
        EXPECT_EQ(findMaterial(r[0]), &m);
    }
    EXPECT_EQ(findMaterial("Marble"), nullptr);
    EXPECT_EQ(findMaterial(""), nullptr);
}

TEST(Material, ScaleDividesTheCoefficients) {
    const MeasuredMaterial& marble = *findMaterial("marble");
    const Medium at1 = mediumOf(marble, 1.0);
    EXPECT_EQ(at1.sigma_s.y, 2.62f);
    EXPECT_EQ(at1.sigma_a.z, 0.0071f);
    EXPECT_EQ(at1.g.x, 0.0f);
    const Medium at4 = mediumOf(marble, 4.0);
    EXPECT_EQ(at4.sigma_s.x, static_cast<float>(2.19 / 4.0));
    EXPECT_EQ(at4.sigma_a.x, static_cast<float>(0.0021 / 4.0));
    // g = 0: the reduced scattering is the published one.
    EXPECT_EQ(constants(at4).sigma_s_prime.x, at4.sigma_s.x);
}

// Every measured material renders at the default scale, spectralon too: no
// absorption gives sigma_tr = 0, every lit sample survives the roulette.
TEST(Material, EveryMeasuredMaterialIsRenderable) {
    for (const MeasuredMaterial& m : measuredMaterials()) {
        for (double scale : {1.0, kDefaultScale, 100.0}) {
            const Medium medium = mediumOf(m, scale);
            EXPECT_EQ(unrenderableReason(medium, constants(medium)), "") << m.name << " at " << scale;
        }
    }
    const constants spectralon(mediumOf(*findMaterial("spectralon"), kDefaultScale));
    EXPECT_EQ(spectralon.min_sigma_tr, 0.0f);
    EXPECT_EQ(spectralon.alpha_prime.x, 1.0f);
}

TEST(Material, RefusedMedia) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Medium medium;
        const char* mentions;
    } cases[] = {
        {"no scattering", isotropic(0.0f, 0.1f), "scattering (red) is 0"},
        {"negative absorption", isotropic(1.0f, -0.1f), "absorption (red) is -0.1"},
        {"scattering not a number", isotropic(nan, 0.1f), "scattering"},
        {"infinite absorption", isotropic(1.0f, inf), "absorption"},
        {"g of 1", Medium{make_vec(1, 1, 1), make_vec(0.1f, 0.1f, 0.1f), make_vec(0.5f, 1.0f, 0.5f)}, "g (green)"},
        // 3 sigma_t' overflows: D = 0, sigma_tr infinite.
        {"overflowing coefficients", isotropic(2e38f, 1e38f), "not all finite"},
        // Finite but far beyond what the dipole's floats can carry.
        {"far too dense", isotropic(1e8f, 1e8f), "D (red) is 1.66667e-09"},
        {"far too thin", isotropic(1e-8f, 1e-8f), "D (red) is 1.66667e+07"},
    };
    for (const Case& c : cases) {
        const std::string why = unrenderableReason(c.medium, constants(c.medium));
        EXPECT_NE(why.find(c.mentions), std::string::npos) << c.name << ": " << why;
    }
}

// The renderer's form against trace() in each material: the roulette reach
// follows the material (a reach of the scene's own material would skip
// samples that a more translucent one keeps), and the distance skip is
// exact, or off, for every min_sigma_tr. Pixels on a grid over the sphere.
TEST(Material, FastFormMatchesReferenceInEveryMaterial) {
    struct Named {
        std::string name;
        Medium medium;
    };
    std::vector<Named> media{{"the scene's own", defaultMedium}};
    for (double scale : {1.0, kDefaultScale, 30.0}) {
        for (const MeasuredMaterial& m : measuredMaterials()) {
            media.push_back({std::string(m.name) + " at " + std::to_string(scale), mediumOf(m, scale)});
        }
    }
    // min_sigma_tr just above and below the least for which the reach is used.
    media.push_back({"sigma_tr 1.1e-3", isotropic(0.3f, 1.1e-3f * 1.1e-3f / 0.9f)});
    media.push_back({"sigma_tr 0.9e-3", isotropic(0.3f, 0.9e-3f * 0.9e-3f / 0.9f)});

    const Camera camera = makeCamera();
    constexpr int kSamples = 24;
    for (const Named& n : media) {
        const constants c(n.medium);
        ASSERT_EQ(unrenderableReason(n.medium, c), "") << n.name;
        const SampleTable table(kSamples, c);
        int differing = 0;
        for (int y = 130; y < 420; y += 23) {
            for (int x = 110; x < 400; x += 19) {
                const Ray ray = primaryRay(camera, columnOffset(x, 512), rowOffset(y, 512));
                const int index = y * 512 + x;
                const Vec a = traceReference(ray, index, kSamples, c);
                const Vec b = trace(ray, index, kSamples, table);
                if (bitsOf(a.x) != bitsOf(b.x) || bitsOf(a.y) != bitsOf(b.y) || bitsOf(a.z) != bitsOf(b.z)) {
                    if (++differing < 3) ADD_FAILURE() << n.name << ": pixel " << index << " differs";
                }
                EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z))
                    << n.name << " pixel " << index;
            }
        }
        EXPECT_EQ(differing, 0) << n.name;
    }
}
