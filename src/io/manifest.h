// The manifest beside each part of an image: what was rendered (program,
// back end, samples, material, image size), which rows, and the part's
// image files with the SHA-256 of each one's pixel data. Parts of one image
// agree in every member but "rows" and "images"; a member that a back end
// adds (its own settings) is compared the same way, so the merge needs no
// knowledge of back ends.
#pragma once

#include "io/json.h"

#include <string>
#include <vector>

inline constexpr char kPartFormat[] = "dirpole-part";
inline constexpr int kPartFormatVersion = 1;

// The members every part has; the merge skips these two when it compares.
inline constexpr char kRowsMember[] = "rows";
inline constexpr char kImagesMember[] = "images";

struct PartImage {
    std::string kind;    // "radiance" for the rendered image; later ones name theirs
    std::string file;    // a plain name, in the manifest's directory
    std::string sha256;  // of the PFM's pixel data, the bytes after its header
};

struct PartManifest {
    std::string program;  // "dirpole 1.0.0"
    std::string backend;
    int samples = 0;
    Json material;  // an object: name (or null), scale (or null), sigma_s, sigma_a, g per scene unit
    int width = 0;
    int height = 0;
    int firstRow = 0;  // rows firstRow to endRow - 1 of the image
    int endRow = 0;
    std::vector<PartImage> images;  // the first is "radiance"
};

Json manifestJson(const PartManifest& m);

// Checks every member's presence, type and range (rows within the image,
// 64 hex digits per checksum, plain file names, distinct kinds); on failure
// returns false and sets `error` to what is wrong.
bool readManifest(const Json& json, PartManifest& m, std::string& error);
