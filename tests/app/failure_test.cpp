// The program when things go wrong around it: limits, signals, broken
// streams. Every way out has its own status, and no way out leaves a
// temporary file or damages an earlier image.
#include "support/child_process.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kImageBytes = 3145749;
const char kScalarImage[] = "image_dirpole.pfm";
const char kGangImage[] = "image_dirpole.ispc.pfm";
const char kEarlier[] = "earlier";

ChildSetup dirpole(const fs::path& dir, const std::vector<std::string>& args) {
    ChildSetup setup;
    setup.argv = {DIRPOLE_EXE};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.dir = dir;
    setup.env = {{"OMP_NUM_THREADS", "2"}};
    return setup;
}

// A directory holding an earlier scalar image, which no failure may damage.
struct RunDir {
    RunDir() { std::ofstream(dir.path / kScalarImage) << kEarlier; }
    TempDir dir;
    const fs::path& path() const { return dir.path; }
};

// Anything but the two images is left over, such as a temporary file.
bool hasLitter(const fs::path& dir) {
    for (const std::string& name : listDir(dir)) {
        if (name != kScalarImage && name != kGangImage) return true;
    }
    return false;
}

// What an image file holds: the earlier text, a whole image, or nothing.
enum class Image { Earlier, Written, Absent };

Image imageState(const fs::path& file) {
    if (!fs::exists(file)) return Image::Absent;
    const std::string bytes = readAll(file);
    if (bytes == kEarlier) return Image::Earlier;
    if (bytes.size() == kImageBytes && bytes.rfind("PF\n512 512\n-1.000000\n", 0) == 0) return Image::Written;
    ADD_FAILURE() << file << " is damaged: " << bytes.size() << " bytes";
    return Image::Absent;
}

std::string describe(const ChildResult& r) {
    return "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) +
           "\nstderr tail: " + r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
}

// Where the program's standard output goes in a case.
enum class Output { File, FullDevice, PipeWithoutReader, Closed, OutputClosed };

}  // namespace

// Each failure: its status, its message, and the files it leaves.
TEST(Failure, EachEndHasItsStatusAndLeavesNoTemporaryFile) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::pair<int, rlim_t>> limits;
        Output output;
        int status;
        const char* message;  // on standard error; empty for none
        Image scalar, gang;
    };
    const Case cases[] = {
        // A stack no address space can hold: the OpenMP runtime cannot start
        // its threads and calls exit itself.
        {"OpenMP cannot start its threads",
         {{"OMP_STACKSIZE", "200000G"}},
         {},
         Output::File,
         7,
         "dirpole: the run ended before it was complete",
         Image::Earlier,
         Image::Absent},
        // The limit holds for root too; the default action of SIGXFSZ would
        // kill the program without a word.
        {"file size limit",
         {},
         {{RLIMIT_FSIZE, 1000 * 1024}},
         Output::File,
         3,
         "dirpole: cannot write \"image_dirpole.pfm\": write failed: File too large",
         Image::Earlier,
         Image::Absent},
        {"standard output on a full device",
         {},
         {},
         Output::FullDevice,
         8,
         "dirpole: cannot write standard output",
         Image::Written,
         Image::Written},
        // SIGPIPE would kill the program before it writes its images.
        {"standard output a pipe without reader",
         {},
         {},
         Output::PipeWithoutReader,
         8,
         "dirpole: cannot write standard output",
         Image::Written,
         Image::Written},
        // Without a stand-in for the closed descriptors, the first temporary
        // file would become standard output. The stand-in is /dev/null: the
        // output is lost, and the run says so (on a standard error of its own).
        {"standard descriptors closed", {}, {}, Output::Closed, 8, "", Image::Written, Image::Written},
        {"standard output closed",
         {},
         {},
         Output::OutputClosed,
         8,
         "dirpole: cannot write standard output: it was closed when the program started",
         Image::Written,
         Image::Written},
    };
    for (const Case& c : cases) {
        RunDir dir;
        ChildSetup setup = dirpole(dir.path(), {"1"});
        setup.env.insert(setup.env.end(), c.env.begin(), c.env.end());
        setup.limits = c.limits;
        int keep = -1;  // a descriptor of ours that the child's stdout uses
        if (c.output == Output::FullDevice) {
            keep = open("/dev/full", O_WRONLY | O_CLOEXEC);
            setup.out = Stream::to(keep);
        } else if (c.output == Output::PipeWithoutReader) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            keep = ends[1];
            setup.out = Stream::to(keep);
        } else if (c.output == Output::Closed) {
            setup.out = Stream::closed();
            setup.err = Stream::closed();
        } else if (c.output == Output::OutputClosed) {
            setup.out = Stream::closed();
        }
        ASSERT_TRUE(c.output != Output::FullDevice || keep >= 0) << "no /dev/full";
        const ChildResult r = runChild(setup);
        if (keep >= 0) close(keep);

        EXPECT_EQ(r.status, c.status) << c.what << "\n" << describe(r);
        if (c.message[0] != '\0') {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << describe(r);
        }
        EXPECT_EQ(imageState(dir.path() / kScalarImage), c.scalar) << c.what;
        EXPECT_EQ(imageState(dir.path() / kGangImage), c.gang) << c.what;
        EXPECT_FALSE(hasLitter(dir.path())) << c.what << ": " << joined(listDir(dir.path()));
    }
}

// The help text is output like any other: lost, it is a failure.
TEST(Failure, LostHelpIsAFailure) {
    struct Case {
        std::vector<std::string> args;
        bool closed;  // standard output closed, else /dev/full
        const char* message;
    } const cases[] = {
        {{"--help"}, false, "dirpole: cannot write standard output: No space left on device"},
        {{"--help"}, true, "dirpole: cannot write standard output: it was closed when the program started"},
        {{"--version"}, true, "dirpole: cannot write standard output: it was closed when the program started"},
        {{"--material-list"}, true, "dirpole: cannot write standard output: it was closed when the program started"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ChildSetup setup = dirpole(dir.path, c.args);
        const int full = c.closed ? -1 : open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE(c.closed || full >= 0);
        setup.out = c.closed ? Stream::closed() : Stream::to(full);
        const ChildResult r = runChild(setup);
        if (full >= 0) close(full);
        EXPECT_EQ(r.status, 8) << c.args[0] << "\n" << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << "\n" << describe(r);
    }
}

// An address-space limit just above what the program needs to start: the
// first large allocation, the pixel buffer, fails.
TEST(Failure, OutOfMemoryHasItsOwnStatus) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit here allows";
    RunDir dir;
    // The least limit, in steps of 512 KiB, under which the program starts
    // and prints its help.
    rlim_t start = 0;
    for (rlim_t limit = 4 << 20; limit <= (rlim_t{256} << 20); limit += 512 << 10) {
        ChildSetup help = dirpole(dir.path(), {"--help"});
        help.limits = {{RLIMIT_AS, limit}};
        if (runChild(help).status == 0) {
            start = limit;
            break;
        }
    }
    ASSERT_GT(start, 0u) << "the program did not start under 256 MiB of address space";
    ChildSetup setup = dirpole(dir.path(), {"1"});
    setup.env = {{"OMP_NUM_THREADS", "1"}};
    setup.limits = {{RLIMIT_AS, start + (1 << 20)}};
    const ChildResult r = runChild(setup);
    EXPECT_EQ(r.status, 6) << "address-space limit " << start + (1 << 20) << "\n" << describe(r);
    EXPECT_NE(r.err.find("dirpole: out of memory"), std::string::npos) << describe(r);
    EXPECT_EQ(imageState(dir.path() / kScalarImage), Image::Earlier);
    EXPECT_FALSE(hasLitter(dir.path())) << joined(listDir(dir.path()));
}

// The signal comes the moment the temporary file appears, while it is being
// written: the handler removes it and the program dies of the signal, which
// its parent sees (128 + N from a shell). Should the signal land after the
// rename, the image is whole instead: either way nothing is left behind. On a
// loaded machine this test may be too slow for a run at 1 sample, which then
// completes before the signal arrives; such a try proves nothing and is made
// again.
TEST(Failure, SignalDuringAWriteLeavesNothingBehind) {
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) {
        const char* name = strsignal(signo);
        bool landed = false;
        for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
            RunDir dir;
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
            std::string temporary;  // the first hidden file created
            ChildSetup setup = dirpole(dir.path(), {"1"});
            setup.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT would leave a core file beside the images
            const ChildResult r = runChild(setup, [&](pid_t pid) {
                alignas(inotify_event) char buffer[4096];
                while (temporary.empty()) {
                    pollfd p{watch, POLLIN, 0};
                    if (poll(&p, 1, 10000) <= 0) break;  // a run at 1 sample writes within a second
                    const ssize_t n = read(watch, buffer, sizeof buffer);
                    for (ssize_t at = 0; at < n && temporary.empty();) {
                        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                        if (e->len > 0 && e->name[0] == '.') temporary = e->name;
                        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    }
                }
                kill(pid, signo);
            });
            close(watch);
            // Named after its target, so that a user can tell what it was.
            EXPECT_EQ(temporary.rfind(".image_dirpole.pfm.", 0), 0u) << name << ": " << temporary;
            EXPECT_FALSE(hasLitter(dir.path())) << name << ": " << joined(listDir(dir.path()));
            const Image scalar = imageState(dir.path() / kScalarImage);
            EXPECT_TRUE(scalar == Image::Earlier || scalar == Image::Written) << name;
            const Image gang = imageState(dir.path() / kGangImage);
            if (r.signal == 0 && r.status == 1) {  // complete before the signal came
                EXPECT_EQ(gang, Image::Written) << name;
                continue;
            }
            landed = true;
            EXPECT_EQ(r.signal, signo) << name << "\n" << describe(r);
            // Only a signal after the scalar image's rename reaches the gang run.
            if (scalar == Image::Earlier) {
                EXPECT_EQ(gang, Image::Absent) << name;
            }
        }
        EXPECT_TRUE(landed) << name << " came after the end of every run";
    }
}

// A disk that fills while a set of files is written (the Monte Carlo
// back end's mean and standard error, a part's images and manifest) keeps
// the earlier set whole: the first file fits, the second does not, and
// neither replaces its name. The disk is a small tmpfs in a mount namespace
// of its own, which needs root.
TEST(Failure, FullDiskKeepsTheEarlierSetWhole) {
    TempDir probe;
    const std::string probeCmd =
        "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + probe.path.string() + "' 2>/dev/null";
    if (geteuid() != 0 || std::system(probeCmd.c_str()) != 0)
        GTEST_SKIP() << "a small disk needs root and a mount namespace (unshare -m, mount -t tmpfs)";
    struct Case {
        const char* program;
        const char* args;
        const char* size;  // of the disk: room for the first file, not for both
        std::vector<std::string> files;
    } const cases[] = {
        {DIRPOLE_EXE, "2 --backend montecarlo", "5m", {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"}},
        {DIRPOLE_EXE,
         "2 --backend montecarlo --rows 0:16 --job",
         "160k",
         {"image_montecarlo.rows-0-16.pfm", "image_montecarlo.stderr.rows-0-16.pfm",
          "image_montecarlo.rows-0-16.json"}},
        {DIRPOLE_MC_EXE, "2 --rows 0:16", "5m", {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path / "disk");
        fs::create_directory(dir.path / "after");
        std::string earlier;
        for (const std::string& f : c.files) earlier += " && echo earlier >" + f;
        // Inside the namespace: the run, then a copy of what the disk holds.
        const std::string cmd = "cd '" + dir.path.string() + "' && unshare -m sh -c 'mount -t tmpfs -o size=" + c.size +
                                " tmpfs disk && cd disk" + earlier + " && OMP_NUM_THREADS=2 " + c.program + " " +
                                c.args + " >/dev/null 2>../err; echo $? >../status; cp -a . ../after'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string err = readAll(dir.path / "err");
        EXPECT_EQ(readAll(dir.path / "status"), "3\n") << c.args << ": " << err.substr(0, 300);
        EXPECT_NE(err.find("\"" + c.files[1] + "\": write failed: No space left on device"), std::string::npos)
            << c.args << ": " << err.substr(0, 300);
        for (const std::string& f : c.files)
            EXPECT_EQ(readAll(dir.path / "after" / f), "earlier\n") << c.args << " " << f;
        EXPECT_EQ(listDir(dir.path / "after").size(), c.files.size())
            << c.args << ": " << joined(listDir(dir.path / "after"));
    }
}

// On a terminal, a SIGTERM during the red scalar run gives the terminal its
// default colour back, unless NO_COLOR asks for no colour at all.
TEST(Failure, SignalResetsTheTerminalColour) {
    struct Case {
        const char* noColour;  // nullptr: unset
        bool reset;
    } cases[] = {{nullptr, true}, {"", true}, {"1", false}};
    for (const Case& c : cases) {
        const std::string what =
            c.noColour == nullptr ? "NO_COLOR unset" : "NO_COLOR=\"" + std::string(c.noColour) + "\"";
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        TempDir dir;
        ChildSetup setup = dirpole(dir.path, {"4096"});  // killed long before it is done
        if (c.noColour != nullptr) setup.env.emplace_back("NO_COLOR", c.noColour);
        setup.out = Stream::to(slave);
        setup.err = Stream::to(slave);
        std::string screen;
        const ChildResult r = runChild(setup, [&](pid_t pid) {
            close(slave);
            char buffer[4096];
            bool killed = false;
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 30000) <= 0) break;
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;  // EIO: the child is gone
                screen.append(buffer, static_cast<size_t>(n));
                if (!killed && screen.find("Rendering with OpenMP") != std::string::npos) {
                    kill(pid, SIGTERM);
                    killed = true;
                }
            }
        });
        close(master);
        EXPECT_EQ(r.signal, SIGTERM) << what << "\n" << describe(r) << "\nscreen: " << screen;
        // The reset, then the newline that ends the progress line ("\r\n" on
        // this terminal, which is not raw).
        const std::string reset = "\033[39m\r\n";
        const bool endsWithReset =
            screen.size() >= reset.size() && screen.compare(screen.size() - reset.size(), reset.size(), reset) == 0;
        EXPECT_EQ(endsWithReset, c.reset)
            << what << ": " << testing::PrintToString(screen.substr(screen.size() > 40 ? screen.size() - 40 : 0));
        if (!c.reset) {
            EXPECT_EQ(screen.find("\033[39m"), std::string::npos) << what;
            EXPECT_EQ(screen.substr(screen.size() >= 2 ? screen.size() - 2 : 0), "\r\n") << what;
        }
    }
}

namespace {

// Why the mount namespace of the next test cannot be made here, naming the
// step that fails and with its message; empty when every step works. In a
// chroot (the fresh root) a new namespace can be made as root, but not
// made private: / is not a mount point there.
std::string mountNamespaceProblem(const char* unshare) {
    if (access(unshare, X_OK) != 0) return std::string("no ") + unshare + " here";
    struct Step {
        const char* what;
        std::vector<std::string> argv;
    };
    // unshare changes no propagation itself here, so that each step is its own.
    const Step steps[] = {
        {"a new mount namespace (unshare -m)", {unshare, "-m", "--propagation", "unchanged", "/bin/true"}},
        {"making its mounts private (mount --make-rprivate /)",
         {unshare, "-m", "--propagation", "unchanged", "/bin/sh", "-c", "mount --make-rprivate /"}},
        {"a read-only /dev/shm in it (mount -t tmpfs -o ro tmpfs /dev/shm)",
         {unshare, "-m", "/bin/sh", "-c", "mount --make-rprivate / && mount -t tmpfs -o ro tmpfs /dev/shm"}},
    };
    for (const Step& step : steps) {
        TempDir probeDir;
        ChildSetup probe;
        probe.argv = step.argv;
        probe.dir = probeDir.path;
        const ChildResult r = runChild(probe);
        if (r.status == 0) continue;
        const std::string message = r.err.substr(0, r.err.find('\n'));  // its first line
        return std::string(step.what) + " fails" + (geteuid() != 0 ? " (needs root)" : " as root") +
               (message.empty() ? "" : ": " + message);
    }
    return "";
}

}  // namespace

// A task system that cannot create its semaphore (a read-only /dev/shm in a
// mount namespace of the run's own) does not pass for a complete run; the
// scalar image is written before it starts.
TEST(Failure, TaskSystemThatCannotStartIsNotACompleteRun) {
    const char* unshare = "/usr/bin/unshare";
    if (const std::string problem = mountNamespaceProblem(unshare); !problem.empty()) GTEST_SKIP() << problem;
    RunDir dir;
    ChildSetup setup = dirpole(dir.path(), {"1"});
    setup.argv = {unshare,
                  "-m",
                  "/bin/sh",
                  "-c",
                  "mount --make-rprivate / && mount -t tmpfs -o ro tmpfs /dev/shm && exec \"$0\" 1",
                  DIRPOLE_EXE};
    const ChildResult r = runChild(setup);
    EXPECT_EQ(r.status, 5) << describe(r);  // the task system's own failure status
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_NE(r.err.find("Error creating semaphore"), std::string::npos) << describe(r);
    EXPECT_EQ(imageState(dir.path() / kScalarImage), Image::Written);
    EXPECT_EQ(imageState(dir.path() / kGangImage), Image::Absent);
    EXPECT_FALSE(hasLitter(dir.path())) << joined(listDir(dir.path()));
}

// Worker threads that cannot be created (a thread limit of one for a user of
// the run's own; root ignores the limit) do not end the run: one warning, and
// the waiting thread runs every tile, so both images are written.
TEST(Failure, TaskSystemWithoutWorkersStillCompletes) {
    const char* setpriv = "/usr/bin/setpriv";
    const std::string uid = std::to_string(2'000'000'000u + static_cast<unsigned>(getpid() % 1'000'000));
    TempDir probeDir;
    ChildSetup probe;
    probe.argv = {setpriv, "--reuid=" + uid, "--regid=65534", "--clear-groups", "/bin/true"};
    probe.dir = probeDir.path;
    if (access(setpriv, X_OK) != 0 || runChild(probe).status != 0) {
        GTEST_SKIP() << "cannot run as another user here (needs root)";
    }
    // A copy of the program the other user can reach: the build tree may sit
    // in a directory only its owner may enter (such as /root).
    TempDir programDir;
    const fs::path program = programDir.path / "dirpole";
    fs::copy_file(DIRPOLE_EXE, program);
    fs::permissions(programDir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RunDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.path() / kScalarImage, fs::perms::all);
    ChildSetup setup = dirpole(dir.path(), {"1"});
    // One OpenMP thread, so that only the task system's workers meet the limit.
    setup.env = {{"OMP_NUM_THREADS", "1"}};
    setup.argv = {setpriv,
                  "--reuid=" + uid,
                  "--regid=65534",
                  "--clear-groups",
                  "/bin/bash",
                  "-c",
                  "ulimit -u 1 && exec \"$0\" 1",
                  program.string()};
    const ChildResult r = runChild(setup);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.signal, 0) << describe(r);
    const size_t warning = r.err.find("going on with 0 worker threads");
    EXPECT_NE(warning, std::string::npos) << describe(r);
    EXPECT_EQ(r.err.find("going on with", warning + 1), std::string::npos) << "more than one warning\n" << describe(r);
    EXPECT_EQ(imageState(dir.path() / kScalarImage), Image::Written);
    EXPECT_EQ(imageState(dir.path() / kGangImage), Image::Written);
    EXPECT_FALSE(hasLitter(dir.path())) << joined(listDir(dir.path()));
}
