/*
 * Turns a file's mode into words, writes whole buffers and words failures. The functions share no
 * state: the errno that writeAll hands back in err is in the form writeFailure takes.
 */
#include "io/file_kind.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

const char* fileKind(const struct stat& st, int fd) {
    if (S_ISCHR(st.st_mode)) return fd >= 0 && isatty(fd) == 1 ? "a terminal" : "a character device";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a special file";
}

bool writeAll(int fd, const void* data, size_t size, int& err) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would otherwise repeat forever, so it ends the loop
        // as EIO.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string writeFailure(const std::string& path, const char* what, int err) {
    return "cannot write \"" + path + "\": " + what + ": " + std::strerror(err);
}
