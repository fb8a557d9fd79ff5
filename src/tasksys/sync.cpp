// ISPCSync and TaskGroup::Sync: the waiting thread runs queued tasks itself,
// its own group's first, then other groups', and sleeps only when nothing is
// queued anywhere and some of its tasks still run elsewhere.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tasksys/task_group.h"

namespace tasksys {
namespace {

// Sleeps while *word is `expected`, at most `nanoseconds`. A wake, a changed
// value, a signal or the timeout all just return: the caller looks again.
void lFutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t nanoseconds) {
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    if (syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0) !=
            0 &&
        errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
        lFatal("Error from futex: %s\n", strerror(errno));
}

// Runs a task as the thread in Sync does (thread 0 of 1). While it runs a
// task the owner is not looking: a last index of its group that another
// runner finds meanwhile is taken at once, not left to it. Relaxed: a hint
// (see lClaimFrom).
void lRunWhileSyncing(TaskGroup* owner, TaskGroup* from, int32_t index) {
    owner->ownerLooking.store(false, std::memory_order_relaxed);
    lRunTask(from, index, 0, 1);
    owner->ownerLooking.store(true, std::memory_order_relaxed);
}

}  // namespace

int32_t TaskGroup::Sync() {
    int32_t ranHere = 0;
    for (;;) {
        // Acquire pairs with the runners' decrements: at 0 every task's
        // effects are visible and no runner touches this group any more.
        if (outstandingTasks.load(std::memory_order_acquire) <= 0) return ranHere;

        // This thread consumes no wake; it takes its own group's tasks first,
        // then helps with the most recently activated group until its own
        // count reaches 0. Its tasks run as thread 0 of 1.
        int32_t index = 0;
        if (lClaimFrom(this, &index, Claimer::Owner) != Claim::None) {
            lRunWhileSyncing(this, this, index);
            ++ranHere;
            continue;
        }
        // Our top run is empty: an older run of ours may be below it, but
        // only if we launched more than once.
        if (runsLaunched > 1 && lSettle(this)) continue;
        TaskGroup* other = nullptr;
        if (lClaimNewest(&other, &index) != Claim::None) {
            lRunWhileSyncing(this, other, index);
            if (other == this) ++ranHere;
            continue;
        }

        // Nothing to take anywhere, but some of our tasks still run.
        // Relaxed: only a reason to stop spinning; the loop's next round
        // reads the count with acquire and claims with acquire.
        const auto doneOrWork = [this] {
            return outstandingTasks.load(std::memory_order_relaxed) <= 0 ||
                   activeBack.load(std::memory_order_relaxed) != nullptr;
        };
        if (lSpinUntil(doneOrWork, SYNC_SPIN_NANOSECONDS)) continue;
        // seq_cst store, then seq_cst loads: the handshake with lRunTask's
        // decrement and load of syncWaiting. Either the last runner sees the
        // 1 and wakes us, or we see its 0 and do not sleep. Work that appears
        // in other groups meanwhile is found at the latest after the timeout.
        syncWaiting.store(1, std::memory_order_seq_cst);
        if (outstandingTasks.load(std::memory_order_seq_cst) > 0 &&
            activeBack.load(std::memory_order_seq_cst) == nullptr)
            lFutexWait(&syncWaiting, 1, SYNC_SLEEP_NANOSECONDS);
        // Relaxed: only this thread reads the word as a flag for itself; a
        // runner that still sees 1 makes a spurious wake, which is harmless.
        syncWaiting.store(0, std::memory_order_relaxed);
    }
}

}  // namespace tasksys

using namespace tasksys;

extern "C" void ISPCSync(void* handle) {
    if (handle == nullptr) return;
    TaskGroup* tg = static_cast<TaskGroup*>(handle);
    const int32_t ranHere = tg->Sync();
    lKeepOrReturnTaskGroup(tg, ranHere);
}
