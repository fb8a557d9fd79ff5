// OpenEXR output: 32-bit float RGB, rows top first, lossless ZIP, with what
// was rendered in the header. The bytes are made in memory, so that the
// file is written as the PFM is, by writeFilesAtomically, under every rule
// of that writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The image file formats the programs write and read.
enum class ImageFormat { Pfm, Exr };

// The format a file name asks for by its extension: ".pfm" or ".exr", in
// any case. False for any other name.
bool formatOfName(const std::string& path, ImageFormat& format);

// The header attributes beside the pixels. Names as in the file:
//   program   string  "dirpole 1.0.0"
//   backend   string  "scalar", "gang", "montecarlo" (absent when empty)
//   samples   int     samples per pixel (absent when 0)
//   material  string  the measured material's name (absent for the scene's
//                     own material or coefficients given by the user)
//   scale     double  scene units per mm of the coefficients (absent when 0)
//   sigma_s, sigma_a, g  v3f  the medium rendered, per scene unit
//   rows      v2i     first and end row of a part (only in a part)
// A setting that a back end adds later is one more member here and one
// more attribute.
struct ExrAttributes {
    std::string program;
    std::string backend;
    int samples = 0;
    std::string material;
    double scale = 0.0;
    std::string model;    // the BSSRDF model, or empty for a back end without one
    bool medium = false;  // whether sigma_s, sigma_a and g are given
    float sigma_s[3] = {};
    float sigma_a[3] = {};
    float g[3] = {};
};

// One RGB layer: its channels are NAME.R, NAME.G, NAME.B, or R, G, B for the
// unnamed first layer. `rgb` holds width * rows * 3 floats, top row first.
struct ExrLayer {
    std::string name;
    const float* rgb = nullptr;
};

// The layer that holds a Monte Carlo image's per-pixel standard error.
inline constexpr char kExrErrorLayer[] = "stderr";

// The bytes of an OpenEXR file of `rows` rows of `width` pixels, the
// picture's rows firstRow to firstRow + rows - 1 of an image `height` rows
// high: the display window is the whole image, the data window the rows
// held (a part shows in place in a viewer), and a part (rows < height) has
// the attribute "rows". The layers in the order given, the first unnamed.
// Throws std::exception only when memory runs out.
std::vector<char> exrBytes(const std::vector<ExrLayer>& layers, int width, int height, int firstRow, int rows,
                           const ExrAttributes& attributes);

// The name of channel `c` (0 for red) of layer `layer`: "R" or "stderr.R".
std::string exrChannelName(const std::string& layer, int c);
