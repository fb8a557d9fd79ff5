// An image as read from a PFM or OpenEXR file, and the order of its rows.
#pragma once

#include "io/exr.h"  // ImageFormat

#include <cstddef>
#include <string>
#include <vector>

struct PfmImage {
    int width = 0;
    int height = 0;
    int channels = 0;           // 3 for colour ("PF", OpenEXR), 1 for grey ("Pf")
    double scale = 0.0;         // PFM: the header's scale: its sign gave the byte order
    std::vector<float> values;  // width * height * channels, in the order stored
    ImageFormat format = ImageFormat::Pfm;
    // OpenEXR: every layer of float R, G, B the file holds, "" for the
    // unnamed one ("stderr" for "stderr.R", ...); values hold one of them.
    std::vector<std::string> layers{};
};

// Which stored row is the top of the picture. This program writes the top
// row first; the format's usual convention, and other tools, store the
// bottom row first.
enum class RowOrder { TopFirst, BottomFirst };

inline float valueAt(const PfmImage& image, size_t pixel, int channel) {
    return image.values[pixel * static_cast<size_t>(image.channels) + static_cast<size_t>(channel)];
}

// Reorders the rows in place so that row 0 is the top of the picture,
// given the order in which the file stored them.
void arrangeTopFirst(PfmImage& image, RowOrder stored);
