#include "pfmtool/commands.h"

#include "pfmtool/compare.h"
#include "pfmtool/exit_status.h"
#include "pfmtool/heatmap.h"
#include "pfmtool/merge.h"
#include "pfmtool/pfm_reader.h"
#include "pfmtool/png_writer.h"
#include "pfmtool/report_table.h"
#include "pfmtool/stats.h"
#include "pfmtool/tonemap.h"

#include "io/exr.h"
#include "io/image_files.h"
#include "io/text.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kProgram = "pfmtool: ";

// Reads one input and puts its rows top first: a PFM's as the options say
// the file stores them; an OpenEXR's are top first by the format's rule.
bool load(const std::string& path, const Options& options, PfmImage& image, std::ostream& err,
          const std::string& layer = "") {
    std::string error;
    if (!readPfm(path, image, error, PfmSource::AnyFile, layer)) {
        err << kProgram << error << '\n';
        return false;
    }
    if (image.format == ImageFormat::Pfm) arrangeTopFirst(image, options.rows);
    return true;
}

// Writes the picture; on success returns how the report names where it went:
// "\"NAME\"", with " (in place: a pipe)" and the like when it was written
// into what the name already was, or "standard output (in place: ...)".
bool save(const std::string& path, const Picture& picture, std::string& written, std::ostream& err) {
    std::string error;
    OutputPlace place;
    if (!writePng(path, picture, place, error)) {
        err << kProgram << error << '\n';
        return false;
    }
    written = place.standardOutput ? "standard output" : "\"" + path + "\"";
    if (place.inPlace) written += std::string(" (in place: ") + place.kind + ")";
    return true;
}

// Whether `output` names an existing file that is one of the inputs, by
// whatever path (device and inode, so links and "./" spellings count): the
// output replaces its file whole, so the input would be lost.
bool outputIsAnInput(const std::string& output, std::initializer_list<const std::string*> inputs, std::ostream& err) {
    struct stat out {};
    if ((output == "-" ? fstat(STDOUT_FILENO, &out) : stat(output.c_str(), &out)) != 0) return false;
    for (const std::string* input : inputs) {
        struct stat in {};
        if (stat(input->c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            err << kProgram << "refusing to write \"" << output << "\": it is the input \"" << *input << "\"\n";
            return true;
        }
    }
    return false;
}

std::string shapeText(const PfmImage& image) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) +
           (image.channels == 3 ? " colour" : " grey");
}

std::string rowsText(RowOrder rows) { return rows == RowOrder::TopFirst ? "top-first" : "bottom-first"; }

// How the image's file held it: a PFM's scale and byte order, or OpenEXR.
std::string storageText(const PfmImage& image) {
    if (image.format == ImageFormat::Exr) return "OpenEXR 32-bit float";
    return "scale " + formatNumber(image.scale) + (image.scale < 0.0 ? " (little-endian)" : " (big-endian)");
}

// "(x, y)" of a pixel, y counted from the top of the picture.
std::string position(const PfmImage& image, size_t pixel) {
    const size_t width = static_cast<size_t>(image.width);
    std::string text = "(";
    text += std::to_string(pixel % width);
    text += ", ";
    text += std::to_string(pixel / width);
    text += ")";
    return text;
}

template <typename Channel> std::vector<std::string> cells(int channels, const Channel& cell) {
    std::vector<std::string> row;
    for (int k = 0; k < channels; ++k) row.push_back(cell(k));
    return row;
}

}  // namespace

// The report goes to standard error when the image itself goes to standard
// output, so that the two never mix.
int runPng(const Options& options, std::ostream& out, std::ostream& err) {
    if (outputIsAnInput(options.files[1], {&options.files[0]}, err)) return kExitFailure;
    std::ostream& report = isStandardOutput(options.files[1]) ? err : out;
    PfmImage image;
    if (!load(options.files[0], options, image, err)) return kExitFailure;
    std::string written;
    if (!save(options.files[1], toneMap(image, options.exposure), written, err)) return kExitFailure;
    report << "wrote " << written << ": " << image.width << " x " << image.height << ", exposure "
           << formatNumber(options.exposure) << " stops, rows " << rowsText(options.rows) << '\n';
    return kExitOk;
}

// As for png, the report goes to standard error when the heat map goes to
// standard output.
int runCompare(const Options& options, std::ostream& standardOut, std::ostream& err) {
    const std::string& nameA = options.files[0];
    const std::string& nameB = options.files[1];
    if (!options.heatmap.empty() && outputIsAnInput(options.heatmap, {&nameA, &nameB}, err)) return kExitFailure;
    std::ostream& out = !options.heatmap.empty() && isStandardOutput(options.heatmap) ? err : standardOut;
    PfmImage a;
    PfmImage b;
    if (!load(nameA, options, a, err) || !load(nameB, options, b, err)) return kExitFailure;
    if (const std::string mismatch = shapeMismatch(a, nameA, b, nameB); !mismatch.empty()) {
        err << kProgram << "cannot compare: " << mismatch << '\n';
        return kExitFailure;
    }

    const Comparison c = compareImages(a, b, options.tolerance);
    out << "A: \"" << nameA << "\"\nB: \"" << nameB << "\"\n"
        << shapeText(a) << ", rows " << rowsText(options.rows) << '\n';
    printChannelHeader(out, c.channels);
    auto row = [&](const std::string& label, const std::function<std::string(const ChannelDifference&)>& cell) {
        printTableRow(out, label, cells(c.channels, [&](int k) { return cell(c.channel[k]); }));
    };
    // Percentiles of an empty population are shown as "-".
    auto ranked = [](const ChannelDifference& d, double v) { return d.nonZero > 0 ? formatNumber(v) : "-"; };
    row("pixels that differ", [](const ChannelDifference& d) { return formatCount(d.differing); });
    row("max abs difference", [](const ChannelDifference& d) { return formatNumber(d.maxAbsolute); });
    row("max rel difference", [](const ChannelDifference& d) { return formatNumber(d.maxRelative); });
    row("RMSE", [](const ChannelDifference& d) { return formatNumber(d.rmse); });
    row("relative RMSE", [](const ChannelDifference& d) { return formatNumber(d.relativeRmse); });
    row("non-zero pixels", [](const ChannelDifference& d) { return formatCount(d.nonZero); });
    row("median rel difference", [&](const ChannelDifference& d) { return ranked(d, d.median); });
    row("99% rel difference", [&](const ChannelDifference& d) { return ranked(d, d.percentile99); });
    row("99.9% rel difference", [&](const ChannelDifference& d) { return ranked(d, d.percentile999); });
    row("not a number in A", [](const ChannelDifference& d) { return formatCount(d.notANumberA); });
    row("not a number in B", [](const ChannelDifference& d) { return formatCount(d.notANumberB); });

    if (!options.heatmap.empty()) {
        Picture heat{a.width, a.height, {}};
        heat.pixels.reserve(c.pixelRelative.size());
        for (double r : c.pixelRelative) heat.pixels.push_back(heatColour(r));
        std::string written;
        if (!save(options.heatmap, heat, written, err)) return kExitFailure;
        out << "heat map: " << written << "\n";
    }

    const bool within = c.beyondTolerance == 0;
    out << c.beyondTolerance << " of " << c.pixels << (c.pixels == 1 ? " pixel" : " pixels")
        << " beyond the tolerance of " << formatNumber(options.tolerance) << ": " << (within ? "same" : "different")
        << '\n';
    return within ? kExitOk : kExitDiffer;
}

int runStats(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string& path = options.files[0];
    PfmImage image;
    if (!load(path, options, image, err)) return kExitFailure;
    const ImageStats s = imageStats(image);
    const RowOrder rows = image.format == ImageFormat::Exr ? RowOrder::TopFirst : options.rows;
    out << "\"" << path << "\": " << shapeText(image) << ", " << storageText(image) << ", rows " << rowsText(rows)
        << '\n';
    printChannelHeader(out, s.channels);
    auto row = [&](const std::string& label, const std::function<std::string(const ChannelStats&)>& cell) {
        printTableRow(out, label, cells(s.channels, [&](int k) { return cell(s.channel[k]); }));
    };
    // With no numbers at all there is no minimum, maximum or mean: "-".
    auto some = [](const ChannelStats& c, const std::string& text) { return c.numbers > 0 ? text : "-"; };
    row("minimum", [&](const ChannelStats& c) { return some(c, formatExact(c.minimum)); });
    row("  at (x, y)", [&](const ChannelStats& c) { return some(c, position(image, c.minimumPixel)); });
    row("maximum", [&](const ChannelStats& c) { return some(c, formatExact(c.maximum)); });
    row("  at (x, y)", [&](const ChannelStats& c) { return some(c, position(image, c.maximumPixel)); });
    row("mean", [&](const ChannelStats& c) { return some(c, formatNumber(c.mean)); });
    row("not a number", [](const ChannelStats& c) { return formatCount(c.notANumber); });
    return kExitOk;
}

// The layers go where the output's format keeps them: an OpenEXR output
// holds them all; beside a PFM output each further layer is a PFM of its
// own, named as merge names a part's further kinds (OUT.stderr.pfm).
int runConvert(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string& input = options.files[0];
    const std::string& output = options.files[1];
    ImageFormat format = ImageFormat::Pfm;
    if (!formatOfName(output, format)) {
        err << kProgram << "cannot convert to " << quoted(output)
            << ": the output's name must end in .pfm or .exr, which says its format\n";
        return kExitFailure;
    }
    PfmImage image;
    if (!load(input, options, image, err)) return kExitFailure;
    if (image.channels != 3) {
        err << kProgram << "cannot convert " << quoted(input) << ": it is grey; only colour images are converted\n";
        return kExitFailure;
    }
    PfmImage errors;
    const bool hasLayer = std::find(image.layers.begin(), image.layers.end(), kExrErrorLayer) != image.layers.end();
    if (!options.errorInput.empty()) {
        if (hasLayer) {
            err << kProgram << "cannot take --stderr: " << quoted(input) << " has a \"stderr\" layer already\n";
            return kExitFailure;
        }
        if (format != ImageFormat::Exr) {
            err << kProgram << "--stderr adds a layer to an OpenEXR output, not to " << quoted(output) << '\n';
            return kExitFailure;
        }
        if (!load(options.errorInput, options, errors, err)) return kExitFailure;
        if (const std::string mismatch = shapeMismatch(image, input, errors, options.errorInput); !mismatch.empty()) {
            err << kProgram << "cannot convert: " << mismatch << '\n';
            return kExitFailure;
        }
    } else if (hasLayer && !load(input, options, errors, err, kExrErrorLayer)) {
        return kExitFailure;
    }
    const bool withErrors = !errors.values.empty();
    std::vector<std::string> names{output};
    if (withErrors && format == ImageFormat::Pfm) names.push_back(mergedFileName(output, kExrErrorLayer, false));
    for (const std::string& name : names) {
        if (outputIsAnInput(name, {&input, &options.errorInput}, err)) return kExitFailure;
    }

    std::vector<ExrLayer> layers{{"", image.values.data()}};
    if (withErrors) layers.push_back({kExrErrorLayer, errors.values.data()});
    std::string error;
    if (!writeFileSet(names, imageFiles(format, layers, image.width, image.height, 0, image.height, ExrAttributes{}),
                      nullptr, error)) {
        err << kProgram << error << '\n';
        return kExitFailure;
    }
    out << "wrote " << quoted(output) << ": " << image.width << " x " << image.height << " colour"
        << (withErrors && format == ImageFormat::Exr ? " with a \"stderr\" layer" : "") << '\n';
    if (names.size() > 1) out << "wrote " << quoted(names[1]) << ": its \"stderr\" layer\n";
    return kExitOk;
}
