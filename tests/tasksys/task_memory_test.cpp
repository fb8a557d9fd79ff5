// Task memory: the bump allocator over a group's buffers, its move to the
// next buffer, buffer sizing, reuse after a reset and the requests it refuses.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tasksys/task_group.h"
#include "tasksys/task_test_support.h"

namespace {

using tasksys::TaskGroup;
using tasksys_test::TaskPool;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(TaskMemory, TheArgumentBlockFitsTheFirstBuffer) {
    auto tg = std::make_unique<TaskGroup>();
    const uintptr_t base = Address(tg->firstMemBuffer);
    void* block = tg->AllocMemory(96, 32);

    const uintptr_t expectedStart = (base + 31) / 32 * 32;
    EXPECT_EQ(Address(block), expectedStart);
    EXPECT_EQ(tg->curMemBuffer, 0);
    EXPECT_EQ(tg->curMemBufferUsed, int32_t(expectedStart - base) + 96);
    EXPECT_LT(tg->curMemBufferUsed, tasksys::FIRST_MEM_BUFFER_SIZE);
    for (int i = 1; i < tasksys::NUM_MEM_BUFFERS; ++i) EXPECT_EQ(tg->memBufferPtrs[i], nullptr) << "buffer " << i;
}

// A sequence of requests on a fresh group, each with where it must land.
struct Request {
    int64_t size;
    int32_t alignment;
    int32_t buffer;      // buffer it is served from
    int32_t bufferSize;  // that buffer's size afterwards
    bool atBufferStart;  // served from the first byte of a new buffer
};

struct AllocCase {
    const char* what;
    int32_t usedBefore;  // bytes of buffer 0 taken by a first request at alignment 1
    std::vector<Request> requests;
};

TEST(TaskMemory, RequestsMoveOnToNewBuffersOfTheRightSize) {
    const AllocCase cases[] = {
        // end = 256 is not less than buffer 0's 256 bytes.
        {"256 at 1 on a fresh group", 0, {{256, 1, 1, 8192, true}}},
        {"a large request sizes its buffer", 0, {{100000, 16, 1, 100016, true}}},
        {"a large request from buffer 1",
         0,
         {{256, 1, 1, 8192, true}, {100000, 16, 2, 100016, true}, {8, 16, 2, 100016, false}}},
        // Walk to buffer 5 with requests that each just miss the current
        // buffer; at buffer 6 the default 2^18 bytes beat 100016.
        {"default size wins at buffer 6",
         0,
         {{256, 1, 1, 8192, true},
          {8192, 1, 2, 16384, true},
          {16384, 1, 3, 32768, true},
          {32768, 1, 4, 65536, true},
          {65536, 1, 5, 131072, true},
          {100000, 16, 6, 262144, true}}},
        // Buffer 0 starts on a 16-byte boundary (checked below): 250 used
        // puts the next 16-aligned start at 256, beyond the buffer, though
        // 250 + 1 bytes would fit.
        {"an aligned start beyond the end moves on", 250, {{1, 16, 1, 8192, true}}},
        {"what fits stays", 100, {{100, 4, 0, 256, false}, {40, 8, 0, 256, false}}},
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto tg = std::make_unique<TaskGroup>();
        ASSERT_EQ(Address(tg->firstMemBuffer) % 16, 0u) << "heap groups start buffer 0 on a 16-byte boundary";
        if (c.usedBefore > 0) tg->AllocMemory(c.usedBefore, 1);
        for (size_t r = 0; r < c.requests.size(); ++r) {
            const Request& q = c.requests[r];
            const int32_t bufferBefore = tg->curMemBuffer;
            const int32_t usedBefore = tg->curMemBufferUsed;
            char* p = static_cast<char*>(tg->AllocMemory(q.size, q.alignment));

            ASSERT_EQ(tg->curMemBuffer, q.buffer) << "request " << r;
            EXPECT_EQ(tg->memBufferSizes[q.buffer], q.bufferSize) << "request " << r;
            char* const base = tg->memBufferPtrs[q.buffer];
            EXPECT_EQ(Address(p) % q.alignment, 0u) << "request " << r;
            EXPECT_GE(p, base + (q.buffer == bufferBefore ? usedBefore : 0)) << "request " << r;
            EXPECT_LE(p + q.size, base + tg->memBufferSizes[q.buffer]) << "request " << r;
            EXPECT_EQ(tg->curMemBufferUsed, p - base + q.size) << "request " << r;
            if (q.atBufferStart) {
                EXPECT_EQ(p, base) << "request " << r;
            }
        }
    }
}

TEST_F(TaskPool, MemoryIsGivenOutAgainAfterTheGroupIsReset) {
    void* handle = nullptr;
    void* block = ISPCAlloc(&handle, 96, 32);
    ISPCAlloc(&handle, 5000, 8);  // on to buffer 1
    auto* tg = static_cast<TaskGroup*>(handle);
    ASSERT_EQ(tg->curMemBuffer, 1);
    ISPCSync(handle);

    void* again = nullptr;
    EXPECT_EQ(ISPCAlloc(&again, 96, 32), block);
    ASSERT_EQ(again, handle);
    EXPECT_EQ(tg->curMemBuffer, 0);
    // Buffer 1 is kept while pooled, and moving on to it again gives a new
    // buffer of the size the new request needs.
    EXPECT_EQ(tg->memBufferSizes[1], 8192);
    void* bigAgain = ISPCAlloc(&again, 20000, 8);
    EXPECT_EQ(tg->curMemBuffer, 1);
    EXPECT_EQ(tg->memBufferSizes[1], 20008);
    EXPECT_EQ(tg->memBufferPtrs[1], bigAgain);
    ISPCSync(again);
}

// Why one allocation of `bytes` cannot be made here, or empty if it can. A
// machine that does not overcommit memory (vm.overcommit_memory 2) charges
// all of it at once, however little is touched, and may refuse it or take
// the room from other processes; an address-space limit (ulimit -v) refuses
// it outright. The probe is a mapping of the same size, which the compiler
// cannot remove as it may remove an unused malloc.
std::string WhyNoRoomFor(size_t bytes) {
    if (FILE* f = fopen("/proc/sys/vm/overcommit_memory", "re")) {
        const int mode = fgetc(f);
        fclose(f);
        if (mode == '2') return "vm.overcommit_memory is 2: this machine would commit every byte of the request";
    }
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return std::string("a mapping of the request's size is refused: ") + strerror(errno);
    munmap(probe, bytes);
    return "";
}

// The largest request the 32-bit sizes can serve: size + alignment = 2^31 - 1.
// The 2 GiB are never touched.
TEST(TaskMemory, TheLargestRequestIsServed) {
    if (const std::string why = WhyNoRoomFor(size_t(INT32_MAX)); !why.empty()) GTEST_SKIP() << why;
    auto tg = std::make_unique<TaskGroup>();
    void* p = tg->AllocMemory(int64_t(INT32_MAX) - 16, 16);
    EXPECT_EQ(tg->curMemBuffer, 1);
    EXPECT_EQ(tg->memBufferSizes[1], INT32_MAX);
    EXPECT_EQ(Address(p) % 16, 0u);
}

TEST(TaskMemoryDeathTest, RequestsTheOffsetsCannotServeEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Bad {
        int64_t size;
        int32_t alignment;
    };
    const Bad cases[] = {
        {-1, 8},                        // negative size
        {100, 0},                       // alignment below 1
        {100, -16},                     //
        {100, 3},                       // not a power of two
        {100, 48},                      //
        {int64_t(INT32_MAX), 1},        // size + alignment = 2^31
        {int64_t(INT32_MAX) - 15, 16},  //
        {int64_t(1) << 40, 8},          // far beyond 32 bits
        {INT64_MAX, 1 << 30},           // the sum would overflow 64 bits
    };
    for (const Bad& c : cases) {
        EXPECT_EXIT(
            {
                auto tg = std::make_unique<TaskGroup>();
                tg->AllocMemory(c.size, c.alignment);
            },
            ::testing::ExitedWithCode(tasksys::TASK_SYSTEM_FAILURE_STATUS), "^Error from ISPCAlloc: cannot serve")
            << "size " << c.size << ", alignment " << c.alignment;
    }
}

// Sixteen buffers are all a group has: requests that each miss the current
// buffer reach buffer 15 and then stop on the assertion.
TEST(TaskMemoryDeathTest, ASeventeenthBufferIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto tg = std::make_unique<TaskGroup>();
            for (int n = 0; n < tasksys::NUM_MEM_BUFFERS; ++n) tg->AllocMemory(tg->memBufferSizes[tg->curMemBuffer], 1);
        },
        "curMemBuffer < NUM_MEM_BUFFERS");
}

}  // namespace
