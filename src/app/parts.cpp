#include "app/parts.h"

#include "io/atomic_file.h"
#include "io/json.h"
#include "io/manifest.h"
#include "io/pfm.h"
#include "io/sha256.h"
#include "io/text.h"

#include <cstring>
#include <iterator>
#include <vector>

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
        for (const std::string_view name : kPartBackends) known = known || name == info.name;
        if (!known) return false;
    }
    return true;
}
static_assert(everyBackendWritesParts(), "a back end's name is missing from kPartBackends");

namespace {

// Decimal digits only, at most 6 of them: every value these options take.
bool parseSmall(std::string_view text, int& out) {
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
    const size_t at = text.find(separator);
    return at != std::string_view::npos && parseSmall(text.substr(0, at), a) && parseSmall(text.substr(at + 1), b);
}

}  // namespace

std::string parseRenderChoice(const char* rows, const char* part, const char* backend, bool job, RenderChoice& choice) {
    choice = RenderChoice{};
    choice.job = job;
    if (rows != nullptr && part != nullptr) return "--rows and --part cannot be combined: choose one";
    if (rows != nullptr) {
        int first = 0, end = 0;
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
        if (!parsePair(part, '/', k, n) || n < 1 || n > kMaxParts || k >= n) {
            return "invalid --part " + quoted(part) + ": expected K/N, N parts from 1 to " + std::to_string(kMaxParts) +
                   " (the image's tile rows) and K from 0 to N-1";
        }
        choice.part = true;
        choice.firstRow = kRowStep * (k * kMaxParts / n);
        choice.endRow = kRowStep * ((k + 1) * kMaxParts / n);
    }
    if (backend != nullptr) {
        std::string names;
        const size_t count = std::size(kBackends);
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
    auto rgb = [](const Vec& v) {
        return Json::array({Json::exactFloat(v.x), Json::exactFloat(v.y), Json::exactFloat(v.z)});
    };
    Json m = Json::object();
    m.add("name", name.empty() ? Json{} : Json::string(name));
    m.add("scale", scale > 0.0 ? Json::exactDouble(scale) : Json{});
    m.add("sigma_s", rgb(medium.sigma_s)).add("sigma_a", rgb(medium.sigma_a)).add("g", rgb(medium.g));
    return m;
}

std::string partFileName(const char* imageFile, int firstRow, int endRow, const char* extension) {
    std::string stem = imageFile;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".pfm") == 0) stem.resize(stem.size() - 4);
    return stem + ".rows-" + std::to_string(firstRow) + "-" + std::to_string(endRow) + extension;
}

std::vector<std::string> outputFiles(const BackendInfo& backend, const RenderChoice& choice,
                                     const std::string& prefix) {
    auto name = [&](const char* file, const char* extension) {
        return prefix + (choice.part ? partFileName(file, choice.firstRow, choice.endRow, extension) : file);
    };
    std::vector<std::string> files{name(backend.file, ".pfm")};
    if (backend.errorFile != nullptr) files.push_back(name(backend.errorFile, ".pfm"));
    if (choice.part) files.push_back(name(backend.file, ".json"));
    return files;
}

namespace {

// The part's rows of `pixels` as a PFM file holds their floats.
std::vector<float> bandOf(const RenderChoice& choice, const Vec* pixels) {
    const int rows = choice.endRow - choice.firstRow;
    const Vec* band = pixels + static_cast<size_t>(choice.firstRow) * kImageWidth;
    return packRgb(band, static_cast<size_t>(kImageWidth) * static_cast<size_t>(rows));
}

// A manifest names its images as plain names in its own directory: the
// last component of what was written, the prefix's own text included.
std::string nameInDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool writePart(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice, int samples,
               const Json& material, const Vec* pixels, const Vec* errorPixels, std::string& error,
               const std::string& model) {
    const std::vector<std::string> files = outputFiles(backend, choice, prefix);
    const bool withErrors = backend.errorFile != nullptr && errorPixels != nullptr;
    const int rows = choice.endRow - choice.firstRow;
    PartManifest m;
    m.program = "dirpole " DIRPOLE_VERSION;
    m.backend = backend.name;
    m.samples = samples;
    m.material = material;
    m.width = kImageWidth;
    m.height = kImageHeight;
    m.firstRow = choice.firstRow;
    m.endRow = choice.endRow;
    std::vector<std::vector<char>> images;
    auto addImage = [&](const char* kind, const std::string& path, const Vec* source) {
        const std::vector<float> rgb = bandOf(choice, source);
        m.images.push_back({kind, nameInDirectory(path), sha256Hex(rgb.data(), rgb.size() * sizeof(float))});
        images.push_back(pfmBytes(rgb.data(), kImageWidth, rows));
    };
    addImage("radiance", files[0], pixels);
    if (withErrors) addImage("stderr", files[1], errorPixels);
    Json manifest = manifestJson(m);
    if (!model.empty()) manifest.add("model", Json::string(model));
    const std::string text = writeJson(manifest);
    // The images and then the manifest, renamed together once all are
    // complete: a manifest on disk is the sign of a complete part.
    std::vector<FileContent> set;
    for (size_t k = 0; k < images.size(); ++k) set.push_back({files[k], images[k].data(), images[k].size()});
    set.push_back({files.back(), text.data(), text.size()});
    return writeFilesAtomically(set, error);
}
