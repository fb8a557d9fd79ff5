#include "cpu_check.h"

#include <cpuid.h>

#include <cstdint>

namespace {

// XCR0 bits 1 and 2: the OS saves the SSE and the upper AVX register state.
constexpr uint64_t kYmmStateSaved = 0x6;
constexpr unsigned kOsxsaveBit = 1u << 27;  // CPUID.1:ECX, XGETBV usable

bool osSavesYmm() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & kOsxsaveBit) == 0) return false;
    uint32_t lo = 0, hi = 0;
    // xgetbv with ECX = 0 reads XCR0; written as an instruction so that this
    // file needs no -mxsave.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const uint64_t xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
    return (xcr0 & kYmmStateSaved) == kYmmStateSaved;
}

}  // namespace

bool cpuHasAvx2Fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && osSavesYmm();
}
