/*
 * Checks the camera's vectors, the mapping from pixel indices to image-plane offsets, and the
 * primary rays built from both, for a 512 x 512 image.
 */
#include "scalar/camera.h"

#include <gtest/gtest.h>

TEST(Camera, Construction) {
    const Camera c = makeCamera();
    EXPECT_EQ(c.cam.d.x, 0.0f);
    EXPECT_NEAR(c.cam.d.y, -0.0425734f, 1e-7f);
    EXPECT_NEAR(c.cam.d.z, -0.9990933f, 1e-7f);
    EXPECT_EQ(c.cam.o.x, 50.0f);
    EXPECT_EQ(c.cam.o.y, 45.0f);
    EXPECT_EQ(c.cam.o.z, 290.0f);
    EXPECT_EQ(c.cx.x, 0.25f);
    EXPECT_EQ(c.cy.x, 0.0f);
    // cy is 0.25 long and perpendicular to cam.d: 0.25 * 0.9990933 = 0.2497733 and 0.25 *
    // -0.0425734 = -0.0106433.
    EXPECT_NEAR(c.cy.y, 0.2497733f, 1e-7f);
    EXPECT_NEAR(c.cy.z, -0.0106433f, 1e-7f);
}

TEST(Camera, Offsets) {
    // Offsets are taken at pixel centres: (0 + 0.5) / 512 - 0.5 = -0.4990234375. Rows have the
    // opposite sign, so row 0 is the top one.
    EXPECT_EQ(columnOffset(0, 512), -0.4990234375f);
    EXPECT_EQ(rowOffset(0, 512), 0.4990234375f);
    EXPECT_EQ(columnOffset(256, 512), 0.0009765625f);
    EXPECT_EQ(rowOffset(256, 512), -0.0009765625f);
    EXPECT_EQ(columnOffset(511, 512), 0.4990234375f);
    EXPECT_EQ(rowOffset(511, 512), -0.4990234375f);
}

TEST(Camera, PrimaryRays) {
    const Camera c = makeCamera();
    struct Case {
        int x, y;
        float o[3];
        float d[3];
        // False where d holds only zeros as filler.
        bool checkDirection;
    } cases[] = {
        {0, 0, {32.53418f, 56.48972f, 149.38336f}, {-0.1228584f, 0.0808211f, -0.9891278f}, true},
        {256, 256, {50.03418f, 39.00558f, 150.12839f}, {0, 0, 0}, false},
    };
    for (const Case& k : cases) {
        const Ray r = primaryRay(c, columnOffset(k.x, 512), rowOffset(k.y, 512));
        // Floats near 150 lie about 1.5e-5 apart, so 2e-5 lets z be off by one step.
        EXPECT_NEAR(r.o.x, k.o[0], 2e-5f) << k.x;
        EXPECT_NEAR(r.o.y, k.o[1], 2e-5f) << k.x;
        EXPECT_NEAR(r.o.z, k.o[2], 2e-5f) << k.x;
        if (k.checkDirection) {
            EXPECT_NEAR(r.d.x, k.d[0], 1e-7f);
            EXPECT_NEAR(r.d.y, k.d[1], 1e-7f);
            EXPECT_NEAR(r.d.z, k.d[2], 1e-7f);
        }
    }
}

TEST(Camera, HorizontalComponentIsQuarterOfTheOffset) {
    // cam.d and cy have no x component, so D.x is exactly 0.25 a; the unit
    // direction is D / |D| and the origin is pushed 140 D.
    const Camera c = makeCamera();
    for (int x : {0, 17, 255, 256, 400, 511}) {
        const float a = columnOffset(x, 512);
        const Ray r = primaryRay(c, a, rowOffset(99, 512));
        // For x = 0 this is 50 - 17.46582 = 32.53418; each step fits in a float's 24 bits, hence
        // the exact comparison.
        EXPECT_EQ(r.o.x, 50.0f + (0.25f * a) * 140.0f) << x;
    }
}
