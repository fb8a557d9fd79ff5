// Internals of the task system: the limits, the group objects, the records of
// launched tasks and the process-wide state that every part of the library
// shares. Only the library and its tests include this header; clients use
// tasksys.h.
//
// Shared state, who may touch it, and how
// ---------------------------------------
// The names below are the task system's documented vocabulary (docs and
// tests speak of freeTaskGroups, activeTaskGroups, taskSysMutex and so on):
// keep them when the code around them changes.
//   freeTaskGroups[64]   pool of reset groups no client holds.        atomic only (CAS)
//   activeTaskGroups     groups with waiting tasks, in activation order. taskSysMutex
//   TaskGroup::waitingTasks, TaskGroup::inActiveList                 taskSysMutex
//   TaskGroup::outstandingTasks                                       atomic only
//   taskInfoCount, taskInfoChunks, the records, the memory fields     the owning client
//                        thread writes them; runners read a record only after the
//                        taskSysMutex section that handed them its index.
//   workerSemaphore      posted once per launched task, waited on by workers (it is
//                        its own synchronisation object).
//   threads              non-null once started: atomic, release store / acquire load.
//   nThreads, taskSysMutex, workerSemaphore (the pointer)
//                        written once by InitTaskSystem before `threads` is published;
//                        read only after an acquire load of `threads` (or by a worker,
//                        whose creation happens after the writes).
//   lock                 spin lock, atomic only, held only inside InitTaskSystem.
//
// Lock order
// ----------
//   There are two locks, `lock` (start-up) and taskSysMutex, and no path holds both.
//   taskSysMutex is held only to queue or take indices and to (de)activate groups:
//   never while a task runs, while the semaphore is posted or waited on, while the
//   thread sleeps, or while a group is taken from or returned to the pool.
//
//   Launch: write records (no lock) -> taskSysMutex { queue indices, activate }
//           -> outstandingTasks += n -> post the semaphore n times.
//   Worker: wait on the semaphore -> taskSysMutex { take one index } -> run the
//           task -> outstandingTasks -= 1 (its last access to the group).
//   Sync:   read outstandingTasks -> taskSysMutex { take one index or find none }
//           -> run and decrement as a worker does, or sleep 1 us.
//   Pool:   slots change only by compare-and-swap.
//
// Everything a worker can reach (activeTaskGroups, the mutex, the semaphore) is
// created once and never destroyed: workers stay blocked in their wait while the
// process ends, and a surplus post may wake one during static destruction.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "tasksys.h"

namespace tasksys {

// Records per chunk; a record index splits into chunk = index >> 14 and
// position = index & 16383.
constexpr int TASK_QUEUE_CHUNK_SIZE = 16384;
constexpr int LOG_TASK_QUEUE_CHUNK_SIZE = 14;
static_assert(TASK_QUEUE_CHUNK_SIZE == 1 << LOG_TASK_QUEUE_CHUNK_SIZE);
// Chunks per group: at most 131072 records between two resets.
constexpr int MAX_TASK_QUEUE_CHUNKS = 8;
constexpr int MAX_TASK_RECORDS = TASK_QUEUE_CHUNK_SIZE * MAX_TASK_QUEUE_CHUNKS;
// Memory buffers per group; buffer 0 lies inside the group.
constexpr int NUM_MEM_BUFFERS = 16;
constexpr int FIRST_MEM_BUFFER_SIZE = 256;
// Slots of the pool of reusable groups.
constexpr int FREE_TASK_GROUP_SLOTS = 64;
// Room reserved up front, so the first launches do not grow the vectors.
constexpr int INITIAL_WAITING_TASKS = 128;
constexpr int INITIAL_ACTIVE_GROUPS = 64;

// One launched task. Written once by the launching thread, read once by the
// runner. The per-launch index and counts are stored; the flat count and the
// per-dimension indices are derived when the task runs.
struct TaskInfo {
    TaskFunction func;
    void* data;
    int32_t taskIndex;
    int32_t taskCount0, taskCount1, taskCount2;
};

// The part of a group that only its owning thread touches: records and memory.
class TaskGroupBase {
public:
    TaskGroupBase();
    ~TaskGroupBase();
    TaskGroupBase(const TaskGroupBase&) = delete;
    TaskGroupBase& operator=(const TaskGroupBase&) = delete;

    // The record for a record index, its chunk allocated on first use. An index
    // in chunk 8 ends the process with the task-limit message.
    TaskInfo* GetTaskInfo(int index);
    // size bytes aligned to alignment, cut from the group's buffers; valid until
    // the group is reset.
    void* AllocMemory(int64_t size, int32_t alignment);

    int32_t taskInfoCount;
    TaskInfo* taskInfoChunks[MAX_TASK_QUEUE_CHUNKS];

    int32_t curMemBuffer;
    int32_t curMemBufferUsed;
    int32_t memBufferSizes[NUM_MEM_BUFFERS];
    char* memBufferPtrs[NUM_MEM_BUFFERS];
    char firstMemBuffer[FIRST_MEM_BUFFER_SIZE];
};

// A group as clients and runners see it: records and memory plus the waiting
// list and the count of unfinished tasks.
class TaskGroup : public TaskGroupBase {
public:
    TaskGroup();

    // Runs or awaits the group's tasks until none is left unfinished.
    void Sync();
    // Makes a finished group ready for the pool; keeps chunks and buffers.
    void Reset();

    // Launched and not yet finished. May dip below 0 for a moment when a
    // runner finishes before the launcher has added the launch's count.
    std::atomic<int32_t> outstandingTasks;
    // Record indices not yet started, taken from the back. Under taskSysMutex.
    std::vector<int32_t> waitingTasks;
    // True exactly while the group is in activeTaskGroups. Under taskSysMutex.
    bool inActiveList;
};

// Process-wide state; see the table at the top of this header.
extern std::atomic<TaskGroup*> freeTaskGroups[FREE_TASK_GROUP_SLOTS];
extern std::vector<TaskGroup*>& activeTaskGroups;
extern pthread_mutex_t taskSysMutex;
extern sem_t* workerSemaphore;
extern std::atomic<pthread_t*> threads;
extern int32_t nThreads;

// Starts the workers once; safe to call from several threads at a time.
void InitTaskSystem();
// True once InitTaskSystem has published the workers.
inline bool lSystemStarted() { return threads.load(std::memory_order_acquire) != nullptr; }

// A group from the pool, or a new one.
TaskGroup* lTakeTaskGroup();
// Pools a reset group, or destroys it when every slot is taken.
void lReturnTaskGroup(TaskGroup* tg);
// The group behind a client handle; on a null handle starts the system if
// needed and takes a group into the handle.
TaskGroup* lGroupForHandle(void** handlePtr);
// Runs one record of tg and counts it as finished; the decrement is the
// runner's last access to tg.
void lRunTask(TaskGroup* tg, const TaskInfo* ti, int32_t threadIndex, int32_t threadCount);

// The process's exit status when the task system cannot go on: distinct
// from every status of a complete or partial run of the program.
constexpr int TASK_SYSTEM_FAILURE_STATUS = 5;
// Prints a printf-style message on standard error and ends the process with
// TASK_SYSTEM_FAILURE_STATUS through std::quick_exit, so that the program's
// at_quick_exit handlers run but no static destructor races the workers.
[[noreturn]] void lFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// taskSysMutex with the failure messages of the system.
void lLockTaskSys();
void lUnlockTaskSys();
// Take the last waiting index of tg and deactivate tg when that was its last
// one. The caller holds taskSysMutex and has checked that tg has a waiting
// task. A runner helping whichever group is newest knows tg is the back of
// activeTaskGroups; the thread in ISPCSync takes from its own group, which
// may stand anywhere in the list and is searched for from the front.
int32_t lTakeWaitingIndexAtBack(TaskGroup* tg);
int32_t lTakeWaitingIndexAnywhere(TaskGroup* tg);

}  // namespace tasksys
