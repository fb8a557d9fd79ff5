// ISPCSync and TaskGroup::Sync: the waiting thread runs queued tasks itself,
// its own group's first, then other groups', and polls only when nothing is
// queued anywhere.
#include <unistd.h>

#include <cassert>

#include "task_group.h"

namespace tasksys {

void TaskGroup::Sync() {
    for (;;) {
        // Acquire pairs with the runners' release decrements: at 0 every task's
        // effects are visible and no runner touches this group any more.
        if (outstandingTasks.load(std::memory_order_acquire) <= 0) return;

        lLockTaskSys();
        TaskGroup* runtg = nullptr;
        int32_t index = 0;
        if (!waitingTasks.empty()) {
            runtg = this;
            index = lTakeWaitingIndexAnywhere(this);
        } else if (!activeTaskGroups.empty()) {
            // Help with the most recently activated group; the thread keeps
            // helping only until its own count reaches 0.
            runtg = activeTaskGroups.back();
            assert(runtg->waitingTasks.size() > 0);
            index = lTakeWaitingIndexAtBack(runtg);
        }
        lUnlockTaskSys();

        if (runtg == nullptr) {
            // Nothing queued, but some of our tasks still run on workers.
            usleep(1);
            continue;
        }
        // This thread consumes no post of workerSemaphore; see ISPCLaunch.
        lRunTask(runtg, runtg->GetTaskInfo(index), 0, 1);
    }
}

}  // namespace tasksys

using namespace tasksys;

extern "C" void ISPCSync(void* handle) {
    if (handle == nullptr) return;
    TaskGroup* tg = static_cast<TaskGroup*>(handle);
    tg->Sync();
    tg->Reset();
    lReturnTaskGroup(tg);
}
