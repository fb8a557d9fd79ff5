// OpenEXR input for pfmtool: a flat (not deep) image whose layer is three
// 32-bit float channels R, G, B (or LAYER.R, LAYER.G, LAYER.B), read through
// OpenEXR from bytes in memory, top row first as the format defines it.
// Every other layout is refused with a message saying what the file holds.
#pragma once

#include "pfmtool/pfm_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The first four bytes of every OpenEXR file.
inline constexpr unsigned char kExrMagic[4] = {0x76, 0x2f, 0x31, 0x01};

// A file larger than this is refused unread: it would hold more floats than
// a PFM may (kMaxPfmValues) but for compression, which the limit on values
// catches after the header.
inline constexpr uint64_t kMaxExrFileBytes = uint64_t{1} << 31;

// The most one file's bytes are taken to expand to: no lossless compression
// of OpenEXR packs more (deflate stops near 1032:1). A header that claims
// more pixels is refused before any memory is taken for them.
inline constexpr uint64_t kMaxExrCompression = 1100;

// Whether `bytes` begin as an OpenEXR file does.
bool looksLikeExr(const unsigned char* bytes, size_t size);

// parseExr's work with the bare reason in `what`, as readPfm's messages
// take it.
bool decodeExr(const unsigned char* bytes, size_t size, const std::string& layer, PfmImage& image, std::string& what);

// Parses a whole OpenEXR file's bytes, taking the layer `layer` ("" for the
// unnamed R, G, B). `image` gets channels 3, format Exr and, in `layers`,
// every RGB float layer the file holds. `name` only labels the messages. On
// failure returns false, leaves `image` empty and sets `error` to
// "cannot read \"NAME\": WHAT IS WRONG".
bool parseExr(const unsigned char* bytes, size_t size, const std::string& name, const std::string& layer,
              PfmImage& image, std::string& error);

// parseExr or parsePfm, as the bytes begin.
bool parseImage(const unsigned char* bytes, size_t size, const std::string& name, const std::string& layer,
                PfmImage& image, std::string& error);
