/*
 * Encodes an image's layers as one buffer per file and hands such buffers to the atomic writer as
 * a single set.
 */
#include "io/image_files.h"

#include "io/atomic_file.h"
#include "io/pfm.h"

std::vector<std::vector<char>> imageFiles(ImageFormat format, const std::vector<ExrLayer>& layers, int width,
                                          int height, int firstRow, int rows, const ExrAttributes& attributes) {
    if (format == ImageFormat::Exr) return {exrBytes(layers, width, height, firstRow, rows, attributes)};
    std::vector<std::vector<char>> files;
    for (const ExrLayer& layer : layers) files.push_back(pfmBytes(layer.rgb, width, rows));
    return files;
}

bool writeFileSet(const std::vector<std::string>& paths, const std::vector<std::vector<char>>& files,
                  const std::string* manifest, std::string& error) {
    std::vector<FileContent> set;
    for (size_t k = 0; k < files.size(); ++k) set.push_back({paths[k], files[k].data(), files[k].size()});
    // The manifest goes last, so it is renamed into place after the files it goes with. paths then
    // needs one entry more than files. The set holds only pointers into the caller's buffers.
    if (manifest != nullptr) set.push_back({paths.back(), manifest->data(), manifest->size()});
    return writeFilesAtomically(set, error);
}
