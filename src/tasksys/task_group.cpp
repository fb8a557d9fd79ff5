// Groups and their records: construction, the record lookup, running one
// record, claiming waiting indices and settling a group whose top run is
// empty.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tasksys/task_group.h"

namespace tasksys {

namespace {

// Holds a T that is constructed at constant initialisation and never
// destroyed: workers may still reach it while static destructors run.
template <class T> union NeverDestroyed {
    constexpr NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
    T value;
};

constinit NeverDestroyed<std::vector<TaskGroup*>> lActiveTaskGroups;
// Spinning runners read activeBack all the time: a write to anything else on
// its line (the list's own pointers, changed at every activation) would make
// each of them fetch it again, and the writer's next store wait for all of
// them.
constinit OwnLine<std::atomic<TaskGroup*>> lActiveBack{nullptr};

}  // namespace

constinit std::vector<TaskGroup*>& activeTaskGroups = lActiveTaskGroups.value;
constinit std::atomic<TaskGroup*>& activeBack = lActiveBack.value;
alignas(CACHE_LINE) pthread_mutex_t taskSysMutex;

TaskGroupBase::TaskGroupBase() : taskInfoCount(0), curMemBuffer(0), curMemBufferUsed(0) {
    for (TaskInfo*& chunk : taskInfoChunks) chunk = nullptr;
    for (int i = 0; i < NUM_MEM_BUFFERS; ++i) {
        memBufferSizes[i] = 0;
        memBufferPtrs[i] = nullptr;
    }
    memBufferSizes[0] = FIRST_MEM_BUFFER_SIZE;
    memBufferPtrs[0] = firstMemBuffer;
}

TaskGroupBase::~TaskGroupBase() {
    for (TaskInfo* chunk : taskInfoChunks) delete[] chunk;
    for (int i = 1; i < NUM_MEM_BUFFERS; ++i) delete[] memBufferPtrs[i];
}

TaskInfo* TaskGroupBase::GetTaskInfo(int index) {
    const int chunk = index >> LOG_TASK_QUEUE_CHUNK_SIZE;
    const int position = index & (TASK_QUEUE_CHUNK_SIZE - 1);
    if (chunk == MAX_TASK_QUEUE_CHUNKS) {
        lFatal(
            "A total of %d tasks have been launched from the current function--the simple built-in task system "
            "can handle no more. You can increase the values of TASK_QUEUE_CHUNK_SIZE and "
            "LOG_TASK_QUEUE_CHUNK_SIZE to work around this limitation.  Sorry!  Exiting.\n",
            index);
    }
    // Indices are handed out consecutively from 0, so chunk 8 is always the
    // first one out of range.
    assert(chunk >= 0 && chunk < MAX_TASK_QUEUE_CHUNKS);
    if (taskInfoChunks[chunk] == nullptr) taskInfoChunks[chunk] = new TaskInfo[TASK_QUEUE_CHUNK_SIZE];
    return &taskInfoChunks[chunk][position];
}

TaskGroup::TaskGroup()
    : outstandingTasks(0), waitingTop(0), ownerLooking(false), inActiveList(false), syncWaiting(0), runsLaunched(0) {
    waitingTasks.reserve(INITIAL_WAITING_RUNS);
}

void TaskGroup::Reset() {
    // No lock: Sync has seen outstandingTasks reach 0, so every claimer of
    // this group's indices has settled it and finished, and Sync's acquire
    // read of the counter orders their writes of inActiveList before this read.
    assert(inActiveList == false);
    assert(waitingTasks.empty() && IndexRun::unpack(waitingTop.load(std::memory_order_relaxed)).empty());
    taskInfoCount = 0;
    curMemBuffer = 0;
    curMemBufferUsed = 0;
    runsLaunched = 0;
    // Neither outstandingTasks (0 already: Sync saw it there, and it never
    // falls below) nor ownerLooking (a hint that matters only while a run
    // waits, and the next launch stores it first) is stored: the runners
    // wrote their lines last, and a store would make this thread fetch them
    // back right before its next launch.
    assert(outstandingTasks.load(std::memory_order_relaxed) == 0);
}

void TaskGroup::ReleaseMemory() {
    for (TaskInfo*& chunk : taskInfoChunks) {
        delete[] chunk;
        chunk = nullptr;
    }
    for (int i = 1; i < NUM_MEM_BUFFERS; ++i) {
        delete[] memBufferPtrs[i];
        memBufferPtrs[i] = nullptr;
        memBufferSizes[i] = 0;
    }
    std::vector<IndexRun>().swap(waitingTasks);
}

namespace {

// Wakes the thread sleeping in FUTEX_WAIT on word, if any. Private futexes
// are keyed by address alone: the kernel reads nothing at that address, so
// this is safe even if the group has been reused since (a spurious wake).
void lFutexWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void lRunTask(TaskGroup* tg, int32_t index, int32_t threadIndex, int32_t threadCount) {
    const TaskInfo* ti = tg->GetTaskInfo(index);
    const TaskFunction func = ti->func;
    void* const data = ti->data;
    const int32_t taskIndex = ti->taskIndex;
    const int32_t count0 = ti->taskCount0;
    const int32_t count1 = ti->taskCount1;
    const int32_t count2 = ti->taskCount2;
    // The launch checked that the full product fits in 32 bits and is positive,
    // so neither product overflows and no divisor is 0.
    const int32_t count01 = count0 * count1;
    func(data, threadIndex, threadCount, taskIndex, count01 * count2, taskIndex % count0, (taskIndex / count0) % count1,
         taskIndex / count01, count0, count1, count2);
    // seq_cst: a release, so that the task's effects are visible to the Sync
    // that reads 0; and one side of the handshake with the sleeping Sync,
    // whose store of syncWaiting and load of the count are seq_cst too: either
    // Sync sees 0 and does not sleep, or this load sees its 1 and wakes it.
    // After the decrement the owner may reset and reuse the group at once; the
    // load and the wake touch only its atomics (see Lifetime in the header).
    if (tg->outstandingTasks.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        tg->syncWaiting.load(std::memory_order_seq_cst) != 0)
        lFutexWake(&tg->syncWaiting);
}

void lFatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    std::quick_exit(TASK_SYSTEM_FAILURE_STATUS);
}

namespace {

// The mutex was held at the first try. Every section is short, but in
// nested work many runners launch and settle groups one after another, so
// a locker often finds the mutex held for a moment. Queueing in the kernel
// would cost it a sleep and the holder a wake at its unlock, microseconds
// each: so try a while first. The bound keeps a locker behind a descheduled
// holder from spinning long. Out of line, so that the uncontended lock
// stays one call. A failed try orders nothing; the successful one, or the
// lock, synchronises as a lock does.
[[gnu::noinline]] void lLockTaskSysContended() {
    for (int i = 1; i < LOCK_SPIN_TRIES; ++i) {
        for (int k = 0; k < LOCK_SPIN_PAUSES; ++k) __builtin_ia32_pause();
        const int err = pthread_mutex_trylock(&taskSysMutex);
        if (err == 0) return;
        if (err != EBUSY) lFatal("Error from pthread_mutex_lock: %s\n", strerror(err));
    }
    const int err = pthread_mutex_lock(&taskSysMutex);
    if (err != 0) lFatal("Error from pthread_mutex_lock: %s\n", strerror(err));
}

}  // namespace

void lLockTaskSys() {
    const int err = pthread_mutex_trylock(&taskSysMutex);
    if (err == 0) return;
    if (err != EBUSY) lFatal("Error from pthread_mutex_lock: %s\n", strerror(err));
    lLockTaskSysContended();
}

void lUnlockTaskSys() {
    const int err = pthread_mutex_unlock(&taskSysMutex);
    if (err != 0) lFatal("Error from pthread_mutex_unlock: %s\n", strerror(err));
}

// After a change of activeTaskGroups, under taskSysMutex. seq_cst: a release,
// so that a reader that finds a group here also sees the group's
// construction and its run; and part of the single order that the wake
// handshake relies on (see lWorkAppearedBeforeSleep in workers.cpp).
// Stored only when it changes: runners that watch it for work keep their
// copy of its line, and a settle or launch that leaves the back as it was
// costs no invalidation of it. Relaxed load: only holders of taskSysMutex
// store it. A reader that found the unchanged value has synchronised with
// the store that wrote it; newer runs of that group reach it through
// waitingTop.
void lPublishBack() {
    TaskGroup* const back = activeTaskGroups.empty() ? nullptr : activeTaskGroups.back();
    if (activeBack.load(std::memory_order_relaxed) != back) activeBack.store(back, std::memory_order_seq_cst);
}

bool lSettle(TaskGroup* tg) {
    lLockTaskSys();
    // Relaxed: only holders of taskSysMutex store into waitingTop, and claims
    // only shrink a run, so a run seen empty here stays empty until we store.
    bool claimable = !IndexRun::unpack(tg->waitingTop.load(std::memory_order_relaxed)).empty();
    if (!claimable && tg->inActiveList) {
        if (!tg->waitingTasks.empty()) {
            // Release: the run's records (written before the launch that
            // queued it, and so before our lock) go out with it.
            tg->waitingTop.store(tg->waitingTasks.back().packed(), std::memory_order_release);
            tg->waitingTasks.pop_back();
            claimable = true;
        } else {
            // Usually the newest group: search from the back.
            auto it = std::find(activeTaskGroups.rbegin(), activeTaskGroups.rend(), tg);
            assert(it != activeTaskGroups.rend());
            activeTaskGroups.erase(std::next(it).base());
            tg->inActiveList = false;
            lPublishBack();
        }
    }
    lUnlockTaskSys();
    return claimable;
}

Claim lClaimFrom(TaskGroup* tg, int32_t* index, Claimer who) {
    // Acquire: a run seen here comes with the ownerLooking of its launch
    // (stored before the run's release), so a fresh single task is not taken
    // from under its owner on a stale flag.
    uint64_t bits = tg->waitingTop.load(std::memory_order_acquire);
    for (;;) {
        const IndexRun run = IndexRun::unpack(bits);
        if (run.empty()) return Claim::None;
        const IndexRun rest{run.first, run.end - 1};
        // The owner is on its way to claim, and a runner that takes the
        // run's last index makes the owner wait for the whole task and its
        // settle instead of running it at once. Relaxed: a hint; a stale
        // value costs at most one such wait or one lost reservation.
        if (rest.empty() && who == Claimer::Other && tg->ownerLooking.load(std::memory_order_relaxed))
            return Claim::Reserved;
        // Acquire on success: pairs with the release store of this run (the
        // launch's exchange or a settle), through the release sequence of the
        // claims before ours, so the record of our index is visible. The value
        // names the indices it holds, so a CAS that succeeds on a value seen
        // before the group was reused claims an index that really waits now:
        // no ABA. Failure reloads relaxed, as the first load.
        if (tg->waitingTop.compare_exchange_weak(bits, rest.packed(), std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            *index = rest.end;
            if (!rest.empty()) return Claim::More;
            lSettle(tg);
            return Claim::Last;
        }
    }
}

Claim lClaimNewest(TaskGroup** tg, int32_t* index) {
    for (;;) {
        // Acquire: pairs with lPublishBack.
        TaskGroup* newest = activeBack.load(std::memory_order_acquire);
        if (newest == nullptr) return Claim::None;
        Claim claim = lClaimFrom(newest, index, Claimer::Other);
        if (claim == Claim::Reserved) {
            // Leave the last index to the owner for a moment; every other
            // waiting task comes after it in the order of taking, so there
            // is nothing else to take meanwhile. An owner that does not come
            // (it runs something else, or is descheduled) loses it.
            // Relaxed: only a reason to stop waiting; the next round loads
            // and claims with acquire.
            const uint64_t seen = newest->waitingTop.load(std::memory_order_relaxed);
            // A newer group ends the wait too: its tasks come first.
            const auto released = [newest, seen] {
                return newest->waitingTop.load(std::memory_order_relaxed) != seen ||
                       !newest->ownerLooking.load(std::memory_order_relaxed) ||
                       activeBack.load(std::memory_order_relaxed) != newest;
            };
            if (lSpinUntil(released, OWNER_RESERVE_NANOSECONDS)) continue;
            claim = lClaimFrom(newest, index, Claimer::Owner);
            if (claim == Claim::None) continue;
        }
        if (claim != Claim::None) {
            *tg = newest;
            return claim;
        }
        // Its last index was just claimed and its claimer is about to settle
        // it. Give that claimer a moment rather than queue on taskSysMutex
        // behind it; if it is slow (descheduled), settle the group ourselves
        // and look again (a settled group has left activeBack or can be
        // claimed).
        // Relaxed: only a reason to stop waiting; the next round loads
        // activeBack with acquire and claims with acquire.
        const auto settled = [newest] {
            return activeBack.load(std::memory_order_relaxed) != newest ||
                   !IndexRun::unpack(newest->waitingTop.load(std::memory_order_relaxed)).empty();
        };
        if (lSpinUntil(settled, SETTLE_WAIT_NANOSECONDS)) continue;
        lSettle(newest);
    }
}

}  // namespace tasksys
