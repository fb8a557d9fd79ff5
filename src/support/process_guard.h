// How the process ends when it does not end normally: signals, out of
// memory, a library that calls exit, a broken standard output. Shared by
// dirpole and pfmtool; each calls these first thing in main, before any
// thread exists, and passes its own statuses (support/exit_status.h,
// pfmtool/exit_status.h).
#pragma once

struct ProcessGuard {
    const char* program;        // names the messages: "PROGRAM: out of memory"
    int outOfMemoryStatus;      // the status when an allocation fails
    bool resetsTerminalColour;  // the program colours its standard output
    bool messagesOnFreshLine;   // progress may leave standard error mid-line
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens can take the place of a standard stream.
// Ends the process with `failureStatus` if /dev/null cannot be opened.
void openClosedStandardDescriptors(const char* program, int failureStatus);

// Installs, for the whole process:
// - an out-of-memory handler (std::set_new_handler) that prints
//   "PROGRAM: out of memory", removes the temporary files being written and
//   ends the process with guard.outOfMemoryStatus;
// - handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless they were
//   ignored when the program started, as under nohup) that remove the
//   temporary files being written, reset the terminal colour, end the line on
//   the terminal after silencing other threads' progress there
//   (guard.messagesOnFreshLine) and end the process by the same signal's
//   default action, so that the parent sees the status 128 + N (and SIGQUIT
//   still dumps core where that is enabled);
// - for a program that colours its output or leaves lines open, a SIGTSTP
//   handler that resets the colour and ends the line, stops the process, and
//   once it continues in the terminal's foreground puts the run's colour back;
// - SIGPIPE and SIGXFSZ ignored: a write to a closed pipe or past the file
//   size limit fails with EPIPE or EFBIG and is reported like any other
//   failed write;
// - an at_quick_exit handler that flushes standard output and resets the
//   terminal colour, for parts of the program that end it with quick_exit.
// The colour is reset by aux::resetTerminalColour: only on a terminal that
// the program left coloured, so never under NO_COLOR.
void installProcessGuard(const ProcessGuard& guard);

// Registers an atexit handler that turns any exit before completeRun into
// _exit(status), after a message, a flush of standard output, a colour reset
// and removing the temporary files: a library that gives up by calling exit
// (the OpenMP runtime when it cannot start its threads) must not pass for a
// complete run. Call it before anything else registers with atexit.
void guardAgainstEarlyExit(int status);

// The run is over, whatever its status: exit may now proceed normally.
void completeRun();

// Flushes standard output and closes a duplicate of its descriptor, which
// reports a full disk, a closed pipe or an NFS write error. On failure, and
// when standard output was closed at start, prints "PROGRAM: cannot write
// standard output: REASON" on standard error and returns false. Call it
// after installProcessGuard, when nothing more is to be written to standard
// output.
bool closeStandardOutput();
