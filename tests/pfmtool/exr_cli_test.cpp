// pfmtool on OpenEXR files end to end: conversion both ways, the layouts it
// refuses, and corrupt files, which leave nothing written.
#include "io/exr.h"
#include "io/pfm.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun runTool(const TempDir& dir, const std::string& args) {
    const std::string out = (dir.path / "stdout.txt").string();
    const std::string err = (dir.path / "stderr.txt").string();
    const std::string cmd =
        "cd '" + dir.path.string() + "' && '" PFMTOOL_PATH "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    ASSERT_TRUE(file.good()) << path;
}

// Floats whose bits a careless conversion would change: signed zeros, the
// smallest subnormal, infinities, a quiet NaN with a payload, the extremes.
std::vector<float> awkwardFloats(size_t count) {
    const float special[] = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::bit_cast<float>(uint32_t{0x7fc12345}),
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(),
                             1.0f / 3.0f};
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = i < std::size(special) ? special[i] : 0.001f * static_cast<float>(i);
    return v;
}

// `bytes` (one chunk of ZIP lines, as exrBytes writes a small image) with
// its data window made `width` x `height` and its table of line offsets
// grown to match, every entry at the one chunk: a valid header that asks
// for far more pixels than the file could hold.
std::string claimingMore(std::string bytes, int32_t width, int32_t height) {
    const std::string key("dataWindow\0box2i\0", 17);
    const size_t window = bytes.find(key) + key.size() + 4;
    const int32_t box[4] = {0, 0, width - 1, height - 1};
    bytes.replace(window, sizeof box, reinterpret_cast<const char*>(box), sizeof box);
    size_t table = window;  // the one offset, which points just past itself
    for (uint64_t offset = 0; table + 8 <= bytes.size(); ++table) {
        std::memcpy(&offset, bytes.data() + table, 8);
        if (offset == table + 8) break;
    }
    const uint64_t chunks = (static_cast<uint64_t>(height) + 15) / 16;
    const uint64_t chunk = table + 8 * chunks;
    std::string offsets;
    for (uint64_t k = 0; k < chunks; ++k) offsets.append(reinterpret_cast<const char*>(&chunk), 8);
    return bytes.substr(0, table) + offsets + bytes.substr(table + 8);
}

bool sameBits(const std::string& a, const std::string& b) { return a.size() == b.size() && a == b; }

// An OpenEXR file of channels `names`, each of `type`, 4 x 2 pixels.
void writeExrOf(const fs::path& path, const std::vector<std::string>& names, Imf::PixelType type) {
    const int width = 4, height = 2;
    Imf::Header header(width, height);
    std::vector<uint32_t> data(static_cast<size_t>(width) * height, 0);  // room for a float or a half
    Imf::FrameBuffer frame;
    for (const std::string& name : names) {
        header.channels().insert(name, Imf::Channel(type));
        frame.insert(
            name, Imf::Slice(type, reinterpret_cast<char*>(data.data()), sizeof(uint32_t), sizeof(uint32_t) * width));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

}  // namespace

// PFM -> OpenEXR -> PFM gives back the same bytes, the standard error's
// layer too, whichever way it travels.
TEST(ExrCli, ConvertsBothWaysBitForBit) {
    TempDir dir;
    const int width = 7, height = 5;
    const std::vector<float> rgb = awkwardFloats(width * height * 3);
    std::vector<float> errors = rgb;
    for (float& e : errors) e = std::fabs(e) * 0.5f;
    std::string error;
    ASSERT_TRUE(writePfm((dir.path / "in.pfm").string(), rgb.data(), width, height, error)) << error;
    ASSERT_TRUE(writePfm((dir.path / "in.stderr.pfm").string(), errors.data(), width, height, error)) << error;

    const ToolRun there = runTool(dir, "convert in.pfm mid.exr --stderr in.stderr.pfm");
    ASSERT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(there.out, "wrote \"mid.exr\": 7 x 5 colour with a \"stderr\" layer\n");
    const ToolRun back = runTool(dir, "convert mid.exr out.pfm");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(sameBits(readAll(dir.path / "out.pfm"), readAll(dir.path / "in.pfm")));
    EXPECT_TRUE(sameBits(readAll(dir.path / "out.stderr.pfm"), readAll(dir.path / "in.stderr.pfm")));

    // OpenEXR to OpenEXR keeps the layer; its stats are the PFM's.
    ASSERT_EQ(runTool(dir, "convert mid.exr again.exr").status, 0);
    ASSERT_EQ(runTool(dir, "convert again.exr again.pfm").status, 0);
    EXPECT_TRUE(sameBits(readAll(dir.path / "again.stderr.pfm"), readAll(dir.path / "in.stderr.pfm")));
    const ToolRun stats = runTool(dir, "stats mid.exr");
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(stats.out.rfind("\"mid.exr\": 7 x 5 colour, OpenEXR 32-bit float, rows top-first\n", 0), 0u) << stats.out;
}

// What convert refuses before reading or writing anything.
TEST(ExrCli, ConvertRefusesWhatItCannotWrite) {
    TempDir dir;
    const float rgb[3] = {1.0f, 2.0f, 3.0f};
    std::string error;
    ASSERT_TRUE(writePfm((dir.path / "in.pfm").string(), rgb, 1, 1, error)) << error;
    struct Case {
        const char* args;
        const char* message;
    } const cases[] = {
        {"convert in.pfm out.png", "the output's name must end in .pfm or .exr"},
        {"convert in.pfm out.pfm --stderr in.pfm", "--stderr adds a layer to an OpenEXR output"},
        {"convert in.pfm in.pfm", "it is the input"},
        {"convert in.pfm", "convert takes 2 file names, got 1"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runTool(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.path / "out.png") || fs::exists(dir.path / "out.pfm")) << c.args;
    }
}

// Files that are OpenEXR but not what the tools read, and files that are
// corrupt: each refused with status 2, a message naming it, and no output.
TEST(ExrCli, RefusesOtherLayoutsAndCorruptFiles) {
    TempDir dir;
    writeExrOf(dir.path / "half.exr", {"B", "G", "R"}, Imf::HALF);
    writeExrOf(dir.path / "grey.exr", {"Y"}, Imf::FLOAT);
    writeExrOf(dir.path / "uint.exr", {"B", "G", "R"}, Imf::UINT);

    const int width = 16, height = 16;
    const std::vector<float> rgb = awkwardFloats(width * height * 3);
    const std::vector<char> good = exrBytes({{"", rgb.data()}}, width, height, 0, height, ExrAttributes{});
    const std::string bytes(good.begin(), good.end());
    writeBytes(dir.path / "good.exr", bytes);
    writeBytes(dir.path / "truncated.exr", bytes.substr(0, bytes.size() - 40));
    writeBytes(dir.path / "header-only.exr", bytes.substr(0, 200));
    std::string flipped = bytes;
    for (size_t i = bytes.size() - 120; i < bytes.size() - 60; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    writeBytes(dir.path / "flipped.exr", flipped);
    writeBytes(dir.path / "magic-only.exr", bytes.substr(0, 4));
    // A gigabyte of floats claimed by a kilobyte, which the reader would
    // allocate before finding the lines missing.
    writeBytes(dir.path / "claims-more.exr", claimingMore(bytes, 65536, 1360));

    struct Case {
        const char* file;
        const char* message;
    } const cases[] = {
        {"half.exr", "channel \"R\" is 16-bit half, not 32-bit float"},
        {"uint.exr", "channel \"R\" is 32-bit unsigned integer, not 32-bit float"},
        {"grey.exr", "not an RGB image: it has no channel \"R\" (its channels: \"Y\")"},
        {"truncated.exr", "corrupt or truncated OpenEXR file"},
        {"header-only.exr", "corrupt or truncated OpenEXR file"},
        {"flipped.exr", "corrupt or truncated OpenEXR file"},
        {"magic-only.exr", "corrupt or truncated OpenEXR file"},
        {"claims-more.exr", "its data window of 65536 x 1360 RGB pixels cannot fit in a file of"},
    };
    ASSERT_EQ(runTool(dir, "stats good.exr").status, 0);
    for (const Case& c : cases) {
        const std::string file = c.file;
        for (const std::string& args : {"convert " + file + " out.pfm", "png " + file + " out.png", "stats " + file,
                                        "compare good.exr " + file}) {
            const ToolRun r = runTool(dir, args);
            EXPECT_EQ(r.status, 2) << args;
            EXPECT_EQ(r.err.rfind("pfmtool: cannot read \"" + file + "\": ", 0), 0u) << args << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << args << ": " << r.err;
            EXPECT_TRUE(r.out.empty()) << args << ": " << r.out;
        }
        EXPECT_FALSE(fs::exists(dir.path / "out.pfm") || fs::exists(dir.path / "out.png")) << c.file;
    }
}
