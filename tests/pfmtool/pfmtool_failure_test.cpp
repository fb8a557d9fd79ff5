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

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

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

}  // namespace

// The report, the heat map and the help are output: when standard output
// cannot take them the run fails, after the files it was asked for.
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
    for (const bool pipeWithoutReader : {false, true}) {
        for (const Case& c : cases) {
            fs::remove(dir.path / "heat.png");
            fs::remove(dir.path / "a.png");
            ChildSetup setup = pfmtool(dir.path, c.args);
            int fd = -1;
            if (pipeWithoutReader) {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                close(ends[0]);
                fd = ends[1];
            } else {
                fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0) << "no /dev/full";
            }
            setup.out = Stream::to(fd);
            const ChildResult r = runChild(setup);
            close(fd);
            const std::string what =
                (pipeWithoutReader ? "pipe without reader: " : "full device: ") + describe(setup, r);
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

// A file size limit cuts the PNG short, as a full disk would; SIGXFSZ must
// not kill the tool before it can say so.
TEST(PfmtoolFailure, ShortWriteKeepsTheEarlierFile) {
    TempDir dir;
    writeNoise(dir.path / "a.pfm");
    // a.pfm as the one part of a 64 x 64 image, for the merge.
    const std::string image = readAll(dir.path / "a.pfm");
    const std::string data = image.substr(image.size() - 64 * 64 * 12);
    PartManifest m;
    m.program = "dirpole 1.0.0";
    m.backend = "gang";
    m.samples = 1;
    m.material = Json::object();
    m.width = m.height = m.endRow = 64;
    m.images = {{"radiance", "a.pfm", sha256Hex(data.data(), data.size())}};
    std::ofstream(dir.path / "a.json") << writeJson(manifestJson(m));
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
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.json", "a.pfm", "a.png", "m.pfm"}));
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
        {"zeros", "", std::string(4096, '\0'), "not a PFM file: it begins with \"\\x00"},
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
