// Numbers on the command line, read one way by both tools: decimal only.
// strtod would also take hexadecimal ("0x4", "0x1p0") and the spellings of
// infinity and not-a-number, none of which a user means by a finite number.
#pragma once

#include <charconv>
#include <cstddef>
#include <cmath>
#include <string_view>
#include <system_error>

// A finite decimal number and nothing else: an optional leading '+' or '-',
// digits with at most one '.', an optional exponent ("1e-3"); no white space,
// no hexadecimal, no "inf" or "nan", nothing beyond what a double can hold
// (an overflow or an underflow to 0 is refused). On success sets `out`.
inline bool parseDecimal(std::string_view text, double& out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars reads no '+' itself, but would read the '-' of "+-1".
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
    }
    if (text.empty()) return false;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// R,G,B: three finite decimal numbers as parseDecimal reads them, separated
// by commas, nothing around them. On success sets out[0..2].
inline bool parseTriple(std::string_view text, double out[3]) {
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = k < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !parseDecimal(text.substr(0, comma), out[k])) return false;
        text.remove_prefix(k < 2 ? comma + 1 : comma);
    }
    return true;
}
