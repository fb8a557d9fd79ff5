// An output named on a command line, which may be a file to create or
// replace, or something to write into: standard output ("-"), a device, a
// terminal, a pipe.
#pragma once

#include <cstddef>
#include <string>

// Where writeOutputFile put the bytes.
struct OutputPlace {
    bool inPlace = false;         // written into what the name already was, not replaced
    bool standardOutput = false;  // the name was "-"
    const char* kind = "";        // for inPlace: "a terminal", "a character device", "a pipe", ...
};

// Writes `size` bytes to `path`:
// - "-", or a name for the same open file as standard output (/dev/stdout):
//   to standard output's descriptor, in place, whatever it is (so that an
//   append redirection keeps what it held);
// - a regular file, or a name that does not exist yet: replaced whole by
//   writeFileAtomically (a link to a regular file stays a link);
// - an existing character device, terminal or pipe (a FIFO, or a link to
//   one): opened and written in place, never replaced;
// - a block device, a socket or a directory: refused.
// A link that linksMayBeFollowed refuses is refused, whatever it leads to.
// On failure returns false and sets `error` to "cannot write \"PATH\": REASON".
bool writeOutputFile(const std::string& path, const void* data, size_t size, OutputPlace& place, std::string& error);

// Whether writing `path` would write standard output: "-", or the same open
// file as standard output (such as /dev/stdout, or the pipe it is), so that
// a report printed there would land among the bytes.
bool isStandardOutput(const std::string& path);
