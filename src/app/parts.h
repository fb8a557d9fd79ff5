// Rendering part of the image, or one back end alone: the choices the
// options --rows, --part, --backend, --job and --format make, and the files
// a run writes: the whole image, or a part (the image of the rows and its
// manifest).
#pragma once

#include "common/image_size.h"
#include "common/plain_types.h"
#include "io/exr.h"  // ImageFormat

#include <string>
#include <string_view>
#include <vector>

struct Json;

// The back ends, in the order a run renders them. A new back end is a new
// enumerator and a row of kBackends.
enum class Backend { Scalar, Gang, MonteCarlo };

struct BackendInfo {
    Backend backend;
    const char* name;       // as --backend and the manifest give it
    const char* file;       // the image's file name in a full run
    const char* errorFile;  // the per-pixel standard error's image, or null
    bool onRequest;         // rendered only when --backend names it
};

// The names below are a PFM run's; an OpenEXR run writes each image as
// NAME.exr, its standard error a layer of the same file (outputFiles).
inline constexpr BackendInfo kBackends[] = {
    {Backend::Scalar, "scalar", "image_dirpole.pfm", nullptr, false},
    {Backend::Gang, "gang", "image_dirpole.ispc.pfm", nullptr, false},
    {Backend::MonteCarlo, "montecarlo", "image_montecarlo.pfm", "image_montecarlo.stderr.pfm", true},
};

const BackendInfo& backendInfo(Backend b);

// A band of rows is a whole number of the gang's tile rows.
inline constexpr int kRowStep = 16;
inline constexpr int kMaxParts = kImageHeight / kRowStep;

struct RenderChoice {
    bool part = false;  // --rows or --part: rows firstRow to endRow - 1, written as a part
    int firstRow = 0;
    int endRow = kImageHeight;
    bool onlyOne = false;  // --backend: that back end alone
    Backend backend = Backend::Scalar;
    bool job = false;                       // --job: a complete run exits 0, as schedulers expect
    ImageFormat format = ImageFormat::Pfm;  // --format: the images' file format

    // Without --backend, the two estimators; the reference only when asked.
    bool renders(Backend b) const { return onlyOne ? backend == b : !backendInfo(b).onRequest; }
};

// Reads the values of --rows FIRST:END, --part K/N, --backend NAME and
// --format NAME (null when not given) into `choice`. Returns the message for a bad value, or
// empty. Part K of N (K from 0) is the rows from 16 * floor(32 K / N) to
// 16 * floor(32 (K + 1) / N): N bands of whole tile rows, none empty.
std::string parseRenderChoice(const char* rows, const char* part, const char* backend, bool job, RenderChoice& choice,
                              const char* format = nullptr);

// What a run rendered, as the manifest and the OpenEXR header give it.
struct RenderFacts {
    int samples = 0;
    std::string materialName;  // the measured material's, or empty
    double scale = 0.0;        // the scale given, or 0 for the scene's own material
    Medium medium{};           // per scene unit, as rendered
    std::string model;         // the BSSRDF model's name, or empty for a back end without one
};

// The manifest's "material": the measured material's name (or null), the
// scale given (or null for the scene's own material) and the medium per
// scene unit that was rendered, each float exactly.
Json materialJson(const std::string& name, double scale, const Medium& medium);

// "image_dirpole.ispc.pfm" with rows 0 to 63 and extension ".json":
// "image_dirpole.ispc.rows-0-64.json" (a final ".pfm" or ".exr" gives way).
std::string partFileName(const char* imageFile, int firstRow, int endRow, const char* extension);

// The files a run of `backend` writes under `prefix`, its image first: the
// image and, in PFM, its standard error, if it has one; for a part, their
// rows' files and the manifest. In OpenEXR the standard error is a layer of
// the image's own file.
std::vector<std::string> outputFiles(const BackendInfo& backend, const RenderChoice& choice, const std::string& prefix);

// Writes the whole image of `backend` (and, for a back end with a
// standard-error image, its standard error when errorPixels is not null) under the names outputFiles gives, as one set
// (writeFilesAtomically). On failure returns false and sets `error`.
bool writeImage(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice,
                const RenderFacts& facts, const Vec* pixels, const Vec* errorPixels, std::string& error);

// Writes rows choice.firstRow to choice.endRow - 1 of `pixels` (a whole
// image) as the part's image under the names outputFiles gives, and its
// manifest beside it, all as one set (writeFilesAtomically): nothing is
// replaced unless everything is, and the manifest, renamed last, is the sign
// of a complete part. The manifest names each image by the last component
// of the name written, so that a prefix's own text (`run1-`) is part of it.
// A back end with a standard-error image (errorPixels, not null) writes its
// rows too, listed in the same manifest: in PFM as a file of its own, in
// OpenEXR as the "stderr" layer of the one file, which the manifest lists
// for both kinds. Each checksum is over the kind's pixel floats. A back end
// that evaluates a BSSRDF model names it (facts.model, empty for none) in the
// manifest's "model", which parts of one image share like every other
// member. On failure returns false and sets `error` to what could not be
// written.
bool writePart(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice,
               const RenderFacts& facts, const Vec* pixels, const Vec* errorPixels, std::string& error);
