/*
 * Redraws one status line in place: writeProgress starts each report with a carriage return so
 * that it overwrites the one before, and finishProgress writes the last. Both ask isTerminal
 * before sending an escape sequence.
 */
#include "support/progress.h"

#include "support/console.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace aux {
namespace {

bool isTerminal(std::FILE* f) {
    if (f == stdout) return detail::kStdoutIsTerminal;
    if (f == stderr) return detail::kStderrIsTerminal;
    const int fd = fileno(f);
    return fd >= 0 && isatty(fd) == 1;
}

// Whether `f` is the same terminal as standard output, whose next line starts
// with a newline of its own.
bool sharesTerminalWithStdout(std::FILE* f) {
    struct stat a, b;
    const int fd = fileno(f);
    if (fd < 0 || !isTerminal(f) || !detail::kStdoutIsTerminal) return false;
    if (fstat(fd, &a) != 0 || fstat(STDOUT_FILENO, &b) != 0) return false;
    // st_rdev identifies the terminal device itself, so descriptors opened separately on one
    // terminal still match.
    return a.st_rdev == b.st_rdev;
}

}  // namespace

void writeProgress(std::FILE* f, const char* text) {
    static const char kClear[] = "\033[K";
    char line[64] = "\r ";
    // 64 - 4 - 2 = 58, kClear's 4 counting its '\0': the longest text ends at 60, the clear
    // sequence at 63, the last index, where the terminator goes. Longer text is cut.
    const size_t room = sizeof line - sizeof kClear - 2;
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(line + 2, text, n);
    size_t end = 2 + n;
    if (isTerminal(f)) {
        std::memcpy(line + end, kClear, sizeof kClear - 1);
        end += sizeof kClear - 1;
    }
    line[end] = '\0';
    std::fputs(line, f);
    std::fflush(f);
}

void finishProgress(std::FILE* f, const char* done) {
    if (!isTerminal(f)) return;
    std::fprintf(f, "\r %s\033[K%s", done, sharesTerminalWithStdout(f) ? "" : "\n");
    std::fflush(f);
}

}  // namespace aux
