// 8-bit sRGB PNG output through libpng.
#pragma once

#include "io/output_file.h"
#include "pfmtool/rgb8.h"

#include <string>

// Encodes the picture (top row first) and writes it to `path` by
// writeOutputFile: a file replaced atomically, or standard output, a device
// or a pipe written in place, as `place` then says. On failure returns false
// and sets `error` naming the file.
bool writePng(const std::string& path, const Picture& picture, OutputPlace& place, std::string& error);
