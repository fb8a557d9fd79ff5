// The manifest beside each part of an image: what was rendered (program,
// back end, samples, material, image size), which rows, and the part's
// image files with the SHA-256 of each one's pixel data. Parts of one image
// agree in every member but "rows" and "images"; a member that a back end
// adds (its own settings) is compared the same way, so the merge needs to
// know no more of back ends than their names.
#pragma once

#include "io/json.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr char kPartFormat[] = "dirpole-part";
inline constexpr int kPartFormatVersion = 1;

// The members every part has; the merge skips these two when it compares.
inline constexpr char kRowsMember[] = "rows";
inline constexpr char kImagesMember[] = "images";

// What "program" begins with; the version follows.
inline constexpr char kPartProgram[] = "dirpole ";

// The values "backend" may have: the back ends that write parts.
inline constexpr std::string_view kPartBackends[] = {"scalar", "gang", "montecarlo"};

// The kinds of image a part may list; the first image is always the first kind.
inline constexpr std::string_view kPartImageKinds[] = {"radiance", "stderr"};

struct PartImage {
    std::string kind;    // "radiance" for the rendered image; later ones name theirs
    std::string file;    // a plain name, in the manifest's directory, ending in partImageSuffix
    std::string sha256;  // of the kind's pixel floats: a PFM's bytes after its header; an EXR layer's R, G, B floats
                         // pixel by pixel, top row first, in the same little-endian order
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

// ".rows-FIRST-END.pfm" (or ".exr"): how every image file of a part of those
// rows ends. The rows are bound to the pixels by the name, so that a
// manifest whose "rows" were changed, or swapped with another's, is refused.
std::string partImageSuffix(int firstRow, int endRow, const char* extension = ".pfm");

// Checks every member's presence, type and range (rows within the image,
// 64 hex digits per checksum, plain file names that carry the rows, known
// back end and kinds, distinct kinds, "radiance" first); on failure returns
// false and sets `error` to what is wrong, with the manifest's strings
// quoted.
bool readManifest(const Json& json, PartManifest& m, std::string& error);
