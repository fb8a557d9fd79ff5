// An 8-bit RGB picture, row 0 at the top: what the PNG writer takes.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb8 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb8> pixels;  // width * height, row-major, top row first
};

// A value that is not a number is painted this colour wherever it appears.
inline constexpr Rgb8 kNotANumberColour{255, 0, 255};
