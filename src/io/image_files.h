// An image's files in either format, and writing such a set whole: what
// dirpole's runs and parts, pfmtool's merge and convert share.
#pragma once

#include "io/exr.h"

#include <string>
#include <vector>

// The files of an image of `rows` rows of `width` pixels (rows firstRow on
// of an image `height` rows high) in `format`: a PFM per layer, in the
// order given, or one OpenEXR holding every layer (exrBytes, with
// `attributes`; a PFM has none).
std::vector<std::vector<char>> imageFiles(ImageFormat format, const std::vector<ExrLayer>& layers, int width,
                                          int height, int firstRow, int rows, const ExrAttributes& attributes);

// Writes files[k] to paths[k] for every file, and then, when `manifest` is
// not null, the manifest's text to paths.back(), as one set
// (writeFilesAtomically).
bool writeFileSet(const std::vector<std::string>& paths, const std::vector<std::vector<char>>& files,
                  const std::string* manifest, std::string& error);
