/*
 * Encodes float RGB layers as an OpenEXR file held in memory, and maps file names to formats and
 * layers to channel names. exrBytes fills a header with the two windows and the attributes,
 * describes the caller's interleaved floats as strided slices, and has the library compress them
 * into a MemoryStream, whose buffer becomes the result. The pixels are read in place, so each
 * layer's rgb must stay valid until exrBytes returns.
 */
#include "io/exr.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// An OpenEXR output stream into a growing buffer: the library seeks back to
// fill in the table of line offsets, so writes may land anywhere.
class MemoryStream : public Imf::OStream {
public:
    MemoryStream() : Imf::OStream("memory") {}

    // Overwrites bytes already there and grows the buffer only by what reaches past its end: with
    // 100 bytes held, 8 bytes at position 96 make it 104, while 8 at position 16 leave it at 100.
    void write(const char c[], int n) override {
        const size_t count = static_cast<size_t>(n);
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
        std::memcpy(bytes_.data() + position_, c, count);
        position_ += count;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = static_cast<size_t>(pos); }

    std::vector<char> take() { return std::move(bytes_); }

private:
    std::vector<char> bytes_;
    size_t position_ = 0;
};

Imath::V3f v3(const float (&v)[3]) { return Imath::V3f(v[0], v[1], v[2]); }

void addAttributes(Imf::Header& header, const ExrAttributes& a) {
    header.insert("program", Imf::StringAttribute(a.program));
    if (!a.backend.empty()) header.insert("backend", Imf::StringAttribute(a.backend));
    if (a.samples > 0) header.insert("samples", Imf::IntAttribute(a.samples));
    if (!a.material.empty()) header.insert("material", Imf::StringAttribute(a.material));
    if (a.scale > 0.0) header.insert("scale", Imf::DoubleAttribute(a.scale));
    if (!a.model.empty()) header.insert("model", Imf::StringAttribute(a.model));
    if (a.medium) {
        header.insert("sigma_s", Imf::V3fAttribute(v3(a.sigma_s)));
        header.insert("sigma_a", Imf::V3fAttribute(v3(a.sigma_a)));
        header.insert("g", Imf::V3fAttribute(v3(a.g)));
    }
}

}  // namespace

bool formatOfName(const std::string& path, ImageFormat& format) {
    // At least one character must stand before the four of the extension: ".exr" alone is refused,
    // "a.exr" passes.
    if (path.size() < 5) return false;
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".pfm" && extension != ".exr") return false;
    format = extension == ".pfm" ? ImageFormat::Pfm : ImageFormat::Exr;
    return true;
}

std::string exrChannelName(const std::string& layer, int c) {
    const char name[] = {"RGB"[c], '\0'};
    return layer.empty() ? name : layer + "." + name;
}

std::vector<char> exrBytes(const std::vector<ExrLayer>& layers, int width, int height, int firstRow, int rows,
                           const ExrAttributes& attributes) {
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
    const Imath::Box2i data(Imath::V2i(0, firstRow), Imath::V2i(width - 1, firstRow + rows - 1));
    Imf::Header header(display, data, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    addAttributes(header, attributes);
    // With height 100, firstRow 40 and rows 20, the data window's last row is 59, as its bounds
    // are inclusive, while this attribute holds (40, 60), the end being one past the last row.
    if (rows < height) header.insert("rows", Imf::V2iAttribute(Imath::V2i(firstRow, firstRow + rows)));

    Imf::FrameBuffer frame;
    const size_t xStride = 3 * sizeof(float);
    const size_t yStride = xStride * static_cast<size_t>(width);
    for (const ExrLayer& layer : layers) {
        for (int c = 0; c < 3; ++c) {
            const std::string name = exrChannelName(layer.name, c);
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
            // Make is given the data window's first pixel and works out the offset to the origin
            // itself, so rgb begins with row firstRow, not row 0.
            frame.insert(name, Imf::Slice::Make(Imf::FLOAT, layer.rgb + c, data, xStride, yStride));
        }
    }
    MemoryStream stream;
    {
        // One thread: the bytes, and the order of the work, are the same on
        // every run and no pool thread outlives the call.
        Imf::OutputFile file(stream, header, 0);
        file.setFrameBuffer(frame);
        file.writePixels(rows);
    }
    // The file's destructor, run as the block above ends, seeks back to fill in the line offsets,
    // so the bytes are complete only from here on.
    return stream.take();
}
