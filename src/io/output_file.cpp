#include "io/output_file.h"

#include "io/atomic_file.h"
#include "io/file_kind.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat out {};
    struct stat named {};
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, OutputPlace& place, std::string& error) {
    place = OutputPlace{};
    struct stat st {};
    const bool dash = path == "-";
    if (!dash && !linksMayBeFollowed(path, error)) return false;
    // Standard output by another name (/dev/stdout) is written through the
    // descriptor itself, as "-" is: a regular file opened anew would be
    // written from its start, not where an append redirection writes, and
    // replacing it would drop what it held.
    if (dash || isStandardOutput(path)) {
        place.inPlace = true;
        place.standardOutput = dash;
        place.kind = fstat(STDOUT_FILENO, &st) == 0 ? fileKind(st, STDOUT_FILENO) : "a closed descriptor";
        int err = 0;
        if (writeAll(STDOUT_FILENO, data, size, err)) return true;
        error = dash ? "cannot write standard output: " + std::string(std::strerror(err))
                     : writeFailure(path, "write failed", err);
        return false;
    }
    // Links followed: a link to a device is what it leads to. A directory
    // goes to the atomic writer, which refuses it.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        return writeFileAtomically(path, data, size, error);
    }
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = "cannot write \"" + path + "\": it is " + fileKind(st) +
                "; an output is a regular file, a character device, a terminal or a pipe";
        return false;
    }
    // No O_CREAT: should the name be gone by now, nothing is made in its place.
    // A pipe blocks here until it has a reader, as for any writer.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = writeFailure(path, "cannot open it", errno);
        return false;
    }
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd);
        error = "cannot write \"" + path + "\": it changed while it was opened";
        return false;
    }
    place.inPlace = true;
    place.kind = fileKind(st, fd);
    int err = 0;
    if (!writeAll(fd, data, size, err)) {
        error = writeFailure(path, "write failed", err);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        error = writeFailure(path, "write failed", errno);
        return false;
    }
    return true;
}
