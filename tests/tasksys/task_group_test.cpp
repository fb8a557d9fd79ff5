// Launch, records and the pool: what ISPCLaunch hands to each task, how
// records are numbered across launches, the record limit, and group reuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tasksys/task_group.h"
#include "tasksys/task_test_support.h"

// This program's own operator new and delete (both forms, as a sanitizer
// runtime replaces whichever we leave), so that a test can see a particular
// object being deleted.
namespace {
std::atomic<void*> watchedObject{nullptr};
std::atomic<bool> watchedObjectDeleted{false};

void Release(void* p) {
    if (p != nullptr && p == watchedObject.load(std::memory_order_relaxed))
        watchedObjectDeleted.store(true, std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using tasksys::TaskGroup;
using tasksys_test::HeldWorkers;
using tasksys_test::TaskPool;

// The arguments one task received.
struct Call {
    void* data;
    int32_t threadIndex, threadCount, taskIndex, taskCount;
    int32_t index0, index1, index2, count0, count1, count2;
};

// One launch's view: every call by taskIndex, and how often each ran.
template <int N> struct Recorder {
    std::array<Call, N> calls{};
    std::array<std::atomic<int>, N> runs{};
    std::atomic<int> outOfRange{0};
};

template <int N> void RecordTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex,
                                 int32_t taskCount, int32_t index0, int32_t index1, int32_t index2, int32_t count0,
                                 int32_t count1, int32_t count2) {
    auto* rec = static_cast<Recorder<N>*>(data);
    if (taskIndex < 0 || taskIndex >= N) {
        rec->outOfRange.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    rec->calls[taskIndex] = {data,   threadIndex, threadCount, taskIndex, taskCount, index0,
                             index1, index2,      count0,      count1,    count2};
    rec->runs[taskIndex].fetch_add(1, std::memory_order_relaxed);
}

template <int N> void* RecordFunc() { return reinterpret_cast<void*>(&RecordTask<N>); }

void CountTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    static_cast<std::atomic<int>*>(data)->fetch_add(1, std::memory_order_relaxed);
}

void EmptyTask(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

TEST(TaskLaunch, SplitsTheIndexOverThreeDimensions) {
    Recorder<24> rec;
    void* handle = nullptr;
    ISPCLaunch(&handle, RecordFunc<24>(), &rec, 4, 3, 2);
    ISPCSync(handle);

    EXPECT_EQ(rec.outOfRange.load(), 0);
    // Dimension 0 varies fastest: walk the box and count up the flat index.
    int expected = 0;
    for (int i2 = 0; i2 < 2; ++i2)
        for (int i1 = 0; i1 < 3; ++i1)
            for (int i0 = 0; i0 < 4; ++i0, ++expected) {
                const Call& c = rec.calls[expected];
                ASSERT_EQ(rec.runs[expected].load(), 1) << "at taskIndex " << expected;
                EXPECT_EQ(c.data, &rec) << "at taskIndex " << expected;
                EXPECT_EQ(c.taskCount, 24) << "at taskIndex " << expected;
                EXPECT_EQ(c.index0, i0) << "at taskIndex " << expected;
                EXPECT_EQ(c.index1, i1) << "at taskIndex " << expected;
                EXPECT_EQ(c.index2, i2) << "at taskIndex " << expected;
                EXPECT_EQ(c.count0, 4);
                EXPECT_EQ(c.count1, 3);
                EXPECT_EQ(c.count2, 2);
            }
    EXPECT_EQ(rec.calls[17].index0, 1);
    EXPECT_EQ(rec.calls[17].index1, 1);
    EXPECT_EQ(rec.calls[17].index2, 1);
}

// With the workers held, the launches stay queued, so the test sees the
// queue itself and the order in which ISPCSync runs its own tasks.
TEST(TaskLaunch, TwoLaunchesNumberTheirRecordsOnAndActivateTheGroupOnce) {
    HeldWorkers held;
    Recorder<5> first;
    Recorder<3> second;
    void* handle = nullptr;
    ISPCLaunch(&handle, RecordFunc<5>(), &first, 5, 1, 1);
    ISPCLaunch(&handle, RecordFunc<3>(), &second, 3, 1, 1);
    auto* tg = static_cast<TaskGroup*>(handle);

    EXPECT_EQ(tg->taskInfoCount, 8);
    for (int r = 0; r < 8; ++r) {
        const tasksys::TaskInfo* ti = tg->GetTaskInfo(r);
        const bool inFirst = r < 5;
        EXPECT_EQ(ti->data, inFirst ? static_cast<void*>(&first) : static_cast<void*>(&second)) << "at record " << r;
        EXPECT_EQ(ti->taskIndex, inFirst ? r : r - 5) << "at record " << r;
        EXPECT_EQ(ti->taskCount0, inFirst ? 5 : 3) << "at record " << r;
    }
    tasksys::lLockTaskSys();
    const auto copies = std::count(tasksys::activeTaskGroups.begin(), tasksys::activeTaskGroups.end(), tg);
    const std::vector<int32_t> waiting = tasksys_test::WaitingIndices(tg);
    const bool active = tg->inActiveList;
    tasksys::lUnlockTaskSys();
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(active);
    EXPECT_EQ(waiting, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Every task runs here, marked as run by the waiting thread (0 of 1).
    ISPCSync(handle);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first.runs[i].load(), 1) << "first launch, taskIndex " << i;
        EXPECT_EQ(first.calls[i].taskCount, 5);
        EXPECT_EQ(first.calls[i].threadIndex, 0);
        EXPECT_EQ(first.calls[i].threadCount, 1);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(second.runs[i].load(), 1) << "second launch, taskIndex " << i;
        EXPECT_EQ(second.calls[i].taskCount, 3);
        EXPECT_EQ(second.calls[i].threadIndex, 0);
        EXPECT_EQ(second.calls[i].threadCount, 1);
    }
}

// Tasks append their record index to one list; with the workers held
// ISPCSync runs them all, so the order is exactly the scheduling rule: the
// highest record first, across the group's launches too.
struct RunOrder {
    std::vector<int>* records;
    int base;
};

void AppendTask(void* data, int32_t, int32_t, int32_t taskIndex, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                int32_t) {
    auto* order = static_cast<RunOrder*>(data);
    order->records->push_back(order->base + taskIndex);
}

TEST(TaskLaunch, SyncRunsItsOwnGroupFromTheHighestRecordDown) {
    HeldWorkers held;
    std::vector<int> records;
    RunOrder low{&records, 0};
    RunOrder high{&records, 4};
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&AppendTask), &low, 4, 1, 1);
    ISPCLaunch(&handle, reinterpret_cast<void*>(&AppendTask), &high, 3, 1, 1);
    ISPCSync(handle);
    EXPECT_EQ(records, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
}

// Across groups: a runner takes from the group that became active last, its
// highest record first; a launch into a group that is active already does
// not move it to the back. The thread in ISPCSync takes its own group's
// tasks first and returns once they are done, leaving newer groups' tasks.
TEST(TaskLaunch, RunnersTakeTheNewestGroupFirstAndSyncItsOwn) {
    HeldWorkers held;
    std::vector<int> synced;
    RunOrder own{&synced, 0};
    void* ownHandle = nullptr;
    ISPCLaunch(&ownHandle, reinterpret_cast<void*>(&AppendTask), &own, 2, 1, 1);

    // Group a (records 0-2, later 3-4) became active before group b (0-1).
    std::vector<int> claimed;
    RunOrder a{&claimed, 100};
    RunOrder b{&claimed, 200};
    void* handleA = nullptr;
    void* handleB = nullptr;
    ISPCLaunch(&handleA, reinterpret_cast<void*>(&AppendTask), &a, 3, 1, 1);
    ISPCLaunch(&handleB, reinterpret_cast<void*>(&AppendTask), &b, 2, 1, 1);
    RunOrder aLater{&claimed, 103};
    ISPCLaunch(&handleA, reinterpret_cast<void*>(&AppendTask), &aLater, 2, 1, 1);

    ISPCSync(ownHandle);
    EXPECT_EQ(synced, (std::vector<int>{1, 0}));
    EXPECT_TRUE(claimed.empty()) << "the sync ran another group's task";

    // Claim as a worker does, and run each task at once, until nothing is left.
    for (;;) {
        TaskGroup* tg = nullptr;
        int32_t index = 0;
        if (tasksys::lClaimNewest(&tg, &index) == tasksys::Claim::None) break;
        ASSERT_TRUE(tg == handleA || tg == handleB) << "claimed from a group no test launched into";
        tasksys::lRunTask(tg, index, 0, 1);
    }
    EXPECT_EQ(claimed, (std::vector<int>{201, 200, 104, 103, 102, 101, 100}));
    ISPCSync(handleA);
    ISPCSync(handleB);
}

// A single task launched while no other task waits is left to the thread
// that syncs it; the order of taking still holds once other work comes: a
// newer group's tasks first, then the single, and a second launch into its
// group shows it at once.
TEST(TaskLaunch, ASingleTaskIntoAnEmptyListIsShownOnlyOnceOtherWorkComes) {
    HeldWorkers held;
    const auto claimAll = [](std::vector<void*> handles) {
        for (;;) {
            TaskGroup* tg = nullptr;
            int32_t index = 0;
            if (tasksys::lClaimNewest(&tg, &index) == tasksys::Claim::None) return;
            ASSERT_NE(std::find(handles.begin(), handles.end(), tg), handles.end())
                << "claimed from a group no test launched into";
            tasksys::lRunTask(tg, index, 0, 1);
        }
    };
    std::vector<int> claimed;
    RunOrder a{&claimed, 100};
    RunOrder b{&claimed, 200};
    void* handleA = nullptr;
    ISPCLaunch(&handleA, reinterpret_cast<void*>(&AppendTask), &a, 1, 1, 1);
    claimAll({handleA});
    EXPECT_TRUE(claimed.empty()) << "another runner took a single task that nothing else waited beside";

    void* handleB = nullptr;
    ISPCLaunch(&handleB, reinterpret_cast<void*>(&AppendTask), &b, 2, 1, 1);
    claimAll({handleA, handleB});
    EXPECT_EQ(claimed, (std::vector<int>{201, 200, 100}));
    ISPCSync(handleA);
    ISPCSync(handleB);

    claimed.clear();
    handleA = nullptr;
    ISPCLaunch(&handleA, reinterpret_cast<void*>(&AppendTask), &a, 1, 1, 1);
    RunOrder aLater{&claimed, 101};
    ISPCLaunch(&handleA, reinterpret_cast<void*>(&AppendTask), &aLater, 1, 1, 1);
    claimAll({handleA});
    EXPECT_EQ(claimed, (std::vector<int>{101, 100}));
    ISPCSync(handleA);
}

// Right after batches the workers are still awake and looking for work; a
// single task synced at once still runs in the thread that syncs it.
TEST(TaskLaunch, ASingleTaskRightAfterABatchRunsInItsSync) {
    tasksys_test::StartTaskSystem();
    for (int round = 0; round < 200; ++round) {
        void* batch = nullptr;
        ISPCLaunch(&batch, reinterpret_cast<void*>(&EmptyTask), nullptr, 64, 1, 1);
        ISPCSync(batch);
        Recorder<1> rec;
        void* handle = nullptr;
        ISPCLaunch(&handle, RecordFunc<1>(), &rec, 1, 1, 1);
        ISPCSync(handle);
        ASSERT_EQ(rec.runs[0].load(), 1);
        ASSERT_EQ(rec.calls[0].threadCount, 1) << "round " << round << ": a worker ran it";
    }
}

TEST_F(TaskPool, NothingToLaunchStillTakesAGroupAndPoolsIt) {
    struct Counts {
        int32_t c0, c1, c2;
    };
    const Counts cases[] = {{0, 5, 5}, {3, 0, 1}, {2, 2, 0}, {-1, 1, 1}, {-4, -2, -3}};
    for (const Counts& c : cases) {
        std::atomic<int> runs{0};
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, c.c0, c.c1, c.c2);
        ASSERT_NE(handle, nullptr) << "counts " << c.c0 << "," << c.c1 << "," << c.c2;
        auto* tg = static_cast<TaskGroup*>(handle);
        EXPECT_EQ(tg->taskInfoCount, 0);
        EXPECT_EQ(tg->outstandingTasks.load(), 0);
        tasksys::lLockTaskSys();
        EXPECT_TRUE(tg->waitingTasks.empty());
        EXPECT_FALSE(tg->inActiveList);
        tasksys::lUnlockTaskSys();

        ISPCSync(handle);
        EXPECT_EQ(runs.load(), 0);
        EXPECT_EQ(tasksys::freeTaskGroups[0].load(), tg) << "counts " << c.c0 << "," << c.c1 << "," << c.c2;
    }
    // A null handle is not a group: nothing to wait for, nothing pooled.
    ISPCSync(nullptr);
    EXPECT_EQ(tasksys::freeTaskGroups[1].load(), nullptr);
}

TEST_F(TaskPool, ASyncedGroupComesBackFromSlotZeroWithItsChunks) {
    // Two chunks' worth of records, and memory beyond buffer 0.
    constexpr int kTasks = tasksys::TASK_QUEUE_CHUNK_SIZE + 100;
    HeldWorkers held;  // this thread runs the tasks: cheap, as above
    void* first = nullptr;
    tasksys::TaskInfo* chunks[2] = {};
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> runs{0};
        void* handle = nullptr;
        ISPCAlloc(&handle, 1000, 8);
        ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, kTasks, 1, 1);
        auto* tg = static_cast<TaskGroup*>(handle);
        if (round == 0) {
            first = handle;
            chunks[0] = tg->taskInfoChunks[0];
            chunks[1] = tg->taskInfoChunks[1];
        } else {
            EXPECT_EQ(handle, first) << "round " << round;
            EXPECT_EQ(tg->taskInfoChunks[0], chunks[0]) << "round " << round;
            EXPECT_EQ(tg->taskInfoChunks[1], chunks[1]) << "round " << round;
        }
        ISPCSync(handle);
        EXPECT_EQ(runs.load(), kTasks) << "round " << round;
        ASSERT_EQ(tasksys::freeTaskGroups[0].load(), first) << "round " << round;
        EXPECT_EQ(tg->taskInfoCount, 0);
        EXPECT_EQ(tg->curMemBuffer, 0);
        EXPECT_EQ(tg->curMemBufferUsed, 0);
        EXPECT_EQ(tg->outstandingTasks.load(), 0);
    }
}

// The 65th group has no slot: it gives back its chunks and buffers, but its
// object stays (runners may still read it) and is the next group handed out
// once the pool is empty.
TEST_F(TaskPool, AGroupBeyondTheLastSlotReleasesItsMemoryAndComesBackBare) {
    std::vector<TaskGroup*> groups;
    for (int i = 0; i <= tasksys::FREE_TASK_GROUP_SLOTS; ++i) groups.push_back(tasksys::lTakeTaskGroup());
    // Every group is new: the pool was empty.
    std::vector<TaskGroup*> distinct = groups;
    std::sort(distinct.begin(), distinct.end());
    ASSERT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

    TaskGroup* last = groups.back();
    last->GetTaskInfo(0);
    last->AllocMemory(1000, 8);
    ASSERT_NE(last->taskInfoChunks[0], nullptr);
    ASSERT_NE(last->memBufferPtrs[1], nullptr);
    watchedObject.store(last->taskInfoChunks[0], std::memory_order_relaxed);
    last->Reset();
    for (TaskGroup* tg : groups) tasksys::lReturnTaskGroup(tg);
    EXPECT_TRUE(watchedObjectDeleted.load(std::memory_order_relaxed)) << "the chunk of the 65th group";
    watchedObject.store(nullptr, std::memory_order_relaxed);
    for (int i = 0; i < tasksys::FREE_TASK_GROUP_SLOTS; ++i)
        EXPECT_EQ(tasksys::freeTaskGroups[i].load(), groups[i]) << "at slot " << i;
    for (auto& slot : tasksys::freeTaskGroups) EXPECT_NE(slot.load(), last);
    EXPECT_EQ(last->taskInfoChunks[0], nullptr);
    EXPECT_EQ(last->memBufferPtrs[1], nullptr);
    EXPECT_EQ(last->memBufferSizes[1], 0);

    // Pool emptied: the shell comes next, and serves as a fresh group.
    for (int i = 0; i < tasksys::FREE_TASK_GROUP_SLOTS; ++i) EXPECT_EQ(tasksys::lTakeTaskGroup(), groups[i]);
    EXPECT_EQ(tasksys::lTakeTaskGroup(), last);
    EXPECT_EQ(last->curMemBuffer, 0);
    EXPECT_NE(last->AllocMemory(1000, 8), nullptr);
    EXPECT_EQ(last->memBufferSizes[1], 8192);
    last->Reset();
    for (TaskGroup* tg : groups) tasksys::lReturnTaskGroup(tg);
}

// A group whose single task ran in the thread that synced it stays with
// that thread for its next launch of one task; batches, and launches that
// start with ISPCAlloc, take from the pool and go back to it. The thread's
// group goes to the pool when the thread ends.
TEST_F(TaskPool, ASingleTaskGroupStaysWithItsThreadForTheNextSingle) {
    HeldWorkers held;  // this thread runs every task
    std::atomic<int> runs{0};
    const auto single = [&runs] {
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, 1, 1, 1);
        ISPCSync(handle);
        return handle;
    };
    void* own = single();
    EXPECT_EQ(tasksys::freeTaskGroups[0].load(), nullptr) << "the single's group went to the pool";

    void* batch = nullptr;
    ISPCLaunch(&batch, reinterpret_cast<void*>(&CountTask), &runs, 3, 1, 1);
    EXPECT_NE(batch, own);
    ISPCSync(batch);
    EXPECT_EQ(tasksys::freeTaskGroups[0].load(), batch);

    EXPECT_EQ(single(), own);
    EXPECT_EQ(tasksys::freeTaskGroups[0].load(), batch);

    // An allocation comes first: the pool's group, which goes back to it,
    // as this thread keeps one already.
    void* allocFirst = nullptr;
    ISPCAlloc(&allocFirst, 16, 8);
    ISPCLaunch(&allocFirst, reinterpret_cast<void*>(&CountTask), &runs, 1, 1, 1);
    EXPECT_EQ(allocFirst, batch);
    ISPCSync(allocFirst);
    EXPECT_EQ(tasksys::freeTaskGroups[0].load(), batch);
    EXPECT_EQ(single(), own);

    // Another thread keeps none yet: its single takes the pool's group, which
    // stays with that thread until it ends.
    void* other = nullptr;
    std::thread([&] {
        other = single();
        EXPECT_EQ(tasksys::freeTaskGroups[0].load(), nullptr) << "kept while the thread runs";
    }).join();
    EXPECT_EQ(other, batch);
    EXPECT_EQ(tasksys::freeTaskGroups[0].load(), batch) << "the ended thread's group";
    EXPECT_EQ(runs.load(), 8);
}

TEST(TaskLaunch, RecordsUpToTheLimitAllRun) {
    // Ends exactly at the last record index, 131071. Held workers leave the
    // tasks to this thread, which keeps the many tiny tasks cheap.
    HeldWorkers held;
    std::atomic<int> runs{0};
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, tasksys::MAX_TASK_RECORDS - 1, 1, 1);
    ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, 1, 1, 1);
    EXPECT_EQ(static_cast<TaskGroup*>(handle)->taskInfoCount, 131072);
    ISPCSync(handle);
    EXPECT_EQ(runs.load(), 131072);
}

const char kLimitMessage[] =
    "A total of 131072 tasks have been launched from the current function--the simple built-in task system can "
    "handle no more. You can increase the values of TASK_QUEUE_CHUNK_SIZE and LOG_TASK_QUEUE_CHUNK_SIZE to work "
    "around this limitation.  Sorry!  Exiting.\n";

TEST(TaskLaunchDeathTest, TheRecordBeyondTheLimitEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Launches {
        const char* what;
        int32_t first0, first1, second0;  // second launch skipped when 0
    };
    const Launches cases[] = {
        {"one more after a full group", 131072, 1, 1},
        {"one launch of 131073", 131073, 1, 0},
        // The product is taken in 64 bits: 2^32 tasks do not wrap around to 0.
        {"65536 x 65536", 65536, 65536, 0},
    };
    for (const Launches& c : cases) {
        EXPECT_EXIT(
            {
                void* handle = nullptr;
                ISPCLaunch(&handle, reinterpret_cast<void*>(&EmptyTask), nullptr, c.first0, c.first1, 1);
                if (c.second0 != 0) ISPCLaunch(&handle, reinterpret_cast<void*>(&EmptyTask), nullptr, c.second0, 1, 1);
            },
            ::testing::ExitedWithCode(tasksys::TASK_SYSTEM_FAILURE_STATUS), ::testing::Eq(std::string(kLimitMessage)))
            << c.what;
    }
}

}  // namespace
