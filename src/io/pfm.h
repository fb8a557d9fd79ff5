// Colour PFM output: "PF\n<w> <h>\n-1.000000\n", then w * h * 3 little-endian
// floats, top row first, red, green, blue per pixel.
#pragma once

#include "common/plain_types.h"

#include <cstddef>
#include <string>
#include <vector>

// Writes the first three floats of each of the width * height slots to
// `path`. The data goes to a temporary file ".NAME.XXXXXX" in the same
// directory, which is synced and closed, and only then renamed over `path`
// (writeFileAtomically): an existing file is never left half-overwritten,
// and a name that is a device or a pipe is refused, never replaced.
// On failure returns false, removes the temporary file and sets `error` to a
// message naming the file and the system's reason.
bool writePfm(const std::string& path, const Vec* pixels, int width, int height, std::string& error);

// The same for width * height * 3 floats already in the file's order.
bool writePfm(const std::string& path, const float* rgb, int width, int height, std::string& error);

// Writes images[k] (width * height slots each) to paths[k] as one set
// (writeFilesAtomically): every name is replaced, or none is. `paths` holds
// at least as many names as `images`.
bool writePfms(const std::vector<std::string>& paths, const std::vector<const Vec*>& images, int width, int height,
               std::string& error);

// The bytes of the file writePfm writes, header and floats, for a writer of
// several files at once (writeFilesAtomically).
std::vector<char> pfmBytes(const float* rgb, int width, int height);

// The first three floats of each of `count` slots, as a PFM file holds them.
std::vector<float> packRgb(const Vec* pixels, size_t count);
