// The task system's three entry points, exported with C linkage under plain
// names. (Declarations only for now; the implementation lands with the
// task system library.)
#pragma once

#include <stdint.h>

extern "C" {

// A task: the launch's data pointer, the runner's thread index and count,
// the task's index and count, and its index and count per dimension.
typedef void (*TaskFunction)(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex,
                             int32_t taskCount, int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2,
                             int32_t taskCount0, int32_t taskCount1, int32_t taskCount2);

void ISPCLaunch(void** handlePtr, void* func, void* data, int32_t count0, int32_t count1, int32_t count2);
void* ISPCAlloc(void** handlePtr, int64_t size, int32_t alignment);
void ISPCSync(void* handle);

}  // extern "C"
