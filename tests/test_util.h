// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Relative closeness for the check values that are given to a few digits.
inline bool closeTo(double actual, double expected, double rel) {
    const double scale = expected < 0 ? -expected : expected;
    const double diff = actual > expected ? actual - expected : expected - actual;
    return diff <= rel * scale;
}
