#include "io/pfm.h"

#include "io/atomic_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the file's floats are written in native order, which must be little-endian");

bool writePfm(const std::string& path, const Vec* pixels, int width, int height, std::string& error) {
    char header[64];
    const int headerSize = std::snprintf(header, sizeof header, "PF\n%d %d\n%6.6f\n", width, height, -1.0);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

    // Header and floats in one buffer, written in one piece.
    std::vector<char> bytes(static_cast<size_t>(headerSize) + count * 3 * sizeof(float));
    std::memcpy(bytes.data(), header, static_cast<size_t>(headerSize));
    char* out = bytes.data() + headerSize;
    for (size_t i = 0; i < count; ++i) {
        const float rgb[3] = {pixels[i].x, pixels[i].y, pixels[i].z};
        std::memcpy(out, rgb, sizeof rgb);
        out += sizeof rgb;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}
