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
//   freeTaskGroups[64]   pool of reset groups no client holds.          atomic only (CAS)
//   lOwnGroup (pool.cpp) per thread: a reset group whose single task ran in
//                        that thread, kept for its next single.         that thread only
//   activeTaskGroups     groups that may have waiting tasks, in activation order.
//                                                                       taskSysMutex
//   activeBack           activeTaskGroups.back() or null, for lock-free readers:
//                        stored under taskSysMutex (seq_cst), loaded anywhere (acquire;
//                        seq_cst by a worker about to sleep). Null, too, while the list
//                        holds only a group with the single task of the launch that
//                        activated it: that task is left to its owner's ISPCSync.
//   TaskGroup::waitingTop  the top run of the group's waiting indices.  atomic only:
//                        runners claim its highest index by compare-and-swap; only a
//                        holder of taskSysMutex stores a new run into it.
//   TaskGroup::waitingTasks (older runs below the top), TaskGroup::inActiveList
//                                                                       taskSysMutex
//   TaskGroup::outstandingTasks, TaskGroup::syncWaiting                 atomic only
//   TaskGroup::ownerLooking  a hint, atomic only: stored by the owning thread, read by
//                        other runners before they claim a top run's last index.
//   taskInfoCount, taskInfoChunks, the records, the memory fields     the owning client
//                        thread writes them; runners read a record only after the
//                        claim (acquire) of its index, which follows the release store
//                        of the run that holds it.
//   awakeWorkers         workers not asleep, plus wakes on their way.   atomic only
//   workerSemaphore      one post per wake, waited on by sleeping workers.
//   threads              non-null once started: atomic, release store / acquire load.
//   nThreads, awakeWorkerLimit, taskSysMutex, workerSemaphore (the pointer)
//                        written once by InitTaskSystem before `threads` is published;
//                        read only after an acquire load of `threads`, or by a worker
//                        after its wake (the waker saw `threads` published).
//   lock                 spin lock, atomic only, held only inside InitTaskSystem.
//
// Lock order
// ----------
//   There are two locks, `lock` (start-up) and taskSysMutex, and no path holds both.
//   A locker of taskSysMutex tries it a while before it queues in the kernel
//   (lLockTaskSys): the sections are short, a sleep and a wake are not.
//   taskSysMutex is held only to publish a run, to move an older run to the top and
//   to (de)activate groups: never to take an index, never while a task runs, while
//   the semaphore is posted or waited on, while a thread sleeps, or while a group is
//   taken from or returned to the pool.
//
//   Launch: write records (no lock) -> outstandingTasks += n -> taskSysMutex {
//           the new run becomes the top, the rest goes below; activate; show the
//           back at activeBack, unless it is a single task alone in the list }
//           -> wake one sleeping worker (not for a single task).
//   Worker: claim from the group at activeBack (CAS, no lock; a top run's last
//           index waits a moment for an owner that is looking) -> run the task ->
//           outstandingTasks -= 1, waking the thread in ISPCSync after the last
//           one -> again; when nothing is claimable, spin a while, then sleep.
//   Sync:   claim from its own group, then from activeBack; run as a worker does;
//           when nothing is claimable, spin a while, then sleep on syncWaiting.
//   The claimer that empties a top run settles the group under taskSysMutex
//           (the next older run becomes the top, or the group leaves the list)
//           before it runs its task.
//   Pool:   slots change only by compare-and-swap.
//
// Lifetime
// --------
//   A runner may hold the address of a group it found at activeBack after that
//   group has finished, been reset and gone to the pool or to another client.
//   It can then only read the atomics above, and its claim cannot succeed unless
//   the group holds a run of its new use, which it may rightly take. So a group's
//   object is never given back to the allocator once published: a group for
//   which the pool has no slot releases its chunks and buffers and is kept as a
//   bare shell for the next lTakeTaskGroup (see pool.cpp).
//
// Everything a worker can reach (activeTaskGroups, the mutex, the semaphore) is
// created once and never destroyed: workers stay asleep while the process
// ends, and a late wake may run one during static destruction.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "support/exit_status.h"
#include "tasksys/tasksys.h"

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
// How long a worker with nothing to take, and the thread in ISPCSync with
// nothing to take and tasks still running, spin before they sleep: long
// enough to catch the next launch of a client that launches and syncs in a
// loop, short against a time slice.
constexpr int64_t WORKER_SPIN_NANOSECONDS = 50'000;
constexpr int64_t SYNC_SPIN_NANOSECONDS = 50'000;
// How long a runner that finds the newest group's top run empty waits for
// its claimer to settle it before it settles the group itself.
constexpr int64_t SETTLE_WAIT_NANOSECONDS = 2'000;
// How long another runner leaves the last index of a top run to the group's
// owner while the owner is on its way to, or looking in, ISPCSync: far
// longer than the owner's step from its launch to its claim, short against
// any task worth running elsewhere.
constexpr int64_t OWNER_RESERVE_NANOSECONDS = 2'000;
// Tries of taskSysMutex, the first at once and each further one after a few
// pause hints, before a locker queues on it in the kernel: long enough to
// outlast a queue of runners that settle groups one after the other, short
// enough that a locker behind a descheduled holder soon sleeps instead.
constexpr int LOCK_SPIN_TRIES = 64;
constexpr int LOCK_SPIN_PAUSES = 8;
// How long the sleeping thread in ISPCSync sleeps before it looks again for
// other groups' tasks to help with (its own last task wakes it at once).
constexpr int64_t SYNC_SLEEP_NANOSECONDS = 1'000'000;
// The size of a cache line, for the atomics that many threads write.
constexpr size_t CACHE_LINE = 64;
// A value alone on its cache line: alignas on a global only aligns its start,
// and the linker may put another global in the rest of the line.
template <class T> struct alignas(CACHE_LINE) OwnLine { T value; };
// Room reserved up front, so the first launches do not grow the vectors.
constexpr int INITIAL_WAITING_RUNS = 8;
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

// A run of consecutive waiting record indices [first, end), taken from the
// top (end - 1) down. Packed in 64 bits so that one compare-and-swap claims.
struct IndexRun {
    int32_t first;
    int32_t end;
    bool empty() const { return end <= first; }
    uint64_t packed() const { return uint64_t(uint32_t(end)) << 32 | uint32_t(first); }
    static IndexRun unpack(uint64_t bits) { return {int32_t(uint32_t(bits)), int32_t(uint32_t(bits >> 32))}; }
};

// A group as clients and runners see it: records and memory plus its waiting
// indices and the count of unfinished tasks.
class TaskGroup : public TaskGroupBase {
public:
    TaskGroup();

    // Runs or awaits the group's tasks until none is left unfinished.
    // Returns how many of them this thread ran.
    int32_t Sync();
    // Makes a finished group ready for the pool; keeps chunks and buffers.
    void Reset();
    // Gives the chunks, the buffers 1 to 15 and the waiting list's storage
    // back, leaving a reset group that owns no heap memory.
    void ReleaseMemory();

    // Launched and not yet finished; the launch adds before any of its tasks
    // can be claimed, so it never falls below 0.
    // On cache lines of their own (as waitingTop below): every runner writes
    // both, and neither must share a line with the owner's fields or each other.
    alignas(CACHE_LINE) std::atomic<int32_t> outstandingTasks;
    // The top run of waiting indices (an IndexRun, packed): the newest launch's
    // indices not yet claimed. Runners claim its highest index by CAS.
    alignas(CACHE_LINE) std::atomic<uint64_t> waitingTop;
    // True from a launch until the owner runs a task, and again while it
    // looks for tasks in Sync: the owner is about to claim, so other runners
    // leave it a top run's last index for a moment (lClaimFrom). Beside
    // waitingTop, which those runners read with it. A hint only: who runs a
    // task never depends on it for correctness, and in a group without a
    // waiting run (in the pool, say) its value means nothing.
    std::atomic<bool> ownerLooking;
    // Older runs below the top, newest at the back. Under taskSysMutex.
    alignas(CACHE_LINE) std::vector<IndexRun> waitingTasks;
    // True exactly while the group is in activeTaskGroups. Under taskSysMutex.
    // A group with a waiting index is in the list; a group whose last index
    // has just been claimed stays in it until its claimer settles it.
    bool inActiveList;
    // 1 while the thread in Sync sleeps, or is about to, on this word (a
    // futex); the runner that finishes the last task then wakes it.
    std::atomic<uint32_t> syncWaiting;
    // Launches with tasks since the last reset; owner thread only. With one,
    // no older run can wait below the top, and Sync need not look for one.
    int32_t runsLaunched;
};

// Process-wide state; see the table at the top of this header.
extern std::atomic<TaskGroup*> freeTaskGroups[FREE_TASK_GROUP_SLOTS];
extern std::vector<TaskGroup*>& activeTaskGroups;
extern pthread_mutex_t taskSysMutex;
extern sem_t* workerSemaphore;
extern std::atomic<TaskGroup*>& activeBack;
extern std::atomic<pthread_t*> threads;
extern int32_t nThreads;
// Workers allowed awake at once: one fewer than the processors this process
// may use (affinity and cgroup quota), at most nThreads. The thread in
// ISPCSync is the one more.
extern int32_t awakeWorkerLimit;
extern std::atomic<int32_t>& awakeWorkers;

// Starts the workers once; safe to call from several threads at a time.
void InitTaskSystem();
// True once InitTaskSystem has published the workers.
inline bool lSystemStarted() { return threads.load(std::memory_order_acquire) != nullptr; }

// After a change of activeTaskGroups, under taskSysMutex: activeBack
// becomes its back (null when empty), unless that is what it holds.
void lPublishBack();
// A group from the pool, or a new one.
TaskGroup* lTakeTaskGroup();
// Pools a reset group, or destroys it when every slot is taken.
void lReturnTaskGroup(TaskGroup* tg);
// The group behind a client handle; on a null handle starts the system if
// needed and takes a group into the handle: for a launch of a single task
// (single) the calling thread's own group when it keeps one (see
// lKeepOrReturnTaskGroup), else one from the pool.
TaskGroup* lGroupForHandle(void** handlePtr, bool single);
// After ISPCSync and before the reset: a group whose only task, one
// launched, ran on the calling thread is kept as that thread's own group for
// its next single task, when it keeps none yet; any other goes back to the
// pool (reset first, as lReturnTaskGroup wants).
void lKeepOrReturnTaskGroup(TaskGroup* tg, int32_t ranHere);
// Runs the record of tg at index and counts it as finished; the decrement
// (and, after the last task, the wake of the thread in Sync) is the runner's
// last access to tg.
void lRunTask(TaskGroup* tg, int32_t index, int32_t threadIndex, int32_t threadCount);

// The process's exit status when the task system cannot go on: the program's
// own for it, distinct from every status of a complete or partial run.
constexpr int TASK_SYSTEM_FAILURE_STATUS = kExitTaskSystemFailed;
// Prints a printf-style message on standard error and ends the process with
// TASK_SYSTEM_FAILURE_STATUS through std::quick_exit, so that the program's
// at_quick_exit handlers run but no static destructor races the workers.
[[noreturn]] void lFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// taskSysMutex with the failure messages of the system.
void lLockTaskSys();
void lUnlockTaskSys();

// What a claim found.
enum class Claim {
    None,      // nothing claimable
    More,      // an index, and more are waiting in the same run
    Last,      // an index, the last of its run (the group is settled already)
    Reserved,  // only the top run's last index, left to the group's owner
};
// Who claims: the owner of the group (in Sync) or any other runner.
enum class Claimer { Owner, Other };
// Claims the highest waiting index of tg's top run without a lock. A claim of
// a run's last index settles tg before it returns. A runner other than the
// owner finds Reserved instead of that last index while the owner is looking.
Claim lClaimFrom(TaskGroup* tg, int32_t* index, Claimer who);
// Under taskSysMutex: when tg's top run is empty, its next older run becomes
// the top, or tg leaves activeTaskGroups when it has none. True if tg then
// has a top run to claim from.
bool lSettle(TaskGroup* tg);
// Claims from the most recently activated group with waiting tasks, as a
// runner that does not own it. A last index reserved for its owner is waited
// for at most OWNER_RESERVE_NANOSECONDS, then taken if it is still there: the
// order of taking never changes, only who takes. Returns None, More or Last.
Claim lClaimNewest(TaskGroup** tg, int32_t* index);
// Wakes one sleeping worker if fewer than awakeWorkerLimit are awake.
// The launcher's form: its seq_cst read pairs with a worker going to sleep.
void lWakeOneWorker();
// A runner's hint that work remains: as lWakeOneWorker, but only one relaxed
// load when the limit is reached already.
void lPassWakeOn();

// Processors this process may keep busy: the affinity mask, cut to the
// cgroup's CPU quota and to the environment's TASKSYS_CPUS; at least 1.
int32_t lCpusAvailable();
// TASKSYS_CPUS's value: a whole number above 0 in decimal digits, else 0.
int32_t lCpuOverride(const char* text);
// The tightest CPU quota, in whole processors rounded up, of the cgroups
// listed in procSelfCgroup (the format of /proc/self/cgroup), v1 or v2, with
// their file systems under cgroupRoot; 0 when there is none.
int32_t lCgroupCpuLimit(const char* procSelfCgroup, const char* cgroupRoot);

// The monotonic clock, and the nanoseconds from `start` to now.
inline timespec lNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}
inline int64_t lNanosecondsSince(const timespec& start) {
    const timespec now = lNow();
    return (now.tv_sec - start.tv_sec) * 1'000'000'000 + (now.tv_nsec - start.tv_nsec);
}

// Spins with the processor's pause hint until done() or about `nanoseconds`
// have passed; returns done(). The clock is read every 64 rounds only.
template <class Done> bool lSpinUntil(Done done, int64_t nanoseconds) {
    const timespec start = lNow();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            __builtin_ia32_pause();
        }
        if (lNanosecondsSince(start) >= nanoseconds) return done();
    }
}

}  // namespace tasksys
