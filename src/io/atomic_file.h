// Writing whole files so that readers never see one half written, a set of
// files (an image and its standard error, a part and its manifest) so that
// none is replaced unless all are, and an interrupted write leaves nothing
// behind that a handler can catch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One file of a set for writeFilesAtomically: `size` bytes at `data`.
struct FileContent {
    std::string path;
    const void* data = nullptr;
    size_t size = 0;
};

// Writes each file to a temporary file ".NAME.XXXXXX" beside its name (NAME
// being the last component of the path), syncs and closes it. Only once
// every temporary file is complete are they renamed over their names, in
// the order given, with every signal held off the calling thread (a handler
// on another thread waits until they are done), and then the directories
// are synced, so that the new names survive a crash. Each file gets mode 0666
// less the umask the process had at start-up, as a plain open would give it.
//
// On a failure before the renames (a full disk, the file size limit, a name
// refused below) every temporary file is removed and no name is replaced:
// the earlier set stays whole. Returns false and sets `error` to "cannot
// write \"PATH\": REASON". A rename that fails after earlier ones succeeded
// (which the checks below leave to races with other processes) says which
// names were already replaced.
//
// Only a regular file or a name that does not exist yet is replaced: an
// existing directory, device, pipe or socket is refused ("cannot write
// \"PATH\": it is a pipe, not a regular file"), never replaced, and so is a
// name that is the same file as standard output, which the program writes
// into as it runs. A symbolic link to a regular file stays a link: the file
// it leads to is replaced, unless linksMayBeFollowed refuses the link.
//
// At most kMaxFilesAtOnce temporary files exist at a time in the process, all
// threads together; removeTemporaryFiles finds each of them.
inline constexpr int kMaxFilesAtOnce = 4;
bool writeFilesAtomically(const std::vector<FileContent>& files, std::string& error);

// writeFilesAtomically of one file.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

// Checks, before any work that would end in writing `path`, that the write
// can succeed as far as can be known without the data: `path` is not a
// directory, a device, a pipe, a socket or standard output; its links may be
// followed; in a sticky directory, the file it replaces is one that this
// process may replace; the temporary file's name fits the file system's
// limits (pathconf NAME_MAX and PATH_MAX), and it can be created in the
// directory and removed again. On failure returns false with `error` as
// writeFilesAtomically would set it.
bool checkFileCanBeWritten(const std::string& path, std::string& error);

// The rule that the kernel enforces with fs.protected_symlinks, kept by the
// writers themselves whatever the system's setting: a symbolic link that lies
// in a sticky world-writable directory (such as /tmp) is followed only when
// it belongs to the effective user or to the directory's owner, so that no
// user can lead another's output into a file of their choosing. Checks every
// link on the way to `path`'s file; false, with `error` set, when one breaks
// the rule.
bool linksMayBeFollowed(const std::string& path, std::string& error);

// Removes every temporary file that writeFilesAtomically is writing, and
// makes every later write fail. Async-signal-safe, and safe on any thread:
// for the handlers that end the process part way (signals, out of memory, an
// early exit).
void removeTemporaryFiles();
