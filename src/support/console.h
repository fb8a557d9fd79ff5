// The terminal: colour sequences (SGR, ESC "[" code "m"); the progress line
// is in progress.h. What goes to pipes and files never depends on whether a
// terminal is attached; only NO_COLOR changes it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

namespace aux {

struct Modifier {
    int code;  // 31 red, 32 green, 39 default foreground
};

namespace detail {

// NO_COLOR set to a non-empty value asks for no colour sequences at all.
inline bool colourWanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

// Read once, before main, so that a signal handler may read them too.
inline const bool kColour = colourWanted();
inline const bool kStdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
inline const bool kStderrIsTerminal = isatty(STDERR_FILENO) == 1;

// The last colour code written to std::cout (0: none yet); lock-free, so a
// signal handler may read it.
inline std::atomic<int> stdoutColour{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace detail

// Writes nothing when colour is off.
inline std::ostream& operator<<(std::ostream& os, const Modifier& m) {
    if (!detail::kColour) return os;
    if (&os == &std::cout) detail::stdoutColour.store(m.code, std::memory_order_relaxed);
    return os << "\033[" << m.code << "m";
}

// Puts a terminal on standard output back to its default colour if the
// program left it coloured; on a pipe or a file it writes nothing. Safe in a
// signal handler (one write(2)); elsewhere flush std::cout first. `fd` is
// standard output or a duplicate of it.
inline void resetTerminalColour(int fd = STDOUT_FILENO) {
    if (!detail::kStdoutIsTerminal) return;
    const int code = detail::stdoutColour.exchange(39, std::memory_order_relaxed);
    if (code == 0 || code == 39) return;
    static const char kReset[] = "\033[39m";
    [[maybe_unused]] const ssize_t n = write(fd, kReset, sizeof kReset - 1);
}

// For a stop signal: the default colour on the terminal as by
// resetTerminalColour, but the run's colour kept for restoreTerminalColour
// to put back once the program continues, only while it is in the terminal's
// foreground process group: continued in the background (`bg`), it would
// colour the shell's prompt. Both are safe in a signal handler.
inline void resetTerminalColourKeepingIt() {
    if (!detail::kStdoutIsTerminal) return;
    const int code = detail::stdoutColour.load(std::memory_order_relaxed);
    if (code == 0 || code == 39) return;
    static const char kReset[] = "\033[39m";
    [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
}

inline void restoreTerminalColour() {
    if (!detail::kStdoutIsTerminal || tcgetpgrp(STDOUT_FILENO) != getpgrp()) return;
    const int code = detail::stdoutColour.load(std::memory_order_relaxed);
    if (code < 10 || code == 39 || code > 99) return;  // two digits, as every code used
    const char sequence[] = {'\033', '[', static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10), 'm'};
    [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, sequence, sizeof sequence);
}

// The terminal a handler's last words go to: standard output if it is one,
// else standard error if it is one, else -1. Safe in a signal handler.
inline int terminalFd() {
    if (detail::kStdoutIsTerminal) return STDOUT_FILENO;
    return detail::kStderrIsTerminal ? STDERR_FILENO : -1;
}

// For a signal handler, when other threads may still be printing progress:
// points the standard streams that are terminals at /dev/null, so that no
// later report lands after the handler's last words, and returns a
// duplicate of the terminal (standard output's if it is one) for those
// words, or -1 if neither stream is a terminal. Only async-signal-safe calls.
inline int silenceTerminal() {
    const bool out = detail::kStdoutIsTerminal, err = detail::kStderrIsTerminal;
    if (!out && !err) return -1;
    const int terminal = dup(out ? STDOUT_FILENO : STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        if (out) dup2(null, STDOUT_FILENO);
        if (err) dup2(null, STDERR_FILENO);
        close(null);
    }
    return terminal;
}

}  // namespace aux
