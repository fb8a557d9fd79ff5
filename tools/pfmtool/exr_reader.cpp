/*
 * Turns the bytes of an OpenEXR image held in memory into interleaved RGB floats, or into a
 * message saying why it cannot. parseImage picks the reader by the first bytes; parseExr puts the
 * file's name before the reason that decodeExr gives; decodeExr runs parse, turns an exception
 * into a reason and empties the image on failure. parse goes from cheap checks to costly ones:
 * magic number, header, data window, channels, completeness, and only then the allocation and the
 * reading of pixels. The library reads through MemoryInput, which borrows the caller's bytes.
 */
#include "pfmtool/exr_reader.h"

#include "pfmtool/pfm_reader.h"

#include "io/exr.h"
#include "io/text.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfPartType.h>

#include <Iex.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

namespace {

// An OpenEXR input stream over bytes in memory. A read past the end throws,
// as the library expects of a truncated file.
class MemoryInput : public Imf::IStream {
public:
    MemoryInput(const unsigned char* bytes, size_t size) : Imf::IStream("input"), bytes_(bytes), size_(size) {}

    bool read(char c[], int n) override {
        const size_t count = static_cast<size_t>(n);
        // The order of the tests matters: a negative n is refused before its huge unsigned form
        // counts, and position_ > size_ is ruled out before the subtraction, which would otherwise
        // wrap round.
        if (n < 0 || position_ > size_ || count > size_ - position_) {
            throw Iex::InputExc("the file ends before the data it promises");
        }
        std::memcpy(c, bytes_ + position_, count);
        position_ += count;
        // False here means that no byte is left, not that the read failed: 10 bytes read from
        // position 90 of 100 are all delivered, and the result is false.
        return position_ < size_;
    }
    uint64_t tellg() override { return position_; }
    // A position beyond the end is kept as size_ + 1, so that the next read throws. In a file of
    // 100 bytes a seek to 5000 stores 101, while a seek to 100 is just the end.
    void seekg(uint64_t pos) override { position_ = static_cast<size_t>(std::min<uint64_t>(pos, size_ + 1)); }

private:
    // Borrowed, not copied: the bytes must outlive the stream.
    const unsigned char* bytes_;
    size_t size_;
    size_t position_ = 0;
};

const char* typeName(Imf::PixelType type) {
    switch (type) {
    case Imf::HALF: return "16-bit half";
    case Imf::UINT: return "32-bit unsigned integer";
    default: return "32-bit float";
    }
}

// "R, G, B, stderr.R" for a message; the first few names only.
std::string channelList(const Imf::ChannelList& channels) {
    std::string text;
    int shown = 0;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        // Reached with 8 only when a ninth channel exists, so a list of exactly eight names ends
        // without the dots.
        if (shown == 8) return text + ", ...";
        text += (shown++ == 0 ? "" : ", ") + quoted(it.name());
    }
    return text.empty() ? "none" : text;
}

// The layers of `channels` with float R, G and B at full resolution.
std::vector<std::string> rgbLayers(const Imf::ChannelList& channels) {
    std::set<std::string> names;
    channels.layers(names);
    // layers() finds only names with a dot in them, so the unnamed layer is added by hand. The set
    // sorts it to the front.
    names.insert("");
    std::vector<std::string> layers;
    for (const std::string& layer : names) {
        bool whole = true;
        for (int c = 0; c < 3; ++c) {
            const Imf::Channel* ch = channels.findChannel(exrChannelName(layer, c));
            whole = whole && ch != nullptr && ch->type == Imf::FLOAT && ch->xSampling == 1 && ch->ySampling == 1;
        }
        if (whole) layers.push_back(layer);
    }
    return layers;
}

bool parse(const unsigned char* bytes, size_t size, const std::string& layer, PfmImage& image, std::string& what) {
    if (!looksLikeExr(bytes, size)) {
        what = "not an OpenEXR file (it does not begin with the OpenEXR magic number)";
        return false;
    }
    // Declared before the file, which reads through it, and so destroyed after it.
    MemoryInput stream(bytes, size);
    // One thread: no pool outlives the call, and a hostile file's work is
    // bounded by the one reader.
    Imf::InputFile file(stream, 0);
    const Imf::Header& header = file.header();
    // An ordinary single-part file may have no type attribute, and header.type() throws where it
    // is absent, hence hasType() first.
    if (header.hasType() && Imf::isDeepData(header.type())) {
        what = "a deep OpenEXR image: only flat images are read";
        return false;
    }
    const Imath::Box2i window = header.dataWindow();
    // Both corners belong to the window, hence the + 1: 0 to 639 is 640 wide. The sum is done in
    // 64 bits because corners at opposite ends of the int range would overflow an int.
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    if (width < 1 || height < 1 || width > static_cast<int64_t>(kMaxPfmDimension) ||
        height > static_cast<int64_t>(kMaxPfmDimension)) {
        what = "its data window is " + std::to_string(width) + " x " + std::to_string(height) +
               ": each side must be from 1 to " + std::to_string(kMaxPfmDimension);
        return false;
    }
    const uint64_t values = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    if (values > kMaxPfmValues) {
        what = "its data window of " + std::to_string(width) + " x " + std::to_string(height) +
               " RGB pixels is larger than the limit of " + std::to_string(kMaxPfmValues) + " values";
        return false;
    }
    // The pixels are allocated before they are read: a small file may not
    // claim more than compression could have packed into it.
    if (values * sizeof(float) / kMaxExrCompression > size) {
        what = "its data window of " + std::to_string(width) + " x " + std::to_string(height) +
               " RGB pixels cannot fit in a file of " + std::to_string(size) + " bytes";
        return false;
    }
    const Imf::ChannelList& channels = header.channels();
    for (int c = 0; c < 3; ++c) {
        const std::string name = exrChannelName(layer, c);
        const Imf::Channel* ch = channels.findChannel(name);
        if (ch == nullptr) {
            what = "not an RGB image: it has no channel " + quoted(name) + " (its channels: " + channelList(channels) +
                   "); only 32-bit float R, G, B are read";
            return false;
        }
        if (ch->type != Imf::FLOAT) {
            what = "channel " + quoted(name) + " is " + typeName(ch->type) + ", not 32-bit float";
            return false;
        }
        if (ch->xSampling != 1 || ch->ySampling != 1) {
            what = "channel " + quoted(name) + " is subsampled: only full-resolution channels are read";
            return false;
        }
    }
    // Asked before the allocation, so that a file known to lack pixel data costs no memory for its
    // image.
    if (!file.isComplete()) {
        what = "truncated: some of its pixel data is missing";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = 3;
    image.format = ImageFormat::Exr;
    image.layers = rgbLayers(channels);
    image.values.assign(static_cast<size_t>(values), 0.0f);
    Imf::FrameBuffer frame;
    // The three channels are interleaved, each starting c floats in. At width 4 the strides are 12
    // and 48 bytes, so green at column 1, row 2 lies at 4 + 12 + 96 = 112 bytes. Slice::Make is
    // given the window so that its upper left corner, which need not be (0, 0), lands on the first
    // value.
    const size_t xStride = 3 * sizeof(float);
    const size_t yStride = xStride * static_cast<size_t>(width);
    for (int c = 0; c < 3; ++c) {
        frame.insert(exrChannelName(layer, c),
                     Imf::Slice::Make(Imf::FLOAT, image.values.data() + c, window, xStride, yStride));
    }
    file.setFrameBuffer(frame);
    // Both row numbers are inclusive and in window coordinates. Corrupt pixel data makes this
    // throw, which decodeExr catches.
    file.readPixels(window.min.y, window.max.y);
    return true;
}

}  // namespace

bool looksLikeExr(const unsigned char* bytes, size_t size) {
    // The size is tested first, so that memcmp does not run past an input shorter than the magic
    // number.
    return size >= sizeof kExrMagic && std::memcmp(bytes, kExrMagic, sizeof kExrMagic) == 0;
}

bool decodeExr(const unsigned char* bytes, size_t size, const std::string& layer, PfmImage& image, std::string& what) {
    image = PfmImage{};
    bool ok = false;
    try {
        ok = parse(bytes, size, layer, image, what);
    } catch (const std::exception& e) {
        // The library's own account of a corrupt or truncated file, which
        // names no byte of it.
        what = std::string("corrupt or truncated OpenEXR file: ") + e.what();
    }
    // An exception out of readPixels leaves the image sized and partly filled, so it is emptied
    // here for every kind of failure.
    if (!ok) image = PfmImage{};
    return ok;
}

bool parseExr(const unsigned char* bytes, size_t size, const std::string& name, const std::string& layer,
              PfmImage& image, std::string& error) {
    std::string what;
    if (decodeExr(bytes, size, layer, image, what)) return true;
    error = "cannot read " + quoted(name) + ": " + what;
    return false;
}

bool parseImage(const unsigned char* bytes, size_t size, const std::string& name, const std::string& layer,
                PfmImage& image, std::string& error) {
    // Whatever lacks the OpenEXR magic number goes to the PFM parser, which therefore words the
    // message for unknown files too. The layer has no meaning there and is dropped.
    if (looksLikeExr(bytes, size)) return parseExr(bytes, size, name, layer, image, error);
    return parsePfm(bytes, size, name, image, error);
}
