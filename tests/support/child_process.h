// Runs a built program as a child with the conditions a failure needs:
// resource limits, closed or broken standard streams, a signal at a chosen
// moment. No shell in between, so the status is the program's own.
#pragma once

#include "support/test_util.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The sanitizers reserve terabytes of address space and want their own
// signals: limits on memory and some signal tests do not apply to them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Where a standard descriptor of the child goes.
struct Stream {
    enum Kind { Capture, Closed, Fd } kind = Capture;
    int fd = -1;  // for Fd
    static Stream capture() { return {}; }
    static Stream closed() { return {Closed, -1}; }
    static Stream to(int fd) { return {Fd, fd}; }
};

struct ChildSetup {
    std::vector<std::string> argv;                         // argv[0] is the program's path
    std::filesystem::path dir;                             // working directory
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::vector<std::pair<int, rlim_t>> limits;            // setrlimit, soft and hard
    int umask = -1;                                        // the child's umask, -1 to inherit
    // When above 0, SIGALRM ends the child after this many seconds (an alarm
    // outlives exec): a program that would block fails its test, not hangs it.
    unsigned alarmSeconds = 0;
    Stream in = Stream::capture();  // from /dev/null
    Stream out = Stream::capture();
    Stream err = Stream::capture();
};

struct ChildResult {
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that ended it, or 0
    std::string out, err;
};

// Starts the child, calls `during(pid)` while it runs, then waits for it.
inline ChildResult runChild(const ChildSetup& setup, const std::function<void(pid_t)>& during = {}) {
    TempDir capture;
    const std::string outPath = (capture.path / "out").string();
    const std::string errPath = (capture.path / "err").string();
    std::vector<char*> argv;
    for (const std::string& a : setup.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is built here: the child may not allocate.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& kv : setup.env) replaced = replaced || entry.rfind(kv.first + "=", 0) == 0;
        if (!replaced) envText.push_back(entry);
    }
    for (const auto& [name, value] : setup.env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // In the child only async-signal-safe calls until exec.
        auto place = [](const Stream& s, int target, const char* capturePath) {
            int fd = -1;
            if (s.kind == Stream::Closed) {
                close(target);
                return;
            }
            // The caller's descriptors may serve more than one stream (and
            // should be close-on-exec); the capture files are ours.
            if (s.kind == Stream::Fd) {
                if (s.fd != target && dup2(s.fd, target) < 0) _exit(126);
                return;
            }
            fd = target == STDIN_FILENO ? open("/dev/null", O_RDONLY)
                                        : open(capturePath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, target) < 0) _exit(126);
            if (fd != target) close(fd);
        };
        place(setup.out, STDOUT_FILENO, outPath.c_str());
        place(setup.err, STDERR_FILENO, errPath.c_str());
        place(setup.in, STDIN_FILENO, nullptr);
        if (chdir(setup.dir.c_str()) != 0) _exit(126);
        if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
        for (const auto& [resource, value] : setup.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) _exit(126);
        }
        // The program starts as from a shell: default actions, nothing blocked.
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(signo, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup.alarmSeconds > 0) {
            signal(SIGALRM, SIG_DFL);
            alarm(setup.alarmSeconds);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ChildResult r;
    if (pid < 0) return r;
    if (during) during(pid);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    return r;
}

// The names in `dir`, sorted, for messages and litter checks.
inline std::vector<std::string> listDir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return "[" + text + "]";
}
