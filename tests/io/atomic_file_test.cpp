// The atomic writer's sets of files, the rule for links in shared
// directories, and the names it refuses before any work: a set is replaced
// whole or not at all, and no other user's link or file is written through.
#include "io/atomic_file.h"
#include "io/output_file.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// This executable's own rename and fsync stand in for the C library's (the
// writer is linked into it), so that a test can act at the moment the
// writer renames or syncs: as a signal or a handler on another thread would.
namespace {
std::function<void()> onRename;
std::function<void()> onFileSync;
int renames = 0;
}  // namespace

extern "C" int rename(const char* from, const char* to) {
    ++renames;
    if (onRename) onRename();
    return static_cast<int>(syscall(SYS_rename, from, to));
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (onFileSync && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) onFileSync();
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

constexpr uid_t kOtherUser = 12345;  // owns the planted link or file
constexpr uid_t kThirdUser = 23456;  // owns the shared directory
constexpr uid_t kNobody = 65534;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `body` in a child process and returns its exit status: for a limit,
// a handler or an identity that must not leak into the test process, and for
// removeTemporaryFiles, after which the process writes nothing more.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A first file of 8 bytes and a second of 48 KB.
struct Set {
    std::string small = "new mean";
    std::string large = std::string(48 * 1024, 'e');
    std::vector<FileContent> at(const fs::path& dir, const char* second = "b") const {
        return {{(dir / "a").string(), small.data(), small.size()},
                {(dir / second).string(), large.data(), large.size()}};
    }
};

}  // namespace

TEST(AtomicFile, SetIsWrittenWhole) {
    TempDir dir;
    write(dir.path / "a", "old a");
    const Set set;
    std::string error;
    ASSERT_TRUE(writeFilesAtomically(set.at(dir.path), error)) << error;
    EXPECT_EQ(readAll(dir.path / "a"), set.small);
    EXPECT_EQ(readAll(dir.path / "b"), set.large);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a", "b"}));
}

// A failure at any file before the renames replaces no name: the earlier set
// stays whole, and no temporary file is left.
TEST(AtomicFile, FailureBeforeTheRenamesKeepsTheEarlierSet) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> setUp;
        const char* second;  // the second file's name
        bool sizeLimit;      // a limit of 4 KiB cuts the second file short, as a full disk would
        const char* message;
    } const cases[] = {
        {"the second write cut short", nullptr, "b", true, "cannot write \"DIR/b\": write failed: File too large"},
        {"the second name a directory", [](const fs::path& d) { fs::create_directory(d / "c"); }, "c", false,
         "cannot write \"DIR/c\": it is a directory, not a regular file"},
        {"the second name a link to a device", [](const fs::path& d) { fs::create_symlink("/dev/null", d / "c"); }, "c",
         false, "cannot write \"DIR/c\": it is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write(dir.path / "a", "old a");
        write(dir.path / "b", "old b");
        if (c.setUp) c.setUp(dir.path);
        const std::vector<std::string> before = listDir(dir.path);
        std::string expected = c.message;
        expected.replace(expected.find("DIR"), 3, dir.path.string());
        const int status = inChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            if (c.sizeLimit) setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            if (writeFilesAtomically(Set().at(dir.path, c.second), error)) return 1;
            return error == expected ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << c.what << ": the write did not fail with \"" << expected << "\"";
        EXPECT_EQ(readAll(dir.path / "a"), "old a") << c.what;
        EXPECT_EQ(readAll(dir.path / "b"), "old b") << c.what;
        EXPECT_EQ(listDir(dir.path), before) << c.what;
    }
}

// A signal that arrives while the set is renamed waits until every file is
// in place: its handler (which removes the temporary files, as the process
// guard's does) never sees a set half renamed.
TEST(AtomicFile, SignalDuringTheRenamesWaitsForTheWholeSet) {
    TempDir dir;
    write(dir.path / "a", "old a");
    write(dir.path / "b", "old b");
    const int status = inChild([&] {
        static int renamesAtSignal = -1;
        signal(SIGTERM, [](int) {
            renamesAtSignal = renames;
            removeTemporaryFiles();
        });
        renames = 0;
        onRename = [] {
            if (renames == 1) kill(getpid(), SIGTERM);
        };
        std::string error;
        const bool wrote = writeFilesAtomically(Set().at(dir.path), error);
        return wrote && renamesAtSignal == 2 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "the handler ran before the second rename";
    EXPECT_EQ(readAll(dir.path / "a"), Set().small);
    EXPECT_EQ(readAll(dir.path / "b"), Set().large);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a", "b"}));
}

// The handlers' removal finds every temporary file of a set, not only the
// latest: here it runs while the second file is being synced.
TEST(AtomicFile, RemovalFindsEveryTemporaryFile) {
    TempDir dir;
    write(dir.path / "a", "old a");
    int syncs = 0;
    const int status = inChild([&] {
        onFileSync = [&] {
            if (++syncs == 2) removeTemporaryFiles();
        };
        std::string error;
        if (writeFilesAtomically(Set().at(dir.path), error)) return 1;
        // And the process writes nothing more.
        onFileSync = nullptr;
        return writeFileAtomically((dir.path / "later").string(), "x", 1, error) ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readAll(dir.path / "a"), "old a");
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a"});
}

// A name that is the same file as standard output is refused: replaced, it
// would take with it what the program writes there (and what an append
// redirection kept). The output writer writes into standard output instead.
TEST(AtomicFile, StandardOutputIsNotReplaced) {
    TempDir dir;
    write(dir.path / "out.txt", "earlier\n");
    fs::create_symlink("/proc/self/fd/1", dir.path / "image.pfm");
    const int status = inChild([&] {
        const int fd = open((dir.path / "out.txt").c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 3;
        std::string error;
        for (const char* name : {"out.txt", "image.pfm"}) {
            const std::string path = (dir.path / name).string();
            if (checkFileCanBeWritten(path, error) || writeFileAtomically(path, "x", 1, error)) return 1;
            if (error.find("it is the same file as standard output") == std::string::npos) return 2;
        }
        OutputPlace place;
        return writeOutputFile((dir.path / "image.pfm").string(), "image\n", 6, place, error) && place.inPlace ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readAll(dir.path / "out.txt"), "earlier\nimage\n");
}

// fs.protected_symlinks, kept by the writers whatever the system's setting:
// in a sticky world-writable directory a link is followed only when it
// belongs to the writer or to the directory's owner. Planting a link owned by
// another user needs root (lchown).
TEST(AtomicFile, LinksOfOtherUsersInSharedDirectoriesAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root (lchown)";
    struct Case {
        const char* what;
        mode_t mode;        // of the directory holding the links, owned by kThirdUser
        uid_t linkOwner;    // of the link the output names
        bool chain;         // the output names a link of root's, which leads to the planted one
        const char* under;  // the output is this name under the planted link (a link to a directory)
        bool followed;
    } const cases[] = {
        {"another user's link", 01777, kOtherUser, false, nullptr, false},
        {"another user's link, through one of root's", 01777, kOtherUser, true, nullptr, false},
        {"another user's link to a directory", 01777, kOtherUser, false, "x.pfm", false},
        {"the directory owner's link", 01777, kThirdUser, false, nullptr, true},
        {"the writer's own link", 01777, 0, false, nullptr, true},
        {"a directory that is not sticky", 0777, kOtherUser, false, nullptr, true},
        {"a sticky directory that is not world-writable", 01775, kOtherUser, false, nullptr, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path shared = dir.path / "shared";
        const fs::path victims = dir.path / "private";
        fs::create_directory(shared);
        fs::create_directory(victims);
        ASSERT_EQ(chown(shared.c_str(), kThirdUser, kThirdUser), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
        write(victims / "victim", "victim");
        write(victims / "x.pfm", "victim");
        fs::create_symlink(c.under != nullptr ? victims : victims / "victim", shared / "planted");
        ASSERT_EQ(lchown((shared / "planted").c_str(), c.linkOwner, c.linkOwner), 0);
        if (c.chain) fs::create_symlink("planted", shared / "root-link");
        const fs::path named = c.chain   ? shared / "root-link"
                               : c.under ? shared / "planted" / c.under
                                         : shared / "planted";
        const fs::path target = c.under != nullptr ? victims / c.under : victims / "victim";
        const std::string path = named.string();

        std::string checkError, writeError, outputError;
        const bool checked = checkFileCanBeWritten(path, checkError);
        const bool written = writeFileAtomically(path, "written", 7, writeError);
        OutputPlace place;
        const bool output = writeOutputFile(path, "output", 6, place, outputError);
        EXPECT_EQ(checked, c.followed) << c.what << ": " << checkError;
        EXPECT_EQ(written, c.followed) << c.what << ": " << writeError;
        EXPECT_EQ(output, c.followed) << c.what << ": " << outputError;
        EXPECT_EQ(readAll(target), c.followed ? "output" : "victim") << c.what;
        EXPECT_TRUE(fs::is_symlink(shared / "planted")) << c.what;
        if (!c.followed) {
            const std::string message = "\": the link \"" + (shared / "planted").string() +
                                        "\" belongs to another user (uid 12345) in a sticky world-writable "
                                        "directory: it is not followed";
            for (const std::string* e : {&checkError, &writeError, &outputError})
                EXPECT_NE(e->find(message), std::string::npos) << c.what << ": " << *e;
        }
    }
}

// In a sticky directory only a file's owner, the directory's owner or a
// process with CAP_FOWNER may rename over the file: the check finds it
// before the work, not the rename after it. Root has CAP_FOWNER, so the
// writer runs as nobody, in a child; the files need root to set up.
TEST(AtomicFile, OtherUsersFilesInStickyDirectoriesAreFoundByTheCheck) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up files of other users, and becoming nobody, need root";
    struct Case {
        const char* what;
        uid_t fileOwner;
        uid_t dirOwner;
        mode_t mode;
        bool replaced;
    } const cases[] = {
        {"another user's file in another user's sticky directory", kOtherUser, kThirdUser, 01777, false},
        {"the writer's own file", kNobody, kThirdUser, 01777, true},
        {"the writer's own directory", kOtherUser, kNobody, 01777, true},
        {"a directory that is not sticky", kOtherUser, kThirdUser, 0777, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // nobody passes through
        const fs::path shared = dir.path / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(chown(shared.c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
        const fs::path image = shared / "image.pfm";
        write(image, "earlier");
        ASSERT_EQ(chown(image.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chmod(image.c_str(), 0666), 0);
        const int status = inChild([&] {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 3;
            std::string error;
            const bool checked = checkFileCanBeWritten(image.string(), error);
            if (checked != c.replaced) return 1;
            if (!checked && error != "cannot write \"" + image.string() +
                                         "\": it belongs to another user (uid 12345) in a sticky directory, where "
                                         "only its owner or the directory's may replace it")
                return 2;
            return writeFileAtomically(image.string(), "new", 3, error) == c.replaced ? 0 : 4;
        });
        EXPECT_EQ(status, 0) << c.what << ": 1 the check, 2 its message, 3 becoming nobody, 4 the write";
        EXPECT_EQ(readAll(image), c.replaced ? "new" : "earlier") << c.what;
        EXPECT_EQ(listDir(shared), std::vector<std::string>{"image.pfm"}) << c.what;
    }
}
