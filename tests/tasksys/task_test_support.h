// Helpers shared by the task-system tests: starting the system, a pool that
// starts empty, and holding every worker so that a test decides alone which
// thread runs which task.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tasksys/task_group.h"

namespace tasksys_test {

using tasksys::TaskGroup;

// Starts the system (once per process) and returns its worker count.
inline int32_t StartTaskSystem() {
    void* handle = nullptr;
    ISPCAlloc(&handle, 1, 1);
    ISPCSync(handle);
    return tasksys::nThreads > 0 ? tasksys::nThreads : 0;
}

// Empties the pool for the test and puts the earlier groups back afterwards,
// so a test sees slot 0 as the first free slot whatever ran before it.
class TaskPool : public ::testing::Test {
protected:
    void SetUp() override {
        StartTaskSystem();
        for (auto& slot : tasksys::freeTaskGroups) saved_.push_back(slot.exchange(nullptr, std::memory_order_acq_rel));
    }
    void TearDown() override {
        // The test's own groups go to the spare shells, not to delete: a
        // worker may still hold the address of one it helped.
        std::vector<TaskGroup*> mine;
        for (size_t i = 0; i < saved_.size(); ++i)
            if (TaskGroup* tg = tasksys::freeTaskGroups[i].exchange(saved_[i], std::memory_order_acq_rel))
                mine.push_back(tg);
        for (TaskGroup* tg : mine) tasksys::lReturnTaskGroup(tg);
    }

private:
    std::vector<TaskGroup*> saved_;
};

// The number of workers that held tasks can occupy at once: no more are
// awake together than the processors this process may use allow.
inline int32_t HoldableWorkers() {
    StartTaskSystem();
    return tasksys::awakeWorkerLimit;
}

// Every waiting record index of tg, lowest first: the older runs, then the
// top run. The caller holds taskSysMutex.
inline std::vector<int32_t> WaitingIndices(const TaskGroup* tg) {
    std::vector<tasksys::IndexRun> runs = tg->waitingTasks;
    runs.push_back(tasksys::IndexRun::unpack(tg->waitingTop.load(std::memory_order_relaxed)));
    std::vector<int32_t> indices;
    for (const tasksys::IndexRun& run : runs)
        for (int32_t i = run.first; i < run.end; ++i) indices.push_back(i);
    return indices;
}

// Occupies every worker with a task that waits until Release(): while it is
// held, launched tasks stay queued and only the thread in ISPCSync runs them.
// Each hold task notes the thread that runs it.
class HeldWorkers {
public:
    struct Runner {
        pthread_t thread;
        int32_t threadIndex, threadCount;
    };

    HeldWorkers() : count_(HoldableWorkers()), runners_(count_) {
        client_ = std::thread([this] {
            void* handle = nullptr;
            ISPCLaunch(&handle, reinterpret_cast<void*>(&HoldTask), this, count_, 1, 1);
            // A launch of one task into an empty list is neither shown to
            // other runners nor wakes anybody (the thread that syncs it is
            // meant to run it), and this client syncs only after the release:
            // show it and wake a worker for it, as a launch of more would. A
            // surplus wake finds the limit reached and posts nothing.
            if (count_ == 1) {
                tasksys::lLockTaskSys();
                tasksys::lPublishBack();
                tasksys::lUnlockTaskSys();
            }
            if (count_ > 0) tasksys::lWakeOneWorker();
            released_.wait(false, std::memory_order_acquire);
            ISPCSync(handle);
        });
        // Every hold task has been taken by a worker once all have arrived; none
        // is left queued for another thread's ISPCSync to run (and block in).
        for (int32_t seen = arrived_.load(std::memory_order_acquire); seen < count_;
             seen = arrived_.load(std::memory_order_acquire))
            arrived_.wait(seen, std::memory_order_acquire);
    }
    ~HeldWorkers() { Release(); }
    // The runner of each hold task, by task index; complete once constructed.
    const std::vector<Runner>& Runners() const { return runners_; }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void Release() {
        if (!client_.joinable()) return;
        released_.store(true, std::memory_order_release);
        released_.notify_all();
        client_.join();
    }

private:
    static void HoldTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t) {
        auto* self = static_cast<HeldWorkers*>(data);
        self->runners_[taskIndex] = {pthread_self(), threadIndex, threadCount};
        self->arrived_.fetch_add(1, std::memory_order_release);
        self->arrived_.notify_all();
        self->released_.wait(false, std::memory_order_acquire);
    }

    const int32_t count_;
    std::vector<Runner> runners_;  // each slot written by its task before its arrival
    std::atomic<int32_t> arrived_{0};
    std::atomic<bool> released_{false};
    std::thread client_;
};

}  // namespace tasksys_test
