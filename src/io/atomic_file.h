// Writing a whole file so that readers never see it half written, and so
// that an interrupted write leaves nothing behind that a handler can catch.
#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes to a temporary file ".NAME.XXXXXX" beside `path`
// (NAME being the last component of `path`), syncs it, renames it over
// `path` and syncs the directory, so that the new name survives a crash.
// The file gets mode 0666 less the umask the process had at start-up, as a
// plain open would give it. On failure returns false, removes the temporary
// file and sets `error` to "cannot write \"PATH\": REASON".
//
// Only a regular file or a name that does not exist yet is replaced: an
// existing device, pipe or socket is refused ("cannot write \"PATH\": it is a
// pipe, not a regular file"), never replaced. A symbolic link to a regular
// file stays a link: the file it leads to is replaced.
//
// One file at a time per process: while it is written, its temporary name is
// where removeTemporaryFile finds it.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

// Checks, before any work that would end in writeFileAtomically(path, ...),
// that it can succeed as far as can be known without the data: `path` is not
// a directory, a device, a pipe or a socket; the temporary file's name fits
// the file system's limits (pathconf NAME_MAX and PATH_MAX), and it can be
// created in the directory and removed again. On failure returns false with
// `error` as writeFileAtomically would set it.
bool checkFileCanBeWritten(const std::string& path, std::string& error);

// Removes the temporary file that writeFileAtomically is writing, if any,
// and makes every later writeFileAtomically fail. Async-signal-safe, and
// safe on any thread: for the handlers that end the process part way
// (signals, out of memory, an early exit).
void removeTemporaryFile();
