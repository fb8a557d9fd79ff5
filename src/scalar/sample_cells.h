// Cells of the samples' own digits, and the samples of a pixel that the
// cheap test of trace() may keep, found cell by cell instead of sample by
// sample.
//
// The samples i with the same i mod 2^a share the leading a bits of g2, and
// those with the same i mod 3^b the leading b digits of g3; so for a pixel
// the directions of the samples with the same i mod 2^a 3^b (a cell) lie in
// a band of u1 (g3 plus the pixel's g7) and a sector of the angle
// 2 pi (g2 + g5). Where the cheap test can find no direction of a cell
// lit, or none within the reach of a sample's roulette number, it discards
// that sample, which is then never visited. The bounds and their margins
// are in docs/precision.md, "Cells of the scalar samples".
#pragma once

#include "scalar/vec.h"

#include <cstdint>
#include <vector>

// The most sectors and bands a table's cells have.
inline constexpr int kMaxSectors = 64;
inline constexpr int kMaxBands = 81;

struct SampleCells {
    int sectors = 0;  // 2^a, 0 where a table has too few samples for cells
    int bands = 0;    // 3^b
    int period = 0;   // sectors * bands: a cell's samples are t, t + period, ...
    // Per residue s of i mod sectors: the angle 2 pi g2 of the least and the
    // greatest g2 among the table's samples, as cosine and sine.
    std::vector<double> cos_lo, sin_lo, cos_hi, sin_hi;
    // Per residue b of i mod bands: the least and the greatest g3.
    std::vector<float> lo3, hi3;
    // Per cell s * bands + b: its first sample t, below period.
    std::vector<int> first;
};

// The cells of the first `count` samples, whose g2 and g3 are given; none
// (sectors 0) for fewer samples than cells pay for.
SampleCells buildSampleCells(const std::vector<float>& g2, const std::vector<float>& g3, int count);

// What the cells' bounds read of a pixel: its index (the roulette's base),
// its offsets g7 and, as cosine and sine of 2 pi g5, g5, and its exit point.
struct CellPixel {
    int pixelIndex;
    float g7;
    double cos_g5, sin_g5;
    Vec x_o;
};

// A pixel's bounds on the cheap test's estimates, cell by cell. Built per
// pixel, without allocating: the sectors' and the bands' own terms first.
class CellBounds {
public:
    CellBounds(const SampleCells& cells, const CellPixel& px);

    // For every sample of the cell of residues s (mod sectors) and b (mod
    // bands), the cheap test's cosine of the light is at most lit(s, b) and
    // its squared distance at least near2(s, b), but for the rounding of
    // the two (a few units of 1e-16 of their magnitudes): no margin is in
    // them. Apart, so that a cell found unlit costs no distance bound.
    double lit(int s, int b) const;
    double near2(int s, int b) const;

    // |q|^2 + R^2 + 2 R |q|, q from the sphere's centre to x_o: the
    // magnitude of the squared distances, for their rounding margin.
    double distanceScale() const { return q2_ + R_ * R_ + 2.0 * R_ * q_len_; }

private:
    struct Piece {
        double c0, s0, c1, s1;  // cos and sin theta at a band's two ends, theta0 <= theta1
    };
    const SampleCells& cells_;
    double q_y_, q2_, q_len_, R_;
    double k_light_[kMaxSectors], k_q_[kMaxSectors];
    Piece pieces_[kMaxBands][2];
    int piece_count_[kMaxBands];

    static Piece pieceOf(float lo, float hi);
    static double maxOverPiece(double A, double K, const Piece& p);
};

// Sets bit i (of word i / 64) of `bits` for every sample i < listed that
// the cheap test may keep, and for some it discards; clears the others.
// reach holds the roulette's reach of each index 0 .. reach_count - 1 (the
// cheap test keeps a sample whose index lies outside). listed is at most
// the cells' table count; bits has (listed + 63) / 64 words.
void markCandidates(const SampleCells& cells, const double* reach, int reach_count, const CellPixel& px, int listed,
                    uint64_t* bits);
