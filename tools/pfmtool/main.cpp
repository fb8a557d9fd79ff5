// pfmtool: looks at and compares PFM images: PNG previews, difference
// statistics with heat maps, and per-channel summaries.
#include "commands.h"
#include "options.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "pfmtool " DIRPOLE_VERSION "\n" << std::flush;
        return std::cout ? kExitOk : kExitFailure;
    }
    const Options options = parseOptions(argc, argv);
    switch (options.command) {
    case Options::Command::Help: std::cout << usageText(); return kExitOk;
    case Options::Command::Png: return runPng(options, std::cout, std::cerr);
    case Options::Command::Compare: return runCompare(options, std::cout, std::cerr);
    case Options::Command::Stats: return runStats(options, std::cout, std::cerr);
    case Options::Command::Error: break;
    }
    std::cerr << "pfmtool: " << options.error << '\n' << usageText();
    return kExitFailure;
}
