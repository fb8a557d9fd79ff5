#include "support/process_guard.h"

#include "io/atomic_file.h"
#include "support/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Set once by installProcessGuard and guardAgainstEarlyExit, before any
// thread exists; read by the handlers.
const char* programName = "";
int outOfMemoryStatus = 1;
bool resetsColour = false;
bool freshLine = false;
int earlyExitStatus = 1;
bool stdoutClosedAtStart = false;
std::atomic<bool> runComplete{false};

// write(2) of a whole C string, for contexts where stdio may be in any state.
void writeRaw(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void sayOnStandardError(const char* message) {
    if (freshLine) writeRaw(STDERR_FILENO, "\n");
    writeRaw(STDERR_FILENO, programName);
    writeRaw(STDERR_FILENO, ": ");
    writeRaw(STDERR_FILENO, message);
    writeRaw(STDERR_FILENO, "\n");
}

// What every early end does in an ordinary (not signal) context: the text
// already printed reaches its reader, the terminal gets its colour back and
// no half-written file stays behind.
void tidyUp() {
    std::fflush(stdout);
    if (resetsColour) aux::resetTerminalColour();
    removeTemporaryFiles();
}

// Any thread may run out of memory; the message must not need any.
void onOutOfMemory() {
    tidyUp();
    sayOnStandardError("out of memory");
    _exit(outOfMemoryStatus);
}

// Only async-signal-safe calls: the signal may have interrupted anything,
// malloc and stdio included.
extern "C" void onTerminationSignal(int signo) {
    removeTemporaryFiles();
    if (freshLine) {
        // Progress may be mid-line, and other threads still reporting: the
        // terminal gets the reset and a newline last, so the shell's prompt
        // starts on a line of its own.
        const int terminal = aux::silenceTerminal();
        if (terminal >= 0) {
            if (resetsColour) aux::resetTerminalColour(terminal);
            writeRaw(terminal, "\n");
        }
    } else if (resetsColour) {
        aux::resetTerminalColour();
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signo, &byDefault, nullptr);
    // Pending until the handler returns and unblocks it; then the default
    // action ends the process (with a core dump for SIGQUIT, where enabled),
    // and the parent sees the signal.
    raise(signo);
}

// The signals whose handlers must not run on top of one another.
void blockGuardedSignals(sigset_t& set) {
    sigemptyset(&set);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, signo);
}

// Ctrl-Z: the shell gets its terminal back with the default colour and the
// progress line ended; the process stops by the default action; once
// continued (SIGCONT), the run's colour comes back if the program is in the
// terminal's foreground, and the handler returns.
// Only async-signal-safe calls.
extern "C" void onStopSignal(int signo) {
    const int savedErrno = errno;
    const int terminal = freshLine ? aux::terminalFd() : -1;
    if (resetsColour) aux::resetTerminalColourKeepingIt();
    if (terminal >= 0) writeRaw(terminal, "\n");
    struct sigaction byDefault {};
    struct sigaction ours {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signo, &byDefault, &ours);
    raise(signo);
    // The stop is delivered here, while the handler runs; an orphaned process
    // group does not stop at all and goes straight on.
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signo);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    sigaction(signo, &ours, nullptr);
    if (resetsColour) aux::restoreTerminalColour();
    errno = savedErrno;
}

extern "C" void onQuickExit() {
    std::fflush(stdout);
    if (resetsColour) aux::resetTerminalColour();
    removeTemporaryFiles();
}

extern "C" void onExit() {
    if (runComplete.load(std::memory_order_acquire)) return;
    tidyUp();
    sayOnStandardError("the run ended before it was complete");
    _exit(earlyExitStatus);
}

void catchUnlessIgnored(int signo, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    // The other guarded signals wait, so that two handlers do not race on the
    // same thread.
    blockGuardedSignals(action.sa_mask);
    sigaction(signo, &action, nullptr);
}

}  // namespace

void openClosedStandardDescriptors(const char* program, int failureStatus) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one.
        const int opened = open("/dev/null", O_RDWR);
        if (fd == STDOUT_FILENO) stdoutClosedAtStart = true;
        if (opened == fd) continue;
        if (opened >= 0) close(opened);
        programName = program;
        sayOnStandardError("cannot open /dev/null in place of a closed standard descriptor");
        _exit(failureStatus);
    }
}

void installProcessGuard(const ProcessGuard& guard) {
    programName = guard.program;
    outOfMemoryStatus = guard.outOfMemoryStatus;
    resetsColour = guard.resetsTerminalColour;
    freshLine = guard.messagesOnFreshLine;
    std::set_new_handler(onOutOfMemory);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) catchUnlessIgnored(signo, onTerminationSignal);
    // Only a program that colours its output or leaves lines open has
    // anything to put right before a stop.
    if (resetsColour || freshLine) catchUnlessIgnored(SIGTSTP, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::at_quick_exit(onQuickExit);
}

void guardAgainstEarlyExit(int status) {
    earlyExitStatus = status;
    std::atexit(onExit);
}

void completeRun() { runComplete.store(true, std::memory_order_release); }

bool closeStandardOutput() {
    // The C++ stream hands its text straight to stdout (they are kept in
    // step), so its flush is stdout's: errno is the first failure's.
    errno = 0;
    std::cout.flush();
    const bool flushed = std::cout.good() && std::fflush(stdout) == 0;
    int err = errno;
    // An earlier write may have failed; its buffer is gone, so is its errno.
    const bool failedBefore = std::ferror(stdout) != 0;
    // Closing stdout itself would leave the C++ streams a dangling FILE to
    // flush at exit; closing a duplicate asks the file system the same
    // question (NFS reports delayed write errors at close).
    bool closed = true;
    const int copy = dup(STDOUT_FILENO);
    if (copy >= 0 && close(copy) != 0) {
        closed = false;
        if (err == 0) err = errno;
    }
    if (flushed && !failedBefore && closed && !stdoutClosedAtStart) return true;
    std::string message = "cannot write standard output";
    if (stdoutClosedAtStart) {
        // Everything went to /dev/null in its place.
        message += ": it was closed when the program started";
    } else if (err != 0) {
        message += std::string(": ") + std::strerror(err);
    }
    std::fprintf(stderr, "%s%s: %s\n", freshLine ? "\n" : "", programName, message.c_str());
    return false;
}
