// Task memory: a bump allocator over up to NUM_MEM_BUFFERS buffers per group,
// the first of them inside the group, so small argument blocks cost no heap
// allocation. Only the thread that holds the group uses these fields.
#include <algorithm>
#include <cassert>

#include "tasksys/task_group.h"

namespace tasksys {
namespace {

// Buffer n (n >= 1) holds at least 2^(FIRST_HEAP_BUFFER_LOG + n) bytes.
constexpr int FIRST_HEAP_BUFFER_LOG = 12;

// The buffer sizes and offsets are 32-bit; stop on a request they cannot
// serve rather than hand out a wrong pointer.
void lCheckRequest(int64_t size, int32_t alignment) {
    const bool powerOfTwo = alignment > 0 && (alignment & (alignment - 1)) == 0;
    // size + alignment < 2^31, written so that the sum cannot overflow.
    if (!powerOfTwo || size < 0 || size > int64_t(INT32_MAX) - alignment)
        lFatal(
            "Error from ISPCAlloc: cannot serve %lld bytes at alignment %d: the size must not be negative, "
            "the alignment must be a power of two, and size plus alignment must be less than 2^31 bytes\n",
            static_cast<long long>(size), static_cast<int>(alignment));
}

}  // namespace

void* TaskGroupBase::AllocMemory(int64_t size, int32_t alignment) {
    lCheckRequest(size, alignment);
    for (;;) {
        char* const base = memBufferPtrs[curMemBuffer];
        const uintptr_t baseAddress = reinterpret_cast<uintptr_t>(base);
        const uintptr_t mask = ~uintptr_t(alignment - 1);
        const uintptr_t startAddress = (baseAddress + uintptr_t(curMemBufferUsed) + uintptr_t(alignment - 1)) & mask;
        const int64_t offset = int64_t(startAddress - baseAddress);
        // 64-bit, so that an end beyond a large buffer cannot wrap around to
        // look like a fit; strictly less, as the buffer sizes are exclusive bounds.
        const int64_t end = offset + size;
        if (end < memBufferSizes[curMemBuffer]) {
            curMemBufferUsed = static_cast<int32_t>(end);
            return base + offset;
        }

        // Move on; earlier buffers are never revisited before a reset.
        ++curMemBuffer;
        curMemBufferUsed = 0;
        assert(curMemBuffer < NUM_MEM_BUFFERS);
        const int n = curMemBuffer;
        // Both terms are below 2^31 (lCheckRequest), so the new buffer always
        // holds the request with its worst-case alignment padding.
        const int32_t newSize =
            std::max(int32_t(1) << (FIRST_HEAP_BUFFER_LOG + n), static_cast<int32_t>(size + alignment));
        delete[] memBufferPtrs[n];
        memBufferPtrs[n] = nullptr;
        memBufferPtrs[n] = new char[newSize];
        memBufferSizes[n] = newSize;
    }
}

}  // namespace tasksys

using namespace tasksys;

extern "C" void* ISPCAlloc(void** handlePtr, int64_t size, int32_t alignment) {
    return lGroupForHandle(handlePtr, false)->AllocMemory(size, alignment);
}
