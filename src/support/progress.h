// The "\r" progress line of both back ends, written by baseline code out of
// line: the gang's tile tasks call it too, and console.h's inline helpers
// must not be compiled into gang objects (an inline function built on both
// sides of the AVX2 boundary may be merged by the linker into one copy).
#pragma once

#include <cstdio>

namespace aux {

// Writes "\r " and `text` to `f` as one string and flushes `f`. On a terminal
// the string ends with "\033[K", which clears what is left of a longer
// earlier report; pipes and files get the bare report. Whether standard
// output and standard error are terminals is asked once, before main; any
// other stream is asked at each call. Safe from several threads at once
// (one stdio call per report).
void writeProgress(std::FILE* f, const char* text);

// Ends a run's "\r" progress on a terminal: the line shows `done` and nothing
// left of longer reports, and, unless standard output shares the terminal and
// starts the next line itself, a newline keeps the prompt off it. Writes
// nothing to a pipe or a file.
void finishProgress(std::FILE* f, const char* done);

}  // namespace aux
