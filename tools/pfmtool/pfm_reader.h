// Strict PFM reader: colour "PF" and grey "Pf", either byte order.
//
// Header: the magic, then width, height and scale as ASCII fields separated
// by any amount of whitespace (space, tab, line feed, carriage return,
// vertical tab, form feed), then exactly one whitespace byte, then exactly
// width * height * channels 4-byte floats: little-endian when the scale is
// negative, big-endian when it is positive. The scale's magnitude is kept in
// PfmImage::scale and not applied to the values. Rows are returned in the
// order stored; see arrangeTopFirst.
#pragma once

#include "pfmtool/pfm_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Limits that keep a hostile header from asking for absurd amounts of memory.
inline constexpr uint64_t kMaxPfmDimension = 65536;
inline constexpr uint64_t kMaxPfmValues = uint64_t{1} << 28;  // 1 GiB of floats
// The header, whitespace included, may not be longer than this.
inline constexpr size_t kMaxPfmHeaderBytes = size_t{1} << 16;
// readPfm reads a regular file's header in pieces of this size.
inline constexpr size_t kPfmHeaderProbeBytes = 4096;

// Parses a whole file's bytes. `name` only labels the messages. On failure
// returns false, leaves `image` empty and sets `error` to
// "cannot read \"NAME\": WHAT IS WRONG".
bool parsePfm(const unsigned char* bytes, size_t size, const std::string& name, PfmImage& image, std::string& error);

// Which files readPfm opens.
enum class PfmSource {
    AnyFile,    // what a user names: pipes and devices too, through links
    PartImage,  // what a manifest names: a regular file of its folder, not a link (openRegularFile)
};

// Reads the file at `path` and parses it; unreadable files fail the same
// way. It reads the header, then no more than the data the header promises
// and one byte, which tells whether anything follows; from a pipe or a
// device, not one byte more. For trailing data, a regular file's message
// counts the bytes; a stream's cannot. No message shows a byte of a file
// that does not begin as a PFM does.
//
// A file that begins with OpenEXR's magic number is read whole instead (at
// most kMaxExrFileBytes) and decoded by decodeExr, taking its layer `layer`
// ("" for R, G, B; "stderr" for stderr.R, ...); a PFM has one layer and
// `layer` is ignored.
bool readPfm(const std::string& path, PfmImage& image, std::string& error, PfmSource source = PfmSource::AnyFile,
             const std::string& layer = "");

// Opens `path` to read only if it is a regular file, and never waits: a
// FIFO, a device, a directory or a socket is refused before it is opened
// (and, should the name change meanwhile, after: the open is non-blocking,
// then made blocking once fstat shows a regular file). With `followLinks`
// false a symbolic link is refused too. Returns the descriptor, or -1 with
// `what` set to the reason ("it is a FIFO, not a regular file", or the
// system's).
int openRegularFile(const std::string& path, bool followLinks, std::string& what);

// Reads from `fd` until `bytes` holds `want` bytes or the file ends, never
// more: a stream without end is read no further. Returns false with errno
// set on a read error; `eof` tells whether the file ended.
bool readUpTo(int fd, std::vector<unsigned char>& bytes, size_t want, bool& eof);
