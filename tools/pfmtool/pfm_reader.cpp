#include "pfm_reader.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kShownTokenLength = 24;  // longer fields are cut in messages
constexpr uint64_t kBytesPerValue = 4;    // an IEEE-754 single-precision float

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header field for a message: quoted, cut short, bytes that would not
// print shown as \xNN so that binary junk cannot garble the terminal.
std::string shown(std::string_view token) {
    std::string out = "\"";
    for (size_t i = 0; i < token.size() && i < kShownTokenLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (token.size() > kShownTokenLength) out += "...";
    return out + "\"";
}

struct Cursor {
    const unsigned char* bytes;
    size_t size;
    size_t pos = 0;

    bool atEnd() const { return pos >= size; }

    void skipSpace() {
        while (pos < size && isSpace(bytes[pos])) ++pos;
    }

    // The run of non-space bytes at the cursor; stops at a space or the end.
    std::string_view token() {
        const size_t start = pos;
        while (pos < size && !isSpace(bytes[pos])) ++pos;
        return {reinterpret_cast<const char*>(bytes) + start, pos - start};
    }
};

// Reads "width" or "height": decimal digits only, 1 to kMaxPfmDimension.
bool parseDimension(std::string_view token, const char* field, int& out, std::string& what) {
    if (token.empty()) {
        what = std::string("header ends before the ") + field;
        return false;
    }
    if (token.front() == '-') {
        what = std::string(field) + " " + shown(token) + " is negative";
        return false;
    }
    for (char c : token) {
        if (c < '0' || c > '9') {
            what = std::string(field) + " " + shown(token) + " is not a whole number";
            return false;
        }
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
        what = std::string(field) + " " + shown(token) + " overflows";
        return false;
    }
    if (value == 0) {
        what = std::string(field) + " is zero";
        return false;
    }
    if (value > kMaxPfmDimension) {
        what = std::string(field) + " " + std::to_string(value) + " is larger than the limit of " +
               std::to_string(kMaxPfmDimension);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool parseScale(std::string_view token, double& out, std::string& what) {
    if (token.empty()) {
        what = "header ends before the scale";
        return false;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || std::isnan(value)) {
        what = "scale " + shown(token) + " is not a number";
        return false;
    }
    if (std::isinf(value)) {
        what = "scale " + shown(token) + " is infinite";
        return false;
    }
    if (value == 0.0) {
        what = "scale is 0: its sign must give the byte order";
        return false;
    }
    out = value;
    return true;
}

float decodeFloat(const unsigned char* p, bool littleEndian) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        bits |= static_cast<uint32_t>(p[i]) << shift;
    }
    return std::bit_cast<float>(bits);
}

std::string channelsName(int channels) { return channels == 3 ? "colour" : "grey"; }

// Does the work of parsePfm; `what` is the bare reason.
bool parse(const unsigned char* bytes, size_t size, PfmImage& image, std::string& what) {
    if (size == 0) {
        what = "the file is empty";
        return false;
    }
    Cursor in{bytes, size};
    const std::string_view magic = in.token();
    if (magic == "PF") {
        image.channels = 3;
    } else if (magic == "Pf") {
        image.channels = 1;
    } else if (magic.empty()) {
        what = "not a PFM file: it begins with whitespace, not \"PF\" (colour) or \"Pf\" (grey)";
        return false;
    } else {
        what = "not a PFM file: it begins with " + shown(magic) + ", not \"PF\" (colour) or \"Pf\" (grey)";
        return false;
    }
    in.skipSpace();
    if (!parseDimension(in.token(), "width", image.width, what)) return false;
    in.skipSpace();
    if (!parseDimension(in.token(), "height", image.height, what)) return false;
    in.skipSpace();
    if (!parseScale(in.token(), image.scale, what)) return false;
    // The token stopped at the one whitespace byte that ends the header.
    if (in.atEnd()) {
        what = "header ends after the scale, without the byte that ends it";
        return false;
    }
    const size_t dataStart = in.pos + 1;

    const uint64_t valueCount = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                                static_cast<uint64_t>(image.channels);
    const std::string shape =
        std::to_string(image.width) + " x " + std::to_string(image.height) + " " + channelsName(image.channels);
    if (valueCount > kMaxPfmValues) {
        what = "a " + shape + " image has more than the limit of " + std::to_string(kMaxPfmValues) + " values";
        return false;
    }
    const uint64_t expected = valueCount * kBytesPerValue;
    const uint64_t found = size - dataStart;
    if (found < expected) {
        what = "truncated pixel data: a " + shape + " image needs " + std::to_string(expected) + " bytes, found " +
               std::to_string(found);
        return false;
    }
    if (found > expected) {
        const uint64_t extra = found - expected;
        what = std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " of trailing data after the " +
               std::to_string(expected) + " bytes of a " + shape + " image";
        return false;
    }

    const bool littleEndian = image.scale < 0.0;
    image.values.resize(static_cast<size_t>(valueCount));
    for (size_t i = 0; i < image.values.size(); ++i) {
        image.values[i] = decodeFloat(bytes + dataStart + kBytesPerValue * i, littleEndian);
    }
    return true;
}

std::string failure(const std::string& name, const std::string& what) {
    return "cannot read \"" + name + "\": " + what;
}

}  // namespace

bool parsePfm(const unsigned char* bytes, size_t size, const std::string& name, PfmImage& image, std::string& error) {
    image = PfmImage{};
    std::string what;
    if (parse(bytes, size, image, what)) return true;
    image = PfmImage{};
    error = failure(name, what);
    return false;
}

bool readPfm(const std::string& path, PfmImage& image, std::string& error) {
    image = PfmImage{};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = failure(path, std::strerror(errno));
        return false;
    }
    // Read in chunks to the end rather than trusting a size from stat: that
    // also serves pipes, and a directory fails here with its own reason.
    constexpr size_t kChunk = size_t{1} << 20;
    std::vector<unsigned char> bytes;
    for (;;) {
        const size_t have = bytes.size();
        if (have > kMaxPfmFileBytes) {
            std::fclose(file);
            error =
                failure(path, "the file is larger than the limit of " + std::to_string(kMaxPfmFileBytes) + " bytes");
            return false;
        }
        bytes.resize(have + kChunk);
        const size_t got = std::fread(bytes.data() + have, 1, kChunk, file);
        bytes.resize(have + got);
        if (got < kChunk) break;
    }
    const bool readFailed = std::ferror(file) != 0;
    const int err = errno;
    std::fclose(file);
    if (readFailed) {
        error = failure(path, std::strerror(err != 0 ? err : EIO));
        return false;
    }
    return parsePfm(bytes.data(), bytes.size(), path, image, error);
}
