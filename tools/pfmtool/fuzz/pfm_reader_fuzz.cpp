// libFuzzer entry point for the image readers, PFM and OpenEXR, as the first
// bytes choose. Any input must either fail with a message or give an image
// whose size agrees with its header; ASan and UBSan catch the reads past the
// data and the overflows (in our code: OpenEXR is Debian's, uninstrumented).
#include "pfmtool/exr_reader.h"
#include "pfmtool/pfm_image.h"
#include "pfmtool/pfm_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    PfmImage image;
    std::string error;
    if (!parseImage(data, size, "fuzz", "", image, error)) {
        if (error.empty() || !image.values.empty()) std::abort();
        return 0;
    }
    const size_t expected =
        static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * static_cast<size_t>(image.channels);
    if (image.width <= 0 || image.height <= 0 || image.values.size() != expected) std::abort();

    // Turning the rows over twice must give back the same bits.
    const std::vector<float> stored = image.values;
    arrangeTopFirst(image, RowOrder::BottomFirst);
    arrangeTopFirst(image, RowOrder::BottomFirst);
    if (std::memcmp(stored.data(), image.values.data(), stored.size() * sizeof(float)) != 0) std::abort();
    return 0;
}
