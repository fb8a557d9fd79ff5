/*
 * Fills a temporary file in the target's own directory and renames it over the target only after
 * writing, syncing and closing have succeeded. The shared directory matters because rename cannot
 * cross file systems. Once the temporary file exists, every failure goes through one lambda that
 * unlinks it and sets the error text.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string failure(const std::string& path, const char* what, int err) {
    return "cannot write \"" + path + "\": " + what + ": " + std::strerror(err);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    const std::string pattern = directoryOf(path) + "/.partial-XXXXXX";
    std::vector<char> tmpName(pattern.begin(), pattern.end());
    tmpName.push_back('\0');
    const int fd = mkstemp(tmpName.data());
    if (fd < 0) {
        error = failure(path, "cannot create a file in its directory", errno);
        return false;
    }
    const std::string tmpPath(tmpName.data());
    auto abandon = [&](const char* what, int err) {
        unlink(tmpPath.c_str());
        error = failure(path, what, err);
        return false;
    };

    // mkstemp gives mode 0600; give the file what a plain open would.
    const mode_t mask = umask(0);
    // umask reports the old mask only by setting a new one, so it is put back at once. With mask
    // 022 the file gets 0644.
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(fd);
        return abandon("cannot set its permissions", err);
    }

    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write returning 0 sets no errno, so EIO is reported; continuing could loop
            // forever.
            const int err = n < 0 ? errno : EIO;
            close(fd);
            return abandon("write failed", err);
        }
        // A write may take only part of the data; the next pass sends the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        return abandon("write failed", err);
    }
    if (close(fd) != 0) return abandon("write failed", errno);
    if (std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        return abandon("cannot rename the finished file into place", errno);
    }
    return true;
}
