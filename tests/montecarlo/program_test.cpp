// dirpole_mc as a program: what it writes, and that bad input gets a message,
// exit status 2 and no file.
#include "support/child_process.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Runs the program to its end with args placed after its own path. Because dir is passed as the
// child's directory, a run without -o leaves its images there, where a test can look for them.
ChildResult run(const std::filesystem::path& dir, std::vector<std::string> args) {
    ChildSetup setup;
    setup.argv = {DIRPOLE_MC_EXE};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.dir = dir;
    // A fixed thread count keeps the runs from depending on how many cores the machine has.
    setup.env = {{"OMP_NUM_THREADS", "2"}};
    return runChild(setup);
}

// Counts entries of whatever kind, so a partial or temporary file left behind fails the check too.
bool empty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

TEST(MonteCarloProgram, WritesTheMeanAndTheStandardError) {
    TempDir dir;
    // 2 is the smallest sample count accepted. The end of --rows is excluded, so 256:258 renders
    // rows 256 and 257.
    const ChildResult r = run(dir.path, {"2", "--material", "marble", "--rows", "256:258", "-o", dir.path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"}) {
        const std::string bytes = readAll(dir.path / name);
        // The header takes 3 + 8 + 10 = 21 bytes, and each pixel three 4-byte floats. The file
        // holds the full 512 x 512 image although two rows were rendered.
        ASSERT_EQ(bytes.size(), 21u + 512u * 512u * 12u) << name;
        EXPECT_EQ(bytes.substr(0, 21), "PF\n512 512\n-1.000000\n");
    }
    // The timings differ from run to run, so only the fixed words around them are looked for.
    EXPECT_NE(r.out.find("took: "), std::string::npos);
    EXPECT_NE(r.out.find("paths/s per thread"), std::string::npos);
}

// message is a fragment that must occur somewhere in the standard error, not the whole text.
struct BadCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(MonteCarloProgram, BadInputExitsTwoAndWritesNothing) {
    // Several cases put the bad value in the second channel ("1,0,1", "0,-1,0"), so checking the
    // first channel alone would not pass. Range ends are probed at the limit itself: g of exactly
    // 1, the empty band 10:10, and 0:513, one row past the image.
    const BadCase cases[] = {
        {{}, "the number of samples per pixel is missing"},
        {{"0"}, "invalid sample count '0': expected a whole number from 2 to 2147483647"},
        // One path gives a mean but no standard error.
        {{"1"}, "invalid sample count '1': the standard error of a pixel needs at least 2 paths"},
        {{"2147483648"}, "invalid sample count '2147483648'"},
        // dirpole's largest count is taken (the next check is what fails).
        {{"2147483647", "-o", "/nonexistent/dir"}, "is not a directory"},
        {{"12x"}, "invalid sample count '12x'"},
        {{"4", "5"}, "more than one sample count"},
        {{"4", "--frobnicate"}, "unknown option --frobnicate"},
        {{"4", "--material"}, "--material needs a value"},
        {{"4", "--material", "jelly"}, "unknown material 'jelly'"},
        {{"4", "--material", "marble", "--sigma-s", "1,1,1"}, "cannot be combined"},
        {{"4", "--sigma-s", "1,1,1"}, "--sigma-s and --sigma-a go together"},
        {{"4", "--sigma-s", "1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s '1,1'"},
        {{"4", "--sigma-s", "1,0,1", "--sigma-a", "0,0,0"}, "scattering must be above 0"},
        {{"4", "--sigma-s", "1,1,1", "--sigma-a", "0,-1,0"}, "absorption must be 0 or more"},
        {{"4", "--sigma-s", "1,1,1", "--sigma-a", "0,0,0", "--g", "0,1,0"}, "g must lie between -1 and 1"},
        {{"4", "--scale", "2"}, "--scale applies to"},
        {{"4", "--material", "marble", "--scale", "-1"}, "invalid --scale '-1'"},
        // Decimal only, as dirpole reads its numbers.
        {{"4", "--material", "marble", "--scale", "0x4"}, "invalid --scale '0x4'"},
        {{"4", "--sigma-s", "0x1p0,1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s '0x1p0,1,1'"},
        {{"4", "--sigma-s", "1,1,1", "--sigma-a", "0,0, 0"}, "invalid --sigma-a '0,0, 0'"},
        {{"4", "--rows", "10"}, "invalid --rows '10'"},
        {{"4", "--rows", "10:10"}, "invalid --rows '10:10'"},
        {{"4", "--rows", "0:513"}, "invalid --rows '0:513'"},
        {{"4", "--seed", "x"}, "invalid --seed 'x'"},
        {{"4", "-o", "/nonexistent/dir"}, "is not a directory"},
        {{"4", "--rows", "1:2", "--rows", "3:4"}, "--rows given twice"},
    };
    for (const BadCase& c : cases) {
        // A fresh directory for each case, so that a file left by one cannot fail the next.
        TempDir dir;
        const ChildResult r = run(dir.path, c.args);
        std::string args;
        for (const std::string& a : c.args) args += a + " ";
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("usage: dirpole_mc"), std::string::npos) << args;
        EXPECT_TRUE(empty(dir.path)) << args;
    }
}

// An image name that cannot be written, the mean's or the standard error's
// (a directory, a device), is found before rendering: reported, exit 3,
// nothing rendered.
TEST(MonteCarloProgram, AnImageThatCannotBeWrittenExitsThreeBeforeRendering) {
    for (const char* name : {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"}) {
        for (bool device : {false, true}) {
            TempDir dir;
            if (device) {
                // Opening this link for writing would succeed and the image would vanish, so a
                // test open is not enough to find it: the kind of file matters.
                std::filesystem::create_symlink("/dev/null", dir.path / name);
            } else {
                std::filesystem::create_directory(dir.path / name);
            }
            const ChildResult r = run(dir.path, {"2", "--rows", "0:1", "-o", dir.path.string()});
            EXPECT_EQ(r.status, 3) << name << " " << device;
            // Neither image name is contained in the other, so the message must name the one that
            // is blocked.
            EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
            // A finished run prints its timing here, so empty output shows that it stopped
            // earlier.
            EXPECT_EQ(r.out, "") << name << " " << device;
        }
    }
}

// A standard output that is closed or full is a failure (8), after the
// images are written, as in dirpole.
TEST(MonteCarloProgram, ALostStandardOutputExitsEight) {
    for (bool closed : {true, false}) {
        TempDir dir;
        ChildSetup setup;
        setup.argv = {DIRPOLE_MC_EXE, "2", "--rows", "0:1"};
        setup.dir = dir.path;
        setup.env = {{"OMP_NUM_THREADS", "2"}};
        // Every write to /dev/full fails as if the disk were full. O_CLOEXEC keeps this extra
        // descriptor out of the child, which should see the device only as its standard output.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        setup.out = closed ? Stream::closed() : Stream::to(full);
        const ChildResult r = runChild(setup);
        close(full);
        EXPECT_EQ(r.status, 8) << (closed ? "closed" : "full") << "\n" << r.err;
        EXPECT_NE(r.err.find("dirpole_mc: cannot write standard output"), std::string::npos) << r.err;
        // With no -o given, the images go to the run's own directory.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "image_montecarlo.stderr.pfm"));
    }
}

}  // namespace
