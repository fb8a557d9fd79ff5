// Many rounds of random shapes: launches of 1 to a few hundred tasks in one
// to three dimensions, several launches into one handle, tasks that are
// clients with groups of their own (two levels deep), and several client
// threads at once. Every task must run exactly once, with its own arguments,
// before the sync of its group returns. Small enough to run under
// ThreadSanitizer on two processors; the seed of a failing round is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tasksys/task_group.h"

namespace {

struct Group;

// One launch: its shape and, per task index, how often it ran.
struct Launch {
    Group* group;
    int32_t count0, count1, count2;
    int depth;  // 0: a leaf; otherwise each task is a client of a group of its own
    uint32_t seed;
    std::unique_ptr<std::atomic<int>[]> runs;
    std::vector<int32_t> written;  // plain: written by the task, read after the sync
    std::atomic<int> bad{0};
    int32_t tasks() const { return count0 * count1 * count2; }
};

// Several launches into one handle, then one sync.
struct Group {
    std::vector<std::unique_ptr<Launch>> launches;
};

void DirectTask(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void BlockTask(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// Fills a group with random launches, launches them, syncs and checks.
// Returns the number of faults found (0 when all is well).
int RunGroup(uint32_t seed, int depth) {
    std::mt19937 random(seed);
    Group group;
    void* handle = nullptr;
    const int launches = 1 + static_cast<int>(random() % 3);
    for (int l = 0; l < launches; ++l) {
        auto launch = std::make_unique<Launch>();
        launch->group = &group;
        const int big = depth > 0 ? 8 : 300;  // nested groups stay small
        launch->count0 = 1 + static_cast<int32_t>(random() % big);
        launch->count1 = random() % 4 == 0 ? 1 + static_cast<int32_t>(random() % 3) : 1;
        launch->count2 = random() % 8 == 0 ? 2 : 1;
        launch->depth = depth > 0 && random() % 2 == 0 ? depth : 0;
        launch->seed = static_cast<uint32_t>(random());
        launch->runs.reset(new std::atomic<int>[launch->tasks()]());
        launch->written.assign(launch->tasks(), -1);
        Launch* raw = launch.get();
        group.launches.push_back(std::move(launch));
        // The launch record reaches the tasks through group memory, as the
        // gang back end passes its arguments; sometimes directly.
        if (random() % 2 == 0) {
            auto** block = static_cast<Launch**>(ISPCAlloc(&handle, sizeof(Launch*), alignof(Launch*)));
            *block = raw;
            ISPCLaunch(&handle, reinterpret_cast<void*>(&BlockTask), block, raw->count0, raw->count1, raw->count2);
        } else {
            ISPCLaunch(&handle, reinterpret_cast<void*>(&DirectTask), raw, raw->count0, raw->count1, raw->count2);
        }
    }
    ISPCSync(handle);

    int faults = 0;
    for (const auto& launch : group.launches) {
        faults += launch->bad.load();
        for (int32_t i = 0; i < launch->tasks(); ++i)
            if (launch->runs[i].load(std::memory_order_relaxed) != 1 || launch->written[i] != i) ++faults;
    }
    return faults;
}

std::atomic<int> nestedFaults{0};

void CheckAndRun(Launch* launch, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount,
                 int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2, int32_t taskCount0, int32_t taskCount1,
                 int32_t taskCount2) {
    const bool threadOk = (threadIndex == 0 && threadCount == 1) ||
                          (threadCount == tasksys::nThreads && threadIndex >= 0 && threadIndex < threadCount);
    const bool argsOk = taskCount == launch->tasks() && taskCount0 == launch->count0 && taskCount1 == launch->count1 &&
                        taskCount2 == launch->count2 && taskIndex >= 0 && taskIndex < taskCount &&
                        taskIndex == taskIndex0 + taskCount0 * (taskIndex1 + taskCount1 * taskIndex2);
    if (!threadOk || !argsOk) {
        launch->bad.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (launch->depth > 0)
        nestedFaults.fetch_add(RunGroup(launch->seed + static_cast<uint32_t>(taskIndex), launch->depth - 1),
                               std::memory_order_relaxed);
    launch->written[taskIndex] = taskIndex;
    launch->runs[taskIndex].fetch_add(1, std::memory_order_relaxed);
}

void DirectTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount,
                int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2, int32_t taskCount0, int32_t taskCount1,
                int32_t taskCount2) {
    CheckAndRun(static_cast<Launch*>(data), threadIndex, threadCount, taskIndex, taskCount, taskIndex0, taskIndex1,
                taskIndex2, taskCount0, taskCount1, taskCount2);
}

// The launch's address in a block of the group's memory.
void BlockTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount,
               int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2, int32_t taskCount0, int32_t taskCount1,
               int32_t taskCount2) {
    CheckAndRun(*static_cast<Launch**>(data), threadIndex, threadCount, taskIndex, taskCount, taskIndex0, taskIndex1,
                taskIndex2, taskCount0, taskCount1, taskCount2);
}

TEST(TaskStress, RandomShapesNestingAndClientsRunEveryTaskOnce) {
    constexpr int CLIENTS = 3;
    constexpr int ROUNDS = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([c, &failures] {
            for (int round = 0; round < ROUNDS; ++round) {
                const uint32_t seed = static_cast<uint32_t>(c * 100'003 + round);
                const int faults = RunGroup(seed, round % 3 == 0 ? 2 : 1);
                if (faults != 0) {
                    ADD_FAILURE() << "client " << c << " round " << round << " (seed " << seed << "): " << faults
                                  << " tasks not run exactly once or with wrong arguments";
                    failures.fetch_add(1);
                    return;
                }
            }
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(nestedFaults.load(), 0);
}

}  // namespace
