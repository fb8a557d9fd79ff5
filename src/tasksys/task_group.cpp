// Groups and their records: construction, the record lookup, running one
// record, and the waiting lists under taskSysMutex.
#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "task_group.h"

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

}  // namespace

constinit std::vector<TaskGroup*>& activeTaskGroups = lActiveTaskGroups.value;
pthread_mutex_t taskSysMutex;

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

TaskGroup::TaskGroup() : outstandingTasks(0), inActiveList(false) { waitingTasks.reserve(INITIAL_WAITING_TASKS); }

void TaskGroup::Reset() {
    // No lock: Sync has seen outstandingTasks reach 0, so every taker of this
    // group's indices has finished, and its acquire read of the counter orders
    // their last write of inActiveList before this read.
    assert(inActiveList == false);
    taskInfoCount = 0;
    curMemBuffer = 0;
    curMemBufferUsed = 0;
    outstandingTasks.store(0, std::memory_order_relaxed);
}

void lRunTask(TaskGroup* tg, const TaskInfo* ti, int32_t threadIndex, int32_t threadCount) {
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
    // Release: the task's effects are visible to the Sync that reads 0. This is
    // the runner's last access to tg: the owner may reset or reuse it at once.
    tg->outstandingTasks.fetch_sub(1, std::memory_order_release);
}

void lFatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    std::quick_exit(TASK_SYSTEM_FAILURE_STATUS);
}

void lLockTaskSys() {
    const int err = pthread_mutex_lock(&taskSysMutex);
    if (err != 0) lFatal("Error from pthread_mutex_lock: %s\n", strerror(err));
}

void lUnlockTaskSys() {
    const int err = pthread_mutex_unlock(&taskSysMutex);
    if (err != 0) lFatal("Error from pthread_mutex_unlock: %s\n", strerror(err));
}

namespace {

int32_t lPopWaitingIndex(TaskGroup* tg) {
    const int32_t index = tg->waitingTasks.back();
    tg->waitingTasks.pop_back();
    return index;
}

}  // namespace

int32_t lTakeWaitingIndexAtBack(TaskGroup* tg) {
    const int32_t index = lPopWaitingIndex(tg);
    if (tg->waitingTasks.empty()) {
        assert(activeTaskGroups.back() == tg);
        activeTaskGroups.pop_back();
        tg->inActiveList = false;
    }
    return index;
}

int32_t lTakeWaitingIndexAnywhere(TaskGroup* tg) {
    const int32_t index = lPopWaitingIndex(tg);
    if (tg->waitingTasks.empty()) {
        auto it = std::find(activeTaskGroups.begin(), activeTaskGroups.end(), tg);
        assert(it != activeTaskGroups.end());
        activeTaskGroups.erase(it);
        tg->inActiveList = false;
    }
    return index;
}

}  // namespace tasksys
