// Whether this processor and operating system can run the gang back end.
// Built without AVX2, so it is safe to call on any x86-64.
#pragma once

// True when the processor has AVX2 and FMA and the operating system saves
// the 256-bit registers across context switches.
bool cpuHasAvx2Fma();
