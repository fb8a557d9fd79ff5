// The scalar pixel estimator: quasi-Monte Carlo over the whole sphere of the
// light carried by the directional dipole to the point the camera sees.
#pragma once

#include "common/image_size.h"
#include "scalar/sample_cells.h"
#include "scalar/scene.h"
#include "scalar/vec.h"

#include <vector>

// Ray-sphere test against sph: the nearest hit farther than the hit epsilon
// and nearer than the no-hit limit. The ray's direction must be a unit vector.
bool intersectSphere(const Ray& ray, float& t);

// The pixel's estimate for the material `c`, evaluated sample by sample
// exactly as the formulas read: every radical inverse of every sample, the
// dipole geometry once per channel. The reference that trace() is checked
// against.
Vec traceReference(const Ray& ray, int pixelIndex, int samples, const constants& c);

// What does not depend on the pixel, computed once per render for the first
// `count` samples: the radical inverses of the sample index in bases 2 and 3,
// and the cosine and sine of 2 pi times the base-2 value (cos_g2, sin_g2); and the roulette
// numbers, base 11 of pixel index + sample index, for every pixel of the
// image, each with the distance beyond which a sample of the material is
// lost; and the material itself.
struct SampleTable {
    // Beyond this many samples the values are computed as they are needed
    // (a table for every possible count would not fit in memory).
    static constexpr int kMaxTabled = 1 << 16;
    // All that can be tabled, for the material.
    SampleTable(int samples, const constants& material) : SampleTable(samples, kMaxTabled, material) {}
    // Tables min(samples, tabled, kMaxTabled) samples; a smaller `tabled`
    // leaves the samples past it to the computed path (for its tests).
    SampleTable(int samples, int tabled, const constants& material);
    const constants material;
    const int count;
    std::vector<float> g2;
    std::vector<float> g3;
    std::vector<double> cos_g2;  // cos(2 pi g2)
    std::vector<double> sin_g2;  // sin(2 pi g2)
    const int g11Count;
    std::vector<float> g11;
    std::vector<double> reach;
    // The cells of the tabled samples, by which trace() visits only those
    // the cheap test may keep (scalar/sample_cells.h).
    SampleCells cells;
};

// The same estimate, bit for bit, without work that cannot change it: the
// pixel's own offsets once per pixel, the sample's from the table, samples
// that are certainly unlit or lost in the roulette skipped before their
// sphere point is computed (of the tabled ones, most not even visited: the
// table's cells), the dipole geometry once per sample for all three
// channels. The material is the table's.
Vec trace(const Ray& ray, int pixelIndex, int samples, const SampleTable& table);
