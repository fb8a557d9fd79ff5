// pfmtool when things go wrong around it: a lost standard output, an output
// that would replace an input, limits, inputs without end. Every failure is
// status 2 with a message, and nothing is left behind.
#include "support/child_process.h"
#include "io/json.h"
#include "io/manifest.h"
#include "io/pfm.h"
#include "io/sha256.h"
#include "support/test_util.h"
#include "scalar/vec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace {

ChildSetup pfmtool(const fs::path& dir, const std::vector<std::string>& args) {
    ChildSetup setup;
    setup.argv = {PFMTOOL_PATH};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.dir = dir;
    return setup;
}

std::string describe(const ChildSetup& setup, const ChildResult& r) {
    std::string text = "pfmtool";
    for (size_t i = 1; i < setup.argv.size(); ++i) text += " " + setup.argv[i];
    return text + ": status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) +
           "\nstderr: " + r.err;
}

// A 64 x 64 image of noise: its PNG does not compress below a few kilobytes.
void writeNoise(const fs::path& path) {
    std::vector<Vec> pixels;
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 64 * 64; ++i) pixels.push_back(make_vec(next(), next(), next()));
    std::string error;
    ASSERT_TRUE(writePfm(path.string(), pixels.data(), 64, 64, error)) << error;
}

// a.json: `dir`/a.pfm (64 x 64), hard-linked as a.rows-0-64.pfm, the name that
// carries its rows, as the one part of its image, for the merge.
void writeWholePart(const fs::path& dir) {
    const std::string image = readAll(dir / "a.pfm");
    const std::string data = image.substr(image.size() - 64 * 64 * 12);
    PartManifest m;
    m.program = "dirpole 1.0.0";
    m.backend = "gang";
    m.samples = 1;
    m.material = Json::object();
    m.width = m.height = m.endRow = 64;
    m.images = {{"radiance", "a.rows-0-64.pfm", sha256Hex(data.data(), data.size())}};
    fs::create_hard_link(dir / "a.pfm", dir / "a.rows-0-64.pfm");
    std::ofstream(dir / "a.json") << writeJson(manifestJson(m));
}

}  // namespace

// The report, the heat map and the help are output: when standard output
// cannot take them (also when it was closed before the start) the run fails,
// after the files it was asked for.
TEST(PfmtoolFailure, LostStandardOutputIsAFailure) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    struct Case {
        std::vector<std::string> args;
        const char* written;  // a file the command must still write, or ""
    } cases[] = {
        {{"stats", "a.pfm"}, ""},
        {{"compare", "a.pfm", "a.pfm"}, ""},
        {{"compare", "a.pfm", "a.pfm", "--heatmap", "heat.png"}, "heat.png"},
        {{"png", "a.pfm", "a.png"}, "a.png"},
        {{"--help"}, ""},
    };
    enum class Lost { FullDevice, PipeWithoutReader, ClosedAtStart };
    for (const Lost lost : {Lost::FullDevice, Lost::PipeWithoutReader, Lost::ClosedAtStart}) {
        for (const Case& c : cases) {
            fs::remove(dir.path / "heat.png");
            fs::remove(dir.path / "a.png");
            ChildSetup setup = pfmtool(dir.path, c.args);
            int fd = -1;
            if (lost == Lost::PipeWithoutReader) {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                close(ends[0]);
                fd = ends[1];
            } else if (lost == Lost::FullDevice) {
                fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0) << "no /dev/full";
            }
            setup.out = fd >= 0 ? Stream::to(fd) : Stream::closed();
            const ChildResult r = runChild(setup);
            if (fd >= 0) close(fd);
            const std::string what = (lost == Lost::PipeWithoutReader ? "pipe without reader: "
                                      : lost == Lost::FullDevice      ? "full device: "
                                                                      : "closed at start: ") +
                                     describe(setup, r);
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_NE(r.err.find("pfmtool: cannot write standard output"), std::string::npos) << what;
            if (c.written[0] != '\0') {
                EXPECT_TRUE(fs::exists(dir.path / c.written)) << what;
            }
        }
    }
}

// The output replaces its file whole, so an output that is an input, by
// whatever name, would destroy the input.
TEST(PfmtoolFailure, RefusesAnOutputThatIsAnInput) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    writeNoise(dir.path / "b.pfm");
    fs::create_hard_link(dir.path / "a.pfm", dir.path / "link.pfm");
    const std::string before = readAll(dir.path / "a.pfm");
    const std::vector<std::string> cases[] = {
        {"png", "a.pfm", "a.pfm"},
        {"png", "a.pfm", "./a.pfm"},
        {"png", "a.pfm", "link.pfm"},
        {"png", "a.pfm", (dir.path / "a.pfm").string()},
        {"compare", "a.pfm", "b.pfm", "--heatmap", "a.pfm"},
        {"compare", "b.pfm", "a.pfm", "--heatmap=link.pfm"},
    };
    for (const std::vector<std::string>& args : cases) {
        const ChildSetup setup = pfmtool(dir.path, args);
        const ChildResult r = runChild(setup);
        EXPECT_EQ(r.status, 2) << describe(setup, r);
        EXPECT_NE(r.err.find("pfmtool: refusing to write \"" + args.back().substr(args.back().find('=') + 1) +
                             "\": it is the input"),
                  std::string::npos)
            << describe(setup, r);
        EXPECT_EQ(readAll(dir.path / "a.pfm"), before) << describe(setup, r);
    }
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.pfm", "b.pfm", "link.pfm"}));
}

// A link planted by another user in a shared directory (sticky,
// world-writable, of a third user) is not followed by any output: the file
// it leads to stays as it was. Planting another user's link needs root.
TEST(PfmtoolFailure, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root (lchown)";
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    writeWholePart(dir.path);
    fs::create_directory(dir.path / "shared");
    ASSERT_EQ(chown((dir.path / "shared").c_str(), 23456, 23456), 0);
    ASSERT_EQ(chmod((dir.path / "shared").c_str(), 01777), 0);
    std::ofstream(dir.path / "victim") << "victim";
    fs::create_symlink("../victim", dir.path / "shared" / "out");
    ASSERT_EQ(lchown((dir.path / "shared" / "out").c_str(), 12345, 12345), 0);
    const std::vector<std::string> cases[] = {
        {"png", "a.pfm", "shared/out"},
        {"compare", "a.pfm", "a.pfm", "--heatmap", "shared/out"},
        {"merge", "shared/out", "a.json"},
    };
    for (const std::vector<std::string>& args : cases) {
        const ChildSetup setup = pfmtool(dir.path, args);
        const ChildResult r = runChild(setup);
        EXPECT_EQ(r.status, 2) << describe(setup, r);
        EXPECT_NE(r.err.find("pfmtool: cannot write \"shared/out\": the link \"./shared/out\" belongs to another "
                             "user (uid 12345) in a sticky world-writable directory: it is not followed"),
                  std::string::npos)
            << describe(setup, r);
        EXPECT_EQ(readAll(dir.path / "victim"), "victim") << describe(setup, r);
    }
}

// A file size limit cuts the PNG short, as a full disk would; SIGXFSZ must
// not kill the tool before it can say so.
TEST(PfmtoolFailure, ShortWriteKeepsTheEarlierFile) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    writeWholePart(dir.path);
    struct Case {
        std::vector<std::string> args;
        const char* output;
    } const cases[] = {
        {{"png", "a.pfm", "a.png"}, "a.png"},
        {{"merge", "m.pfm", "a.json"}, "m.pfm"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir.path / c.output) << "earlier";
        ChildSetup setup = pfmtool(dir.path, c.args);
        setup.limits = {{RLIMIT_FSIZE, 1024}};
        const ChildResult r = runChild(setup);
        EXPECT_EQ(r.status, 2) << describe(setup, r);
        EXPECT_NE(r.err.find("pfmtool: cannot write \"" + std::string(c.output) + "\": write failed: File too large"),
                  std::string::npos)
            << describe(setup, r);
        EXPECT_EQ(readAll(dir.path / c.output), "earlier");
    }
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.json", "a.pfm", "a.png", "a.rows-0-64.pfm", "m.pfm"}));
}

// Inputs that never end are refused after a few kilobytes, not after
// gigabytes: under a limit of 256 MiB of address space the tool still gets
// to say what is wrong.
TEST(PfmtoolFailure, InputsWithoutEndAreRefusedEarly) {
    struct Case {
        const char* what;
        std::string head;    // written once
        std::string filler;  // then written until the reader goes away
        std::string message;
    } cases[] = {
        {"zeros", "", std::string(4096, '\0'), "not a PFM file: its first word is not \"PF\""},
        {"data without end", "PF\n1 1\n-1\n", std::string(4096, '\0'),
         "trailing data after the 12 bytes of a 1 x 1 colour image"},
        {"header without end", "PF", std::string(4096, ' '), "the header is longer than the limit of 65536 bytes"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const pid_t feeder = fork();
        ASSERT_GE(feeder, 0);
        if (feeder == 0) {
            close(ends[0]);
            signal(SIGPIPE, SIG_DFL);
            if (!c.head.empty() && write(ends[1], c.head.data(), c.head.size()) < 0) _exit(0);
            while (write(ends[1], c.filler.data(), c.filler.size()) > 0) {}
            _exit(0);
        }
        close(ends[1]);
        ChildSetup setup = pfmtool(dir.path, {"stats", "/dev/stdin"});
        setup.in = Stream::to(ends[0]);
        if (!kSanitized) setup.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
        const ChildResult r = runChild(setup);
        close(ends[0]);
        waitpid(feeder, nullptr, 0);
        EXPECT_EQ(r.status, 2) << c.what << ": " << describe(setup, r);
        EXPECT_NE(r.err.find("pfmtool: cannot read \"/dev/stdin\": " + c.message), std::string::npos)
            << c.what << ": " << describe(setup, r);
    }
    ChildSetup zero = pfmtool(dir.path, {"stats", "/dev/zero"});
    if (!kSanitized) zero.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
    const ChildResult r = runChild(zero);
    EXPECT_EQ(r.status, 2) << describe(zero, r);
    EXPECT_NE(r.err.find("pfmtool: cannot read \"/dev/zero\": not a PFM file"), std::string::npos) << describe(zero, r);
}

// A valid header for a large image, over a sparse file: reading it needs
// more memory than the limit allows.
TEST(PfmtoolFailure, OutOfMemoryIsAFailure) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit here allows";
    TempDir dir;
    const std::string header = "PF\n8192 8192\n-1\n";
    const fs::path big = dir.path / "big.pfm";
    std::ofstream(big) << header;
    fs::resize_file(big, header.size() + uint64_t{8192} * 8192 * 3 * 4);
    ChildSetup setup = pfmtool(dir.path, {"stats", "big.pfm"});
    setup.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
    const ChildResult r = runChild(setup);
    EXPECT_EQ(r.status, 2) << describe(setup, r);
    EXPECT_NE(r.err.find("pfmtool: out of memory"), std::string::npos) << describe(setup, r);
}

// The PNG gets the mode a plain open would give it under the tool's umask.
TEST(PfmtoolFailure, OutputModeFollowsTheUmask) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    for (const int mask : {022, 027, 077, 002}) {
        ChildSetup setup = pfmtool(dir.path, {"png", "a.pfm", "a.png"});
        setup.umask = mask;
        const ChildResult r = runChild(setup);
        ASSERT_EQ(r.status, 0) << describe(setup, r);
        struct stat st {};
        ASSERT_EQ(stat((dir.path / "a.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask)) << "umask 0" << std::oct << mask;
    }
}

namespace {

// What an output name is before the run, made in the test's own directory:
// devices are private nodes (mknod, root only), never the machine's own.
enum class Kind {
    New,
    Regular,
    LinkToRegular,
    Fifo,
    LinkToTerminal,
    NullDevice,
    FullDevice,
    LinkToNullDevice,
    BlockDevice,
    Socket
};

// Makes `path` of the kind; returns why it cannot be made here, or "".
std::string make(Kind kind, const fs::path& path) {
    const bool root = geteuid() == 0;
    const fs::path aside = path.string() + ".target";
    switch (kind) {
    case Kind::New: return "";
    case Kind::Regular: std::ofstream(path) << "earlier"; return "";
    case Kind::LinkToRegular:
        std::ofstream(aside) << "earlier";
        fs::create_symlink(aside, path);
        return "";
    case Kind::Fifo: return mkfifo(path.c_str(), 0600) == 0 ? "" : "mkfifo failed";
    case Kind::LinkToTerminal: return "";  // made by the test, which reads it
    case Kind::NullDevice:
    case Kind::FullDevice:
    case Kind::LinkToNullDevice:
    case Kind::BlockDevice: {
        if (!root) return "needs root for mknod";
        const fs::path node = kind == Kind::LinkToNullDevice ? aside : path;
        const dev_t dev = kind == Kind::FullDevice    ? makedev(1, 7)
                          : kind == Kind::BlockDevice ? makedev(7, 200)
                                                      : makedev(1, 3);
        const mode_t type = kind == Kind::BlockDevice ? S_IFBLK : S_IFCHR;
        if (mknod(node.c_str(), type | 0600, dev) != 0) return std::string("mknod failed: ") + std::strerror(errno);
        if (kind == Kind::LinkToNullDevice) fs::create_symlink(node, path);
        return "";
    }
    case Kind::Socket: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.string().size() >= sizeof address.sun_path) return "path too long for a socket";
        std::strcpy(address.sun_path, path.c_str());
        const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return bound ? "" : "bind failed";
    }
    }
    return "";
}

}  // namespace

// An output is replaced atomically only when it is a regular file or a new
// name; a device or a pipe (also through a link) is written in place and
// stays what it was; a block device or a socket is refused. The report says
// which was done.
TEST(PfmtoolFailure, OutputsOfEveryKind) {
    struct Case {
        const char* what;
        Kind kind;
        int status;
        std::string said;  // after "wrote \"OUT\"" or "heat map: \"OUT\"" on success, else the message's end
        fs::file_type after;
    } const cases[] = {
        {"a new name", Kind::New, 0, "", fs::file_type::regular},
        {"a regular file", Kind::Regular, 0, "", fs::file_type::regular},
        {"a link to a regular file", Kind::LinkToRegular, 0, "", fs::file_type::symlink},
        {"a FIFO", Kind::Fifo, 0, " (in place: a pipe)", fs::file_type::fifo},
        {"a link to a terminal", Kind::LinkToTerminal, 0, " (in place: a terminal)", fs::file_type::symlink},
        {"a null device", Kind::NullDevice, 0, " (in place: a character device)", fs::file_type::character},
        {"a link to a null device", Kind::LinkToNullDevice, 0, " (in place: a character device)",
         fs::file_type::symlink},
        {"a full device", Kind::FullDevice, 2, "write failed: No space left on device", fs::file_type::character},
        {"a block device", Kind::BlockDevice, 2, "it is a block device; an output is", fs::file_type::block},
        {"a socket", Kind::Socket, 2, "it is a socket; an output is", fs::file_type::socket},
    };
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    std::vector<std::string> skipped;
    for (const bool heatmap : {false, true}) {
        for (const Case& c : cases) {
            const fs::path out = dir.path / "out";
            fs::remove(out);
            fs::remove(out.string() + ".target");
            if (const std::string why = make(c.kind, out); !why.empty()) {
                if (!heatmap) skipped.push_back(std::string(c.what) + ": " + why);
                continue;
            }
            // A FIFO needs a reader: the test holds both ends (O_RDWR never
            // waits), and the PNG fits in the pipe's buffer. A terminal, here a
            // pseudo-terminal that the name links to, is read as it comes.
            std::string piped;
            std::thread reader;
            int fifo = -1, master = -1, slave = -1;
            if (c.kind == Kind::Fifo) {
                fifo = open(out.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(fifo, 0);
            }
            if (c.kind == Kind::LinkToTerminal) {
                ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
                fs::create_symlink(ttyname(slave), out);
                reader = std::thread([&] {
                    char buffer[4096];
                    while (read(master, buffer, sizeof buffer) > 0) {}  // EIO once no one holds the terminal
                });
            }
            const std::vector<std::string> args =
                heatmap ? std::vector<std::string>{"compare", "a.pfm", "a.pfm", "--heatmap", "out"}
                        : std::vector<std::string>{"png", "a.pfm", "out"};
            const ChildSetup setup = pfmtool(dir.path, args);
            const ChildResult r = runChild(setup);
            if (slave >= 0) close(slave);
            if (reader.joinable()) reader.join();
            if (master >= 0) close(master);
            if (fifo >= 0) {
                char buffer[4096];
                for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;)
                    piped.append(buffer, static_cast<size_t>(n));
                close(fifo);
            }
            const std::string what = std::string(c.what) + ": " + describe(setup, r);
            EXPECT_EQ(r.status, c.status) << what;
            std::error_code ec;
            EXPECT_EQ(fs::symlink_status(out, ec).type(), c.after) << what;
            if (c.status != 0) {
                EXPECT_NE(r.err.find("pfmtool: cannot write \"out\": " + c.said), std::string::npos) << what;
                continue;
            }
            const std::string said = (heatmap ? "heat map: \"out\"" : "wrote \"out\"") + c.said;
            EXPECT_NE(r.out.find(said + (heatmap ? "\n" : ": 64 x 64")), std::string::npos) << what << r.out;
            const fs::path written = c.kind == Kind::LinkToRegular ? fs::path(out.string() + ".target") : out;
            if (c.after == fs::file_type::regular || c.kind == Kind::LinkToRegular) {
                EXPECT_EQ(readAll(written).substr(1, 3), "PNG") << what;
            }
            if (c.kind == Kind::Fifo) {
                EXPECT_EQ(piped.substr(1, 3), "PNG") << what;
            }
        }
    }
    EXPECT_EQ(listDir(dir.path).size(), 2u + (fs::exists(dir.path / "out.target") ? 1u : 0u))
        << joined(listDir(dir.path));
    if (!skipped.empty()) GTEST_SKIP() << "cases not run: " << joined(skipped);
}

// "-" is standard output, and so is a name for it such as /dev/stdout: the
// image goes there alone, and the report goes to standard error. The name
// used is /proc/self/fd/1, where /dev/stdout leads: a fault here must not
// replace the machine's /dev/stdout.
TEST(PfmtoolFailure, OutputToStandardOutput) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    struct Case {
        std::vector<std::string> args;
        const char* report;  // on standard error
    } const cases[] = {
        {{"png", "a.pfm", "-"}, "wrote standard output (in place: a pipe): 64 x 64"},
        {{"compare", "a.pfm", "a.pfm", "--heatmap=-"}, "heat map: standard output (in place: a pipe)\n"},
        {{"png", "a.pfm", "/proc/self/fd/1"}, "wrote \"/proc/self/fd/1\" (in place: a pipe): 64 x 64"},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        std::string piped;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
                piped.append(buffer, static_cast<size_t>(n));
        });
        ChildSetup setup = pfmtool(dir.path, c.args);
        setup.out = Stream::to(ends[1]);
        const ChildResult r = runChild(setup);
        close(ends[1]);
        reader.join();
        close(ends[0]);
        EXPECT_EQ(r.status, 0) << describe(setup, r);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << describe(setup, r);
        EXPECT_EQ(piped.substr(0, 4), "\x89PNG") << describe(setup, r);
        // Nothing but the image: a PNG ends with its IEND chunk.
        EXPECT_EQ(piped.substr(piped.size() >= 8 ? piped.size() - 8 : 0, 4), "IEND") << describe(setup, r);
    }
    // On a regular file opened for appending (`>> keep.txt`), by either name:
    // the image is appended, and what the file held stays.
    for (const char* name : {"-", "/proc/self/fd/1"}) {
        const fs::path kept = dir.path / "keep.txt";
        std::ofstream(kept) << "earlier\n";
        const int fd = open(kept.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ChildSetup setup = pfmtool(dir.path, {"png", "a.pfm", name});
        setup.out = Stream::to(fd);
        const ChildResult r = runChild(setup);
        close(fd);
        EXPECT_EQ(r.status, 0) << describe(setup, r);
        EXPECT_NE(r.err.find("(in place: a regular file): 64 x 64"), std::string::npos) << describe(setup, r);
        const std::string text = readAll(kept);
        EXPECT_EQ(text.substr(0, 12), "earlier\n\x89PNG") << describe(setup, r);
        EXPECT_EQ(text.substr(text.size() >= 8 ? text.size() - 8 : 0, 4), "IEND") << describe(setup, r);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.pfm", "keep.txt"}));
        fs::remove(kept);
    }
}
