// The command line of pfmtool:
//   pfmtool png IN.pfm OUT.png [--exposure STOPS] [--rows ORDER]
//   pfmtool compare A.pfm B.pfm [--heatmap OUT.png] [--tolerance REL] [--rows ORDER]
//   pfmtool stats IN.pfm [--rows ORDER]
//   pfmtool convert IN OUT [--stderr IN.stderr.pfm] [--rows ORDER]
// (every input may be PFM or OpenEXR, told apart by its first bytes)
// (merge and check, over parts, take their own arguments: pfmtool/merge.h)
// Options may come before, between or after the file names, as "--name
// VALUE" or "--name=VALUE", each at most once; "--" ends the options. An
// output named "-" is standard output (merge refuses it).
#pragma once

#include "pfmtool/pfm_image.h"

#include <string>
#include <vector>

struct Options {
    enum class Command { Help, Png, Compare, Stats, Convert, Error };
    Command command = Command::Error;
    std::vector<std::string> files;  // the positional arguments, in order
    double exposure = 0.0;           // png: stops
    double tolerance = 0.0;          // compare: largest relative difference that passes
    std::string heatmap;             // compare: heat map path, empty for none
    std::string errorInput;          // convert: a PFM standard error to add as a layer, empty for none
    RowOrder rows = RowOrder::TopFirst;
    std::string error;  // Command::Error: what is wrong
};

Options parseOptions(int argc, const char* const* argv);

// The usage text, ending with a newline.
std::string usageText();
