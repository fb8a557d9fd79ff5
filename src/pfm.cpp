/*
 * Writes an image as a binary colour PFM in such a way that the target is replaced only by a
 * finished file. The pixels go to a temporary file in the target's own directory, which is
 * flushed, synced and closed before it is renamed over the target. A failure once the temporary
 * file exists removes it and reports the cause in error.
 */
#include "pfm.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little,
              "the file's floats are written in native order, which must be little-endian");

namespace {

// Keeps the temporary file on the target's file system, as rename needs: "out/a.pfm" gives "out",
// "a.pfm" gives "." and "/a.pfm" gives "/".
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string failure(const std::string& path, const char* what, int err) {
    return "cannot write \"" + path + "\": " + what + ": " + std::strerror(err);
}

// mkstemp creates its file with mode 0600; give the image the permissions
// that a plain fopen would have given it.
int applyUmaskMode(int fd) {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask);
}

}  // namespace

bool writePfm(const std::string& path, const Vec* pixels, int width, int height, std::string& error) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<float> data(count * 3);
    for (size_t i = 0; i < count; ++i) {
        data[3 * i + 0] = pixels[i].x;
        data[3 * i + 1] = pixels[i].y;
        data[3 * i + 2] = pixels[i].z;
    }

    std::string tmpl = directoryOf(path) + "/.pfm-XXXXXX";
    std::vector<char> tmpName(tmpl.begin(), tmpl.end());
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

    if (applyUmaskMode(fd) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        close(fd);
        return abandon("cannot set its permissions", err);
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        close(fd);
        return abandon("cannot open a stream", err);
    }

    errno = 0;
    // The negative scale marks the floats as little-endian.
    bool ok = std::fprintf(file, "PF\n%d %d\n%6.6f\n", width, height, -1.0) > 0;
    ok = ok && std::fwrite(data.data(), sizeof(float), data.size(), file) == data.size();
    ok = ok && std::fflush(file) == 0;
    ok = ok && fsync(fileno(file)) == 0;
    int err = errno != 0 ? errno : EIO;  // a short write need not set errno
    // fclose also closes fd, so it runs even after a failed write; its own error counts only if
    // nothing failed before.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return abandon("write failed", err);

    if (std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        return abandon("cannot rename the finished file into place", errno);
    }
    return true;
}
