// Start-up of the task system, each case in a fresh child process (the system
// starts once per process): clients that race the first call start the
// workers once; the workers' semaphore leaves nothing in the system's
// named-semaphore directory; a taken semaphore name is skipped and any other
// failure to create one ends the process with the task system's status; a
// worker that cannot be created leaves the others to do the work.
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tasksys/task_group.h"
#include "tasksys/task_test_support.h"

namespace {

using tasksys_test::HeldWorkers;

// Named semaphores live as "sem.<name>" files in /dev/shm on Linux.
std::vector<std::string> SemaphoresOfProcess(long pid) {
    const std::string prefix = "sem.ispc_task." + std::to_string(pid) + ".";
    std::vector<std::string> names;
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Every runner of a launch, by task index.
struct Runs {
    static constexpr int TASKS = 100;
    std::atomic<int> count[TASKS] = {};
    int32_t threadIndex[TASKS] = {};
    int32_t threadCount[TASKS] = {};
};

void NoteTask(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t, int32_t, int32_t,
              int32_t, int32_t, int32_t, int32_t) {
    auto* runs = static_cast<Runs*>(data);
    runs->threadIndex[taskIndex] = threadIndex;
    runs->threadCount[taskIndex] = threadCount;
    runs->count[taskIndex].fetch_add(1, std::memory_order_relaxed);
}

// Runs one launch of Runs::TASKS and ends the child: 0 when every task ran
// once with thread arguments of a worker (index below the worker count) or
// of the waiting thread (0 of 1); 2 otherwise, with the reason on stderr.
// _exit: a leak checker at exit cannot start its thread under a thread limit.
[[noreturn]] void LaunchCheckAndExit() {
    auto* runs = new Runs;
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&NoteTask), runs, Runs::TASKS, 1, 1);
    ISPCSync(handle);
    const int32_t workers = tasksys::nThreads;
    for (int i = 0; i < Runs::TASKS; ++i) {
        const bool byWaiter = runs->threadIndex[i] == 0 && runs->threadCount[i] == 1;
        const bool byWorker =
            runs->threadCount[i] == workers && runs->threadIndex[i] >= 0 && runs->threadIndex[i] < workers;
        if (runs->count[i].load() != 1 || !(byWaiter || byWorker)) {
            fprintf(stderr, "task %d ran %d times, thread %d of %d, %d workers\n", i, runs->count[i].load(),
                    runs->threadIndex[i], runs->threadCount[i], workers);
            _exit(2);
        }
    }
    _exit(0);
}

// Several clients race the first call; then every worker that can be kept
// busy takes one held task. Start-up ran once if those runners are distinct
// worker threads of the published set, with distinct indices of the one
// worker count: a second start-up would have made a second set with the same
// indices, and a runner outside the published array.
void RaceTheStartUp() {
    constexpr int CLIENTS = 4;
    std::latch go(CLIENTS);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([&go] {
            go.arrive_and_wait();
            void* handle = nullptr;
            ISPCAlloc(&handle, 8, 8);
            ISPCSync(handle);
        });
    for (std::thread& t : clients) t.join();

    HeldWorkers held;
    const pthread_t* published = tasksys::threads.load(std::memory_order_acquire);
    const int32_t workers = tasksys::nThreads;
    std::vector<int32_t> indices;
    for (const HeldWorkers::Runner& r : held.Runners()) {
        const bool isWorker = std::any_of(published, published + std::max(workers, 0),
                                          [&](pthread_t t) { return pthread_equal(t, r.thread) != 0; });
        if (!isWorker || r.threadCount != workers || r.threadIndex < 0 || r.threadIndex >= workers) {
            fprintf(stderr, "a hold task ran on thread %d of %d, %s the published workers\n", r.threadIndex,
                    r.threadCount, isWorker ? "one of" : "not one of");
            exit(1);
        }
        indices.push_back(r.threadIndex);
    }
    std::sort(indices.begin(), indices.end());
    if (std::adjacent_find(indices.begin(), indices.end()) != indices.end()) {
        fprintf(stderr, "two hold tasks ran with the same thread index\n");
        exit(1);
    }
    exit(0);
}

TEST(TaskStartUpDeathTest, SimultaneousFirstCallsStartTheWorkersOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaceTheStartUp(), ::testing::ExitedWithCode(0), "");
}

// The child: reports its process id, starts the system, runs tasks, looks for
// its own semaphore and ends, leaving its workers blocked in their wait.
void RunAndReport() {
    fprintf(stderr, "pid %ld\n", static_cast<long>(getpid()));
    for (const std::string& name : SemaphoresOfProcess(getpid())) fprintf(stderr, "before start: %s\n", name.c_str());
    tasksys_test::StartTaskSystem();
    for (const std::string& name : SemaphoresOfProcess(getpid())) fprintf(stderr, "while running: %s\n", name.c_str());
    LaunchCheckAndExit();
}

TEST(TaskStartUpDeathTest, NoSemaphoreIsLeftBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string childOutput;
    EXPECT_EXIT(RunAndReport(), ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
                    childOutput = err;
                    return true;
                }));
    long pid = 0;
    ASSERT_EQ(sscanf(childOutput.c_str(), "pid %ld", &pid), 1) << childOutput;
    EXPECT_EQ(childOutput, "pid " + std::to_string(pid) + "\n");
    EXPECT_THAT(SemaphoresOfProcess(pid), ::testing::IsEmpty()) << "left by process " << pid;
}

// The semaphore names a child takes before the system starts, removed again
// once it has started or when it ends the child.
std::vector<std::string> takenNames;
void RemoveTakenNames() {
    for (const std::string& name : takenNames) sem_unlink(name.c_str());
}

std::string SemaphoreName(long pid, int attempt) {
    return "ispc_task." + std::to_string(pid) + "." + std::to_string(attempt);
}

struct NameCase {
    const char* what;
    int taken;              // names the child takes first: attempts 0 to taken - 1
    bool outOfDescriptors;  // no descriptor left for sem_open
    int status;
    std::string (*expected)(long pid);
};

void StartWithNamesTaken(const NameCase& c) {
    fprintf(stderr, "pid %ld\n", static_cast<long>(getpid()));
    at_quick_exit(RemoveTakenNames);
    for (int i = 0; i < c.taken; ++i) {
        takenNames.push_back(SemaphoreName(getpid(), i));
        sem_t* sem = sem_open(takenNames.back().c_str(), O_CREAT | O_EXCL, 0600, 0);
        if (sem == SEM_FAILED) {
            fprintf(stderr, "cannot take %s: %s\n", takenNames.back().c_str(), strerror(errno));
            exit(3);
        }
    }
    if (c.outOfDescriptors) {
        // The lowest free descriptor becomes the limit: no new one can open.
        const int lowestFree = dup(0);
        close(lowestFree);
        const rlimit limit{rlim_t(lowestFree), rlim_t(lowestFree)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) exit(3);
    }
    tasksys_test::StartTaskSystem();
    RemoveTakenNames();
    LaunchCheckAndExit();
}

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// One child per case, as a parameter: a death test's child runs the rest of
// the test body too, so a loop of them would check a case's output there.
class TaskSemaphoreNameDeathTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TaskSemaphoreNameDeathTest, OnlyATakenNameIsTriedAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const NameCase& c = GetParam();
    std::string childOutput;
    EXPECT_EXIT(StartWithNamesTaken(c), ::testing::ExitedWithCode(c.status),
                ::testing::Truly([&](const std::string& err) {
                    childOutput = err;
                    return true;
                }));
    long pid = 0;
    ASSERT_EQ(sscanf(childOutput.c_str(), "pid %ld", &pid), 1) << childOutput;
    EXPECT_EQ(childOutput, "pid " + std::to_string(pid) + "\n" + c.expected(pid));
    EXPECT_THAT(SemaphoresOfProcess(pid), ::testing::IsEmpty()) << "left by process " << pid;
}

const NameCase kNameCases[] = {
    {"OneNameTaken", 1, false, 0, [](long pid) { return "Failed to create " + SemaphoreName(pid, 0) + "\n"; }},
    {"EveryNameTaken", 10, false, tasksys::TASK_SYSTEM_FAILURE_STATUS,
     [](long pid) {
         std::string lines;
         for (int i = 0; i < 9; ++i) lines += "Failed to create " + SemaphoreName(pid, i) + "\n";
         return lines + "Error creating semaphore (" + SemaphoreName(pid, 9) + "): File exists\n";
     }},
    {"NoDescriptorLeft", 0, true, tasksys::TASK_SYSTEM_FAILURE_STATUS,
     [](long pid) { return "Error creating semaphore (" + SemaphoreName(pid, 0) + "): Too many open files\n"; }},
};
INSTANTIATE_TEST_SUITE_P(Cases, TaskSemaphoreNameDeathTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.what); });

// A user id that no other process has, so that its thread count is this
// child's alone.
uid_t UnusedUid() { return 2'000'000'000u + static_cast<uid_t>(getpid() % 1'000'000); }

// Whether this process may become another user (root, with the capability).
bool CanChangeUser() {
    const pid_t child = fork();
    if (child == 0)
        _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(UnusedUid(), UnusedUid(), UnusedUid()) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The threads of this process now (the child is still single-threaded here,
// so the count cannot be stale).
int ThreadsNow() {
    int threads = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Threads: %d", &threads) == 1) break;
        fclose(f);
    }
    return threads;
}

// The child becomes a user of its own whose thread limit leaves room for
// `spare` more threads, then starts the system and runs a launch.
void StartWithThreadsLimited(int spare) {
    const rlim_t limit = rlim_t(ThreadsNow() + spare);
    const rlimit nproc{limit, limit};
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(UnusedUid(), UnusedUid(), UnusedUid()) != 0 ||
        setrlimit(RLIMIT_NPROC, &nproc) != 0)
        exit(3);
    tasksys_test::StartTaskSystem();
    fprintf(stderr, "workers %d\n", static_cast<int>(tasksys::nThreads));
    LaunchCheckAndExit();
}

// The parameter is the room left for new threads: none at all, or fewer than
// the designed count (a sanitizer runtime may take one for a helper thread).
class TaskWorkerCreationDeathTest : public ::testing::TestWithParam<int> {};

TEST_P(TaskWorkerCreationDeathTest, WorkersThatCannotBeCreatedLeaveTheRestToTheOthers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int spare = GetParam();
    const int designed = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    if (designed <= spare) GTEST_SKIP() << "too few processors: every designed worker fits in the room left";
    if (!CanChangeUser()) GTEST_SKIP() << "needs root to run a child under a thread limit that applies to it";
    std::string childOutput;
    EXPECT_EXIT(StartWithThreadsLimited(spare), ::testing::ExitedWithCode(0),
                ::testing::Truly([&](const std::string& err) {
                    childOutput = err;
                    return true;
                }));
    int failedAt = -1, goingOnWith = -1, workers = -1;
    char reason[128] = {};
    ASSERT_EQ(sscanf(childOutput.c_str(), "Error creating pthread %d: %127[^(](going on with %d worker thread",
                     &failedAt, reason, &goingOnWith),
              3)
        << childOutput;
    // "1 worker thread", "2 worker threads", then the child's own report.
    const std::string rest = std::string(goingOnWith == 1 ? " worker thread)" : " worker threads)") + "\nworkers ";
    const size_t at = childOutput.find(rest);
    ASSERT_NE(at, std::string::npos) << childOutput;
    ASSERT_EQ(sscanf(childOutput.c_str() + at + rest.size(), "%d\n", &workers), 1) << childOutput;
    EXPECT_STREQ(reason, "Resource temporarily unavailable ");
    EXPECT_EQ(failedAt, goingOnWith);
    EXPECT_EQ(workers, goingOnWith);
    EXPECT_LE(workers, spare);
    // One warning, then only the child's own report.
    EXPECT_EQ(childOutput.find("Error", 1), std::string::npos) << childOutput;
}

INSTANTIATE_TEST_SUITE_P(RoomFor, TaskWorkerCreationDeathTest, ::testing::Values(0, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
