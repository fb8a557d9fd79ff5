#include "pfmtool/png_writer.h"

#include <png.h>

#include <cstring>
#include <vector>

static_assert(sizeof(Rgb8) == 3, "the pixels are handed to libpng as packed RGB bytes");

bool writePng(const std::string& path, const Picture& picture, OutputPlace& place, std::string& error) {
    // libpng's simplified API encodes to memory, so the file itself is
    // written in one piece by writeOutputFile. For 8-bit data it marks
    // the image as sRGB.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;

    const png_int_32 rowStride = static_cast<png_int_32>(picture.width) * 3;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, picture.pixels.data(), rowStride, nullptr)) {
        error = "cannot write \"" + path + "\": libpng: " + image.message;
        png_image_free(&image);
        return false;
    }
    std::vector<unsigned char> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, picture.pixels.data(), rowStride, nullptr)) {
        error = "cannot write \"" + path + "\": libpng: " + image.message;
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    return writeOutputFile(path, encoded.data(), size, place, error);
}
