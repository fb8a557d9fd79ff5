// dirpole_mc: the Monte Carlo reference image of the sphere and the
// standard error of each pixel, for validation and the accuracy tables.
//   dirpole_mc SAMPLES [--material NAME | --sigma-s R,G,B --sigma-a R,G,B [--g R,G,B]]
//              [--scale S] [--rows A:B] [--seed N] [-o DIR]
// Exit status: 0 written, 2 bad command line (nothing written), 3 an image
// could not be written, 6 out of memory, 7 ended early by a library, 8 the
// images written but standard output lost; 128 + N for signal N.
#include "support/decimal.h"
#include "support/exit_status.h"
#include "support/process_guard.h"
#include "common/image_size.h"
#include "io/atomic_file.h"
#include "io/pfm.h"
#include "material/material.h"
#include "montecarlo/render.h"
#include "scalar/scene.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The defaults and the row limit are spelled out as text here, while run takes them from
// kDefaultScale, kMonteCarloSeed and kImageHeight, so a change to one of those constants has to be
// repeated here.
const char kUsage[] =
    "usage: dirpole_mc SAMPLES [--material NAME | --sigma-s R,G,B --sigma-a R,G,B [--g R,G,B]]\n"
    "                  [--scale S] [--rows A:B] [--seed N] [-o DIR]\n"
    "  Renders the sphere by unbiased Monte Carlo path tracing with SAMPLES paths per pixel\n"
    "  (2 to 2147483647: the standard error needs at least two)\n"
    "  and writes image_montecarlo.pfm (mean) and image_montecarlo.stderr.pfm (standard\n"
    "  error of the mean) into DIR (default: the current directory).\n"
    "  --material NAME     a measured material (dirpole --material-list); default: the scene's own\n"
    "  --sigma-s R,G,B     scattering in mm^-1, above 0\n"
    "  --sigma-a R,G,B     absorption in mm^-1, 0 or more\n"
    "  --g R,G,B           mean cosine of scattering, between -1 and 1 (default 0)\n"
    "  --scale S           scene units per mm (default 4)\n"
    "  --rows A:B          only rows A to B-1 (0 <= A < B <= 512); the others are written 0\n"
    "  --seed N            seed of the random numbers (default 20)\n";

// Returns the status as well as printing, so that a check in run can refuse the command line in
// one statement: return bad(...).
int bad(const std::string& why) {
    std::fprintf(stderr, "dirpole_mc: %s\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

// The whole text must be a number from lo to hi: "12x" stops strtoll at the x and fails, and
// errno, cleared first, tells an overflow from a genuine limit value. strtoll itself skips leading
// blanks and takes a sign. out may be overwritten even when the result is false, so callers must
// not go on with it.
bool parseLong(const char* text, long long lo, long long hi, long long& out) {
    if (*text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && errno != ERANGE && out >= lo && out <= hi;
}

// Works in stages: collect the raw option texts, check them against each other, convert them, test
// the output files, and only then render. Every refusal of the command line therefore comes before
// any rendering or writing.
int run(int argc, char** argv) {
    const char *samplesText = nullptr, *material = nullptr, *sigmaS = nullptr, *sigmaA = nullptr, *gText = nullptr,
               *scaleText = nullptr, *rowsText = nullptr, *seedText = nullptr, *dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Points at the variable that belongs to this option, or is null when the argument is none
        // of them, so that the value and duplicate checks below are written once.
        const char** slot = a == "--material"  ? &material
                            : a == "--sigma-s" ? &sigmaS
                            : a == "--sigma-a" ? &sigmaA
                            : a == "--g"       ? &gText
                            : a == "--scale"   ? &scaleText
                            : a == "--rows"    ? &rowsText
                            : a == "--seed"    ? &seedText
                            : a == "-o"        ? &dir
                                               : nullptr;
        if (slot != nullptr) {
            // The next argument is taken as the value whatever it looks like, so "--g -0.5,0,0"
            // works although the value begins with a minus sign.
            if (i + 1 >= argc) return bad(a + " needs a value");
            // Null stands for "not given", which is what lets a second use of the same option be
            // noticed.
            if (*slot != nullptr) return bad(a + " given twice");
            *slot = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            // A negative sample count such as -5 also ends here, reported as an unknown option.
            return bad("unknown option " + a);
        } else if (samplesText == nullptr) {
            samplesText = argv[i];
        } else {
            return bad("more than one sample count");
        }
    }
    long long samples = 0;
    if (samplesText == nullptr) return bad("the number of samples per pixel is missing");
    // The lower bound is 1, not 2, so that a count of 1 reaches the next check and its message
    // about the standard error. The upper bound keeps the later cast to int exact.
    if (!parseLong(samplesText, 1, INT_MAX, samples))
        return bad(std::string("invalid sample count '") + samplesText +
                   "': expected a whole number from 2 to 2147483647");
    if (samples < kMonteCarloMinSamples)
        return bad(std::string("invalid sample count '") + samplesText +
                   "': the standard error of a pixel needs at least 2 paths");

    if (material != nullptr && (sigmaS || sigmaA || gText))
        return bad("--material and --sigma-s/--sigma-a/--g cannot be combined");
    // The two null tests differ just when exactly one of the pair was given.
    if ((sigmaS == nullptr) != (sigmaA == nullptr)) return bad("--sigma-s and --sigma-a go together");
    if (gText != nullptr && sigmaS == nullptr) return bad("--g needs --sigma-s and --sigma-a");
    double scale = kDefaultScale;
    if (scaleText != nullptr) {
        // The scene's own medium is already per scene unit, so there are no millimetres for a
        // scale to convert.
        if (material == nullptr && sigmaS == nullptr)
            return bad("--scale applies to --material or --sigma-s/--sigma-a");
        // Written as a negated comparison so that a NaN is refused too; scale <= 0.0 would let it
        // through.
        if (!parseDecimal(scaleText, scale) || !(scale > 0.0))
            return bad(std::string("invalid --scale '") + scaleText + "': expected a finite number above 0");
    }
    Medium medium = defaultMedium;
    std::string name = "the scene's own material";
    if (material != nullptr) {
        const MeasuredMaterial* m = findMaterial(material);
        if (m == nullptr) return bad(std::string("unknown material '") + material + "' (dirpole --material-list)");
        medium = mediumOf(*m, scale);
        name = material;
    } else if (sigmaS != nullptr) {
        // g keeps its zeros when --g is absent. The range check on g then cannot fail, so its
        // message never builds a string from a null gText.
        double s[3], a[3], g[3] = {0.0, 0.0, 0.0};
        if (!parseTriple(sigmaS, s)) return bad(std::string("invalid --sigma-s '") + sigmaS + "': expected R,G,B");
        if (!parseTriple(sigmaA, a)) return bad(std::string("invalid --sigma-a '") + sigmaA + "': expected R,G,B");
        if (gText != nullptr && !parseTriple(gText, g))
            return bad(std::string("invalid --g '") + gText + "': expected R,G,B");
        for (int k = 0; k < 3; ++k) {
            if (!(s[k] > 0.0))
                return bad(std::string("invalid --sigma-s '") + sigmaS + "': scattering must be above 0");
            if (!(a[k] >= 0.0))
                return bad(std::string("invalid --sigma-a '") + sigmaA + "': absorption must be 0 or more");
            if (!(std::fabs(g[k]) < 1.0))
                return bad(std::string("invalid --g '") + gText + "': g must lie between -1 and 1");
        }
        medium = mediumFromMillimetres(s, a, g, scale);
        name = "the given coefficients";
        // Coefficients that are valid per millimetre can overflow to infinity or shrink to 0 once
        // scaled and stored as float, so they are tested again as the renderer will see them. An
        // absorption of 0 stays allowed, hence only the finite test for sigma_a.
        for (int k = 0; k < 3; ++k) {
            const float sigma_s = channel(medium.sigma_s, k), sigma_a = channel(medium.sigma_a, k);
            if (!(std::isfinite(sigma_s) && sigma_s > 0.0f && std::isfinite(sigma_a)))
                return bad("the coefficients are out of range per scene unit at this --scale");
        }
    }
    int rowBegin = 0, rowEnd = kImageHeight;
    if (rowsText != nullptr) {
        const char* colon = std::strchr(rowsText, ':');
        long long a = 0, b = 0;
        // The text before the colon is copied because parseLong needs a terminated string. The end
        // is exclusive: 0:512 is the whole image, 511:512 the last row alone, and 8:8 is refused
        // as empty.
        if (colon == nullptr || !parseLong(std::string(rowsText, colon).c_str(), 0, kImageHeight - 1, a) ||
            !parseLong(colon + 1, 1, kImageHeight, b) || !(a < b))
            return bad(std::string("invalid --rows '") + rowsText + "': expected A:B with 0 <= A < B <= 512");
        rowBegin = static_cast<int>(a);
        rowEnd = static_cast<int>(b);
    }
    long long seed = static_cast<long long>(kMonteCarloSeed);
    // Without --seed the default stays in place. The range has no negative numbers, so the later
    // cast to uint64_t keeps the value.
    if (seedText != nullptr && !parseLong(seedText, 0, (1LL << 62), seed))
        return bad(std::string("invalid --seed '") + seedText + "': expected a whole number from 0 to 2^62");
    std::string prefix;
    if (dir != nullptr) {
        std::error_code ec;
        // The error_code overload does not throw: a path that is missing or cannot be examined
        // gives false and the same message as a plain file.
        if (!std::filesystem::is_directory(dir, ec)) return bad(std::string("-o '") + dir + "' is not a directory");
        prefix = std::string(dir) + "/";
    }
    const std::string meanFile = prefix + "image_montecarlo.pfm", errorFile = prefix + "image_montecarlo.stderr.pfm";
    // Found now, not after a render that may take hours: a name that is a
    // directory or a device, a directory that takes no new file.
    for (const std::string& file : {meanFile, errorFile}) {
        std::string error;
        if (!checkFileCanBeWritten(file, error)) {
            std::fprintf(stderr, "dirpole_mc: %s\n", error.c_str());
            return kExitWriteFailed;
        }
    }

    // Both buffers cover the full image and start at zero, which is how the rows outside --rows
    // come to be written as 0.
    std::vector<Vec> mean(kImagePixels, Vec{0, 0, 0, 0}), err(kImagePixels, Vec{0, 0, 0, 0});
    std::printf("Monte Carlo reference: %s, %lld paths per pixel, rows %d:%d\n", name.c_str(), samples, rowBegin,
                rowEnd);
    // Standard output is buffered when it goes to a file or a pipe; without the flush this line
    // could stay unseen until the render is over.
    std::fflush(stdout);
    // From here on the name run means this result and hides the enclosing function.
    const MonteCarloRun run = renderMonteCarlo(rowBegin, rowEnd, static_cast<int>(samples), medium, mean.data(),
                                               err.data(), stderr, static_cast<uint64_t>(seed));
    std::fprintf(stderr, "\n");
    reportCutPaths(stderr, "dirpole_mc", run);
    std::printf("took: %.0fms\n", run.seconds * 1000.0);
    // The floor of 1e-9 seconds keeps the rate from dividing by zero when the measured time is 0.
    std::printf("paths: %lld on %d thread%s, %.0f paths/s per thread\n", run.paths, run.threads,
                run.threads == 1 ? "" : "s", run.paths / std::fmax(run.seconds, 1e-9) / run.threads);
    std::string error;
    // Both or neither: a mean is never left beside an earlier run's error.
    if (!writePfms({meanFile, errorFile}, {mean.data(), err.data()}, kImageWidth, kImageHeight, error)) {
        std::fprintf(stderr, "dirpole_mc: %s\n", error.c_str());
        return kExitWriteFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As dirpole does: no file in place of a closed standard stream, no
    // early exit that passes for a finished run, signals and out of memory
    // end the run with their own statuses.
    openClosedStandardDescriptors("dirpole_mc", kExitIncomplete);
    guardAgainstEarlyExit(kExitIncomplete);
    installProcessGuard({"dirpole_mc", kExitOutOfMemory, false, true});
    // A lost standard output replaces only a status of 0, so a refused command line or a failed
    // write keeps its own, more telling status.
    int status = run(argc, argv);
    // The images are written by now; a standard output that was lost (a full
    // disk, closed at start) is still a failure, as in dirpole.
    if (!closeStandardOutput() && status == 0) status = kExitStandardOutputFailed;
    // All returns of run pass through here, refusals included, and it comes after standard output
    // has been closed and its result taken into account.
    completeRun();
    return status;
}
