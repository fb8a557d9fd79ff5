// The gang estimates of 8 pixels (column, row of the 512 x 512 image) at
// `samples`, for the baseline code of sum_convergence.
#pragma once

#include "common/plain_types.h"

void gangEstimates(const int columns[8], const int rows[8], int samples, Vec out[8]);
