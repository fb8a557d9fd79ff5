/*
 * Checks how much light passes a surface of index ratio 1.3 and which way it bends, with one case
 * for the inverse ratio.
 */
#include "scalar/fresnel.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>

TEST(Fresnel, TransmittanceValues) {
    struct Case {
        float cos_i;
        float expected;
    } cases[] = {
        {1.0f, 0.982986748f},  // normal incidence: 1 - ((eta - 1) / (eta + 1))^2
        {0.5f, 0.946600497f}, {0.25f, 0.787845433f}, {0.6666667f, 0.973138332f},  // the top pole of the sphere
        {0.0f, 0.0f},                                                             // grazing: r_s = r_p = -1
    };
    for (const Case& c : cases) EXPECT_EQ(fresnelT(c.cos_i, 1.3f), c.expected) << "cos_i " << c.cos_i;
}

// Here sin^2 t = (1 - 0.1^2) * 1.3^2 = 1.673.
TEST(Fresnel, TotalInternalReflectionGivesZero) {
    // From inside (eta < 1) at grazing angles sin^2 t exceeds 1.
    EXPECT_EQ(fresnelT(0.1f, 1.0f / 1.3f), 0.0f);
}

TEST(Fresnel, RefractionAtNormalIncidenceGoesStraightIn) {
    // The normal is the light direction itself, so the ray goes on along -L without bending.
    const Vec L = make_vec(kLightDirXY, kLightDirXY, kLightDirZ);
    const Vec w = refractLight(L, 1.0f, 1.3f);
    EXPECT_NEAR(w.x, -L.x, 1e-6f);
    EXPECT_NEAR(w.y, -L.y, 1e-6f);
    EXPECT_NEAR(w.z, -L.z, 1e-6f);
}

TEST(Fresnel, RefractedDirectionOfTheWorkedExample) {
    const Vec w = refractLight(make_vec(0.0f, 1.0f, 0.0f), 0.6666667f, 1.3f);
    // The parts along the surface shrink by 1.3, as in 0.666667 / 1.3 = 0.512821; y then restores
    // unit length.
    EXPECT_NEAR(w.x, -0.512821f, 1e-6f);
    EXPECT_NEAR(w.y, -0.819310f, 1e-6f);
    EXPECT_NEAR(w.z, 0.256410f, 1e-6f);
}
