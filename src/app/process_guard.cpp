#include "app/process_guard.h"

#include "io/atomic_file.h"
#include "app/console.h"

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
#include <unistd.h>

namespace {

// Set once by installProcessGuard and guardAgainstEarlyExit, before any
// thread exists; read by the handlers.
const char* programName = "";
int outOfMemoryStatus = 1;
bool resetsColour = false;
bool freshLine = false;
int earlyExitStatus = 1;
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
    removeTemporaryFile();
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
    removeTemporaryFile();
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
    // action ends the process, and the parent sees the signal.
    raise(signo);
}

extern "C" void onQuickExit() {
    std::fflush(stdout);
    if (resetsColour) aux::resetTerminalColour();
    removeTemporaryFile();
}

extern "C" void onExit() {
    if (runComplete.load(std::memory_order_acquire)) return;
    tidyUp();
    sayOnStandardError("the run ended before it was complete");
    _exit(earlyExitStatus);
}

void catchUnlessIgnored(int signo) {
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The other termination signals wait, so that two handlers do not race
    // on the same thread.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(signo, &action, nullptr);
}

}  // namespace

void openClosedStandardDescriptors(const char* program, int failureStatus) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one.
        const int opened = open("/dev/null", O_RDWR);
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
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) catchUnlessIgnored(signo);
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
    if (flushed && !failedBefore && closed) return true;
    std::string message = "cannot write standard output";
    if (err != 0) message += std::string(": ") + std::strerror(err);
    std::fprintf(stderr, "%s%s: %s\n", freshLine ? "\n" : "", programName, message.c_str());
    return false;
}
