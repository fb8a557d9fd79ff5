/*
 * Turns pfmtool's argument list into one Options value, for the commands that the table here
 * knows. Two constant tables drive the parse: one gives each command its file count, the other
 * gives each option the commands it fits and a function that reads its value. parseOptions looks
 * up the command first, since both the option checks and the final file count depend on it, then
 * walks the remaining arguments once. The first fault ends the parse and comes back as a value
 * with Command::Error and a message; nothing is printed here.
 */
#include "pfmtool/options.h"

#include "support/decimal.h"
#include "io/text.h"

#include <iterator>
#include <string_view>

namespace {

// The commands, each with the number of file names it takes.
struct CommandRules {
    std::string_view name;
    Options::Command command;
    int fileCount;
};

constexpr CommandRules kCommands[] = {
    {"png", Options::Command::Png, 2},
    {"compare", Options::Command::Compare, 2},
    {"stats", Options::Command::Stats, 1},
    {"convert", Options::Command::Convert, 2},
};

// Starts from a fresh Options, so files and values gathered before the fault never reach the
// caller.
Options failed(std::string what) {
    Options o;
    o.command = Options::Command::Error;
    o.error = std::move(what);
    return o;
}

// Each reads an option's value into `o`; returns what is wrong with it, or "".
std::string readExposure(std::string_view value, Options& o) {
    // No range check: a negative number of stops is valid and darkens the preview.
    if (parseDecimal(value, o.exposure)) return "";
    return "--exposure " + quoted(value) + " is not a finite number of stops";
}

std::string readTolerance(std::string_view value, Options& o) {
    // A negative number may already be stored in `o` when the range test fails; that does no harm,
    // because parseOptions drops `o` whenever a reader returns a message.
    if (parseDecimal(value, o.tolerance) && o.tolerance >= 0.0) return "";
    return "--tolerance " + quoted(value) + " is not a finite number >= 0";
}

std::string readHeatmap(std::string_view value, Options& o) {
    // An empty path means "no heat map" in Options, so accepting "--heatmap=" would silently
    // ignore the option.
    if (value.empty()) return "--heatmap needs a file name";
    o.heatmap = value;
    return "";
}

std::string readErrorInput(std::string_view value, Options& o) {
    if (value.empty()) return "--stderr needs a file name";
    o.errorInput = value;
    return "";
}

std::string readRows(std::string_view value, Options& o) {
    if (value == "top-first") {
        o.rows = RowOrder::TopFirst;
    } else if (value == "bottom-first") {
        o.rows = RowOrder::BottomFirst;
    } else {
        return "--rows " + quoted(value) + " is neither top-first nor bottom-first";
    }
    return "";
}

// The options, the commands each applies to, and how its value is read. Each
// may be given once.
constexpr unsigned bit(Options::Command c) { return 1u << static_cast<unsigned>(c); }

struct OptionRules {
    std::string_view name;
    unsigned commands;  // bit(command) for each command it applies to
    // Stores the value in `o`; an empty result means success, so every refusal must carry text.
    std::string (*read)(std::string_view value, Options& o);
};

// A row's position here is also its index in parseOptions's `given`. The masks follow the enum's
// order: Png is 1, so its bit is 2, and Stats is 3, so its bit is 8.
constexpr OptionRules kOptions[] = {
    {"--exposure", bit(Options::Command::Png), readExposure},
    {"--heatmap", bit(Options::Command::Compare), readHeatmap},
    {"--tolerance", bit(Options::Command::Compare), readTolerance},
    {"--stderr", bit(Options::Command::Convert), readErrorInput},
    {"--rows",
     bit(Options::Command::Png) | bit(Options::Command::Compare) | bit(Options::Command::Stats) |
         bit(Options::Command::Convert),
     readRows},
};

std::string fileNames(int count) { return std::to_string(count) + (count == 1 ? " file name" : " file names"); }

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
    if (argc < 2) return failed("no command given");
    const std::string_view first = argv[1];
    // The bare word "help" counts only in this place; later on it is a file name.
    if (first == "-h" || first == "--help" || first == "help") {
        Options o;
        o.command = Options::Command::Help;
        return o;
    }
    const CommandRules* rules = nullptr;
    for (const CommandRules& c : kCommands) {
        if (c.name == first) rules = &c;
    }
    if (!rules) return failed("unknown command " + quoted(first));

    Options o;
    o.command = rules->command;
    bool given[std::size(kOptions)] = {};
    bool optionsEnded = false;
    // Starts after the command, so an option placed before it is reported as an unknown command.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is a file name, as is an empty argument; testing the size first also keeps
        // front() off an empty view.
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            Options help;
            help.command = Options::Command::Help;
            return help;
        }
        // "--name=value" or "--name value".
        const size_t eq = arg.find('=');
        // Without "=", `eq` is npos and the whole argument is the name. Only the first "=" splits:
        // "--heatmap=a=b.png" gives the value "a=b.png".
        const std::string_view name = arg.substr(0, eq);
        const OptionRules* option = nullptr;
        for (const OptionRules& r : kOptions) {
            if (r.name == name) option = &r;
        }
        if (option == nullptr) return failed("unknown option " + quoted(arg));
        // For "stats --exposure 1" the mask 2 and the command's bit 8 share nothing, so the option
        // is refused.
        if ((option->commands & bit(rules->command)) == 0) {
            return failed(std::string(name) + " does not apply to " + std::string(rules->name));
        }
        // The subtraction is valid because `option` points into kOptions itself, not at a copy of
        // a row.
        bool& seen = given[option - kOptions];
        if (seen) return failed(std::string(name) + " given twice");
        seen = true;
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it looks like, so "--exposure -1" works, and steps
            // past it so that it isn't parsed again.
            value = argv[++i];
        } else {
            return failed(std::string(name) + " needs a value");
        }
        if (std::string why = option->read(value, o); !why.empty()) return failed(std::move(why));
    }
    // Can only be checked after the loop, as files may follow options: "png a b c" fails with "png
    // takes 2 file names, got 3".
    if (static_cast<int>(o.files.size()) != rules->fileCount) {
        return failed(std::string(rules->name) + " takes " + fileNames(rules->fileCount) + ", got " +
                      std::to_string(o.files.size()));
    }
    return o;
}

std::string usageText() {
    // Written by hand, not built from the tables: a change to a command, option or default there
    // must be repeated here.
    return "usage:\n"
           "  pfmtool png IN.pfm OUT.png [--exposure STOPS] [--rows ORDER]\n"
           "      8-bit sRGB preview: scale by 2^STOPS (default 0), clamp, sRGB curve;\n"
           "      values that are not numbers show magenta.\n"
           "  pfmtool compare A.pfm B.pfm [--heatmap OUT.png] [--tolerance REL] [--rows ORDER]\n"
           "      difference statistics per channel; exit 0 when every pixel's relative\n"
           "      difference is at most REL (default 0: any difference fails), else 1.\n"
           "  pfmtool stats IN.pfm [--rows ORDER]\n"
           "      size and per-channel minimum, maximum, mean and values not numbers.\n"
           "  pfmtool convert IN OUT [--stderr IN.stderr.pfm] [--rows ORDER]\n"
           "      IN rewritten as OUT, PFM or OpenEXR as OUT's name ends (.pfm, .exr). An\n"
           "      OpenEXR's \"stderr\" layer goes to OUT.stderr.pfm beside a PFM OUT, or\n"
           "      stays a layer; --stderr adds a PFM's standard error as that layer.\n"
           "  pfmtool merge OUT.pfm|OUT.exr PART.json...\n"
           "      the whole image from parts that dirpole --rows/--part wrote, written only\n"
           "      when they agree, cover every row once and match their checksums.\n"
           "  pfmtool check PART.json...\n"
           "      whether each part is whole and matches its checksum.\n"
           "  pfmtool --help | --version\n"
           "\n"
           "  An output of png or compare named - is standard output (the report then\n"
           "  goes to standard error); an existing device, terminal or pipe is written\n"
           "  in place. merge and convert write files only, atomically: they refuse -.\n"
           "  Inputs may be PFM or OpenEXR (32-bit float R, G, B), told apart by their\n"
           "  first bytes.\n"
           "\n"
           "  --rows top-first     the file's first row is the top of the picture, as\n"
           "                       dirpole writes it (the default)\n"
           "  --rows bottom-first  the first row is the bottom, the format's usual order\n"
           "                       (PFM inputs only: OpenEXR rows are always top first)\n"
           "\n"
           "exit status: 0 done (compare: within tolerance), 1 compare: beyond tolerance,\n"
           "2 bad usage, unreadable input or unwritable output, 3 merge or check: the\n"
           "parts do not make one image (nothing written)\n";
}
