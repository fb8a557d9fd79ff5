// 8-bit sRGB PNG output through libpng.
#pragma once

#include "pfmtool/rgb8.h"

#include <string>

// Encodes the picture (top row first) and writes it atomically to `path`.
// On failure returns false and sets `error` naming the file.
bool writePng(const std::string& path, const Picture& picture, std::string& error);
