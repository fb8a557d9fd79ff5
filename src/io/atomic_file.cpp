#include "io/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// umask can only be read by setting it, and it belongs to the whole
// process: reading it while other threads create files would hand them a
// umask of 0 for a moment. So it is read once, during static
// initialisation, before main and before any thread exists.
mode_t readUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}
const mode_t kStartUmask = readUmask();

// The temporary file being written, for removeTemporaryFile. A signal
// handler may read it on any thread at any moment, so the name lives in a
// fixed buffer and its state in a lock-free atomic:
//   kIdle     no temporary file;
//   kCreating the writer is filling in the name and creating the file: the
//             buffer may be half written. The writer blocks signals meanwhile,
//             so a handler that sees this state runs on another thread and
//             waits the few microseconds until the state moves on;
//   kActive   the name is complete and the file may exist;
//   kEnding   removeTemporaryFile ran: the process is ending, and no new
//             temporary file may appear that nobody would remove.
// Only removeTemporaryFile moves to kEnding, and nothing moves from it.
enum TempState : int { kIdle, kCreating, kActive, kEnding };
std::atomic<int> tempState{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");
char tempName[4096];

// Holds every signal off the calling thread for the lifetime of the object:
// the windows in which the name and the file's existence change together.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string failure(const std::string& path, const char* what, int err) {
    return "cannot write \"" + path + "\": " + what + ": " + std::strerror(err);
}

const char* kindOf(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The name that the rename replaces for `path`: `path` itself, or for a link
// to a regular file the file's own name, so that the link stays (and a link
// such as /dev/stdout is never replaced). A directory passes, for the rename
// to refuse as it always has. False, with `error` set, for anything else
// that exists.
bool replacedName(const std::string& path, std::string& target, std::string& error) {
    target = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;  // new, or a dangling link: the name is created
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "cannot write \"" + path + "\": it is " + kindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    char* resolved = realpath(path.c_str(), nullptr);
    struct stat found {};
    const bool same =
        resolved != nullptr && stat(resolved, &found) == 0 && found.st_dev == st.st_dev && found.st_ino == st.st_ino;
    if (same) target = resolved;
    std::free(resolved);
    if (!same) error = "cannot write \"" + path + "\": the file its link leads to has no name to replace";
    return same;
}

// Whether the temporary file for `pattern` has a name the file system takes.
bool nameFits(const std::string& dir, const std::string& pattern, int& err) {
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    const long pathMax = pathconf(dir.c_str(), _PC_PATH_MAX);
    const size_t base = pattern.size() - pattern.find_last_of('/') - 1;
    err = ENAMETOOLONG;
    return !(nameMax > 0 && base > static_cast<size_t>(nameMax)) &&
           !(pathMax > 0 && pattern.size() >= static_cast<size_t>(pathMax));
}

// Creates the temporary file from `pattern` (ending in XXXXXX) and publishes
// its name. Returns the descriptor, or -1 with errno set.
int createTemporary(const std::string& pattern) {
    if (pattern.size() >= sizeof tempName) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const SignalsBlocked blocked;
    int idle = kIdle;
    if (!tempState.compare_exchange_strong(idle, kCreating, std::memory_order_acq_rel)) {
        errno = EINTR;  // the process is ending
        return -1;
    }
    std::memcpy(tempName, pattern.c_str(), pattern.size() + 1);
    const int fd = mkostemp(tempName, O_CLOEXEC);
    const int err = errno;
    tempState.store(fd >= 0 ? kActive : kIdle, std::memory_order_release);
    errno = err;
    return fd;
}

// Ends the temporary file's life: renamed to `path` when given, removed
// otherwise. Returns false with errno set when the rename fails (the file is
// then removed).
bool retireTemporary(const char* path) {
    const SignalsBlocked blocked;
    bool renamed = false;
    int err = 0;
    if (path != nullptr) {
        renamed = std::rename(tempName, path) == 0;
        err = errno;
    }
    if (!renamed) unlink(tempName);
    // Unless the process is ending, in which case it stays so.
    int active = kActive;
    tempState.compare_exchange_strong(active, kIdle, std::memory_order_acq_rel);
    errno = err;
    return renamed;
}

// Makes the directory entry itself durable. A directory that cannot be
// opened for reading (mode -wx) or a file system that cannot sync
// directories gives no way to do it, and nothing is wrong with the file.
bool syncDirectory(const std::string& dir, int& err) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    err = errno;
    close(fd);
    return synced;
}

}  // namespace

void removeTemporaryFile() {
    int state = tempState.load(std::memory_order_acquire);
    for (;;) {
        // Only another thread can be creating: the writer blocks signals then.
        if (state == kCreating) {
            state = tempState.load(std::memory_order_acquire);
            continue;
        }
        if (tempState.compare_exchange_weak(state, kEnding, std::memory_order_acq_rel)) break;
    }
    if (state == kActive) unlink(tempName);
}

bool checkFileCanBeWritten(const std::string& path, std::string& error) {
    // Unlike the write, which leaves a directory to the rename, the check
    // refuses it before the work that would end there.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot write \"" + path + "\": it is a directory, not a regular file";
        return false;
    }
    std::string target;
    if (!replacedName(path, target, error)) return false;
    const std::string dir = directoryOf(target);
    const std::string pattern = dir + "/." + baseNameOf(target) + ".XXXXXX";
    int err = 0;
    if (!nameFits(dir, pattern, err)) {
        error = failure(path, "cannot create a file in its directory", err);
        return false;
    }
    const int fd = createTemporary(pattern);
    if (fd < 0) {
        error = failure(path, "cannot create a file in its directory", errno);
        return false;
    }
    close(fd);
    retireTemporary(nullptr);
    return true;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    std::string target;
    if (!replacedName(path, target, error)) return false;
    const std::string dir = directoryOf(target);
    const int fd = createTemporary(dir + "/." + baseNameOf(target) + ".XXXXXX");
    if (fd < 0) {
        error = failure(path, "cannot create a file in its directory", errno);
        return false;
    }
    auto abandon = [&](const char* what, int err) {
        close(fd);
        retireTemporary(nullptr);
        error = failure(path, what, err);
        return false;
    };

    // mkstemp gives mode 0600; give the file what a plain open would.
    if (fchmod(fd, 0666 & ~kStartUmask) != 0) return abandon("cannot set its permissions", errno);

    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("write failed", n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return abandon("write failed", errno);
    if (close(fd) != 0) {
        const int err = errno;
        retireTemporary(nullptr);
        error = failure(path, "write failed", err);
        return false;
    }
    if (!retireTemporary(target.c_str())) {
        error = failure(path, "cannot rename the finished file into place", errno);
        return false;
    }
    int err = 0;
    if (!syncDirectory(dir, err)) {
        error = failure(path, "cannot sync its directory", err);
        return false;
    }
    return true;
}
