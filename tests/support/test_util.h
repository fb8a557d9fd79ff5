// Small helpers shared by the tests.
#pragma once

#include "scalar/vec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The same bits in x, y and z (w is not part of a colour); `context` names
// the case in a failure.
inline void expectSameBits(const Vec& actual, const Vec& expected, const std::string& context) {
    EXPECT_EQ(bitsOf(actual.x), bitsOf(expected.x)) << context << ", red";
    EXPECT_EQ(bitsOf(actual.y), bitsOf(expected.y)) << context << ", green";
    EXPECT_EQ(bitsOf(actual.z), bitsOf(expected.z)) << context << ", blue";
}

// Relative closeness for the check values that are given to a few digits.
inline bool closeTo(double actual, double expected, double rel) {
    const double scale = expected < 0 ? -expected : expected;
    const double diff = actual > expected ? actual - expected : expected - actual;
    return diff <= rel * scale;
}

// |a - b| / |b|, 0 where both are equal (both 0 among them): how far the
// gang's value is from the scalar's.
inline double relDiff(float a, float b) {
    if (a == b) return 0.0;
    return std::fabs(static_cast<double>(a) - b) / std::max(std::fabs(static_cast<double>(b)), 1e-30);
}

// A fresh directory under /tmp, removed with its contents at the end.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/dirpole_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
