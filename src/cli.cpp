/*
 * Turns the arguments into one CommandLine value, returning at the first rule that decides the
 * outcome. Nothing is printed here: a refusal is returned as Action::Error with its message. A
 * sample count must have digits, then nothing after them, then a value in range, and the message
 * names the first of these that fails.
 */
#include "cli.h"

#include <climits>
#include <cstring>

namespace {

const char kExpected[] = "expected a whole number of samples per pixel from 1 to 2147483647";

CommandLine failed(std::string why) {
    CommandLine c;
    c.action = CommandLine::Action::Error;
    c.error = std::move(why);
    return c;
}

}  // namespace

std::string usageText() {
    return "usage: dirpole [SAMPLES]\n"
           "  Renders the translucent sphere with SAMPLES samples per pixel (default 8192)\n"
           "  and writes image_dirpole.pfm (and image_dirpole.ispc.pfm) to the current directory.\n"
           "  -h, --help  show this text\n"
           "  --version   show the version\n";
}

std::string versionText() { return "dirpole " DIRPOLE_VERSION "\n"; }

CommandLine parseCommandLine(int argc, const char* const* argv) {
    // Also covers an argc of 0, where argv[1] must not be read.
    if (argc <= 1) return CommandLine{};
    if (argc > 2) return failed("too many arguments: expected at most one, the samples per pixel");

    const char* text = argv[1];
    if (std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0) {
        CommandLine c;
        c.action = CommandLine::Action::Help;
        return c;
    }
    if (std::strcmp(text, "--version") == 0) {
        CommandLine c;
        c.action = CommandLine::Action::Version;
        return c;
    }

    // Digits only: no sign, no white space, nothing after the number. A minus
    // sign before digits is refused as what it is, a number below 1.
    const std::string quoted = std::string("invalid sample count \"") + text + "\": ";
    const bool negative = text[0] == '-';
    const char* digits = negative ? text + 1 : text;
    const char* end = digits;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == digits) {
        // Tells "+5", where a digit follows the character that stopped the scan, from "abc", which
        // has none.
        const bool anyDigit = std::strpbrk(text, "0123456789") != nullptr;
        return failed(quoted + (anyDigit ? "only the digits 0 to 9 may be given; " : "no digits; ") + kExpected);
    }
    if (*end != '\0') return failed(quoted + "unexpected characters after the number; " + kExpected);
    // The magnitude, saturated just past the largest int: leading zeros and
    // any number of further digits cannot overflow it.
    long long magnitude = 0;
    for (const char* p = digits; p != end; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Stopping here means at most 2147483648 enters the next multiplication, far inside long
        // long.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) break;
    }
    // The negative side reaches one further, as int does: "-2147483648" is reported as below 1,
    // "-2147483649" as out of range.
    if (magnitude > static_cast<long long>(INT_MAX) + (negative ? 1 : 0))
        return failed(quoted + "out of range; " + kExpected);
    // "-0" is refused here too, by its sign.
    if (negative || magnitude < 1) return failed(quoted + "below 1; " + kExpected);

    CommandLine c;
    c.samples = static_cast<int>(magnitude);
    return c;
}
