#include "app/cpu_check.h"

#include <sys/platform/x86.h>

// glibc's "active" features are those the processor has and the operating
// system has enabled (for AVX2 that includes saving the 256-bit registers),
// less any turned off with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA: the
// same view of the processor that glibc's own function variants use, and a
// way to run the program as it runs on an older processor.
bool cpuHasAvx2Fma() { return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA); }
