#include "scalar/sample_cells.h"

#include "scalar/cheap_test.h"
#include "scalar/qmc.h"
#include "scalar/scene.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// A cell holds this many samples at least: its bounds cost about as much
// as a few cheap tests.
constexpr int kSamplesPerCell = 8;

// The cells' shapes, by period: 2^a sectors of the angle and 3^b bands of
// u1. Four sectors at least, so that a sector is less than a quarter turn
// wide (maxCosInSector needs less than a half).
struct Shape {
    int sectors, bands;
};
constexpr Shape kShapes[] = {{4, 3}, {4, 9}, {8, 9}, {16, 9}, {16, 27}, {32, 27}, {64, 27}, {64, 81}};
static_assert(kShapes[std::size(kShapes) - 1].sectors <= kMaxSectors &&
                  kShapes[std::size(kShapes) - 1].bands <= kMaxBands,
              "the bounds' arrays hold the largest shape");

// On the bounds, beside the cheap test's own margins: on the cosine, and
// relative to the magnitude of the squared distances. The bounds and the
// test's estimates are each rounded by a few units of 1e-16 of those.
constexpr double kCellMargin = 1e-9;

// A sector's edges: the unit vectors (cos phi, sin phi) in the x-z plane of
// its least and its greatest angle, less than a quarter turn apart.
struct Sector {
    double c0, s0, c1, s1;
};

// The greatest cos(phi - phi_v) over the sector's angles, (vx, vz) the unit
// vector at phi_v: 1 where phi_v lies in the sector, the nearer edge's
// otherwise (the sector being less than a half turn wide).
double maxCosInSector(double vx, double vz, const Sector& e) {
    const double after_lo = e.c0 * vz - e.s0 * vx;   // sin(phi_v - phi0)
    const double before_hi = e.s1 * vx - e.c1 * vz;  // sin(phi1 - phi_v)
    if (after_lo >= 0.0 && before_hi >= 0.0) return 1.0;
    return std::max(e.c0 * vx + e.s0 * vz, e.c1 * vx + e.s1 * vz);
}

// n . v = v.y cos theta + sin theta (v.x cos phi + v.z sin phi); over a
// sector the bracket is at most |v_xz| maxCosInSector, since sin theta is
// not negative: the K of maxOverPiece, per sector.
double sectorK(double vx, double vz, const Sector& e) {
    const double rho = std::sqrt(vx * vx + vz * vz);
    return rho > 0.0 ? rho * maxCosInSector(vx / rho, vz / rho, e) : 0.0;
}

}  // namespace

SampleCells buildSampleCells(const std::vector<float>& g2, const std::vector<float>& g3, int count) {
    SampleCells cells;
    for (const Shape& shape : kShapes) {
        if (shape.sectors * shape.bands * kSamplesPerCell > count) break;
        cells.sectors = shape.sectors;
        cells.bands = shape.bands;
    }
    if (cells.sectors == 0) return cells;
    cells.period = cells.sectors * cells.bands;
    const size_t sectors = static_cast<size_t>(cells.sectors), bands = static_cast<size_t>(cells.bands);
    std::vector<float> lo2(sectors, std::numeric_limits<float>::infinity()), hi2(sectors, 0.0f);
    cells.lo3.assign(bands, std::numeric_limits<float>::infinity());
    cells.hi3.assign(bands, 0.0f);
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i);
        const size_t s = static_cast<size_t>(i % cells.sectors), b = static_cast<size_t>(i % cells.bands);
        lo2[s] = std::min(lo2[s], g2[k]);
        hi2[s] = std::max(hi2[s], g2[k]);
        cells.lo3[b] = std::min(cells.lo3[b], g3[k]);
        cells.hi3[b] = std::max(cells.hi3[b], g3[k]);
    }
    for (size_t s = 0; s < sectors; ++s) {
        // As the table's cos_g2 and sin_g2 are formed.
        cells.cos_lo.push_back(std::cos(kTwoPi * wide(lo2[s])));
        cells.sin_lo.push_back(std::sin(kTwoPi * wide(lo2[s])));
        cells.cos_hi.push_back(std::cos(kTwoPi * wide(hi2[s])));
        cells.sin_hi.push_back(std::sin(kTwoPi * wide(hi2[s])));
    }
    cells.first.assign(sectors * bands, 0);
    for (int t = 0; t < cells.period; ++t) {
        cells.first[static_cast<size_t>((t % cells.sectors) * cells.bands + t % cells.bands)] = t;
    }
    return cells;
}

CellBounds::Piece CellBounds::pieceOf(float lo, float hi) {
    // As the cheap test: cos theta = 1 - 2 u1 and sin theta = 2 sqrt(u1 (1 -
    // u1)), both monotonic in u1 on [0, 1].
    const double v0 = wide(lo), v1 = wide(hi);
    return Piece{1.0 - 2.0 * v0, 2.0 * std::sqrt(v0 * (1.0 - v0)), 1.0 - 2.0 * v1, 2.0 * std::sqrt(v1 * (1.0 - v1))};
}

// The greatest of A cos theta + K sin theta over a band: a sinusoid in
// theta on a band shorter than half its period, so the top of the sinusoid
// where its slope changes sign within the band, an end of the band
// otherwise.
double CellBounds::maxOverPiece(double A, double K, const Piece& p) {
    const double slope0 = K * p.c0 - A * p.s0;
    const double slope1 = K * p.c1 - A * p.s1;
    if (slope0 >= 0.0 && slope1 <= 0.0) return std::sqrt(A * A + K * K);
    return std::max(A * p.c0 + K * p.s0, A * p.c1 + K * p.s1);
}

CellBounds::CellBounds(const SampleCells& cells, const CellPixel& px) : cells_(cells) {
    // The light as the cheap test weighs a direction, (2/3, 2/3, -1/3); and
    // q from the sphere's centre to x_o, with the squared distance
    // |c + R n - x_o|^2 = |q|^2 + R^2 - 2 R n . q.
    constexpr double Lx = 2.0 / 3.0, Lz = -1.0 / 3.0;
    const double qx = wide(px.x_o.x) - wide(sph.p.x), qz = wide(px.x_o.z) - wide(sph.p.z);
    q_y_ = wide(px.x_o.y) - wide(sph.p.y);
    q2_ = (qx * qx + q_y_ * q_y_) + qz * qz;
    q_len_ = std::sqrt(q2_);
    R_ = wide(sph.rad);
    for (int s = 0; s < cells.sectors; ++s) {
        const size_t k = static_cast<size_t>(s);
        // The edges turned by 2 pi g5, as the cheap test turns each sample.
        const Sector e{px.cos_g5 * cells.cos_lo[k] - px.sin_g5 * cells.sin_lo[k],
                       px.sin_g5 * cells.cos_lo[k] + px.cos_g5 * cells.sin_lo[k],
                       px.cos_g5 * cells.cos_hi[k] - px.sin_g5 * cells.sin_hi[k],
                       px.sin_g5 * cells.cos_hi[k] + px.cos_g5 * cells.sin_hi[k]};
        k_light_[s] = sectorK(Lx, Lz, e);
        k_q_[s] = sectorK(qx, qz, e);
    }
    for (int b = 0; b < cells.bands; ++b) {
        // u1 = wrapUnit(g3 + g7), the float sum monotonic in g3: x <= 1 is
        // u1 itself, and above 1 u1 is x - 1 (exactly, x being below 2),
        // so one band or two.
        const size_t k = static_cast<size_t>(b);
        const float x0 = cells.lo3[k] + px.g7, x1 = cells.hi3[k] + px.g7;
        int n = 0;
        if (x0 <= 1.0f) pieces_[b][n++] = pieceOf(x0, std::min(x1, 1.0f));
        if (x1 > 1.0f) pieces_[b][n++] = pieceOf(x0 > 1.0f ? x0 - 1.0f : 0.0f, x1 - 1.0f);
        piece_count_[b] = n;
    }
}

double CellBounds::lit(int s, int b) const {
    constexpr double Ly = 2.0 / 3.0;
    double greatest = -std::numeric_limits<double>::infinity();
    for (int p = 0; p < piece_count_[b]; ++p)
        greatest = std::max(greatest, maxOverPiece(Ly, k_light_[s], pieces_[b][p]));
    return greatest;
}

double CellBounds::near2(int s, int b) const {
    double greatest = -std::numeric_limits<double>::infinity();  // of n . q
    for (int p = 0; p < piece_count_[b]; ++p) greatest = std::max(greatest, maxOverPiece(q_y_, k_q_[s], pieces_[b][p]));
    return (q2_ + R_ * R_) - 2.0 * R_ * greatest;
}

void markCandidates(const SampleCells& cells, const double* reach, int reach_count, const CellPixel& px, int listed,
                    uint64_t* bits) {
    std::fill(bits, bits + (listed + 63) / 64, uint64_t{0});
    const CellBounds bounds(cells, px);
    const double slack = kCellMargin * bounds.distanceScale();
    for (int s = 0; s < cells.sectors; ++s) {
        for (int b = 0; b < cells.bands; ++b) {
            // Every sample of the cell is unlit to the cheap test.
            if (bounds.lit(s, b) < -(kCheapUnlitMargin + kCellMargin)) continue;
            // A sample is beyond its reach to the cheap test when the
            // reach's square is below need.
            const double need = bounds.near2(s, b) - slack;
            for (int i = cells.first[static_cast<size_t>(s * cells.bands + b)]; i < listed; i += cells.period) {
                const int n = wrappingAdd(px.pixelIndex, i);
                bool keep = true;
                if (n >= 0 && n < reach_count) {
                    const double r = reach[n] + kCheapReachMargin;
                    keep = r * r >= need;
                }
                if (keep) bits[i / 64] |= uint64_t{1} << (i % 64);
            }
        }
    }
}
