// Every operation of the gang types and kernels is inlined into its caller:
// a call would pass 256-bit values through memory.
#pragma once

#define GANG_INLINE [[gnu::always_inline]] inline
