// RayGang: the per-lane form of Ray, origin then direction, so the six
// FloatGang lie in the order o.x, o.y, o.z, d.x, d.y, d.z.
#pragma once

#include "gang/simd/vec_gang.h"

namespace gang {

struct RayGang {
    VecGang o;  // origin
    VecGang d;  // direction, a unit vector in every lane that is traced
};

}  // namespace gang
