#include "pfmtool/options.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace {

// Which options each command takes.
struct CommandRules {
    std::string_view name;
    Options::Command command;
    int fileCount;
    bool takesExposure;
    bool takesHeatmap;
    bool takesTolerance;
};

constexpr CommandRules kCommands[] = {
    {"png", Options::Command::Png, 2, true, false, false},
    {"compare", Options::Command::Compare, 2, false, true, true},
    {"stats", Options::Command::Stats, 1, false, false, false},
};

Options failed(std::string what) {
    Options o;
    o.command = Options::Command::Error;
    o.error = std::move(what);
    return o;
}

// A finite decimal number; a leading '+' is allowed.
bool parseNumber(std::string_view text, double& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
    if (argc < 2) return failed("no command given");
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        Options o;
        o.command = Options::Command::Help;
        return o;
    }
    const CommandRules* rules = nullptr;
    for (const CommandRules& c : kCommands) {
        if (c.name == first) rules = &c;
    }
    if (!rules) return failed("unknown command \"" + std::string(first) + "\"");

    Options o;
    o.command = rules->command;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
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
        std::string_view name = arg;
        std::string_view value;
        bool haveValue = false;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        const bool known = name == "--exposure" || name == "--heatmap" || name == "--tolerance" || name == "--rows";
        if (!known) return failed("unknown option \"" + std::string(arg) + "\"");
        const bool applies = name == "--rows" || (name == "--exposure" && rules->takesExposure) ||
                             (name == "--heatmap" && rules->takesHeatmap) ||
                             (name == "--tolerance" && rules->takesTolerance);
        if (!applies) return failed(std::string(name) + " does not apply to " + std::string(rules->name));
        if (!haveValue) {
            if (i + 1 >= argc) return failed(std::string(name) + " needs a value");
            value = argv[++i];
        }

        if (name == "--exposure") {
            if (!parseNumber(value, o.exposure)) {
                return failed("--exposure \"" + std::string(value) + "\" is not a finite number of stops");
            }
        } else if (name == "--tolerance") {
            if (!parseNumber(value, o.tolerance) || o.tolerance < 0.0) {
                return failed("--tolerance \"" + std::string(value) + "\" is not a finite number >= 0");
            }
        } else if (name == "--heatmap") {
            if (value.empty()) return failed("--heatmap needs a file name");
            o.heatmap = value;
        } else if (value == "top-first") {
            o.rows = RowOrder::TopFirst;
        } else if (value == "bottom-first") {
            o.rows = RowOrder::BottomFirst;
        } else {
            return failed("--rows \"" + std::string(value) + "\" is neither top-first nor bottom-first");
        }
    }
    if (static_cast<int>(o.files.size()) != rules->fileCount) {
        return failed(std::string(rules->name) + " takes " + std::to_string(rules->fileCount) + " file names, got " +
                      std::to_string(o.files.size()));
    }
    return o;
}

std::string usageText() {
    return "usage:\n"
           "  pfmtool png IN.pfm OUT.png [--exposure STOPS] [--rows ORDER]\n"
           "      8-bit sRGB preview: scale by 2^STOPS (default 0), clamp, sRGB curve;\n"
           "      values that are not numbers show magenta.\n"
           "  pfmtool compare A.pfm B.pfm [--heatmap OUT.png] [--tolerance REL] [--rows ORDER]\n"
           "      difference statistics per channel; exit 0 when every pixel's relative\n"
           "      difference is at most REL (default 0: any difference fails), else 1.\n"
           "  pfmtool stats IN.pfm [--rows ORDER]\n"
           "      size and per-channel minimum, maximum, mean and values not numbers.\n"
           "  pfmtool merge OUT.pfm PART.json...\n"
           "      the whole image from parts that dirpole --rows/--part wrote, written only\n"
           "      when they agree, cover every row once and match their checksums.\n"
           "  pfmtool check PART.json...\n"
           "      whether each part is whole and matches its checksum.\n"
           "  pfmtool --help | --version\n"
           "\n"
           "  --rows top-first     the file's first row is the top of the picture, as\n"
           "                       dirpole writes it (the default)\n"
           "  --rows bottom-first  the first row is the bottom, the format's usual order\n"
           "\n"
           "exit status: 0 done (compare: within tolerance), 1 compare: beyond tolerance,\n"
           "2 bad usage, unreadable input or unwritable output, 3 merge or check: the\n"
           "parts do not make one image (nothing written)\n";
}
