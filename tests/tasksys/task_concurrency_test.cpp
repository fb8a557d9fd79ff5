// The task system under concurrent use: several clients at once, tasks that
// are clients themselves, many small launches. Run these under ThreadSanitizer too: each task writes its
// result without atomics, so a sync that returns before its tasks have
// finished (or without ordering their writes) shows up as a race, not only
// as a wrong value.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "tasksys/task_group.h"
#include "tasksys/task_test_support.h"

namespace {

using tasksys_test::StartTaskSystem;

// What one client's launch writes and checks.
struct Launch {
    int32_t round = 0;
    std::vector<std::atomic<int>> runs;  // runs per taskIndex: exactly once
    std::vector<int32_t> result;         // plain: written by the task, read after sync
    std::atomic<int> badThread{0};       // thread index or count out of range
    std::atomic<int> badArgs{0};         // counts or block not as launched
    explicit Launch(int tasks) : runs(tasks), result(tasks, -1) {}
};

// The argument block, in the group's own memory, as the gang back end does.
struct Block {
    Launch* launch;
    int32_t round;
    int32_t taskCount;
};

bool ThreadArgsInRange(int32_t threadIndex, int32_t threadCount) {
    // The thread in ISPCSync passes 0 of 1; a worker its number of nThreads.
    if (threadCount == 1 && threadIndex == 0) return true;
    return threadCount == tasksys::nThreads && threadIndex >= 0 && threadIndex < threadCount;
}

void CheckedTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount, int32_t,
                 int32_t, int32_t, int32_t, int32_t, int32_t) {
    const Block* block = static_cast<const Block*>(data);
    Launch* launch = block->launch;
    if (!ThreadArgsInRange(threadIndex, threadCount)) launch->badThread.fetch_add(1, std::memory_order_relaxed);
    if (taskCount != block->taskCount || taskIndex < 0 || taskIndex >= taskCount || block->round != launch->round) {
        launch->badArgs.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    launch->runs[taskIndex].fetch_add(1, std::memory_order_relaxed);
    launch->result[taskIndex] = block->round;
}

// One client: rounds of alloc, one or two launches into the handle, sync, and
// the checks that every task of every launch ran once and had finished by
// then.
void RunClient(int client, int rounds, int maxTasks, std::atomic<int>* failures) {
    for (int round = 0; round < rounds; ++round) {
        const int32_t count0 = 1 + (round * 7 + client) % maxTasks;
        const int32_t count1 = 1 + round % 2;
        const int32_t tasks = count0 * count1;
        const int launchCount = round % 3 == 0 ? 2 : 1;

        std::deque<Launch> launches;
        void* handle = nullptr;
        for (int l = 0; l < launchCount; ++l) {
            Launch& launch = launches.emplace_back(tasks);
            launch.round = round;
            auto* block = static_cast<Block*>(ISPCAlloc(&handle, sizeof(Block), alignof(Block)));
            *block = {&launch, round, tasks};
            ISPCLaunch(&handle, reinterpret_cast<void*>(&CheckedTask), block, count0, count1, 1);
        }
        ISPCSync(handle);

        for (int l = 0; l < launchCount; ++l) {
            Launch& launch = launches[l];
            for (int32_t i = 0; i < tasks; ++i) {
                if (launch.runs[i].load(std::memory_order_relaxed) != 1 || launch.result[i] != round) {
                    ADD_FAILURE() << "client " << client << " round " << round << " launch " << l << " taskIndex " << i
                                  << ": ran " << launch.runs[i].load() << " times, result " << launch.result[i];
                    failures->fetch_add(1);
                    return;
                }
            }
            if (launch.badThread.load() != 0 || launch.badArgs.load() != 0) {
                ADD_FAILURE() << "client " << client << " round " << round << " launch " << l << ": "
                              << launch.badThread.load() << " tasks with a bad thread index, " << launch.badArgs.load()
                              << " with bad arguments";
                failures->fetch_add(1);
                return;
            }
        }
    }
}

void RunClients(int clients, int rounds, int maxTasks) {
    StartTaskSystem();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back(RunClient, c, rounds, maxTasks, &failures);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(TaskConcurrency, SeveralClientsLaunchAndSyncAtOnce) { RunClients(4, 60, 40); }

TEST(TaskConcurrency, ManySmallLaunches) { RunClients(2, 1500, 3); }

// Each outer task is a client: it launches a group of its own and syncs it,
// so waiting threads run other groups' tasks (and their own) from inside a
// task.
struct Nested {
    static constexpr int OUTER = 24;
    static constexpr int INNER = 16;
    std::atomic<int> runs[OUTER][INNER] = {};
    int32_t result[OUTER][INNER] = {};
    std::atomic<int> outerDone{0};
    std::atomic<int> badThread{0};
};

struct InnerBlock {
    Nested* nested;
    int32_t outer;
};

void InnerTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t, int32_t, int32_t,
               int32_t, int32_t, int32_t, int32_t) {
    const InnerBlock* block = static_cast<const InnerBlock*>(data);
    Nested* nested = block->nested;
    if (!ThreadArgsInRange(threadIndex, threadCount)) nested->badThread.fetch_add(1, std::memory_order_relaxed);
    nested->runs[block->outer][taskIndex].fetch_add(1, std::memory_order_relaxed);
    nested->result[block->outer][taskIndex] = block->outer * 100 + taskIndex;
}

void OuterTask(void* data, int32_t, int32_t, int32_t taskIndex, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
               int32_t) {
    Nested* nested = static_cast<Nested*>(data);
    void* handle = nullptr;
    auto* block = static_cast<InnerBlock*>(ISPCAlloc(&handle, sizeof(InnerBlock), alignof(InnerBlock)));
    *block = {nested, taskIndex};
    ISPCLaunch(&handle, reinterpret_cast<void*>(&InnerTask), block, Nested::INNER, 1, 1);
    ISPCSync(handle);
    // The inner tasks have all finished: their plain writes are visible here.
    bool complete = true;
    for (int i = 0; i < Nested::INNER; ++i) complete = complete && nested->result[taskIndex][i] == taskIndex * 100 + i;
    if (complete) nested->outerDone.fetch_add(1, std::memory_order_relaxed);
}

TEST(TaskConcurrency, TasksLaunchAndSyncTheirOwnGroups) {
    for (int rep = 0; rep < 20; ++rep) {
        Nested nested;
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(&OuterTask), &nested, Nested::OUTER, 1, 1);
        ISPCSync(handle);
        ASSERT_EQ(nested.outerDone.load(), Nested::OUTER) << "repetition " << rep;
        EXPECT_EQ(nested.badThread.load(), 0);
        for (int o = 0; o < Nested::OUTER; ++o)
            for (int i = 0; i < Nested::INNER; ++i)
                ASSERT_EQ(nested.runs[o][i].load(), 1) << "outer " << o << " inner " << i << ", repetition " << rep;
    }
}

}  // namespace
