// End to end on a pseudo-terminal: what a person sees, byte for byte (the
// terminal is raw, so no newline becomes "\r\n" on the way).
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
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
    int threads = 2;               // OMP_NUM_THREADS
    fs::path stdoutFile;           // standard output goes here when set, else to the terminal
    rlim_t fileSizeLimit = 0;      // RLIMIT_FSIZE in bytes when not 0
    // Sent to the program once its first progress report is on the screen.
    // SIGTSTP is followed, once the program has stopped, by SIGCONT (with the
    // terminal given to the test's own process group first when
    // continueInBackground, as `bg` does) and, once the program is back at
    // work, by SIGTERM. Back at work means a report after the stop's newline:
    // the handler that writes on continuing has then returned, when the
    // program renders on one thread.
    int signalOnProgress = 0;
    bool continueInBackground = false;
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

// What the session leader reports to the test, followed by the screen.
struct Outcome {
    int status, signal, stopped;
    char problem[128];  // what went wrong in the harness itself, or empty
};

// The session leader: the terminal becomes its controlling terminal, as a
// shell's is, and the program runs in a process group of its own in the
// terminal's foreground. Its parent (this process) is in the same session and
// another group, so the group is not orphaned and a stop does stop it. This
// process writes the outcome and the screen to `report` and ends.
[[noreturn]] void leadSession(int master, int slave, int out, char** argv, char** envp, const std::string& cwd,
                              const RunSetup& setup, int report) {
    Outcome outcome{-1, 0, 0, ""};
    std::string screen;
    auto fail = [&](const char* what) {
        std::snprintf(outcome.problem, sizeof outcome.problem, "%s: %s", what, std::strerror(errno));
    };
    const pid_t pid = setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 ? -1 : fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(slave, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        const rlimit noCore{0, 0};  // SIGQUIT's default action dumps core
        setrlimit(RLIMIT_CORE, &noCore);
        const rlimit size{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setup.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    if (pid < 0) fail("starting the session");
    // Done here too, so that the group is in the foreground before the
    // program can write anything.
    if (pid > 0) setpgid(pid, pid);  // fails only once the program has done it itself
    if (pid > 0 && tcsetpgrp(slave, pid) != 0) fail("giving the program the terminal");
    close(slave);
    if (out != slave) close(out);
    // The terminal is given back from the background: no SIGTTOU for that.
    std::signal(SIGTTOU, SIG_IGN);

    const bool stopping = setup.signalOnProgress == SIGTSTP;
    char buffer[4096];
    size_t firstReport = std::string::npos;
    bool continued = false, ended = false;
    for (;;) {
        const ssize_t n = pid > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the program and everything it started have closed the terminal
        screen.append(buffer, static_cast<size_t>(n));
        if (setup.signalOnProgress != 0 && firstReport == std::string::npos &&
            (firstReport = screen.find("\r ")) != std::string::npos) {
            kill(pid, setup.signalOnProgress);
            if (stopping) {
                int raw = 0;
                outcome.stopped = waitpid(pid, &raw, WUNTRACED) == pid && WIFSTOPPED(raw);
                // tcsetpgrp on the master side acts on the terminal, whose
                // last slave descriptor here is closed.
                if (setup.continueInBackground && tcsetpgrp(master, getpgrp()) != 0) fail("taking the terminal back");
                kill(pid, SIGCONT);
                continued = true;
            }
        }
        if (continued && !ended) {
            const size_t newline = screen.find('\n', firstReport);
            if (newline != std::string::npos && screen.find("\r ", newline) != std::string::npos) {
                kill(pid, SIGTERM);
                ended = true;
            }
        }
    }
    int raw = 0;
    if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
        if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) outcome.signal = WTERMSIG(raw);
    }
    [[maybe_unused]] ssize_t w = write(report, &outcome, sizeof outcome);
    for (size_t at = 0; at < screen.size() && w > 0; at += static_cast<size_t>(w)) {
        w = write(report, screen.data() + at, screen.size() - at);
    }
    _exit(0);
}

// Runs the program with `args` in `dir`, standard input, error and (unless
// redirected) output on a fresh pseudo-terminal that is its controlling
// terminal, in the foreground.
TerminalRun runOnTerminal(const fs::path& dir, const std::vector<std::string>& args, const RunSetup& setup = {}) {
    std::vector<std::string> env{"OMP_NUM_THREADS=" + std::to_string(setup.threads)};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("NO_COLOR=", 0) != 0 && std::string(*e).rfind("OMP_NUM_THREADS=", 0) != 0)
            env.emplace_back(*e);
    }
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{DIRPOLE_EXE};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    TerminalRun run;
    int master = -1, slave = -1, report[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(report) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const int out =
        setup.stdoutFile.empty() ? slave : open(setup.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t leader = fork();
    if (leader == 0) {
        close(report[0]);
        leadSession(master, slave, out, argv.data(), envp.data(), dir.string(), setup, report[1]);
    }
    close(report[1]);
    close(master);
    close(slave);
    if (out != slave) close(out);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(report[0]);
    waitpid(leader, nullptr, 0);
    Outcome outcome{};
    if (received.size() < sizeof outcome) {
        ADD_FAILURE() << "the session leader reported nothing";
        return run;
    }
    std::memcpy(&outcome, received.data(), sizeof outcome);
    if (outcome.problem[0] != '\0') ADD_FAILURE() << outcome.problem;
    run.status = outcome.status;
    run.signal = outcome.signal;
    run.stopped = outcome.stopped != 0;
    run.screen = received.substr(sizeof outcome);
    return run;
}

const char kClear[] = "\033[K";

}  // namespace

// Every report clears the rest of its line, and each run's line ends on the
// finished run, which the timing's newline then closes. An empty NO_COLOR
// leaves the colours on.
TEST(Terminal, ReportsClearTheLineAndEachRunEndsOnItsCompletion) {
    TempDir dir;
    const TerminalRun r = runOnTerminal(dir.path, {"1"}, withEnv("NO_COLOR="));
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
    const TerminalRun r = runOnTerminal(dir.path, {"1"}, setup);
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
        std::vector<std::string> args;
        RunSetup setup;
        int status;
        const char* message;
    } cases[] = {
        {"file size limit", {"1"}, small, 3, "cannot write \"image_dirpole.pfm\""},
        {"scalar alone, file size limit", {"1", "--backend", "scalar"}, small, 3, "cannot write \"image_dirpole.pfm\""},
        {"no AVX2", {"1"}, withEnv("GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"), 4, "is from an earlier run"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const TerminalRun r = runOnTerminal(dir.path, c.args, c.setup);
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
        EXPECT_EQ(count(r.screen, "\033[39m"), 1u) << c.name;
    }
}

// Whichever back ends render, whole or in part, with --job or not, the run
// ends with the terminal in its default colour: one reset, after the last
// timing's "ms".
TEST(Terminal, EveryRunEndsInTheDefaultColour) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"1"}, 1},
        {{"1", "--part", "1/4", "--job"}, 0},
        {{"1", "--backend", "scalar"}, 1},
        {{"1", "--backend", "scalar", "--job"}, 0},
        {{"1", "--backend", "scalar", "--part", "1/2"}, 1},
        {{"1", "--backend", "gang"}, 1},
        {{"1", "--backend", "gang", "--part", "0/2", "--job"}, 0},
        {{"2", "--backend", "montecarlo", "--part", "15/32"}, 1},
        {{"2", "--backend", "montecarlo", "--rows", "256:272", "--job"}, 0},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args) args += " " + a;
        TempDir dir;
        const TerminalRun r = runOnTerminal(dir.path, c.args);
        EXPECT_EQ(r.status, c.status) << args;
        const std::string end = "ms\033[39m\n";
        const std::string& s = r.screen;
        EXPECT_EQ(s.substr(s.size() > end.size() ? s.size() - end.size() : 0), end)
            << args << ": " << testing::PrintToString(s.substr(s.size() > 80 ? s.size() - 80 : 0));
        EXPECT_EQ(count(s, "\033[39m"), 1u) << args;
    }
}

TEST(Terminal, NoColourWhenNoColorIsSet) {
    TempDir dir;
    const TerminalRun r = runOnTerminal(dir.path, {"1"}, withEnv("NO_COLOR=1"));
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
        const TerminalRun r = runOnTerminal(dir.path, {"4096"}, setup);
        EXPECT_EQ(r.signal, signo) << strsignal(signo);
        ASSERT_GE(r.screen.size(), 6u);
        EXPECT_EQ(r.screen.substr(r.screen.size() - 6), "\033[39m\n")
            << strsignal(signo) << ": " << r.screen.substr(r.screen.size() > 80 ? r.screen.size() - 80 : 0);
    }
}

// Ctrl-Z: before the program stops, the colour is reset and the progress line
// ended, so that the shell is not left red. Continued in the foreground, the
// run is red again before its next report; continued in the background
// (`bg`), it leaves the terminal's colour to the shell. The end (here a
// SIGTERM) resets the colour. On one thread the order on the screen is the
// order of the program's writes.
TEST(Terminal, StopResetsTheColourAndContinueRestoresIt) {
    struct Case {
        const char* name;
        bool background;
        const char* onContinuing;  // what the program writes before its next report
    } cases[] = {
        {"fg", false, "\033[31m"},
        {"bg", true, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunSetup setup;
        setup.signalOnProgress = SIGTSTP;
        setup.continueInBackground = c.background;
        setup.threads = 1;
        const TerminalRun r = runOnTerminal(dir.path, {"4096"}, setup);
        EXPECT_TRUE(r.stopped) << c.name;
        EXPECT_EQ(r.signal, SIGTERM) << c.name;
        const std::string& s = r.screen;
        const size_t progress = s.find("\r ");
        ASSERT_NE(progress, std::string::npos) << c.name << ": " << s;
        const size_t stop = s.find("\033[39m\n", progress);
        ASSERT_NE(stop, std::string::npos) << c.name << ": " << testing::PrintToString(s);
        const size_t next = s.find("\r ", stop);
        ASSERT_NE(next, std::string::npos) << c.name << ": " << testing::PrintToString(s.substr(stop));
        EXPECT_EQ(s.substr(stop + 6, next - stop - 6), c.onContinuing)
            << c.name << ": " << testing::PrintToString(s.substr(stop));
        ASSERT_GE(s.size(), 6u);
        EXPECT_EQ(s.substr(s.size() - 6), "\033[39m\n")
            << c.name << ": " << s.substr(s.size() > 80 ? s.size() - 80 : 0);
    }
}
