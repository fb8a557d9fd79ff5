// ISPCLaunch: write the launch's records, publish their indices as the
// group's top run, wake a worker.
#include "tasksys/task_group.h"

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
    TaskGroup* tg = lGroupForHandle(handlePtr, taskCount == 1);
    if (taskCount <= 0) return;

    // Records first, without a lock: runners read them only after claiming
    // their index from the run published below. A launch that would pass the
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
    ++tg->runsLaunched;

    // Count first, so that no runner's decrement comes before its task's add
    // and the count reaching 0 in Sync means that every task has finished.
    // Relaxed: the release exchange below publishes the count with the run.
    tg->outstandingTasks.fetch_add(n, std::memory_order_relaxed);
    // This thread will claim in ISPCSync: other runners leave it the last
    // index of the run for a moment. Relaxed: the release exchange below
    // publishes it with the run.
    tg->ownerLooking.store(true, std::memory_order_relaxed);

    lLockTaskSys();
    // The new run becomes the top, so its highest index is taken first; what
    // is left of the previous top goes below it. Release: the records and the
    // count reach every claimer of the run (see lClaimFrom). The exchange
    // also takes the old run from under claimers still working on it: their
    // CAS fails and they read the new one.
    const uint64_t old = tg->waitingTop.exchange(IndexRun{first, first + n}.packed(), std::memory_order_release);
    if (!IndexRun::unpack(old).empty()) tg->waitingTasks.push_back(IndexRun::unpack(old));
    const bool wasActive = tg->inActiveList;
    if (!wasActive) {
        activeTaskGroups.push_back(tg);
        tg->inActiveList = true;
    }
    // A single task into a list that held nothing else is not shown at
    // activeBack: nothing else waits, so no runner takes anything out of
    // order meanwhile, and the owner runs it in ISPCSync at once, where a
    // runner that took it would make the owner wait for that run and its
    // settle, and the stores of activeBack would cost an invalidation of
    // its line in every runner that watches it. Any later change of the
    // list (a newer group, this group's next launch) shows it.
    // lPublishBack's seq_cst store is the launcher's side of the wake
    // handshake (see lWorkAppearedBeforeSleep); a hidden single wakes
    // nobody and needs none.
    if (wasActive || n > 1 || activeTaskGroups.size() > 1) lPublishBack();
    lUnlockTaskSys();

    // One wake at most: each worker that wakes to work passes one more on
    // while work remains (lTaskEntry), so the workers come in a chain rather
    // than by one system call per task from this thread. A single task gets
    // none: this thread runs it in ISPCSync.
    if (n > 1) lWakeOneWorker();
}
