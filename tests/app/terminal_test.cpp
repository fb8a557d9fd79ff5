// End to end on a pseudo-terminal: what a person sees, byte for byte (the
// terminal is raw, so no newline becomes "\r\n" on the way).
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct TerminalRun {
    int status = -1;       // the exit status, or -1
    int signal = 0;        // the signal that ended the program, or 0
    bool stopped = false;  // SIGTSTP stopped it
    std::string screen;    // everything written to the terminal
};

struct RunSetup {
    std::vector<std::string> env;  // added to the test's own environment, NO_COLOR removed from it
    fs::path stdoutFile;           // standard output goes here when set, else to the terminal
    rlim_t fileSizeLimit = 0;      // RLIMIT_FSIZE in bytes when not 0
    // Sent to the program once its first progress report is on the screen.
    // SIGTSTP is followed, once the program has stopped, by SIGCONT and, once
    // its colour is back (or 20 reports later), by SIGTERM.
    int signalOnProgress = 0;
};

RunSetup withEnv(std::string e) {
    RunSetup s;
    s.env.push_back(std::move(e));
    return s;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Runs the program with one argument in `dir`, standard input, error and
// (unless redirected) output on a fresh pseudo-terminal.
TerminalRun runOnTerminal(const fs::path& dir, const char* arg, const RunSetup& setup = {}) {
    std::vector<std::string> env{"OMP_NUM_THREADS=2"};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("NO_COLOR=", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = DIRPOLE_EXE, argument = arg;
    char* argv[] = {exe.data(), argument.data(), nullptr};

    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const int out =
        setup.stdoutFile.empty() ? slave : open(setup.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string cwd = dir.string();

    const bool stopping = setup.signalOnProgress == SIGTSTP;
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own, except for a stop: a process group with no
        // parent in its session is orphaned, and the kernel does not stop it.
        if (stopping) {
            setpgid(0, 0);
        } else {
            setsid();
        }
        dup2(slave, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        const rlimit noCore{0, 0};  // SIGQUIT's default action dumps core
        setrlimit(RLIMIT_CORE, &noCore);
        const rlimit size{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setup.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(slave);
    if (out != slave) close(out);
    char buffer[4096];
    bool signalled = false;
    size_t stoppedAt = std::string::npos;  // the screen's length once the program had stopped
    bool ended = false;
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.screen.append(buffer, static_cast<size_t>(n));
            if (setup.signalOnProgress != 0 && !signalled && run.screen.find("\r ") != std::string::npos) {
                kill(pid, setup.signalOnProgress);
                signalled = true;
                if (stopping) {
                    int raw_status = 0;
                    run.stopped = waitpid(pid, &raw_status, WUNTRACED) == pid && WIFSTOPPED(raw_status);
                    // All it wrote before the stop is on the terminal by now.
                    const int flags = fcntl(master, F_GETFL);
                    fcntl(master, F_SETFL, flags | O_NONBLOCK);
                    for (ssize_t k; (k = read(master, buffer, sizeof buffer)) > 0;) {
                        run.screen.append(buffer, static_cast<size_t>(k));
                    }
                    fcntl(master, F_SETFL, flags);
                    stoppedAt = run.screen.size();
                    kill(pid, SIGCONT);
                }
            }
            // Ended once its colour is back, or many reports later without it.
            if (stoppedAt != std::string::npos && !ended &&
                (run.screen.find("\033[31m", stoppedAt) != std::string::npos ||
                 count(run.screen.substr(stoppedAt), "\r ") > 20)) {
                kill(pid, SIGTERM);
                ended = true;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: the program and everything it started have closed the terminal
        }
    }
    close(master);
    int raw_status = 0;
    waitpid(pid, &raw_status, 0);
    if (WIFEXITED(raw_status)) run.status = WEXITSTATUS(raw_status);
    if (WIFSIGNALED(raw_status)) run.signal = WTERMSIG(raw_status);
    return run;
}

const char kClear[] = "\033[K";

}  // namespace

// Every report clears the rest of its line, and each run's line ends on the
// finished run, which the timing's newline then closes. An empty NO_COLOR
// leaves the colours on.
TEST(Terminal, ReportsClearTheLineAndEachRunEndsOnItsCompletion) {
    TempDir dir;
    const TerminalRun r = runOnTerminal(dir.path, "1", withEnv("NO_COLOR="));
    EXPECT_EQ(r.status, 1);
    const std::string& s = r.screen;
    EXPECT_EQ(s.rfind("\033[31mRendering with OpenMP ... \033[31m\n", 0), 0u) << s.substr(0, 60);
    // 512 row reports and 1024 tile reports, and the two finished lines.
    EXPECT_EQ(count(s, "\r "), 512u + 1024u + 2u);
    EXPECT_EQ(count(s, kClear), count(s, "\r "));
    for (size_t at = s.find("\r "); at != std::string::npos; at = s.find("\r ", at + 1)) {
        ASSERT_NE(s.find(kClear, at), std::string::npos);
        ASSERT_LT(s.find(kClear, at), s.find("\r ", at + 1)) << s.substr(at, 40);
    }
    EXPECT_NE(s.find("\r 100.00%\033[K\ntook: "), std::string::npos);
    EXPECT_NE(s.find("\r all tiles done\033[K\ntook: "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 6), "\033[39m\n");
}

// With standard output in a file the progress on the terminal ends with its
// own newline, so the prompt lands on a line of its own; the file gets the
// bytes a pipe gets, without line clearing.
TEST(Terminal, ProgressAloneOnTheTerminalEndsItsLine) {
    TempDir dir;
    const fs::path file = dir.path / "stdout.txt";
    RunSetup setup;
    setup.stdoutFile = file;
    const TerminalRun r = runOnTerminal(dir.path, "1", setup);
    EXPECT_EQ(r.status, 1);
    const std::string end = "\r 100.00%\033[K\n";
    EXPECT_EQ(r.screen.substr(r.screen.size() > end.size() ? r.screen.size() - end.size() : 0), end);
    const std::string out = readAll(file);
    EXPECT_EQ(out.find(kClear), std::string::npos);
    EXPECT_EQ(out.find("all tiles done"), std::string::npos);
    EXPECT_EQ(out.rfind("\033[31mRendering with OpenMP ... \033[31m\n\ntook: ", 0), 0u) << out.substr(0, 60);
}

// Both ways out after the red banner without the gang run put the colour
// back before the message, which is then not red either. (An unwritable
// directory is found before the banner.)
TEST(Terminal, ColourIsResetWhenTheRunStopsEarly) {
    RunSetup small;
    small.fileSizeLimit = 100 * 1024;
    struct Case {
        const char* name;
        RunSetup setup;
        int status;
        const char* message;
    } cases[] = {
        {"file size limit", small, 3, "cannot write \"image_dirpole.pfm\""},
        {"no AVX2", withEnv("GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"), 4, "is from an earlier run"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const TerminalRun r = runOnTerminal(dir.path, "1", c.setup);
        EXPECT_EQ(r.status, c.status) << c.name;
        const size_t red = r.screen.rfind("\033[31m");
        const size_t reset = r.screen.rfind("\033[39m");
        const size_t message = r.screen.find(c.message);
        ASSERT_NE(red, std::string::npos) << c.name;
        ASSERT_NE(reset, std::string::npos) << c.name << ": " << r.screen.substr(r.screen.size() - 100);
        ASSERT_NE(message, std::string::npos) << c.name << ": " << r.screen.substr(r.screen.size() - 200);
        EXPECT_LT(red, reset) << c.name;
        EXPECT_LT(reset, message) << c.name;
        EXPECT_EQ(r.screen.find("\033[3", reset + 1), std::string::npos) << c.name;
    }
}

TEST(Terminal, NoColourWhenNoColorIsSet) {
    TempDir dir;
    const TerminalRun r = runOnTerminal(dir.path, "1", withEnv("NO_COLOR=1"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen.rfind("Rendering with OpenMP ... \n", 0), 0u) << r.screen.substr(0, 60);
    EXPECT_EQ(r.screen.find("\033[3"), std::string::npos);
    EXPECT_NE(r.screen.find("Rendering with ISPC ... \n"), std::string::npos);
}

// A signal in the middle of a run leaves the progress line ended and the
// colour reset, so the shell's prompt starts on a line of its own.
TEST(Terminal, SignalEndsTheProgressLine) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        TempDir dir;
        RunSetup setup;
        setup.signalOnProgress = signo;
        const TerminalRun r = runOnTerminal(dir.path, "4096", setup);
        EXPECT_EQ(r.signal, signo) << strsignal(signo);
        ASSERT_GE(r.screen.size(), 6u);
        EXPECT_EQ(r.screen.substr(r.screen.size() - 6), "\033[39m\n")
            << strsignal(signo) << ": " << r.screen.substr(r.screen.size() > 80 ? r.screen.size() - 80 : 0);
    }
}

// Ctrl-Z: before the program stops, the colour is reset and the progress line
// ended, so that the shell is not left red; once continued, the run is red
// again, until the end (here a SIGTERM) resets it.
TEST(Terminal, StopResetsTheColourAndContinueRestoresIt) {
    TempDir dir;
    RunSetup setup;
    setup.signalOnProgress = SIGTSTP;
    const TerminalRun r = runOnTerminal(dir.path, "4096", setup);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.signal, SIGTERM);
    const std::string& s = r.screen;
    const size_t progress = s.find("\r ");
    ASSERT_NE(progress, std::string::npos) << s;
    // Other threads' reports may land between the reset and the newline.
    const size_t reset = s.find("\033[39m", progress);
    ASSERT_NE(reset, std::string::npos) << testing::PrintToString(s);
    const size_t newline = s.find('\n', reset);
    ASSERT_NE(newline, std::string::npos) << testing::PrintToString(s.substr(reset));
    const size_t red = s.find("\033[31m", newline);
    ASSERT_NE(red, std::string::npos) << testing::PrintToString(s.substr(reset));
    ASSERT_GE(s.size(), red + 6);
    EXPECT_EQ(s.substr(s.size() - 6), "\033[39m\n") << s.substr(s.size() > 80 ? s.size() - 80 : 0);
}
