// The workers' semaphore leaves nothing in the system's named-semaphore
// directory: not while the system runs, not after the process has ended.
#include <dirent.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tasksys.h"

namespace {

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

void CountTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    static_cast<std::atomic<int>*>(data)->fetch_add(1, std::memory_order_relaxed);
}

// The child: reports its process id, starts the system, runs tasks, looks for
// its own semaphore and ends, leaving its workers blocked in their wait.
void RunAndReport() {
    fprintf(stderr, "pid %ld\n", static_cast<long>(getpid()));
    std::atomic<int> runs{0};
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&CountTask), &runs, 100, 1, 1);
    ISPCSync(handle);
    if (runs.load() != 100) exit(2);
    for (const std::string& name : SemaphoresOfProcess(getpid())) fprintf(stderr, "while running: %s\n", name.c_str());
    exit(0);
}

TEST(TaskSemaphoreDeathTest, NoSemaphoreIsLeftBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string childOutput;
    EXPECT_EXIT(RunAndReport(), ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
                    childOutput = err;
                    return true;
                }));
    long pid = 0;
    ASSERT_EQ(sscanf(childOutput.c_str(), "pid %ld", &pid), 1) << childOutput;
    EXPECT_EQ(childOutput.find("while running"), std::string::npos) << childOutput;
    EXPECT_THAT(SemaphoresOfProcess(pid), ::testing::IsEmpty()) << "left by process " << pid;
}

}  // namespace
