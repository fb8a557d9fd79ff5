/*
 * Turns a bottom-first image upside down in place by swapping whole rows, and leaves a top-first
 * one untouched.
 */
#include "pfmtool/pfm_image.h"

#include <algorithm>

void arrangeTopFirst(PfmImage& image, RowOrder stored) {
    if (stored == RowOrder::TopFirst) return;
    const size_t rowLength = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    const size_t height = static_cast<size_t>(image.height);
    auto rowStart = [&](size_t y) { return image.values.begin() + static_cast<std::ptrdiff_t>(y * rowLength); };
    // Stops at the middle: with height 5, rows 0-4 and 1-3 swap, row 2 stays.
    for (size_t top = 0; top < height / 2; ++top) {
        const auto first = rowStart(top);
        std::swap_ranges(first, first + static_cast<std::ptrdiff_t>(rowLength), rowStart(height - 1 - top));
    }
}
