// The exit statuses of pfmtool (dirpole's are in support/exit_status.h). A run
// that a signal N ends is ended by the same signal: the parent sees 128 + N.
#pragma once

inline constexpr int kExitOk = 0;       // done; for compare, every pixel within the tolerance
inline constexpr int kExitDiffer = 1;   // compare: some pixel beyond the tolerance
inline constexpr int kExitFailure = 2;  // bad usage, unreadable input or unwritable output
// merge, check: the parts given do not make one image (a part's fault, not
// the command's): corrupt, truncated or unlike the others, rows missing or twice.
inline constexpr int kExitPartsDoNotFit = 3;
