// The lock-free pool of reset groups, the shells of groups the pool had no
// slot for, and the handle-to-group step shared by ISPCLaunch and ISPCAlloc.
#include <mutex>
#include <vector>

#include "tasksys/task_group.h"

namespace tasksys {

std::atomic<TaskGroup*> freeTaskGroups[FREE_TASK_GROUP_SLOTS];

namespace {

// Groups returned when every slot was taken: their memory is released, the
// objects are kept (a runner may still read their atomics; see Lifetime in
// task_group.h) and handed out again before any new group is made. Never
// destroyed, as workers may reach a shell while the process ends.
struct SpareGroups {
    std::mutex mutex;
    std::vector<TaskGroup*> shells;
};
SpareGroups& lSpareGroups() {
    static SpareGroups* spare = new SpareGroups;
    return *spare;
}

// The group a thread keeps for its next single task: its lines are in this
// thread's cache, where the pool's first group (usually the batch that this
// thread just synced) has its count, its top run and its records in the
// caches of the workers that ran it. Given back to the pool when the thread
// ends.
struct OwnGroup {
    TaskGroup* group = nullptr;
    ~OwnGroup() {
        if (group != nullptr) lReturnTaskGroup(group);
    }
};
thread_local OwnGroup lOwnGroup;

}  // namespace

TaskGroup* lTakeTaskGroup() {
    for (std::atomic<TaskGroup*>& slot : freeTaskGroups) {
        TaskGroup* tg = slot.load(std::memory_order_relaxed);
        // Acquire on success pairs with the release of lReturnTaskGroup: the
        // previous owner's reset is visible. A lost race just tries the next
        // slot. No ABA: whatever group the slot holds when the swap succeeds
        // is a pooled group, and it is ours.
        if (tg != nullptr &&
            slot.compare_exchange_strong(tg, nullptr, std::memory_order_acquire, std::memory_order_relaxed))
            return tg;
    }
    SpareGroups& spare = lSpareGroups();
    {
        std::lock_guard<std::mutex> hold(spare.mutex);
        if (!spare.shells.empty()) {
            TaskGroup* tg = spare.shells.back();
            spare.shells.pop_back();
            return tg;
        }
    }
    return new TaskGroup;
}

void lReturnTaskGroup(TaskGroup* tg) {
    for (std::atomic<TaskGroup*>& slot : freeTaskGroups) {
        TaskGroup* empty = nullptr;
        // Release: everything done to the group happens before the next take.
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(empty, tg, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    tg->ReleaseMemory();
    SpareGroups& spare = lSpareGroups();
    std::lock_guard<std::mutex> hold(spare.mutex);
    spare.shells.push_back(tg);
}

void lKeepOrReturnTaskGroup(TaskGroup* tg, int32_t ranHere) {
    const bool keep = tg->taskInfoCount == 1 && ranHere == 1;
    tg->Reset();
    OwnGroup& own = lOwnGroup;
    if (keep && own.group == nullptr) {
        own.group = tg;
        return;
    }
    lReturnTaskGroup(tg);
}

TaskGroup* lGroupForHandle(void** handlePtr, bool single) {
    if (*handlePtr == nullptr) {
        if (!lSystemStarted()) InitTaskSystem();
        OwnGroup& own = lOwnGroup;
        if (single && own.group != nullptr) {
            *handlePtr = own.group;
            own.group = nullptr;
        } else {
            *handlePtr = lTakeTaskGroup();
        }
    }
    return static_cast<TaskGroup*>(*handlePtr);
}

}  // namespace tasksys
