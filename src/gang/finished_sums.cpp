/*
 * Accumulates float block sums per lane in double.
 */
#include "finished_sums.h"

namespace gang {

void FinishedSums::add(int k, const float block[kLanes]) {
    for (int l = 0; l < kLanes; ++l) value[k][l] = value[k][l] + static_cast<double>(block[l]);
}

void FinishedSums::total(int k, float block[kLanes]) const {
    // Overwrites the caller's `block` with the total, narrowing to float only after adding.
    for (int l = 0; l < kLanes; ++l) block[l] = static_cast<float>(value[k][l] + static_cast<double>(block[l]));
}

}  // namespace gang
