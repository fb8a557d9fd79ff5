// pfmtool: looks at, compares and converts PFM and OpenEXR images: PNG
// previews, difference statistics with heat maps, per-channel summaries.
#include "pfmtool/commands.h"
#include "pfmtool/exit_status.h"
#include "pfmtool/merge.h"
#include "pfmtool/options.h"
#include "support/process_guard.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int run(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "pfmtool " DIRPOLE_VERSION "\n";
        return kExitOk;
    }
    // The commands over parts take their own arguments: an output and any
    // number of manifests.
    if (argc >= 2 && (std::strcmp(argv[1], "merge") == 0 || std::strcmp(argv[1], "check") == 0)) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        return argv[1][0] == 'm' ? runMerge(args, std::cout, std::cerr) : runCheck(args, std::cout, std::cerr);
    }
    const Options options = parseOptions(argc, argv);
    switch (options.command) {
    case Options::Command::Help: std::cout << usageText(); return kExitOk;
    case Options::Command::Png: return runPng(options, std::cout, std::cerr);
    case Options::Command::Compare: return runCompare(options, std::cout, std::cerr);
    case Options::Command::Stats: return runStats(options, std::cout, std::cerr);
    case Options::Command::Convert: return runConvert(options, std::cout, std::cerr);
    case Options::Command::Error: break;
    }
    std::cerr << "pfmtool: " << options.error << '\n' << usageText();
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    openClosedStandardDescriptors("pfmtool", kExitFailure);
    installProcessGuard({"pfmtool", kExitFailure, false, false});
    const int status = run(argc, argv);
    // A report that never reached its reader is a failure, whatever it said.
    if (!closeStandardOutput()) return kExitFailure;
    return status;
}
