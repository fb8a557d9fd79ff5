#include "io/pfm.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// This executable's own umask and fsync stand in for the C library's (the
// writer is linked into it), so that a test can see the calls the writer
// makes: umask changes the whole process's mask, so a writer that calls it
// while other threads create files hands them a mask of 0 for a moment.
namespace {
int umaskCalls = 0;
int directorySyncs = 0;
}  // namespace

extern "C" mode_t umask(mode_t mask) {
    ++umaskCalls;
    return static_cast<mode_t>(syscall(SYS_umask, mask));
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++directorySyncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

std::vector<Vec> gradient(int w, int h) {
    std::vector<Vec> px;
    for (int i = 0; i < w * h; ++i) px.push_back(Vec{1.0f * i, 0.5f * i, -0.25f * i, 99.0f});
    return px;
}

}  // namespace

TEST(Pfm, LayoutHeaderAndTopRowFirst) {
    TempDir dir;
    const int w = 512, h = 512;
    const std::vector<Vec> px = gradient(w, h);
    std::string error;
    const fs::path file = dir.path / "image_dirpole.pfm";
    ASSERT_TRUE(writePfm(file.string(), px.data(), w, h, error)) << error;
    const std::string bytes = readAll(file);
    ASSERT_EQ(bytes.size(), 3145749u);
    EXPECT_EQ(bytes.substr(0, 21), "PF\n512 512\n-1.000000\n");
    float first[3], last[3];
    std::memcpy(first, bytes.data() + 21, sizeof first);
    std::memcpy(last, bytes.data() + bytes.size() - sizeof last, sizeof last);
    EXPECT_EQ(first[0], 0.0f);  // top-left pixel: slot 0, fourth float dropped
    EXPECT_EQ(last[0], px.back().x);
    EXPECT_EQ(last[1], px.back().y);
    EXPECT_EQ(last[2], px.back().z);
    // Only the image is left in the directory: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Pfm, ReplacesAnExistingFile) {
    TempDir dir;
    const fs::path file = dir.path / "x.pfm";
    std::ofstream(file) << std::string(5000000, 'z');
    const std::vector<Vec> px = gradient(2, 3);
    std::string error;
    ASSERT_TRUE(writePfm(file.string(), px.data(), 2, 3, error)) << error;
    EXPECT_EQ(readAll(file).size(), std::string("PF\n2 3\n-1.000000\n").size() + 2 * 3 * 12);
}

TEST(Pfm, FailureNamesTheFileAndLeavesNothing) {
    TempDir dir;
    const std::vector<Vec> px = gradient(4, 4);
    struct Case {
        const char* what;
        fs::path file;
    } cases[] = {
        {"missing directory", dir.path / "no" / "such" / "out.pfm"},
        {"a directory in the way", dir.path},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writePfm(c.file.string(), px.data(), 4, 4, error)) << c.what;
        EXPECT_NE(error.find(c.file.string()), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// A file size limit makes writes fail part way, as a full disk does, and
// holds for root too. Run in a child so the limit does not leak.
TEST(Pfm, ShortWriteKeepsTheEarlierImage) {
    TempDir dir;
    const fs::path file = dir.path / "keep.pfm";
    std::ofstream(file) << "earlier";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<Vec> px = gradient(64, 64);  // 49 KB of floats
        std::string error;
        const bool wrote = writePfm(file.string(), px.data(), 64, 64, error);
        const bool named = error.find("keep.pfm") != std::string::npos;
        _exit(!wrote && named ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with a message naming the file";
    EXPECT_EQ(readAll(file), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// The mask was read once at start-up; a write neither sets it nor reads it,
// and it syncs the directory, so that the renamed name survives a crash.
TEST(Pfm, WriteLeavesTheUmaskAloneAndSyncsTheDirectory) {
    TempDir dir;
    const std::vector<Vec> px = gradient(4, 4);
    const int umasksBefore = umaskCalls;
    const int syncsBefore = directorySyncs;
    std::string error;
    ASSERT_TRUE(writePfm((dir.path / "x.pfm").string(), px.data(), 4, 4, error)) << error;
    EXPECT_EQ(umaskCalls, umasksBefore);
    EXPECT_EQ(directorySyncs, syncsBefore + 1);
    struct stat st {};
    ASSERT_EQ(stat((dir.path / "x.pfm").c_str(), &st), 0);
    const mode_t mask = static_cast<mode_t>(syscall(SYS_umask, 022));
    syscall(SYS_umask, mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}
