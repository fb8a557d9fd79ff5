// End to end: the built program in a temporary directory.
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run left behind; status stays -1 when the shell was ended by a signal instead of
// exiting.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// `prefix` runs in the shell before the program (limits, traps); `args` are
// passed as they are written.
ProgramRun runIn(const fs::path& dir, const std::string& args, const std::string& prefix = "") {
    // The captures lie outside the working directory, so tests can check what that directory
    // holds; the process id keeps test processes running at once apart.
    const fs::path out = fs::temp_directory_path() / ("dirpole_out_" + std::to_string(getpid()));
    const fs::path err = fs::temp_directory_path() / ("dirpole_err_" + std::to_string(getpid()));
    // cd comes first, so the prefix already acts inside dir, and the redirections cover the
    // program alone. args stands unquoted, so the shell splits it into words and applies its
    // quotes.
    const std::string cmd = "cd '" + dir.string() + "' && " + prefix + " OMP_NUM_THREADS=2 '" DIRPOLE_EXE "' " +
                            args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    ProgramRun r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readAll(out);
    r.err = readAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::string maskTimes(const std::string& s) { return std::regex_replace(s, std::regex("took: [0-9]+ms"), "took: Nms"); }

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

const char kScalarBanner[] = "\033[31mRendering with OpenMP ... \033[31m\n";

}  // namespace

TEST(Program, CompleteRun) {
    TempDir dir;
    const ProgramRun r = runIn(dir.path, "1");
    // A finished render exits with 1, not 0; 2 marks bad arguments and 3 a failed image write.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskTimes(r.out), std::string(kScalarBanner) + "\ntook: Nms\n");
    EXPECT_EQ(count(r.err, "\r "), 512u);
    // regex_match must consume the whole text, so standard error may hold nothing besides the 512
    // updates.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("(\r +[0-9]+\\.[0-9]{2}%){512}"))) << r.err.substr(0, 80);
    EXPECT_NE(r.err.find("\r  0.00%"), std::string::npos);
    EXPECT_NE(r.err.find("\r 100.00%"), std::string::npos);

    const std::string image = readAll(dir.path / "image_dirpole.pfm");
    // 21 header bytes plus 512 * 512 pixels of 3 floats at 4 bytes: 21 + 3145728 = 3145749.
    ASSERT_EQ(image.size(), 3145749u);
    EXPECT_EQ(image.substr(0, 21), "PF\n512 512\n-1.000000\n");
}

TEST(Program, HelpGoesToStandardOutput) {
    TempDir dir;
    for (const char* flag : {"-h", "--help"}) {
        const ProgramRun r = runIn(dir.path, flag);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out.rfind("usage: dirpole [SAMPLES]", 0), 0u) << r.out;
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Program, BadArgumentsRenderNothing) {
    TempDir dir;
    // The shell turns '' into one empty argument; 2147483648 is one more than a 32-bit int holds.
    for (const char* args : {"abc", "''", "12abc", "0", "-5", "2147483648", "64 x"}) {
        const ProgramRun r = runIn(dir.path, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_EQ(r.err.rfind("dirpole: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: dirpole [SAMPLES]"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Program, UnwritableDirectory) {
    TempDir dir;
    // A working directory that no longer exists refuses new files, for root too.
    const fs::path gone = dir.path / "gone";
    fs::create_directory(gone);
    // The shell enters the directory before rmdir removes it, so the program starts in a directory
    // that has lost its name.
    const ProgramRun r = runIn(gone, "1", "rmdir '" + gone.string() + "' &&");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot write \"image_dirpole.pfm\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(gone));
}

TEST(Program, ShortWriteKeepsTheEarlierImage) {
    TempDir dir;
    std::ofstream(dir.path / "image_dirpole.pfm") << "earlier";
    // A file size limit of 100 KiB cuts the 3 MB write short, as a full disk would.
    const ProgramRun r = runIn(dir.path, "1", "trap '' XFSZ; ulimit -f 100;");
    // The program inherits the ignored XFSZ, so going over the limit fails the write instead of
    // killing the process.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("image_dirpole.pfm"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(dir.path / "image_dirpole.pfm"), "earlier");
    // A single entry means no partial or temporary file stayed beside the earlier image.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}
