#include "scalar/sample_cells.h"

#include "scalar/cheap_test.h"
#include "scalar/qmc.h"
#include "scalar/scene.h"
#include "scalar/trace.h"
#include "support/model_cases.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Exit points all over the sphere, a few a little off it (the bounds hold
// for any point), and pixel indices whose roulette index wraps or not.
std::vector<Vec> exitPoints() {
    std::vector<Vec> points;
    for (int k = 0; k < 40; ++k) {
        const double y = 1.0 - (2.0 * k + 1.0) / 40.0, phi = 2.39996 * k;
        const double r = std::sqrt(1.0 - y * y), scale = k % 7 == 3 ? 1.01 : 1.0;
        points.push_back(make_vec(sph.p.x + static_cast<float>(scale * sph.rad * r * std::cos(phi)),
                                  sph.p.y + static_cast<float>(scale * sph.rad * y),
                                  sph.p.z + static_cast<float>(scale * sph.rad * r * std::sin(phi))));
    }
    return points;
}
constexpr int kPixelIndices[] = {0, 517, 130000, 262143, INT_MAX - 10};

CellPixel cellPixel(int index, const Vec& x_o) {
    const double g5 = wide(radicalInverse<5>(index));
    return CellPixel{index, radicalInverse<7>(index), std::cos(kTwoPi * g5), std::sin(kTwoPi * g5), x_o};
}

CheapDirection directionOf(const SampleTable& table, const CellPixel& px, int i) {
    const size_t k = static_cast<size_t>(i);
    return cheapDirection(wrapUnit(table.g3[k] + px.g7), px.cos_g5, px.sin_g5, table.cos_g2[k], table.sin_g2[k]);
}

}  // namespace

// The cells are the table's residues: every sample's g2 and g3 lie in its
// residues' intervals, each cell's first sample is its own, and a cell
// holds several samples.
TEST(SampleCells, CellsHoldTheirSamples) {
    for (int count : {95, 96, 1000, 8192}) {
        const SampleTable table(count, Constants);
        const SampleCells& cells = table.cells;
        if (count < 96) {
            EXPECT_EQ(cells.sectors, 0) << count << " samples are too few for cells";
            continue;
        }
        ASSERT_GE(cells.sectors, 4);
        EXPECT_EQ(cells.period, cells.sectors * cells.bands);
        EXPECT_LE(8 * cells.period, count);
        for (int i = 0; i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            const size_t s = static_cast<size_t>(i % cells.sectors), b = static_cast<size_t>(i % cells.bands);
            EXPECT_LE(cells.lo3[b], table.g3[k]);
            EXPECT_GE(cells.hi3[b], table.g3[k]);
            // The sector's edges and the sample's angle, both as 2 pi g2.
            const double angle = std::atan2(table.sin_g2[k], table.cos_g2[k]);
            const double lo = std::atan2(cells.sin_lo[s], cells.cos_lo[s]);
            const double hi = std::atan2(cells.sin_hi[s], cells.cos_hi[s]);
            const double from_lo = std::remainder(angle - lo, kTwoPi), to_hi = std::remainder(hi - angle, kTwoPi);
            EXPECT_GE(from_lo, -1e-12) << "sample " << i;
            EXPECT_GE(to_hi, -1e-12) << "sample " << i;
        }
        for (int t = 0; t < cells.period; ++t) {
            EXPECT_EQ(cells.first[static_cast<size_t>((t % cells.sectors) * cells.bands + t % cells.bands)], t);
        }
    }
}

// No sample's estimates pass its cell's bounds (to well within their
// margin), at the coarsest and a fine shape; and the bounds are tight
// enough to rule cells out.
TEST(SampleCells, BoundsHoldEverySampleAndRuleCellsOut) {
    for (int count : {100, 8192}) {
        const SampleTable table(count, Constants);
        const SampleCells& cells = table.cells;
        ASSERT_GT(cells.sectors, 0);
        int unlit_cells = 0, all_cells = 0;
        for (const Vec& x_o : exitPoints()) {
            for (int index : kPixelIndices) {
                const CellPixel px = cellPixel(index, x_o);
                const CellBounds bounds(cells, px);
                const double slack = 1e-12 * bounds.distanceScale();
                for (int i = 0; i < count; ++i) {
                    const int s = i % cells.sectors, b = i % cells.bands;
                    const CheapDirection d = directionOf(table, px, i);
                    ASSERT_LE(cheapCosL(d), bounds.lit(s, b) + 1e-12) << "sample " << i << ", pixel " << index;
                    ASSERT_GE(cheapDist2(d, x_o), bounds.near2(s, b) - slack) << "sample " << i << ", pixel " << index;
                }
                for (int s = 0; s < cells.sectors; ++s) {
                    for (int b = 0; b < cells.bands; ++b) {
                        ++all_cells;
                        if (bounds.lit(s, b) < -kCheapUnlitMargin) ++unlit_cells;
                    }
                }
            }
        }
        // Half the sphere is unlit; the cells along the boundary are not
        // ruled out.
        EXPECT_GT(unlit_cells, (count < 1000 ? 0.1 : 0.4) * all_cells) << count << " samples";
    }
}

// Every sample the cheap test keeps is marked, for media whose reaches are
// long, short or unbounded; and at a count of many cells most samples of
// the scene's own material are not.
TEST(SampleCells, MarksEverySampleTheCheapTestKeeps) {
    for (const model_test::Case& m : model_test::cases()) {
        const constants c(m.medium);
        for (int count : {100, 2048}) {
            const SampleTable table(count, c);
            ASSERT_GT(table.cells.sectors, 0);
            std::vector<uint64_t> bits(static_cast<size_t>((count + 63) / 64));
            int64_t marked = 0, all = 0;
            for (const Vec& x_o : exitPoints()) {
                for (int index : kPixelIndices) {
                    const CellPixel px = cellPixel(index, x_o);
                    markCandidates(table.cells, table.reach.data(), table.g11Count, px, count, bits.data());
                    for (int i = 0; i < count; ++i) {
                        const bool bit = (bits[static_cast<size_t>(i / 64)] >> (i % 64)) & 1u;
                        marked += bit ? 1 : 0;
                        ++all;
                        const CheapDirection d = directionOf(table, px, i);
                        if (cheapCosL(d) < -kCheapUnlitMargin) continue;
                        const int n = wrappingAdd(index, i);
                        if (n >= 0 && n < table.g11Count) {
                            const double r = table.reach[static_cast<size_t>(n)] + kCheapReachMargin;
                            if (cheapDist2(d, x_o) > r * r) continue;
                        }
                        ASSERT_TRUE(bit) << m.name << ", sample " << i << ", pixel " << index << ", " << count;
                    }
                }
            }
            if (m.name == "scene's own" && count == 2048) {
                EXPECT_LT(marked, all / 2);
            }
        }
    }
}
