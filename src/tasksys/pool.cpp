// The lock-free pool of reset groups, and the handle-to-group step shared by
// ISPCLaunch and ISPCAlloc.
#include "task_group.h"

namespace tasksys {

std::atomic<TaskGroup*> freeTaskGroups[FREE_TASK_GROUP_SLOTS];

TaskGroup* lTakeTaskGroup() {
    for (std::atomic<TaskGroup*>& slot : freeTaskGroups) {
        TaskGroup* tg = slot.load(std::memory_order_relaxed);
        // Acquire on success pairs with the release of lReturnTaskGroup: the
        // previous owner's reset is visible. A lost race just tries the next slot.
        if (tg != nullptr &&
            slot.compare_exchange_strong(tg, nullptr, std::memory_order_acquire, std::memory_order_relaxed))
            return tg;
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
    delete tg;
}

TaskGroup* lGroupForHandle(void** handlePtr) {
    if (*handlePtr == nullptr) {
        if (!lSystemStarted()) InitTaskSystem();
        *handlePtr = lTakeTaskGroup();
    }
    return static_cast<TaskGroup*>(*handlePtr);
}

}  // namespace tasksys
