#include "cli.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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
           "  -h, --help  show this text\n";
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    if (argc <= 1) return CommandLine{};
    if (argc > 2) return failed("too many arguments: expected at most one, the samples per pixel");

    const char* text = argv[1];
    if (std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0) {
        CommandLine c;
        c.action = CommandLine::Action::Help;
        return c;
    }

    const std::string quoted = std::string("invalid sample count \"") + text + "\": ";
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return failed(quoted + "no digits; " + kExpected);
    if (*end != '\0') return failed(quoted + "unexpected characters after the number; " + kExpected);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return failed(quoted + "out of range; " + kExpected);
    if (value < 1) return failed(quoted + "below 1; " + kExpected);

    CommandLine c;
    c.samples = static_cast<int>(value);
    return c;
}
