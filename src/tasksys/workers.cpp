// Start-up of the system and the worker threads.
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "task_group.h"

namespace tasksys {

std::atomic<pthread_t*> threads{nullptr};
int32_t nThreads = 0;
sem_t* workerSemaphore = nullptr;

namespace {

// Attempts at a fresh semaphore name before start-up gives up.
constexpr int SEMAPHORE_NAME_ATTEMPTS = 10;
// "ispc_task.<pid>.<random>" with both numbers at their widest fits.
constexpr int SEMAPHORE_NAME_SIZE = 32;

// Makes start-up run once when several clients start the system together.
// Held only inside InitTaskSystem, never together with taskSysMutex.
std::atomic<int32_t> lock{0};

void* lTaskEntry(void* arg) {
    const int32_t threadIndex = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    const int32_t threadCount = nThreads;  // written before this thread was created
    for (;;) {
        if (sem_wait(workerSemaphore) != 0) {
            // A signal handler that runs while the worker sleeps is not a failure.
            if (errno == EINTR) continue;
            fprintf(stderr, "Error from sem_wait: %s\n", strerror(errno));
            exit(1);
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
        const int32_t index = lTakeWaitingIndex(tg, true);
        lUnlockTaskSys();

        lRunTask(tg, tg->GetTaskInfo(index), threadIndex, threadCount);
    }
    return nullptr;
}

// Opens a semaphore under a name nobody else uses and removes the name at
// once: nothing opens it again by name, and the process leaves nothing behind
// in the system's namespace, however it ends.
sem_t* lOpenWorkerSemaphore() {
    char name[SEMAPHORE_NAME_SIZE];
    for (int attempt = 1;; ++attempt) {
        snprintf(name, sizeof name, "ispc_task.%d.%d", static_cast<int>(getpid()), rand());
        // O_EXCL: a semaphore that already exists under this name (left over, or
        // someone else's) is never used; draw a new name instead.
        sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
        if (sem != SEM_FAILED) {
            sem_unlink(name);
            return sem;
        }
        const int err = errno;
        fprintf(stderr, "Failed to create %s\n", name);
        if (attempt == SEMAPHORE_NAME_ATTEMPTS) {
            fprintf(stderr, "Error creating semaphore (%s): %s\n", name, strerror(err));
            exit(1);
        }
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
    if (err != 0) {
        fprintf(stderr, "Error creating mutex: %s\n", strerror(err));
        exit(1);
    }

    srand(static_cast<unsigned>(time(nullptr)));
    workerSemaphore = lOpenWorkerSemaphore();

    // Reserved before any worker exists, so no worker can see it change
    // outside taskSysMutex.
    activeTaskGroups.reserve(INITIAL_ACTIVE_GROUPS);

    // Never released: the workers are never joined and end with the process.
    pthread_t* handles = new pthread_t[workerCount];
    for (int i = 0; i < workerCount; ++i) {
        const int createErr =
            pthread_create(&handles[i], nullptr, lTaskEntry, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        if (createErr != 0) {
            fprintf(stderr, "Error creating pthread %d: %s\n", i, strerror(createErr));
            exit(1);
        }
    }

    // Release: whoever sees `threads` non-null also sees everything above.
    // With no workers (one processor) the array is empty but the system still
    // counts as started.
    threads.store(handles, std::memory_order_release);
    lock.store(0, std::memory_order_release);
}

}  // namespace tasksys
