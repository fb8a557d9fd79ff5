// The pinhole camera and the rule that turns a pixel into its primary ray.
#pragma once

#include "scalar/vec.h"

struct Camera {
    Ray cam;  // position and viewing direction
    Vec cx;   // right in the image plane, length 0.25
    Vec cy;   // up in the image plane, length 0.25
};

Camera makeCamera();

// Offsets within the image plane, exact multiples of 1 / (2 * size) in
// (-0.5, 0.5): a grows to the right, b upwards, so row 0 is the top row.
float columnOffset(int x, int width);
float rowOffset(int y, int height);

// The primary ray for offsets a, b. Its origin is pushed 140 units along
// the unnormalised direction, not the unit one.
Ray primaryRay(const Camera& camera, float a, float b);
