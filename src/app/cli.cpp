/*
 * Turns the program's arguments into one CommandLine value and builds the usage and version texts.
 * parseCommandLine sorts the arguments into option values, kept as raw text in an Options, and the
 * rest, which parseSampleArguments reads as the sample count. applyOptions then lays the options
 * over that result, checking them in an order where later checks rely on earlier ones. A refusal
 * at any stage is a CommandLine with the Error action and a message, so the parser itself neither
 * prints nor exits.
 */
#include "app/cli.h"

#include "support/decimal.h"
#include "io/text.h"
#include "material/material.h"
#include "montecarlo/render.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace {

// The upper bound is INT_MAX written out by hand, so it has to agree with the range check in
// parseSampleArguments.
const char kExpected[] = "expected a whole number of samples per pixel from 1 to 2147483647";

// Starts from a fresh CommandLine, so nothing parsed before the error reaches the caller. Callers
// return the result at once, which makes the first problem found the one reported.
CommandLine failed(std::string why) {
    CommandLine c;
    c.action = CommandLine::Action::Error;
    c.error = std::move(why);
    return c;
}

// One line per model, the first on the option's own line.
std::string modelUsage() {
    std::string text;
    for (const ModelInfo& m : kModels) {
        // The text is empty only on the first pass, so the first model follows the option's own
        // label and the later ones are indented to the column of the descriptions.
        text += (text.empty() ? "" : "                           ") + std::string(m.name) + ", " + m.summary + "\n";
    }
    return text;
}

}  // namespace

std::string usageText() {
    // The scale's default is taken from kDefaultScale, but the 8192 samples and the image names
    // are plain text here and have to be kept in step by hand.
    return "usage: dirpole [SAMPLES] [--material NAME | --sigma-s R,G,B --sigma-a R,G,B [--g R,G,B]]\n"
           "               [--scale S] [--model NAME] [-o DIR | --output-prefix PREFIX]\n"
           "               [--backend NAME] [--rows FIRST:END | --part K/N] [--format pfm|exr] [--job]\n"
           "       dirpole --material-list\n"
           "  Renders the translucent sphere with SAMPLES samples per pixel (default 8192)\n"
           "  and writes image_dirpole.pfm (and image_dirpole.ispc.pfm) to the current directory.\n"
           "  --material NAME          a measured material (default: the scene's own)\n"
           "  --material-list          list the measured materials and their coefficients\n"
           "  --sigma-s R,G,B          a material of your own: scattering in mm^-1, above 0,\n"
           "  --sigma-a R,G,B          absorption in mm^-1, 0 or more,\n"
           "  --g R,G,B                and mean cosine of scattering, between -1 and 1 (default 0)\n"
           "  --scale S                scene units per mm for those coefficients (default " +
           shortNumber(kDefaultScale) +
           ";\n"
           "                           the sphere's radius is 25 units)\n"
           "  --model NAME             the BSSRDF model: " +
           modelUsage() +
           "  -o DIR                   write the images into the existing directory DIR\n"
           "  --output-prefix PREFIX   put PREFIX before each image's name (PREFIX may hold a directory)\n"
           "  --backend NAME           one back end alone: scalar, gang, or montecarlo (the unbiased\n"
           "                           reference, with image_montecarlo.stderr.pfm; only when asked)\n"
           "  --rows FIRST:END         only rows FIRST to END-1 (multiples of 16), written as a part\n"
           "  --part K/N               only the K-th of N equal bands of rows (K from 0), as a part\n"
           "  --format pfm|exr         the images' format (default pfm); exr writes NAME.exr, 32-bit\n"
           "                           float RGB with ZIP, the standard error a \"stderr\" layer\n"
           "  --job                    exit with 0, not 1, after a complete run, as schedulers expect\n"
           "  -h, --help               show this text\n"
           "  --version                show the version\n";
}

// DIRPOLE_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
std::string versionText() { return "dirpole " DIRPOLE_VERSION "\n"; }

namespace {

// The sample count: the arguments that are not options.
CommandLine parseSampleArguments(int argc, const char* const* argv) {
    // argv[0] is the program's name, so a count of 1 means no sample count was given and the
    // default one stays.
    if (argc <= 1) return CommandLine{};
    if (argc > 2) return failed("too many arguments: expected at most one, the samples per pixel");

    const char* text = argv[1];  // never an option: parseCommandLine took those

    // Digits only: no sign, no white space, nothing after the number. A minus
    // sign before digits is refused as what it is, a number below 1.
    const std::string invalid = "invalid sample count " + quoted(text) + ": ";
    // The sign is only remembered here and the digits after it are read as usual, so that "-5" can
    // be reported as below 1 and not as stray characters.
    const bool negative = text[0] == '-';
    const char* digits = negative ? text + 1 : text;
    const char* end = digits;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == digits) {
        // Tells "+5" or "x5", which hold a digit in the wrong place, from "abc", "-" or an empty
        // argument, which hold none.
        const bool anyDigit = std::strpbrk(text, "0123456789") != nullptr;
        return failed(invalid + (anyDigit ? "only the digits 0 to 9 may be given; " : "no digits; ") + kExpected);
    }
    // Refuses input such as "12abc" or "1.5", where the run of digits stops before the end of the
    // text.
    if (*end != '\0') return failed(invalid + "unexpected characters after the number; " + kExpected);
    // The magnitude, saturated just past the largest int: leading zeros and
    // any number of further digits cannot overflow it.
    long long magnitude = 0;
    for (const char* p = digits; p != end; ++p) {
        // Before each step the magnitude is at most 2147483648, so ten times that plus 9 still
        // fits a long long. "99999999999" stops the loop at its tenth digit.
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) break;
    }
    // A negative number may be one larger in magnitude, as in an int: "-2147483648" is reported as
    // below 1, "-2147483649" as out of range.
    if (magnitude > static_cast<long long>(INT_MAX) + (negative ? 1 : 0))
        return failed(invalid + "out of range; " + kExpected);
    // Catches "0", "000" and "-0" as well as the negative numbers that are in range.
    if (negative || magnitude < 1) return failed(invalid + "below 1; " + kExpected);

    CommandLine c;
    // The checks above leave 1 to INT_MAX, so the cast cannot change the value.
    c.samples = static_cast<int>(magnitude);
    return c;
}

// The options as given, each at most once.
struct Options {
    // Null means the option was not given; an empty string, as from "--scale=", counts as given.
    // The pointers refer to the argv strings and own nothing, so they are valid only as long as
    // argv is.
    const char* material = nullptr;
    const char* scale = nullptr;
    const char* sigma_s = nullptr;
    const char* sigma_a = nullptr;
    const char* g = nullptr;
    const char* outputDir = nullptr;     // -o
    const char* outputPrefix = nullptr;  // --output-prefix
    const char* rows = nullptr;
    const char* part = nullptr;
    const char* backend = nullptr;
    const char* format = nullptr;
    const char* model = nullptr;
    bool list = false;
    bool job = false;
};

// A finite decimal number above 0.
bool parsePositive(const char* text, double& out) { return parseDecimal(text, out) && out > 0.0; }

// The material and the output options on top of a parsed sample count.
CommandLine applyOptions(CommandLine c, const Options& o) {
    if (o.material != nullptr && (o.sigma_s != nullptr || o.sigma_a != nullptr || o.g != nullptr)) {
        // Names the first of the conflicting options in the order --sigma-s, --sigma-a, --g, even
        // if several were given.
        return failed("--material and " +
                      std::string(o.sigma_s   ? "--sigma-s"
                                  : o.sigma_a ? "--sigma-a"
                                              : "--g") +
                      " cannot be combined: choose a measured material or give your own");
    }
    if ((o.sigma_s != nullptr) != (o.sigma_a != nullptr)) {
        return failed(o.sigma_s ? "--sigma-s needs --sigma-a" : "--sigma-a needs --sigma-s");
    }
    // The test before this one made sure that --sigma-s and --sigma-a come together, so looking at
    // one of them is enough.
    if (o.g != nullptr && o.sigma_s == nullptr) return failed("--g needs --sigma-s and --sigma-a");
    const bool chosen = o.material != nullptr || o.sigma_s != nullptr;
    if (o.scale != nullptr && !chosen) {
        return failed(
            "--scale applies to --material or --sigma-s/--sigma-a: the scene's own material is given "
            "per scene unit");
    }

    // Settled before the medium is made, because both a measured material and the user's own
    // coefficients are converted with it.
    double scale = kDefaultScale;
    if (o.scale != nullptr && !parsePositive(o.scale, scale)) {
        return failed("invalid --scale " + quoted(o.scale) + ": expected a finite number above 0 (scene units per mm)");
    }
    std::string what;  // the material, as the user named it
    if (o.material != nullptr) {
        const MeasuredMaterial* m = findMaterial(o.material);
        if (m == nullptr)
            return failed("unknown material " + quoted(o.material) + "; dirpole --material-list shows them");
        c.medium = mediumOf(*m, scale);
        c.materialName = o.material;
        what = std::string("--material ") + o.material;
    } else if (o.sigma_s != nullptr) {
        // Without --g the mean cosine stays 0 in all three channels, which is isotropic
        // scattering.
        double s[3], a[3], g[3] = {0.0, 0.0, 0.0};
        const char kTriple[] = ": expected three finite numbers R,G,B";
        if (!parseTriple(o.sigma_s, s)) return failed("invalid --sigma-s " + quoted(o.sigma_s) + kTriple);
        if (!parseTriple(o.sigma_a, a)) return failed("invalid --sigma-a " + quoted(o.sigma_a) + kTriple);
        if (o.g != nullptr && !parseTriple(o.g, g)) return failed("invalid --g " + quoted(o.g) + kTriple);
        for (int k = 0; k < 3; ++k) {
            // These tests are written as negations so that a NaN would fail them too. Absorption
            // may be exactly 0 but scattering may not, and g may be neither -1 nor 1. The default
            // g of 0 passes, so o.g is not null where the message quotes it.
            if (!(s[k] > 0.0)) return failed("invalid --sigma-s " + quoted(o.sigma_s) + ": scattering must be above 0");
            if (!(a[k] >= 0.0))
                return failed("invalid --sigma-a " + quoted(o.sigma_a) + ": absorption must be 0 or more");
            if (!(std::fabs(g[k]) < 1.0)) return failed("invalid --g " + quoted(o.g) + ": g must lie between -1 and 1");
        }
        c.medium = mediumFromMillimetres(s, a, g, scale);
        what = "this --sigma-s/--sigma-a material";
    }
    if (chosen) c.scale = scale;
    // An empty string means success. This has to run before the model and sample checks below,
    // which read the back ends from c.choice.
    if (const std::string why = parseRenderChoice(o.rows, o.part, o.backend, o.job, c.choice, o.format); !why.empty()) {
        return failed(why);
    }
    if (o.model != nullptr) {
        const ModelInfo* m = findModel(o.model);
        if (m == nullptr) return failed("unknown model " + quoted(o.model) + "; the models are " + modelNames());
        // Refused only when Monte Carlo is the sole back end; an unknown model name has already
        // been reported by then.
        if (c.choice.onlyOne && c.choice.backend == Backend::MonteCarlo) {
            return failed(
                "--model does not apply to --backend montecarlo: the Monte Carlo reference follows the "
                "light itself and has no BSSRDF model");
        }
        c.model = m->kind;
    }
    // A count that parseSampleArguments accepts can still be too small here, because the minimum
    // depends on the back end chosen.
    if (c.choice.renders(Backend::MonteCarlo) && c.samples < kMonteCarloMinSamples) {
        return failed("the Monte Carlo back end needs at least " + std::to_string(kMonteCarloMinSamples) +
                      " samples per pixel: the standard error of a pixel is estimated from the spread of its paths");
    }
    if (chosen) {
        // Each coefficient may be valid alone and the medium still not renderable at this scale,
        // so the check looks at the finished medium. It is skipped for the scene's own material.
        const std::string why = unrenderableReason(c.medium, constants(c.medium));
        if (!why.empty()) {
            return failed("cannot render " + what + " at --scale " + shortNumber(scale) + ": " + why);
        }
    }

    if (o.outputDir != nullptr && o.outputPrefix != nullptr) return failed("-o and --output-prefix cannot be combined");
    if (o.outputDir != nullptr) {
        const std::string dir = o.outputDir;
        // Has to come before dir.back(), which is undefined for an empty string.
        if (dir.empty()) return failed("invalid -o \"\": expected a directory");
        // The prefix is put directly before the image names, so a directory needs its closing
        // slash: "out" becomes "out/", while "out/" stays as it is.
        c.outputPrefix = dir.back() == '/' ? dir : dir + "/";
    } else if (o.outputPrefix != nullptr) {
        c.outputPrefix = o.outputPrefix;
    }
    // The files are written beside their names: the directory must exist,
    // which is better found now than after the scalar run.
    const size_t slash = c.outputPrefix.rfind('/');
    if (slash != std::string::npos) {
        // Keeps the slash, so "out/run1_" checks "out/" and "/run1_" checks "/" instead of an
        // empty path. A prefix with no slash, such as "run1_", names files in the current
        // directory and needs no check.
        const std::string dir = c.outputPrefix.substr(0, slash + 1);
        std::error_code ec;
        // With the error code this overload does not throw; a path that cannot be examined counts
        // as not a directory.
        if (!std::filesystem::is_directory(dir, ec)) {
            return failed(std::string(o.outputDir ? "invalid -o " : "invalid --output-prefix ") +
                          quoted(o.outputDir ? o.outputDir : o.outputPrefix) + ": " + quoted(dir) +
                          " is not an existing directory");
        }
    }
    return c;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    // Options first, in any order with the sample count: NAME VALUE or
    // NAME=VALUE. What is not an option goes to the sample count.
    struct Known {
        const char* name;
        // A pointer to the member of Options that holds the value, so one loop serves all options
        // that take one. A new one needs a field there and a row here, and applyOptions has to
        // read it.
        const char* Options::*value;
    } const known[] = {
        {"--material", &Options::material},
        {"--scale", &Options::scale},
        {"--sigma-s", &Options::sigma_s},
        {"--sigma-a", &Options::sigma_a},
        {"--g", &Options::g},
        {"-o", &Options::outputDir},
        {"--output-prefix", &Options::outputPrefix},
        {"--rows", &Options::rows},
        {"--part", &Options::part},
        {"--backend", &Options::backend},
        {"--format", &Options::format},
        {"--model", &Options::model},
    };
    Options o;
    // -h and --help show the usage only when nothing else on the line is
    // wrong: a bad argument is refused wherever it stands.
    bool help = false;
    // Laid out like argv, with the program's name first, because parseSampleArguments starts
    // reading at index 1.
    std::vector<const char*> rest{argc > 0 ? argv[0] : "dirpole"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            if (help) return failed(std::string(arg) + " given twice");
            help = true;
            continue;
        }
        if (arg == "--version") {
            if (argc != 2) return failed("--version takes no other argument");
            CommandLine c;
            c.action = CommandLine::Action::Version;
            return c;
        }
        if (arg == "--material-list") {
            // A repeat needs no check of its own: the test after the loop refuses this option with
            // anything else on the line.
            o.list = true;
            continue;
        }
        if (arg == "--job") {
            if (o.job) return failed("--job given twice");
            o.job = true;
            continue;
        }
        const size_t eq = arg.find('=');
        // Only names with two dashes are cut at the "=": "--g=0,0,0" gives "--g", but "-o=out"
        // stays whole and is refused as unknown. With no "=" the position is npos and the whole
        // argument is kept.
        const std::string_view name = arg.starts_with("--") ? arg.substr(0, eq) : arg;
        const Known* option = nullptr;
        for (const Known& k : known) {
            if (name == k.name) option = &k;
        }
        if (option == nullptr) {
            // A dash before a digit, or alone, is a sample count that is refused as such.
            const bool dashed = arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
            if (dashed) return failed("unknown option " + quoted(arg));
            rest.push_back(argv[i]);
            continue;
        }
        // A reference to the field inside o, so the assignments below fill it in directly, and a
        // field that is no longer null shows that the option was repeated.
        const char*& slot = o.*(option->value);
        if (slot != nullptr) return failed(std::string(option->name) + " given twice");
        if (eq != std::string_view::npos && arg.starts_with("--")) {
            // The search stops at the first "=", so the value may hold more of them, and it may be
            // empty.
            slot = argv[i] + eq + 1;
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it starts with, so "--g -0.5,0,0" works, and moves
            // i past it so that it is not read again as an option.
            slot = argv[++i];
        } else {
            return failed(std::string(option->name) + " needs a value");
        }
    }
    if (o.list) {
        const bool alone = argc == 2;
        if (!alone) return failed("--material-list takes no other argument");
        CommandLine c;
        c.action = CommandLine::Action::ListMaterials;
        return c;
    }
    CommandLine c = parseSampleArguments(static_cast<int>(rest.size()), rest.data());
    // An error from the sample count is passed on as it is; the options are checked only after a
    // good count.
    if (c.action == CommandLine::Action::Render) c = applyOptions(c, o);
    if (help && c.action != CommandLine::Action::Error) {
        // Drops the parsed settings, which were needed only to find out whether the rest of the
        // line was valid.
        c = CommandLine{};
        c.action = CommandLine::Action::Help;
    }
    return c;
}
