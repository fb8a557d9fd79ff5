// Rendering part of the image, or one back end alone: the choices the
// options --rows, --part, --backend and --job make, and the part files
// (the PFM of the rows and its manifest) that a part run writes.
#pragma once

#include "common/image_size.h"
#include "common/plain_types.h"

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
    bool job = false;  // --job: a complete run exits 0, as schedulers expect

    // Without --backend, the two estimators; the reference only when asked.
    bool renders(Backend b) const { return onlyOne ? backend == b : !backendInfo(b).onRequest; }
};

// Reads the values of --rows FIRST:END, --part K/N and --backend NAME (null
// when not given) into `choice`. Returns the message for a bad value, or
// empty. Part K of N (K from 0) is the rows from 16 * floor(32 K / N) to
// 16 * floor(32 (K + 1) / N): N bands of whole tile rows, none empty.
std::string parseRenderChoice(const char* rows, const char* part, const char* backend, bool job, RenderChoice& choice);

// The manifest's "material": the measured material's name (or null), the
// scale given (or null for the scene's own material) and the medium per
// scene unit that was rendered, each float exactly.
Json materialJson(const std::string& name, double scale, const Medium& medium);

// "image_dirpole.ispc.pfm" with rows 0 to 63 and extension ".json":
// "image_dirpole.ispc.rows-0-64.json".
std::string partFileName(const char* imageFile, int firstRow, int endRow, const char* extension);

// The files a run of `backend` writes under `prefix`, its image first: the
// image and its standard error, if it has one; for a part, their rows'
// files and the manifest.
std::vector<std::string> outputFiles(const BackendInfo& backend, const RenderChoice& choice, const std::string& prefix);

// Writes rows choice.firstRow to choice.endRow - 1 of `pixels` (a whole
// image) as the part's PFM under the names outputFiles gives, and its
// manifest beside it, all as one set (writeFilesAtomically): nothing is
// replaced unless everything is, and the manifest, renamed last, is the sign
// of a complete part. The manifest names each image by the last component
// of the name written, so that a prefix's own text (`run1-`) is part of it.
// A back end with a standard-error image (errorPixels, not null) writes its
// rows too, listed in the same manifest. A back end that evaluates a BSSRDF
// model names it (`model`, empty for none) in the manifest's "model", which
// parts of one image share like every other member. On failure returns
// false and sets `error` to what could not be written.
bool writePart(const std::string& prefix, const BackendInfo& backend, const RenderChoice& choice, int samples,
               const Json& material, const Vec* pixels, const Vec* errorPixels, std::string& error,
               const std::string& model = "");
