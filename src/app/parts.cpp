/*
 * Turns the option texts into a RenderChoice, and that choice with the rendered pixels into named
 * files. parseRenderChoice fixes the rows, back end and format; outputFiles derives the names from
 * them, and writeImage and writePart call it again, so the names checked before a render are those
 * written after it. Both writers pack the pixels to floats, have imageBytes encode them in memory
 * and hand the complete set to writeFileSet. A part adds a manifest with a checksum for each kind
 * of image. The order of outputFiles' list, image first and manifest last, is relied on
 * throughout.
 */
#include "app/parts.h"

#include "io/exr.h"
#include "io/image_files.h"
#include "io/json.h"
#include "io/manifest.h"
#include "io/pfm.h"
#include "io/sha256.h"
#include "io/text.h"

#include <cstring>
#include <iterator>
#include <vector>

// Looks the row up by its enumerator, not by position, so the table's order is free. An enumerator
// without a row would get the first entry. The reference is into a constant table and stays valid
// for the whole run.
const BackendInfo& backendInfo(Backend b) {
    for (const BackendInfo& info : kBackends) {
        if (info.backend == b) return info;
    }
    return kBackends[0];
}

// Each back end's parts are merged: its name is one that a manifest may give.
constexpr bool everyBackendWritesParts() {
    for (const BackendInfo& info : kBackends) {
        bool known = false;
        // A string_view compared with a C string compares the characters, and all of it runs at
        // compile time: a missing name stops the build at the static_assert below.
        for (const std::string_view name : kPartBackends) known = known || name == info.name;
        if (!known) return false;
    }
    return true;
}
static_assert(everyBackendWritesParts(), "a back end's name is missing from kPartBackends");

namespace {

// Decimal digits only, at most 6 of them: every value these options take.
bool parseSmall(std::string_view text, int& out) {
    // Six digits reach 999999 at most, so n cannot overflow an int. Signs and blanks fail the
    // digit test, and out is left alone on failure.
    if (text.empty() || text.size() > 6) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// Two numbers around one separator.
bool parsePair(std::string_view text, char separator, int& a, int& b) {
    // Splits at the first separator; a second one stays in the right half and fails there as a
    // non-digit, so "0:16:32" is refused, as is an empty half. a may already be set when b fails.
    const size_t at = text.find(separator);
    return at != std::string_view::npos && parseSmall(text.substr(0, at), a) && parseSmall(text.substr(at + 1), b);
}

}  // namespace

std::string parseRenderChoice(const char* rows, const char* part, const char* backend, bool job, RenderChoice& choice,
                              const char* format) {
    // Starting from the defaults means nothing survives from an earlier use of choice. After an
    // error it may be partly filled, so it is usable only when the returned message is empty.
    choice = RenderChoice{};
    choice.job = job;
    if (format != nullptr) {
        if (std::strcmp(format, "pfm") != 0 && std::strcmp(format, "exr") != 0) {
            return "invalid --format " + quoted(format) + ": expected pfm or exr";
        }
        // Only "pfm" and "exr" get this far, so the first letter decides.
        choice.format = format[0] == 'e' ? ImageFormat::Exr : ImageFormat::Pfm;
    }
    if (rows != nullptr && part != nullptr) return "--rows and --part cannot be combined: choose one";
    if (rows != nullptr) {
        int first = 0, end = 0;
        // No test for a negative FIRST is needed, since parseSmall takes no sign. 16:48 passes and
        // means rows 16 to 47; 8:24 fails because neither number is a multiple of 16.
        if (!parsePair(rows, ':', first, end) || first % kRowStep != 0 || end % kRowStep != 0 || first >= end ||
            end > kImageHeight) {
            return "invalid --rows " + quoted(rows) + ": expected FIRST:END, multiples of " + std::to_string(kRowStep) +
                   " with 0 <= FIRST < END <= " + std::to_string(kImageHeight);
        }
        choice.part = true;
        choice.firstRow = first;
        choice.endRow = end;
    }
    if (part != nullptr) {
        int k = 0, n = 0;
        // n is known to be at least 1 before anything divides by it, and the limit of kMaxParts
        // gives each part at least one tile row.
        if (!parsePair(part, '/', k, n) || n < 1 || n > kMaxParts || k >= n) {
            return "invalid --part " + quoted(part) + ": expected K/N, N parts from 1 to " + std::to_string(kMaxParts) +
                   " (the image's tile rows) and K from 0 to N-1";
        }
        choice.part = true;
        // Multiplying before dividing spreads the remainder: with 32 tile rows, part 1/3 runs from
        // 16 * (32 / 3) = 160 to 16 * (64 / 3) = 336. The end of part K is the same expression as
        // the start of part K + 1, so neighbouring parts neither overlap nor leave a gap.
        choice.firstRow = kRowStep * (k * kMaxParts / n);
        choice.endRow = kRowStep * ((k + 1) * kMaxParts / n);
    }
    if (backend != nullptr) {
        std::string names;
        const size_t count = std::size(kBackends);
        // The loop goes on after a match because it also builds the list for the error message:
        // "scalar, gang or montecarlo".
        for (size_t i = 0; i < count; ++i) {
            const BackendInfo& info = kBackends[i];
            if (std::strcmp(info.name, backend) == 0) {
                choice.onlyOne = true;
                choice.backend = info.backend;
            }
            names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
            names += info.name;
        }
        if (!choice.onlyOne) return "invalid --backend " + quoted(backend) + ": expected " + names;
    }
    return "";
}

Json materialJson(const std::string& name, double scale, const Medium& medium) {
    // Only x, y and z are written; the fourth component of Vec carries no colour.
    auto rgb = [](const Vec& v) {
        return Json::array({Json::exactFloat(v.x), Json::exactFloat(v.y), Json::exactFloat(v.z)});
    };
    Json m = Json::object();
    m.add("name", name.empty() ? Json{} : Json::string(name));
    m.add("scale", scale > 0.0 ? Json::exactDouble(scale) : Json{});
    m.add("sigma_s", rgb(medium.sigma_s)).add("sigma_a", rgb(medium.sigma_a)).add("g", rgb(medium.g));
    return m;
}

namespace {

// The text must be longer than the ending, not equal to it: a name that is just ".pfm" does not
// match, so stripping the ending never leaves an empty stem.
bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

// "image_dirpole.pfm" as the format names it.
std::string imageFileName(const char* pfmName, ImageFormat format) {
    std::string name = pfmName;
    if (format == ImageFormat::Exr && endsWith(name, ".pfm")) name.replace(name.size() - 4, 4, ".exr");
    return name;
}

}  // namespace

std::string partFileName(const char* imageFile, int firstRow, int endRow, const char* extension) {
    std::string stem = imageFile;
    // Both endings are four characters long. Only the last one goes, so
    // image_montecarlo.stderr.pfm keeps its ".stderr" and its part does not collide with the
    // mean's.
    if (endsWith(stem, ".pfm") || endsWith(stem, ".exr")) stem.resize(stem.size() - 4);
    return stem + ".rows-" + std::to_string(firstRow) + "-" + std::to_string(endRow) + extension;
}

std::vector<std::string> outputFiles(const BackendInfo& backend, const RenderChoice& choice,
                                     const std::string& prefix) {
    const bool exr = choice.format == ImageFormat::Exr;
    // The extension matters for a part only; a whole image takes its ending from the format
    // through imageFileName.
    auto name = [&](const char* file, const char* extension) {
        return prefix + (choice.part ? partFileName(file, choice.firstRow, choice.endRow, extension)
                                     : imageFileName(file, choice.format));
    };
    std::vector<std::string> files{name(backend.file, exr ? ".exr" : ".pfm")};
    if (backend.errorFile != nullptr && !exr) files.push_back(name(backend.errorFile, ".pfm"));
    if (choice.part) files.push_back(name(backend.file, ".json"));
    return files;
}

namespace {

// The part's rows of `pixels` as a PFM file holds their floats.
std::vector<float> bandOf(const RenderChoice& choice, const Vec* pixels) {
    const int rows = choice.endRow - choice.firstRow;
    // pixels is always the full image, so the band starts firstRow whole rows in.
    const Vec* band = pixels + static_cast<size_t>(choice.firstRow) * kImageWidth;
    return packRgb(band, static_cast<size_t>(kImageWidth) * static_cast<size_t>(rows));
}

// A manifest names its images as plain names in its own directory: the
// last component of what was written, the prefix's own text included.
std::string nameInDirectory(const std::string& path) {
    // With the prefix "out/run1-" the directory goes and "run1-" stays, as it belongs to the
    // file's own name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

ExrAttributes exrAttributes(const BackendInfo& backend, const RenderFacts& facts) {
    ExrAttributes a;
    // The two literals are joined by the preprocessor's rules for adjacent strings, so
    // DIRPOLE_VERSION must itself be a string literal.
    a.program = "dirpole " DIRPOLE_VERSION;
    a.backend = backend.name;
    a.samples = facts.samples;
    a.material = facts.materialName;
    a.scale = facts.scale;
    a.model = facts.model;
    a.medium = true;
    // The two arrays are matched by index, so their order must stay the same: a swap would store
    // one coefficient under another's name.
    const Vec* from[] = {&facts.medium.sigma_s, &facts.medium.sigma_a, &facts.medium.g};
    float* to[] = {a.sigma_s, a.sigma_a, a.g};
    for (int k = 0; k < 3; ++k) {
        to[k][0] = from[k]->x;
        to[k][1] = from[k]->y;
        to[k][2] = from[k]->z;
    }
    return a;
}

// The files of the rows firstRow to firstRow + rows - 1 in the choice's
// format: a PFM per image, or one OpenEXR with the standard error a layer.
std::vector<std::vector<char>> imageBytes(const BackendInfo& backend, const RenderChoice& choice,
                                          const RenderFacts& facts, const std::vector<float>& rgb,
                                          const std::vector<float>* errors, int firstRow, int rows) {
    // The layers only point at the floats, so rgb and errors have to outlive the imageFiles call.
    std::vector<ExrLayer> layers{{"", rgb.data()}};
    if (errors != nullptr) layers.push_back({kExrErrorLayer, errors->data()});
    return imageFiles(choice.format, layers, kImageWidth, kImageHeight, firstRow, rows, exrAttributes(backend, facts));
}

}  // namespace

bool writeImage(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice,
                const RenderFacts& facts, const Vec* pixels, const Vec* errorPixels, std::string& error) {
    const std::vector<std::string> files = outputFiles(backend, choice, prefix);
    const size_t count = static_cast<size_t>(kImageWidth) * kImageHeight;
    const std::vector<float> rgb = packRgb(pixels, count);
    const bool withErrors = backend.errorFile != nullptr && errorPixels != nullptr;
    std::vector<float> errors;
    if (withErrors) errors = packRgb(errorPixels, count);
    const std::vector<std::vector<char>> bytes =
        imageBytes(backend, choice, facts, rgb, withErrors ? &errors : nullptr, 0, kImageHeight);
    // The null pointer stands where writePart passes its manifest text: a whole image has none.
    return writeFileSet(files, bytes, nullptr, error);
}

bool writePart(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice,
               const RenderFacts& facts, const Vec* pixels, const Vec* errorPixels, std::string& error) {
    const std::vector<std::string> files = outputFiles(backend, choice, prefix);
    const bool withErrors = backend.errorFile != nullptr && errorPixels != nullptr;
    const bool exr = choice.format == ImageFormat::Exr;
    const int rows = choice.endRow - choice.firstRow;
    PartManifest m;
    m.program = "dirpole " DIRPOLE_VERSION;
    m.backend = backend.name;
    m.samples = facts.samples;
    m.material = materialJson(facts.materialName, facts.scale, facts.medium);
    m.width = kImageWidth;
    m.height = kImageHeight;
    m.firstRow = choice.firstRow;
    m.endRow = choice.endRow;
    const std::vector<float> rgb = bandOf(choice, pixels);
    std::vector<float> errors;
    if (withErrors) errors = bandOf(choice, errorPixels);
    // The checksum is over the packed floats, not the encoded file, so the same pixels give the
    // same sum in PFM and in OpenEXR.
    auto sum = [](const std::vector<float>& v) { return sha256Hex(v.data(), v.size() * sizeof(float)); };
    m.images.push_back({"radiance", nameInDirectory(files[0]), sum(rgb)});
    // In PFM the standard error is the second file; in OpenEXR it is a layer of the first, so both
    // entries name files[0] and differ in kind and checksum.
    if (withErrors) m.images.push_back({"stderr", nameInDirectory(files[exr ? 0 : 1]), sum(errors)});
    const std::vector<std::vector<char>> images =
        imageBytes(backend, choice, facts, rgb, withErrors ? &errors : nullptr, choice.firstRow, rows);
    Json manifest = manifestJson(m);
    // A back end without a model leaves the member out altogether, unlike the material's name and
    // scale, which become null.
    if (!facts.model.empty()) manifest.add("model", Json::string(facts.model));
    const std::string text = writeJson(manifest);
    // The images and then the manifest, renamed together once all are
    // complete: a manifest on disk is the sign of a complete part.
    return writeFileSet(files, images, &text, error);
}
