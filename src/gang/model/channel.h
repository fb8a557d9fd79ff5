// One colour channel of a per-channel constant, for the models' per-channel
// structs. The gang's own copy: an inline function shared with the baseline
// code would be one weak symbol that either side's copy may serve.
#pragma once

#include "common/plain_types.h"

namespace gang {

inline float channelOf(const Vec& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

}  // namespace gang
