// What the two writers of this folder (atomic_file.cpp, output_file.cpp)
// share about the file behind a name or a descriptor: what kind it is, the
// loop that writes a whole buffer, and the text of a failed write.
#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>

// "a regular file", "a directory", "a pipe", "a socket", ... for messages;
// "a terminal" for a character device when `fd` is given and is one.
const char* fileKind(const struct stat& st, int fd = -1);

// Writes all `size` bytes at `data` to `fd`, again after EINTR and short
// writes. On failure returns false with `err` set to the errno, or EIO for a
// write that wrote nothing.
bool writeAll(int fd, const void* data, size_t size, int& err);

// "cannot write \"PATH\": WHAT: REASON", REASON being strerror(err).
std::string writeFailure(const std::string& path, const char* what, int err);
