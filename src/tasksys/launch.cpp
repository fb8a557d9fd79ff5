// ISPCLaunch: write the launch's records, queue their indices, wake workers.
#include <cerrno>
#include <cstring>

#include "task_group.h"

namespace tasksys {
namespace {

// count0 * count1 * count2 without overflow: saturated to the int64 range,
// which is far beyond the record limit either way.
int64_t lLaunchCount(int32_t count0, int32_t count1, int32_t count2) {
    const int64_t count01 = int64_t(count0) * count1;  // |count01| <= 2^62
    int64_t count = 0;
    if (__builtin_mul_overflow(count01, int64_t(count2), &count))
        return (count01 < 0) != (count2 < 0) ? INT64_MIN : INT64_MAX;
    return count;
}

}  // namespace
}  // namespace tasksys

using namespace tasksys;

extern "C" void ISPCLaunch(void** handlePtr, void* func, void* data, int32_t count0, int32_t count1, int32_t count2) {
    const int64_t taskCount = lLaunchCount(count0, count1, count2);
    TaskGroup* tg = lGroupForHandle(handlePtr);
    if (taskCount <= 0) return;

    // Records first, without a lock: runners read them only after taking
    // their index under taskSysMutex below. A launch that would pass the
    // record limit ends the process inside GetTaskInfo at record index
    // MAX_TASK_RECORDS, before any of its tasks is queued, so first + j never
    // passes that index.
    const TaskFunction taskFunc = reinterpret_cast<TaskFunction>(func);
    const int32_t first = tg->taskInfoCount;
    for (int64_t j = 0; j < taskCount; ++j) {
        TaskInfo* ti = tg->GetTaskInfo(static_cast<int>(first + j));
        ti->func = taskFunc;
        ti->data = data;
        ti->taskIndex = static_cast<int32_t>(j);
        ti->taskCount0 = count0;
        ti->taskCount1 = count1;
        ti->taskCount2 = count2;
    }
    const int32_t n = static_cast<int32_t>(taskCount);  // <= MAX_TASK_RECORDS here
    tg->taskInfoCount = first + n;

    lLockTaskSys();
    // Increasing order, so the highest index is taken first.
    for (int32_t i = 0; i < n; ++i) tg->waitingTasks.push_back(first + i);
    if (!tg->inActiveList) {
        activeTaskGroups.push_back(tg);
        tg->inActiveList = true;
    }
    lUnlockTaskSys();

    // A runner may already have finished some of these tasks and taken the
    // counter below 0. Relaxed: the add publishes nothing (the records went
    // out through taskSysMutex above), and the only reader of the sum is this
    // thread, in Sync, which sees its own add in program order; the runners'
    // release decrements are what Sync's acquire load pairs with.
    tg->outstandingTasks.fetch_add(n, std::memory_order_relaxed);

    // One post per task, made after the indices are queued, so a woken worker
    // never arrives before the task its post was made for. A task that the
    // thread in ISPCSync runs leaves its post behind; the worker that consumes
    // it finds no index (or another task) and waits again, so a surplus post is
    // harmless and posts never fall short of the tasks left to workers.
    for (int32_t i = 0; i < n; ++i) {
        if (sem_post(workerSemaphore) != 0) lFatal("Error from sem_post: %s\n", strerror(errno));
    }
}
