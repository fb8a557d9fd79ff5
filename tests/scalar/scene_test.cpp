#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

TEST(Scene, MaterialBitPatterns) {
    EXPECT_EQ(bitsOf(sigma_a.x), 0x3c1d4960u);
    EXPECT_EQ(bitsOf(sigma_a.y), 0x3c56a160u);
    EXPECT_EQ(bitsOf(sigma_a.z), 0x3d21cac0u);
    EXPECT_EQ(bitsOf(samplePDF), 0x39058244u);
    // The fourth float stays 0 so that four-wide arithmetic leaves it 0.
    for (const Vec* v : {&sigma_s, &sigma_a, &g, &sph.p}) EXPECT_EQ(v->w, 0.0f);
}

// Derived constants, nine significant digits of the stored floats.
TEST(Scene, DerivedConstantsTable) {
    const constants& c = Constants;
    struct Row {
        const char* name;
        Vec value;
        float r, g, b;
    } rows[] = {
        {"sigma_t", c.sigma_t, 0.360900015f, 0.379999995f, 0.563199997f},
        {"sigma_s_prime", c.sigma_s_prime, 0.158787608f, 0.166939497f, 0.227809504f},
        {"sigma_t_prime", c.sigma_t_prime, 0.168387622f, 0.180039495f, 0.267309487f},
        {"alpha_prime", c.alpha_prime, 0.942988575f, 0.927238226f, 0.852231264f},
        {"D", c.D, 1.97955966f, 1.85144567f, 1.24699402f},
        {"sigma_tr", c.sigma_tr, 0.0696388558f, 0.084116295f, 0.177978009f},
        {"de", c.de, 4.34408998f, 4.09730959f, 2.87851906f},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.value.x, row.r) << row.name;
        EXPECT_EQ(row.value.y, row.g) << row.name;
        EXPECT_EQ(row.value.z, row.b) << row.name;
        EXPECT_EQ(row.value.w, 0.0f) << row.name;
    }
    EXPECT_EQ(c.tileSize, 16);
    EXPECT_EQ(c.eta, 1.3f);
    EXPECT_EQ(c.bssrdf_scale, 1.06509411f);
    EXPECT_EQ(c.C_phi, 0.138676345f);
    EXPECT_EQ(c.C_E, 0.351289749f);
    EXPECT_EQ(c.A, 2.33893609f);
    EXPECT_EQ(c.min_sigma_tr, c.sigma_tr.x);
}

TEST(Scene, FresnelMoments) {
    EXPECT_EQ(C1(1.0f / 1.3f), 0.0305579118f);  // n <= 1 polynomial
    EXPECT_EQ(C1(1.3f), 0.222647309f);          // n > 1 polynomial
    // C2 rounds its polynomial to float before adding the rational part;
    // the whole sum in double would give 0.0991492664.
    EXPECT_EQ(C2(1.3f), 0.0991401747f);
    // n exactly 1 takes the n <= 1 branch: its polynomial at 1 is 0.919317 - ...
    const double p1 = ((((4.98554 - 1.36881) - 7.80989) + 6.75335) - 3.4793) + 0.919317;
    EXPECT_EQ(C1(1.0f), static_cast<float>(p1) * 0.5f);
}
