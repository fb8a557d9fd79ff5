/*
 * Numbers are turned into text first, then padded into left-aligned columns; headers and data rows
 * line up because both go through printTableRow.
 */
#include "pfmtool/report_table.h"

#include <cstdio>

namespace {

constexpr int kLabelWidth = 26;
constexpr int kCellWidth = 16;

std::string printed(const char* format, double v) {
    // The longest finite float under %.9g, such as -1.17549435e-38, takes 15 characters, which
    // still leaves a blank in a 16-wide cell.
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

std::string formatNumber(double v) { return printed("%.6g", v); }

std::string formatExact(float v) { return printed("%.9g", static_cast<double>(v)); }

std::string formatCount(uint64_t n) { return std::to_string(n); }

void printChannelHeader(std::ostream& out, int channels) {
    if (channels == 3) {
        printTableRow(out, "", {"red", "green", "blue"});
    } else {
        printTableRow(out, "", {"grey"});
    }
}

void printTableRow(std::ostream& out, const std::string& label, const std::vector<std::string>& cells) {
    std::string line = label;
    // A label of 26 or more characters gets one space instead: 30 becomes 31, shifting its cells
    // right.
    line.resize(kLabelWidth > static_cast<int>(line.size()) ? kLabelWidth : line.size() + 1, ' ');
    for (const std::string& cell : cells) {
        std::string padded = cell;
        if (static_cast<int>(padded.size()) < kCellWidth) padded.resize(kCellWidth, ' ');
        line += padded;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
}
