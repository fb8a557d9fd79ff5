#include "io/atomic_file.h"

#include "io/file_kind.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The temporary files being written, for removeTemporaryFiles. A signal
// handler may read them on any thread at any moment, so each name lives in a
// fixed buffer and its state in a lock-free atomic:
//   kIdle     the slot holds no temporary file;
//   kCreating the writer is filling in the name and creating the file: the
//             buffer may be half written;
//   kActive   the name is complete and the file may exist;
//   kRenaming the writer is renaming its set into place;
//   kEnding   removeTemporaryFiles ran: the process is ending, and no new
//             temporary file may appear that nobody would remove.
// The writer blocks signals while a slot is kCreating or kRenaming, so a
// handler that sees either state runs on another thread and waits the few
// microseconds until the state moves on: a set is renamed whole or not at
// all. Only removeTemporaryFiles moves to kEnding, and nothing moves from it.
enum TempState : int { kIdle, kCreating, kActive, kRenaming, kEnding };
struct TempSlot {
    std::atomic<int> state{kIdle};
    char name[4096];
};
TempSlot tempSlots[kMaxFilesAtOnce];
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

// Holds every signal off the calling thread for the lifetime of the object:
// the windows in which names and the files' existence change together.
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

std::string refusal(const std::string& path, const std::string& why) { return "cannot write \"" + path + "\": " + why; }

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name that the rename replaces for `path`: `path` itself, or for a link
// to a regular file the file's own name, so that the link stays (and a link
// such as /dev/stdout is never replaced). False, with `error` set, for a
// link that may not be followed and for anything but a regular file that
// exists.
bool replacedName(const std::string& path, std::string& target, std::string& error) {
    target = path;
    if (!linksMayBeFollowed(path, error)) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;  // new, or a dangling link: the name is created
    if (!S_ISREG(st.st_mode)) {
        error = refusal(path, std::string("it is ") + fileKind(st) + ", not a regular file");
        return false;
    }
    // Replaced, the file would take with it what the program writes to its
    // standard output (an append redirection's earlier text included).
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && sameInode(out, st)) {
        error = refusal(path, "it is the same file as standard output, not a file of its own");
        return false;
    }
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    char* resolved = realpath(path.c_str(), nullptr);
    struct stat found {};
    const bool same = resolved != nullptr && stat(resolved, &found) == 0 && sameInode(found, st);
    if (same) target = resolved;
    std::free(resolved);
    if (!same) error = refusal(path, "the file its link leads to has no name to replace");
    return same;
}

// Whether the process may override the sticky bit: CAP_FOWNER in its
// effective set, as root ordinarily has.
bool mayOverrideStickyBit() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// In a sticky directory only the file's owner, the directory's owner or a
// process that may override the bit can rename over (or remove) a file: the
// rename would fail with EPERM once the work is done.
bool mayReplace(const std::string& path, const std::string& target, std::string& error) {
    struct stat file {};
    struct stat dir {};
    if (lstat(target.c_str(), &file) != 0 || stat(directoryOf(target).c_str(), &dir) != 0) return true;
    if ((dir.st_mode & S_ISVTX) == 0) return true;
    const uid_t self = geteuid();
    if (file.st_uid == self || dir.st_uid == self || mayOverrideStickyBit()) return true;
    error = refusal(path, "it belongs to another user (uid " + std::to_string(file.st_uid) +
                              ") in a sticky directory, where only its owner or the directory's may replace it");
    return false;
}

// The checks a name passes before its temporary file is made; `target` is
// the name the rename replaces.
bool mayBeWritten(const std::string& path, std::string& target, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = refusal(path, "it is a directory, not a regular file");
        return false;
    }
    return replacedName(path, target, error) && mayReplace(path, target, error);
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

std::string temporaryPattern(const std::string& target) {
    return directoryOf(target) + "/." + baseNameOf(target) + ".XXXXXX";
}

// Creates the temporary file from `pattern` (ending in XXXXXX) in a free
// slot and publishes its name. Returns the descriptor and sets `slot`, or
// returns -1 with errno set.
int createTemporary(const std::string& pattern, int& slot) {
    if (pattern.size() >= sizeof tempSlots[0].name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const SignalsBlocked blocked;
    slot = -1;
    for (int i = 0; i < kMaxFilesAtOnce && slot < 0; ++i) {
        int idle = kIdle;
        if (tempSlots[i].state.compare_exchange_strong(idle, kCreating, std::memory_order_acq_rel)) {
            slot = i;
        } else if (idle == kEnding) {
            errno = EINTR;  // the process is ending
            return -1;
        }
    }
    if (slot < 0) {
        errno = EBUSY;  // more files at once than there are slots
        return -1;
    }
    TempSlot& s = tempSlots[slot];
    std::memcpy(s.name, pattern.c_str(), pattern.size() + 1);
    const int fd = mkostemp(s.name, O_CLOEXEC);
    const int err = errno;
    s.state.store(fd >= 0 ? kActive : kIdle, std::memory_order_release);
    errno = err;
    return fd;
}

// Removes the temporary file of `slot` and frees the slot (unless the
// process is ending, in which case it stays so).
void discardTemporary(int slot) {
    const SignalsBlocked blocked;
    unlink(tempSlots[slot].name);
    int active = kActive;
    tempSlots[slot].state.compare_exchange_strong(active, kIdle, std::memory_order_acq_rel);
}

// Renames the temporary file of each slot over its target, in order, in
// one window without signals; those not renamed are removed. Returns how
// many were renamed; errno is the failure's when not all were.
size_t renameAll(const std::vector<int>& slots, const std::vector<std::string>& targets) {
    const SignalsBlocked blocked;
    // Every file of the set is claimed first: once the process is ending
    // (the files removed), none is renamed.
    size_t claimed = 0;
    while (claimed < slots.size()) {
        int active = kActive;
        if (!tempSlots[slots[claimed]].state.compare_exchange_strong(active, kRenaming, std::memory_order_acq_rel))
            break;
        ++claimed;
    }
    size_t renamed = 0;
    int err = EINTR;
    if (claimed == slots.size()) {
        while (renamed < slots.size() && std::rename(tempSlots[slots[renamed]].name, targets[renamed].c_str()) == 0)
            ++renamed;
        err = errno;
    }
    for (size_t k = 0; k < claimed; ++k) {
        if (k >= renamed) unlink(tempSlots[slots[k]].name);
        tempSlots[slots[k]].state.store(kIdle, std::memory_order_release);
    }
    for (size_t k = claimed; k < slots.size(); ++k) discardTemporary(slots[k]);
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

// Fills the temporary file `fd` and closes it; on failure `what` and `err`
// say why.
bool completeTemporary(int fd, const FileContent& file, const char*& what, int& err) {
    // mkstemp gives mode 0600; give the file what a plain open would.
    bool ok = fchmod(fd, 0666 & ~kStartUmask) == 0;
    what = "cannot set its permissions";
    err = errno;
    if (ok) {
        what = "write failed";
        ok = writeAll(fd, file.data, file.size, err) && (fsync(fd) == 0 || ((err = errno), false));
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        what = "write failed";
        err = errno;
    }
    return ok;
}

}  // namespace

bool linksMayBeFollowed(const std::string& path, std::string& error) {
    // The path is walked as the kernel walks it, a link's text spliced in
    // where the link stood; `walked` never holds a link, so "walked/.." is
    // the directory the kernel would reach.
    std::deque<std::string> left;
    auto push = [&left](const std::string& text) {
        std::deque<std::string> parts;
        size_t at = 0;
        while (at <= text.size()) {
            const size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        left.insert(left.begin(), parts.begin(), parts.end());
    };
    std::string walked = !path.empty() && path[0] == '/' ? "/" : ".";
    push(path);
    const uid_t self = geteuid();
    int links = 0;
    constexpr int kMaxLinks = 40;  // the kernel's limit, past which it gives ELOOP
    while (!left.empty()) {
        const std::string part = left.front();
        left.pop_front();
        if (part == ".") continue;
        std::string next = walked;
        if (next != "/") next += '/';
        next += part;
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) return true;  // the rest does not exist: nothing to follow
        if (!S_ISLNK(st.st_mode)) {
            walked = next;
            continue;
        }
        struct stat dir {};
        const bool shared =
            stat(walked.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
        if (shared && st.st_uid != self && st.st_uid != dir.st_uid) {
            error =
                refusal(path, "the link \"" + next + "\" belongs to another user (uid " + std::to_string(st.st_uid) +
                                  ") in a sticky world-writable directory: it is not followed");
            return false;
        }
        if (++links > kMaxLinks) return true;  // the write fails with ELOOP
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = readlink(next.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<size_t>(n) >= text.size()) return true;  // changed meanwhile: left to the write
        text.resize(static_cast<size_t>(n));
        if (!text.empty() && text[0] == '/') walked.assign(1, '/');
        push(text);
    }
    return true;
}

void removeTemporaryFiles() {
    for (TempSlot& slot : tempSlots) {
        int state = slot.state.load(std::memory_order_acquire);
        for (;;) {
            // Only another thread can be creating or renaming: the writer
            // blocks signals then.
            if (state == kCreating || state == kRenaming) {
                state = slot.state.load(std::memory_order_acquire);
                continue;
            }
            if (slot.state.compare_exchange_weak(state, kEnding, std::memory_order_acq_rel)) break;
        }
        if (state == kActive) unlink(slot.name);
    }
}

bool checkFileCanBeWritten(const std::string& path, std::string& error) {
    std::string target;
    if (!mayBeWritten(path, target, error)) return false;
    const std::string pattern = temporaryPattern(target);
    int err = 0;
    if (!nameFits(directoryOf(target), pattern, err)) {
        error = writeFailure(path, "cannot create a file in its directory", err);
        return false;
    }
    int slot = -1;
    const int fd = createTemporary(pattern, slot);
    if (fd < 0) {
        error = writeFailure(path, "cannot create a file in its directory", errno);
        return false;
    }
    close(fd);
    discardTemporary(slot);
    return true;
}

bool writeFilesAtomically(const std::vector<FileContent>& files, std::string& error) {
    if (files.size() > static_cast<size_t>(kMaxFilesAtOnce)) {
        error = refusal(files.front().path, "a set of " + std::to_string(files.size()) + " files is more than the " +
                                                std::to_string(kMaxFilesAtOnce) + " written at once");
        return false;
    }
    std::vector<std::string> targets(files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        if (!mayBeWritten(files[k].path, targets[k], error)) return false;
    }
    std::vector<int> slots;
    auto abandon = [&](const std::string& path, const char* what, int err) {
        for (const int slot : slots) discardTemporary(slot);
        error = writeFailure(path, what, err);
        return false;
    };
    for (size_t k = 0; k < files.size(); ++k) {
        int slot = -1;
        const int fd = createTemporary(temporaryPattern(targets[k]), slot);
        if (fd < 0) return abandon(files[k].path, "cannot create a file in its directory", errno);
        slots.push_back(slot);
        const char* what = "";
        int err = 0;
        if (!completeTemporary(fd, files[k], what, err)) return abandon(files[k].path, what, err);
    }
    const size_t renamed = renameAll(slots, targets);
    if (renamed < files.size()) {
        error = writeFailure(files[renamed].path, "cannot rename the finished file into place", errno);
        for (size_t k = 0; k < renamed; ++k) {
            error += std::string(k == 0 ? "; already replaced: \"" : ", \"") + files[k].path + "\"";
        }
        return false;
    }
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string dir = directoryOf(targets[k]);
        bool seen = false;
        for (size_t j = 0; j < k; ++j) seen = seen || directoryOf(targets[j]) == dir;
        int err = 0;
        if (!seen && !syncDirectory(dir, err)) {
            error = writeFailure(files[k].path, "cannot sync its directory", err);
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    return writeFilesAtomically({{path, data, size}}, error);
}
