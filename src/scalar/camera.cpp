/*
 * Sets up a fixed camera and turns pixel offsets into primary rays through its image plane.
 */
#include "scalar/camera.h"

#include "common/scene_constants.h"

Camera makeCamera() {
    Camera c;
    c.cam.d = make_vec(0.0f, -0.042612f, -1.0f).normalized();
    c.cam.o = make_vec(50.0f, 45.0f, 290.0f);
    c.cx = make_vec(0.25f, 0.0f, 0.0f);
    // In this order the cross product points up (y about +0.25); swapped, it would point down.
    c.cy = cross(c.cx, c.cam.d).normalized() * 0.25f;
    return c;
}

// The added half picks the pixel's centre: width 4 gives -0.375 for x = 0 and 0.375 for x = 3.
float columnOffset(int x, int width) { return static_cast<float>((x + 0.5) * (1.0 / width) - 0.5); }

float rowOffset(int y, int height) { return static_cast<float>(0.5 - (y + 0.5) * (1.0 / height)); }

Ray primaryRay(const Camera& camera, float a, float b) {
    const Vec& cx = camera.cx;
    const Vec& cy = camera.cy;
    const Vec& d = camera.cam.d;
    const Vec D = make_vec((cx.x * a + cy.x * b) + d.x, (cx.y * a + cy.y * b) + d.y, (cx.z * a + cy.z * b) + d.z);
    Ray ray;
    ray.o = camera.cam.o + D * kNearPush;
    ray.d = D.normalized();
    return ray;
}
