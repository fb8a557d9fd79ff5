// The task system's three entry points, exported with C linkage under plain
// names, and the type of a task function.
//
// A client drives one group of tasks through a handle (a void * that is null
// while the client has no group):
//
//     void *handle = nullptr;
//     void *args = ISPCAlloc(&handle, sizeof(Args), alignof(Args));   // optional, any number
//     ISPCLaunch(&handle, (void *)myTask, args, count0, count1, count2); // any number
//     ISPCSync(handle);                                               // once
//     handle = nullptr;                          // the group now belongs to the pool
//
// All calls for one handle come from one thread: the thread that set it to
// null. Different threads may drive different handles at the same time, and a
// task may itself be a client with a handle of its own (launch and sync from
// inside a task). Tasks must not launch into, allocate from or sync the
// handle of the launch that runs them.
//
// The first ISPCAlloc or ISPCLaunch on a null handle starts the system: one
// worker thread per processor online, minus one. The workers live until the
// process ends; the system is never shut down.
#pragma once

#include <stdint.h>

extern "C" {

// A task: the launch's data pointer; the runner's thread index and count
// (a worker passes its number 0..workers-1 and the worker count; the thread
// waiting in ISPCSync passes 0 and 1, so the index is not unique among running
// tasks); the task's index 0..taskCount-1 and taskCount = taskCount0 *
// taskCount1 * taskCount2; the index split per dimension (taskIndex0 fastest)
// and the launch's count per dimension.
typedef void (*TaskFunction)(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount,
                             int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2, int32_t taskCount0,
                             int32_t taskCount1, int32_t taskCount2);

// Queues count0 * count1 * count2 tasks, each calling func (a TaskFunction)
// with data, into the group of *handlePtr; on a null handle first takes a
// group and stores it there. Returns once the tasks are queued; they may
// already be running or finished, or wait for ISPCSync to run them: a launch
// of one task wakes no sleeping worker, and one while no other group is
// active (none has tasks waiting or a last one just taken) is left to its
// ISPCSync until another launch comes, so wait for a task's effects only
// through ISPCSync. A product of 0 or less queues nothing.
// More than 131072 tasks into one group between two syncs end the process
// with a message.
// Caller: the thread that holds the handle. Does not block (beyond a short
// internal lock).
void ISPCLaunch(void** handlePtr, void* func, void* data, int32_t count0, int32_t count1, int32_t count2);

// size bytes at an address that is a multiple of alignment (a power of two),
// from the group of *handlePtr; on a null handle first takes a group and
// stores it there. The memory is not initialised, stays valid until ISPCSync
// on the handle and must not be freed. A request with a negative size, an
// alignment that is not a power of two, or size + alignment of 2^31 or more
// ends the process with a message.
// Caller: the thread that holds the handle; never a task of the same group.
// Does not block.
void* ISPCAlloc(void** handlePtr, int64_t size, int32_t alignment);

// Returns when every task launched into the group has finished; a null handle
// returns at once. While it waits the caller runs queued tasks itself (its own
// group's first, then other groups'). When nothing is queued anywhere and some
// of its tasks still run elsewhere, it spins for about 50 microseconds, then
// sleeps on a futex that the runner of the group's last task wakes, waking by
// itself after at most 1 millisecond to look for other groups' tasks again.
// Afterwards the group goes back to the pool (a group whose one task ran in
// this thread stays with the thread for its next launch of one task): the
// client must set its handle to null and stop using the memory of ISPCAlloc.
// Caller: the thread that holds the handle. Blocks.
void ISPCSync(void* handle);

}  // extern "C"
