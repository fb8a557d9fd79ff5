/*
 * Builds colour PFM files in memory and hands them to the atomic writers, which do all the file
 * work. Pixels pass from Vec slots through packRgb to plain floats, then through pfmBytes to
 * header plus data. The single-image and multi-image writers share both steps, so their files have
 * the same bytes.
 */
#include "io/pfm.h"

#include "io/atomic_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the file's floats are written in native order, which must be little-endian");

std::vector<float> packRgb(const Vec* pixels, size_t count) {
    std::vector<float> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = pixels[i].x;
        rgb[3 * i + 1] = pixels[i].y;
        rgb[3 * i + 2] = pixels[i].z;
    }
    return rgb;
}

std::vector<char> pfmBytes(const float* rgb, int width, int height) {
    char header[64];
    // The minus sign marks the floats as little-endian. A 2 by 2 image gets a 17-byte header and
    // 48 bytes of floats, 65 in all.
    const int headerSize = std::snprintf(header, sizeof header, "PF\n%d %d\n%6.6f\n", width, height, -1.0);
    // Widened before multiplying, so that a large image does not overflow int.
    const size_t dataBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 * sizeof(float);

    // Header and floats in one buffer, written in one piece.
    std::vector<char> bytes(static_cast<size_t>(headerSize) + dataBytes);
    // headerSize leaves out snprintf's closing NUL, so the floats start right after the last
    // newline.
    std::memcpy(bytes.data(), header, static_cast<size_t>(headerSize));
    std::memcpy(bytes.data() + headerSize, rgb, dataBytes);
    return bytes;
}

bool writePfm(const std::string& path, const float* rgb, int width, int height, std::string& error) {
    const std::vector<char> bytes = pfmBytes(rgb, width, height);
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

bool writePfm(const std::string& path, const Vec* pixels, int width, int height, std::string& error) {
    const std::vector<float> rgb = packRgb(pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
    return writePfm(path, rgb.data(), width, height, error);
}

bool writePfms(const std::vector<std::string>& paths, const std::vector<const Vec*>& images, int width, int height,
               std::string& error) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::vector<char>> bytes;
    for (const Vec* image : images) {
        const std::vector<float> rgb = packRgb(image, count);
        bytes.push_back(pfmBytes(rgb.data(), width, height));
    }
    // Its entries are built from pointers into `bytes`, which must stay alive and unchanged until
    // the write returns.
    std::vector<FileContent> set;
    for (size_t k = 0; k < bytes.size(); ++k) set.push_back({paths[k], bytes[k].data(), bytes[k].size()});
    return writeFilesAtomically(set, error);
}
