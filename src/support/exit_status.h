// The exit statuses of dirpole, the one list: the driver, the process guard's
// callers and the task system take them from here. pfmtool has its own
// (pfmtool/exit_status.h). A run that a signal N ends is ended by the same
// signal, so the parent sees 128 + N.
#pragma once

inline constexpr int kExitHelp = 0;                  // usage, version or the material list shown on request
inline constexpr int kExitComplete = 1;              // a complete run: 1, not 0, is intended (the program's interface)
inline constexpr int kExitJobDone = 0;               // a complete run under --job, as schedulers expect
inline constexpr int kExitUsage = 2;                 // bad command line: nothing rendered
inline constexpr int kExitWriteFailed = 3;           // an image file could not be written
inline constexpr int kExitNoGang = 4;                // no AVX2 + FMA: scalar image only
inline constexpr int kExitTaskSystemFailed = 5;      // the task system could not go on
inline constexpr int kExitOutOfMemory = 6;           // an allocation failed, on any thread
inline constexpr int kExitIncomplete = 7;            // exit was called before the run was complete
inline constexpr int kExitStandardOutputFailed = 8;  // the images written, standard output lost
