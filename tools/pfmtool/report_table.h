// Plain-text tables of per-channel numbers, as compare and stats print them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

std::string formatNumber(double v);  // 6 significant digits
std::string formatExact(float v);    // enough digits to give the float back
std::string formatCount(uint64_t n);

// The header line: "channel" labels for a colour or grey image.
void printChannelHeader(std::ostream& out, int channels);
void printTableRow(std::ostream& out, const std::string& label, const std::vector<std::string>& cells);
