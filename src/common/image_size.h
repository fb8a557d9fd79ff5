// The size of the one image both back ends render, in pixels.
#pragma once

inline constexpr int kImageWidth = 512;
inline constexpr int kImageHeight = 512;
inline constexpr int kImagePixels = kImageWidth * kImageHeight;
