// Start-up of the system and the worker threads.
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "task_group.h"

namespace tasksys {

std::atomic<pthread_t*> threads{nullptr};
int32_t nThreads = 0;
sem_t* workerSemaphore = nullptr;

namespace {

// Attempts at a fresh semaphore name before start-up gives up.
constexpr int SEMAPHORE_NAME_ATTEMPTS = 10;
// "ispc_task.<pid>.<attempt>" with both numbers at their widest fits.
constexpr int SEMAPHORE_NAME_SIZE = 32;

// Makes start-up run once when several clients start the system together.
// Held only inside InitTaskSystem, never together with taskSysMutex.
std::atomic<int32_t> lock{0};

void* lTaskEntry(void* arg) {
    const int32_t threadIndex = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    for (;;) {
        if (sem_wait(workerSemaphore) != 0) {
            // A signal handler that runs while the worker sleeps is not a failure.
            if (errno == EINTR) continue;
            lFatal("Error from sem_wait: %s\n", strerror(errno));
        }

        lLockTaskSys();
        if (activeTaskGroups.empty()) {
            // The task this post was made for has already been run by a thread in
            // ISPCSync; nothing is lost, every queued task still has its own post.
            lUnlockTaskSys();
            continue;
        }
        // Most recently activated group first, highest record index first.
        TaskGroup* tg = activeTaskGroups.back();
        assert(tg->waitingTasks.size() > 0);
        const int32_t index = lTakeWaitingIndexAtBack(tg);
        lUnlockTaskSys();

        // nThreads is final before the system is published, and this thread
        // took its index after the launch that followed the publication.
        lRunTask(tg, tg->GetTaskInfo(index), threadIndex, nThreads);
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

void InitTaskSystem() {
    // Spin without sleeping: start-up is short and happens once.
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
            fprintf(stderr, "Error creating pthread %d: %s (going on with %d worker threads)\n", started,
                    strerror(createErr), started);
            break;
        }
        ++started;
    }
    if (started < workerCount) nThreads = started;

    // Release: whoever sees `threads` non-null also sees everything above.
    // With no workers (one processor) the array is empty but the system still
    // counts as started.
    threads.store(handles, std::memory_order_release);
    lock.store(0, std::memory_order_release);
}

}  // namespace tasksys
