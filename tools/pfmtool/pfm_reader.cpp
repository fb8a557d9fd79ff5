#include "pfmtool/pfm_reader.h"

#include "pfmtool/exr_reader.h"

#include "io/text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kShownTokenLength = 24;  // longer fields are cut in messages
constexpr uint64_t kBytesPerValue = 4;    // an IEEE-754 single-precision float

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header field for a message: quoted, cut short, so that binary junk
// neither garbles the terminal nor fills the screen.
std::string shown(std::string_view token) {
    std::string out = quoted(token.substr(0, kShownTokenLength));
    if (token.size() > kShownTokenLength) out.insert(out.size() - 1, "...");
    return out;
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
    const bool wholeToken = end == token.data() + token.size();
    if (ec == std::errc::result_out_of_range && wholeToken) {
        what = "scale " + shown(token) + " is out of range";
        return false;
    }
    if (ec != std::errc() || !wholeToken || std::isnan(value)) {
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

// The header's fields and where the pixel data starts.
struct Layout {
    size_t dataStart = 0;    // offset of the first pixel byte
    uint64_t dataBytes = 0;  // width * height * channels * 4
    std::string shape;       // "W x H colour" for messages
};

enum class HeaderResult { Complete, Short, Invalid };

// Parses the header at the start of `bytes`. With `whole` false the bytes
// are only the file's beginning, and Short means that the header goes on
// past them; with `whole` true they are the whole file, and a header that
// ends early is Invalid. On Invalid, `what` is the bare reason.
HeaderResult parseHeader(const unsigned char* bytes, size_t size, bool whole, PfmImage& image, Layout& layout,
                         std::string& what) {
    if (size == 0) {
        if (!whole) return HeaderResult::Short;
        what = "the file is empty";
        return HeaderResult::Invalid;
    }
    Cursor in{bytes, size};
    // Read to its end, a token could still grow; the magic is settled as soon
    // as it stops being a prefix of one.
    auto cut = [&] { return !whole && in.atEnd(); };
    const std::string_view magic = in.token();
    if (cut() && magic.size() <= 2 &&
        (std::string_view("PF").starts_with(magic) || std::string_view("Pf").starts_with(magic))) {
        return HeaderResult::Short;
    }
    if (magic == "PF") {
        image.channels = 3;
    } else if (magic == "Pf") {
        image.channels = 1;
    } else if (magic.empty()) {
        what = "not a PFM file: it begins with whitespace, not \"PF\" (colour) or \"Pf\" (grey)";
        return HeaderResult::Invalid;
    } else {
        // Its bytes are not shown: a file that is no PFM may be anything, a
        // secret one behind a link included.
        what = "not a PFM file: its first word is not \"PF\" (colour) or \"Pf\" (grey)";
        return HeaderResult::Invalid;
    }
    in.skipSpace();
    std::string_view field = in.token();
    if (cut()) return HeaderResult::Short;
    if (!parseDimension(field, "width", image.width, what)) return HeaderResult::Invalid;
    in.skipSpace();
    field = in.token();
    if (cut()) return HeaderResult::Short;
    if (!parseDimension(field, "height", image.height, what)) return HeaderResult::Invalid;
    in.skipSpace();
    field = in.token();
    if (cut()) return HeaderResult::Short;
    if (!parseScale(field, image.scale, what)) return HeaderResult::Invalid;
    // The token stopped at the one whitespace byte that ends the header.
    if (in.atEnd()) {
        what = "header ends after the scale, without the byte that ends it";
        return HeaderResult::Invalid;
    }
    layout.dataStart = in.pos + 1;
    if (layout.dataStart > kMaxPfmHeaderBytes) {
        what = "the header is longer than the limit of " + std::to_string(kMaxPfmHeaderBytes) + " bytes";
        return HeaderResult::Invalid;
    }

    const uint64_t valueCount = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                                static_cast<uint64_t>(image.channels);
    layout.shape =
        std::to_string(image.width) + " x " + std::to_string(image.height) + " " + channelsName(image.channels);
    if (valueCount > kMaxPfmValues) {
        what = "a " + layout.shape + " image has more than the limit of " + std::to_string(kMaxPfmValues) + " values";
        return HeaderResult::Invalid;
    }
    layout.dataBytes = valueCount * kBytesPerValue;
    return HeaderResult::Complete;
}

constexpr uint64_t kUncounted = ~uint64_t{0};

// Checks that exactly the promised pixel data follows the header. `found`
// is the number of bytes after the header that were seen; `extra` the bytes
// beyond the data, or kUncounted when there are some but they were not read.
bool checkDataSize(const unsigned char* bytes, const Layout& layout, uint64_t found, uint64_t extra,
                   std::string& what) {
    if (found < layout.dataBytes) {
        what = "truncated pixel data: a " + layout.shape + " image needs " + std::to_string(layout.dataBytes) +
               " bytes, found " + std::to_string(found);
        return false;
    }
    if (extra == 0) return true;
    const std::string image = "the " + std::to_string(layout.dataBytes) + " bytes of a " + layout.shape + " image";
    // The header's last byte is the carriage return of a CR LF pair: the line
    // feed became the first data byte and pushed the last one out.
    const bool crlf = bytes[layout.dataStart - 1] == '\r' && bytes[layout.dataStart] == '\n';
    if (crlf && (extra == 1 || extra == kUncounted)) {
        what =
            "header ends with a carriage return before its line feed (\"\\r\\n\"), where one byte must end it: "
            "the pixel data is " +
            std::string(extra == 1 ? "1 byte " : "") + "longer than " + image;
        return false;
    }
    if (extra == kUncounted) {
        what = "trailing data after " + image;
    } else {
        what = std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " of trailing data after " + image;
    }
    return false;
}

void decodeData(const unsigned char* bytes, const Layout& layout, PfmImage& image) {
    const bool littleEndian = image.scale < 0.0;
    image.values.resize(static_cast<size_t>(layout.dataBytes / kBytesPerValue));
    for (size_t i = 0; i < image.values.size(); ++i) {
        image.values[i] = decodeFloat(bytes + layout.dataStart + kBytesPerValue * i, littleEndian);
    }
}

// Does the work of parsePfm; `what` is the bare reason.
bool parse(const unsigned char* bytes, size_t size, PfmImage& image, std::string& what) {
    Layout layout;
    if (parseHeader(bytes, size, true, image, layout, what) != HeaderResult::Complete) return false;
    const uint64_t found = size - layout.dataStart;
    const uint64_t extra = found > layout.dataBytes ? found - layout.dataBytes : 0;
    if (!checkDataSize(bytes, layout, found, extra, what)) return false;
    decodeData(bytes, layout, image);
    return true;
}

std::string failure(const std::string& name, const std::string& what) {
    return "cannot read " + quoted(name) + ": " + what;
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

bool readUpTo(int fd, std::vector<unsigned char>& bytes, size_t want, bool& eof) {
    constexpr size_t kChunk = size_t{1} << 20;
    while (bytes.size() < want) {
        const size_t have = bytes.size();
        bytes.resize(have + std::min(kChunk, want - have));
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            bytes.resize(have);
            continue;
        }
        if (got < 0) {
            bytes.resize(have);
            return false;
        }
        bytes.resize(have + static_cast<size_t>(got));
        if (got == 0) {
            eof = true;
            return true;
        }
    }
    return true;
}

namespace {

// readPfm on an open file. Reads the header first, then no more than the
// data it promises and one byte to tell whether anything follows: a stream
// without end (/dev/zero, a pipe) is refused after a few kilobytes.
bool readOpenFile(int fd, PfmImage& image, std::string& what, const std::string& layer) {
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<unsigned char> bytes;
    bool eof = false;
    auto readError = [&] {
        what = std::strerror(errno);
        return false;
    };

    // A regular file is read in probes of a few kilobytes; a stream one byte
    // at a time, so as not to take what follows the header, and parsed again
    // only where a field may have ended (keeping a long header linear).
    Layout layout;
    HeaderResult header = HeaderResult::Short;
    while (header == HeaderResult::Short) {
        if (bytes.size() >= kMaxPfmHeaderBytes) {
            what = "the header is longer than the limit of " + std::to_string(kMaxPfmHeaderBytes) + " bytes";
            return false;
        }
        const size_t want =
            regular ? std::min(bytes.size() + kPfmHeaderProbeBytes, kMaxPfmHeaderBytes) : bytes.size() + 1;
        if (!readUpTo(fd, bytes, want, eof)) return readError();
        // An OpenEXR file is read whole (its table of lines points anywhere),
        // up to its limit; a first byte that only begins one costs three more.
        if (!bytes.empty() && bytes[0] == kExrMagic[0]) {
            if (!readUpTo(fd, bytes, sizeof kExrMagic, eof)) return readError();
            if (looksLikeExr(bytes.data(), bytes.size())) {
                if (!eof && !readUpTo(fd, bytes, static_cast<size_t>(kMaxExrFileBytes) + 1, eof)) return readError();
                if (bytes.size() > kMaxExrFileBytes) {
                    what = "an OpenEXR file larger than the limit of " + std::to_string(kMaxExrFileBytes) + " bytes";
                    return false;
                }
                return decodeExr(bytes.data(), bytes.size(), layer, image, what);
            }
            // Not a PFM either: refused now, as any other wrong magic is.
            header = parseHeader(bytes.data(), bytes.size(), eof, image, layout, what);
            continue;
        }
        const size_t n = bytes.size();
        const bool boundary = regular || eof || n <= 3 || (isSpace(bytes[n - 1]) && !isSpace(bytes[n - 2]));
        if (boundary) header = parseHeader(bytes.data(), n, eof, image, layout, what);
    }
    if (header == HeaderResult::Invalid) return false;

    const uint64_t wanted = layout.dataStart + layout.dataBytes + 1;
    // A regular file says how much there is to read: no vector that doubles.
    if (regular) bytes.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(st.st_size))));
    if (!eof && !readUpTo(fd, bytes, static_cast<size_t>(wanted), eof)) return readError();
    const uint64_t found = bytes.size() - layout.dataStart;
    uint64_t extra = 0;
    if (found > layout.dataBytes) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        const uint64_t end = layout.dataStart + layout.dataBytes;
        extra = regular && size > end ? size - end : kUncounted;
    }
    if (!checkDataSize(bytes.data(), layout, found, extra, what)) return false;
    decodeData(bytes.data(), layout, image);
    return true;
}

}  // namespace

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

std::string notRegular(mode_t mode) { return std::string("it is ") + kindOf(mode) + ", not a regular file"; }

}  // namespace

int openRegularFile(const std::string& path, bool followLinks, std::string& what) {
    // A first look, so that nothing else is opened at all: opening a device
    // may act on it.
    struct stat st {};
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        what = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        what = notRegular(st.st_mode);
        return -1;
    }
    // The name may have changed since: the open does not wait (on a FIFO
    // without a writer), does not follow a link when none may be, and the
    // file opened is looked at again.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        what = errno == ELOOP && !followLinks ? notRegular(S_IFLNK) : std::strerror(errno);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        what = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        what = notRegular(st.st_mode);
        close(fd);
        return -1;
    }
    return fd;
}

bool readPfm(const std::string& path, PfmImage& image, std::string& error, PfmSource source, const std::string& layer) {
    image = PfmImage{};
    std::string why;
    const int fd =
        source == PfmSource::AnyFile ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : openRegularFile(path, false, why);
    if (fd < 0) {
        error = failure(path, source == PfmSource::AnyFile ? std::strerror(errno) : why);
        return false;
    }
    std::string what;
    const bool ok = readOpenFile(fd, image, what, layer);
    close(fd);
    if (ok) return true;
    image = PfmImage{};
    error = failure(path, what);
    return false;
}
