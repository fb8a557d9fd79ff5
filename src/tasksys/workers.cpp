// Start-up of the system, the worker threads and their wakes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tasksys/task_group.h"

namespace tasksys {

std::atomic<pthread_t*> threads{nullptr};
int32_t nThreads = 0;
int32_t awakeWorkerLimit = 0;
namespace {
// Written by every wake and sleep; the start-up values beside it are read at
// every launch on a null handle.
constinit OwnLine<std::atomic<int32_t>> lAwakeWorkers{0};
}  // namespace
constinit std::atomic<int32_t>& awakeWorkers = lAwakeWorkers.value;
sem_t* workerSemaphore = nullptr;

namespace {

// Attempts at a fresh semaphore name before start-up gives up.
constexpr int SEMAPHORE_NAME_ATTEMPTS = 10;
// "ispc_task.<pid>.<attempt>" with both numbers at their widest fits.
constexpr int SEMAPHORE_NAME_SIZE = 32;

// Makes start-up run once when several clients start the system together.
// Held only inside InitTaskSystem, never together with taskSysMutex.
std::atomic<int32_t> lock{0};

// The sleeping worker's side of the wake handshake: it has counted itself
// out of awakeWorkers with a seq_cst decrement. Its seq_cst load of
// activeBack pairs with the launcher's seq_cst store of activeBack (made
// under taskSysMutex, or earlier by whoever activated the group) and its
// seq_cst read of awakeWorkers in lWakeOneWorker: in the single order of
// those operations either the launcher reads the count after our decrement
// and posts, or our load comes after its store and sees the group. A worker
// that finds work counts itself awake again, if the limit allows; otherwise
// the workers that are awake will take it.
bool lWorkAppearedBeforeSleep() {
    if (activeBack.load(std::memory_order_seq_cst) == nullptr) return false;
    int32_t awake = awakeWorkers.load(std::memory_order_relaxed);
    // Relaxed: the count orders nothing but itself.
    while (awake < awakeWorkerLimit)
        if (awakeWorkers.compare_exchange_weak(awake, awake + 1, std::memory_order_relaxed)) return true;
    return false;
}

void* lTaskEntry(void* arg) {
    const int32_t threadIndex = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    for (;;) {
        // Asleep, and not counted in awakeWorkers; whoever posts counts us.
        if (sem_wait(workerSemaphore) != 0) {
            // A signal handler that runs while the worker sleeps is not a failure.
            if (errno == EINTR) continue;
            lFatal("Error from sem_wait: %s\n", strerror(errno));
        }
        // The worker's spin ends WORKER_SPIN_NANOSECONDS after the last
        // task it ran (or its wake), however often it saw work that others
        // took meanwhile: a client that launches single tasks and syncs each
        // one runs them itself, and workers that only watch it would slow
        // each launch and sync down by reading the lines they write.
        timespec lastWork = lNow();
        bool worked = false;
        for (;;) {
            TaskGroup* tg = nullptr;
            int32_t index = 0;
            const Claim claim = lClaimNewest(&tg, &index);
            if (claim != Claim::None) {
                // Pass one wake on while work remains: every working worker
                // does so at every claim, so the awake workers double at each
                // round of claims until the limit (then this is one relaxed
                // load) instead of arriving one wake latency after another.
                // A relaxed look at activeBack is enough for a hint.
                if (claim == Claim::More || activeBack.load(std::memory_order_relaxed) != nullptr) lPassWakeOn();
                // nThreads is final before the system is published, and this
                // thread's claim follows a launch that came after that.
                lRunTask(tg, index, threadIndex, nThreads);
                worked = true;
                continue;
            }
            // The clock only when work stops, not after every task.
            if (worked) {
                lastWork = lNow();
                worked = false;
            }
            // Relaxed: only a reason to stop spinning; the claim that follows
            // reads activeBack again with acquire.
            if (lSpinUntil([] { return activeBack.load(std::memory_order_relaxed) != nullptr; },
                           WORKER_SPIN_NANOSECONDS - lNanosecondsSince(lastWork)))
                continue;
            // Sleep. seq_cst: one side of the handshake in lWorkAppearedBeforeSleep.
            awakeWorkers.fetch_sub(1, std::memory_order_seq_cst);
            if (lWorkAppearedBeforeSleep()) continue;
            break;
        }
    }
    return nullptr;
}

// Opens a semaphore under a name nobody else uses and removes the name at
// once: nothing opens it again by name, and the process leaves nothing behind
// in the system's namespace, however it ends. The number in the name is the
// attempt's, so that names are unique among live processes without touching
// the program's rand(); a name that exists already (left by an earlier
// process with the same pid, or someone else's) is skipped, and any other
// failure is final.
sem_t* lOpenWorkerSemaphore() {
    char name[SEMAPHORE_NAME_SIZE];
    for (int attempt = 0;; ++attempt) {
        snprintf(name, sizeof name, "ispc_task.%d.%d", static_cast<int>(getpid()), attempt);
        sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
        if (sem != SEM_FAILED) {
            if (sem_unlink(name) != 0)
                fprintf(stderr, "Error from sem_unlink (%s): %s; the name stays in the system's namespace\n", name,
                        strerror(errno));
            return sem;
        }
        const int err = errno;
        if (err != EEXIST || attempt + 1 == SEMAPHORE_NAME_ATTEMPTS)
            lFatal("Error creating semaphore (%s): %s\n", name, strerror(err));
        fprintf(stderr, "Failed to create %s\n", name);
    }
}

}  // namespace

void lPassWakeOn() {
    // Relaxed first look: with every allowed worker awake, runners come here
    // at every claim and must not pay a fence for it. This wake is a hint:
    // the work was published by a launch that made its own handshake, so
    // skipping one on a stale count loses no work, only a helper.
    if (awakeWorkers.load(std::memory_order_relaxed) >= awakeWorkerLimit) return;
    lWakeOneWorker();
}

void lWakeOneWorker() {
    // seq_cst load and compare-and-swap: the launcher's side of the handshake
    // in lWorkAppearedBeforeSleep, after the launch's seq_cst publication.
    // Count the worker awake before it wakes, so that no two wakers pass the
    // limit together; a worker below the limit is asleep or on its way to the
    // semaphore, so the post never waits unconsumed for long. The woken worker
    // sees the work through its claim's acquire, not through this count.
    int32_t awake = awakeWorkers.load(std::memory_order_seq_cst);
    while (awake < awakeWorkerLimit) {
        if (awakeWorkers.compare_exchange_weak(awake, awake + 1, std::memory_order_seq_cst)) {
            if (sem_post(workerSemaphore) != 0) lFatal("Error from sem_post: %s\n", strerror(errno));
            return;
        }
    }
}

void InitTaskSystem() {
    // Spin without sleeping: start-up is short and happens once. Acquire on
    // success, release at each unlock below: a caller that gets the lock
    // after another's start-up sees all of it (and `threads` published).
    int32_t unlocked = 0;
    while (!lock.compare_exchange_weak(unlocked, 1, std::memory_order_acquire, std::memory_order_relaxed)) unlocked = 0;

    if (threads.load(std::memory_order_acquire) != nullptr) {
        // Another client started the system while we waited.
        lock.store(0, std::memory_order_release);
        return;
    }

    nThreads = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    const int workerCount = nThreads > 0 ? nThreads : 0;

    const int err = pthread_mutex_init(&taskSysMutex, nullptr);
    if (err != 0) lFatal("Error creating mutex: %s\n", strerror(err));

    workerSemaphore = lOpenWorkerSemaphore();

    // Reserved before any worker exists, so no worker can see it change
    // outside taskSysMutex.
    activeTaskGroups.reserve(INITIAL_ACTIVE_GROUPS);

    // Never released: the workers are never joined and end with the process.
    // A worker that cannot be created (a thread limit, no memory for its
    // stack) does not stop the system: ISPCSync runs every task that no
    // worker takes, so the workers already started are kept and the count is
    // cut to them, with one warning. The workers read nThreads only once they
    // have taken a task, which is after its publication below.
    pthread_t* handles = new pthread_t[workerCount];
    int started = 0;
    while (started < workerCount) {
        const int createErr = pthread_create(&handles[started], nullptr, lTaskEntry,
                                             reinterpret_cast<void*>(static_cast<intptr_t>(started)));
        if (createErr != 0) {
            fprintf(stderr, "Error creating pthread %d: %s (going on with %d worker thread%s)\n", started,
                    strerror(createErr), started, started == 1 ? "" : "s");
            break;
        }
        ++started;
    }
    if (started < workerCount) nThreads = started;
    // threadCount stays one fewer than the processors online, but no more
    // workers than the processors we may use, less the one for the thread in
    // ISPCSync, are awake at once: more would only take turns on the same
    // processors, each spinning in the others' time.
    awakeWorkerLimit = std::max(0, std::min(started, lCpusAvailable() - 1));

    // Release: whoever sees `threads` non-null also sees everything above.
    // With no workers (one processor) the array is empty but the system still
    // counts as started.
    threads.store(handles, std::memory_order_release);
    lock.store(0, std::memory_order_release);
}

}  // namespace tasksys
