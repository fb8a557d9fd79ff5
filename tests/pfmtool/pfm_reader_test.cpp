#include "pfmtool/exr_reader.h"
#include "pfmtool/pfm_reader.h"

#include "io/pfm.h"
#include "support/test_util.h"
#include "scalar/vec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string floatBytes(const std::vector<float>& values, bool littleEndian) {
    std::string out;
    for (float v : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            const int shift = littleEndian ? 8 * i : 8 * (3 - i);
            out += static_cast<char>((bits >> shift) & 0xffu);
        }
    }
    return out;
}

bool parseText(const std::string& bytes, PfmImage& image, std::string& error) {
    return parsePfm(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "mem.pfm", image, error);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// What the program's writer stores comes back bit for bit, in the stored
// row order, including the values that a careless decoder would mangle.
TEST(PfmReader, RoundTripsThroughTheProgramsWriter) {
    const int width = 3;
    const int height = 2;
    const std::vector<Vec> pixels = {
        make_vec(0.0f, -0.0f, 1.0f),     make_vec(0.5f, -2.25f, 1e-40f),  // a subnormal
        make_vec(kInf, -kInf, 65504.0f), make_vec(std::nanf(""), 3.0f, 4.0f),
        make_vec(1e30f, -1e-30f, 7.0f),  make_vec(8.0f, 9.0f, 10.0f),
    };
    TempDir dir;
    const std::string path = (dir.path / "round.pfm").string();
    std::string error;
    ASSERT_TRUE(writePfm(path, pixels.data(), width, height, error)) << error;

    PfmImage image;
    ASSERT_TRUE(readPfm(path, image, error)) << error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.scale, -1.0);
    ASSERT_EQ(image.values.size(), pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const float expected = channel(pixels[i], k);
            EXPECT_EQ(std::bit_cast<uint32_t>(valueAt(image, i, k)), std::bit_cast<uint32_t>(expected))
                << "at pixel " << i << " channel " << k;
        }
    }
}

// The header forms the format allows: either magic, either byte order,
// any whitespace between the fields, numbers in any decimal spelling.
TEST(PfmReader, AcceptsEveryHeaderTheFormatAllows) {
    struct Case {
        const char* header;  // up to and including the byte that ends it
        int channels;
        double scale;
    };
    const Case cases[] = {
        {"PF\n2 1\n-1.000000\n", 3, -1.0},
        {"Pf\n2 1\n-1.0\n", 1, -1.0},
        {"Pf\n2 1\n1.0\n", 1, 1.0},  // big-endian
        {"PF 2 1 -1 ", 3, -1.0},
        {"PF\t2\t1\t-1\t", 3, -1.0},
        {"PF\r\n2 1\r\n-1\n", 3, -1.0},
        {"Pf\v\f 2\n\n\n 1   \t-1\r", 1, -1.0},
        {"Pf\n0002 001\n-4.5e-1\n", 1, -0.45},
        {"Pf\n2 1\n.5\n", 1, 0.5},
        {"PF\n2 1\n-1e300\n", 3, -1e300},
    };
    const std::vector<float> values = {1.5f, -2.0f, 0.25f, 8.0f, -0.0f, 1e-3f};
    for (const Case& c : cases) {
        const std::vector<float> stored(values.begin(), values.begin() + 2 * c.channels);
        const std::string bytes = std::string(c.header) + floatBytes(stored, c.scale < 0.0);
        PfmImage image;
        std::string error;
        ASSERT_TRUE(parseText(bytes, image, error)) << "header " << testing::PrintToString(c.header) << ": " << error;
        EXPECT_EQ(image.width, 2) << c.header;
        EXPECT_EQ(image.height, 1) << c.header;
        EXPECT_EQ(image.channels, c.channels) << c.header;
        EXPECT_EQ(image.scale, c.scale) << c.header;
        EXPECT_EQ(image.values, stored) << c.header;
    }
}

// Turning bottom-first rows over, for odd and even heights; the stored
// order is left as it is.
TEST(PfmReader, ArrangesRowsTopFirst) {
    for (int height : {1, 2, 3, 4}) {
        PfmImage image{2, height, 1, -1.0, {}};
        for (int i = 0; i < 2 * height; ++i) image.values.push_back(static_cast<float>(i));
        const std::vector<float> stored = image.values;

        arrangeTopFirst(image, RowOrder::TopFirst);
        EXPECT_EQ(image.values, stored) << "height " << height;

        arrangeTopFirst(image, RowOrder::BottomFirst);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(image.values[2 * y + x], stored[2 * (height - 1 - y) + x])
                    << "height " << height << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// A failed parse leaves nothing behind that could be mistaken for an image.
TEST(PfmReader, FailureLeavesTheImageEmpty) {
    PfmImage image{4, 4, 3, -1.0, std::vector<float>(48, 1.0f)};
    std::string error;
    EXPECT_FALSE(parseText("PF\n1 1\n-1\n", image, error));
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.values.empty());
    EXPECT_EQ(error, "cannot read \"mem.pfm\": truncated pixel data: a 1 x 1 colour image needs 12 bytes, found 0");
}

// The fuzzer's corpus, replayed: every input, PFM or OpenEXR, either fails
// with a message or gives an image whose size agrees with its header. Run in
// the sanitizer build, this also replays it under ASan and UBSan.
TEST(PfmReader, ReplaysTheFuzzCorpus) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PFM_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readAll(entry.path());
        PfmImage image;
        std::string error;
        if (parseImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "corpus", "", image,
                       error)) {
            EXPECT_EQ(image.values.size(), static_cast<size_t>(image.width) * image.height * image.channels)
                << entry.path();
        } else {
            EXPECT_FALSE(error.empty()) << entry.path();
            EXPECT_TRUE(image.values.empty()) << entry.path();
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no corpus found in " << PFM_CORPUS_DIR;
}

// Read from a stream, the reader takes the header, then no more than the
// data it promises and one byte to see whether anything follows; a stream
// that is not a PFM file at all costs a few kilobytes. What it leaves in the
// pipe shows how much it took.
TEST(PfmReader, TakesNoMoreFromAStreamThanTheHeaderPromisesPlusOne) {
    const std::string pixel = floatBytes({1.0f, 2.0f, 3.0f}, true);
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
        size_t taken;  // bytes the reader may take at most
    } cases[] = {
        {"exact", "PF\n1 1\n-1\n" + pixel, true, 11 + 12},
        {"trailing data", "PF\n1 1\n-1\n" + pixel + std::string(100000, 'x'), false, 11 + 12 + 1},
        {"no PFM at all", std::string(200000, '\0'), false, 1},
        // The first byte of OpenEXR's magic number costs the rest of it.
        {"neither PFM nor OpenEXR", "v/1x" + std::string(200000, 'x'), false, 4},
        {"header without end", "PF" + std::string(200000, ' '), false, kMaxPfmHeaderBytes},
        {"truncated", "PF\n2 2\n-1\n" + pixel, false, 11 + 12},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        if (fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) < static_cast<int>(c.bytes.size())) {
            close(ends[0]);
            close(ends[1]);
            GTEST_SKIP() << "pipes cannot hold " << c.bytes.size() << " bytes here";
        }
        ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        close(ends[1]);
        PfmImage image;
        std::string error;
        EXPECT_EQ(readPfm("/dev/fd/" + std::to_string(ends[0]), image, error), c.read) << c.what << ": " << error;
        size_t left = 0;
        char buffer[65536];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) left += static_cast<size_t>(n);
        close(ends[0]);
        EXPECT_LE(c.bytes.size() - left, c.taken) << c.what << ": " << error;
    }
}
