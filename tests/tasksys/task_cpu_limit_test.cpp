// The processors the workers may keep busy: the cgroup CPU quota read from a
// made-up /proc/self/cgroup and cgroup tree (v1 and v2, limits on ancestors),
// and, in a child restricted to one processor, no worker awake at all.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tasksys/task_group.h"
#include "tasksys/task_test_support.h"

namespace {

struct File {
    std::string path;  // below the tree's root
    std::string text;
};

struct QuotaCase {
    const char* what;
    std::string procCgroup;
    std::vector<File> files;
    int32_t cpus;
};

void Write(const std::string& path, const std::string& text) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

TEST(TaskCpuLimit, TheTightestCgroupQuotaRoundedUp) {
    const QuotaCase cases[] = {
        {"v2, no limit", "0::/a\n", {{"/cgroup.controllers", ""}, {"/a/cpu.max", "max 100000\n"}}, 0},
        {"v2, 2.5 CPUs", "0::/a\n", {{"/cgroup.controllers", ""}, {"/a/cpu.max", "250000 100000\n"}}, 3},
        {"v2, an ancestor's limit",
         "0::/a/b\n",
         {{"/cgroup.controllers", ""}, {"/a/cpu.max", "100000 100000\n"}, {"/a/b/cpu.max", "max 100000\n"}},
         1},
        {"v2 beside v1 under unified",
         "1:cpu,cpuacct:/\n0::/x\n",
         {{"/unified/cgroup.controllers", ""},
          {"/unified/x/cpu.max", "400000 100000\n"},
          {"/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}},
         4},
        {"v1, 2 CPUs",
         "4:memory:/m\n2:cpu,cpuacct:/c\n",
         {{"/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"/cpu,cpuacct/c/cpu.cfs_period_us", "50000\n"},
          {"/cpu,cpuacct/c/cpu.cfs_quota_us", "100000\n"}},
         2},
        {"v1, no quota", "2:cpu:/\n", {{"/cpu/cpu.cfs_period_us", "100000\n"}, {"/cpu/cpu.cfs_quota_us", "-1\n"}}, 0},
        {"no cgroup file system", "0::/\n", {}, 0},
    };
    for (const QuotaCase& c : cases) {
        char dir[] = "/tmp/task_cpu_limit_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string root = std::string(dir) + "/fs";
        mkdir(root.c_str(), 0700);
        for (const File& f : c.files) Write(root + f.path, f.text);
        const std::string proc = std::string(dir) + "/cgroup";
        Write(proc, c.procCgroup);
        EXPECT_EQ(tasksys::lCgroupCpuLimit(proc.c_str(), root.c_str()), c.cpus) << c.what;
        const std::string remove = "rm -rf '" + std::string(dir) + "'";
        EXPECT_EQ(system(remove.c_str()), 0);
    }
}

// On one processor no worker is woken: every task runs in the waiting
// thread, and the workers are still made with the designed count.
void RunOnOneProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(3);
    tasksys_test::StartTaskSystem();
    if (tasksys::awakeWorkerLimit != 0) _exit(4);
    if (tasksys::nThreads != static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)) - 1) _exit(5);
    _exit(0);
}

// TASKSYS_CPUS: decimal digits only, above 0; anything else is no limit.
TEST(TaskCpuLimit, TheEnvironmentsLimit) {
    struct Case {
        const char* text;
        int32_t cpus;
    } const cases[] = {
        {nullptr, 0}, {"", 0},   {"4", 4},  {"1", 1},  {"0016", 16}, {"0", 0},
        {"-2", 0},    {"2 ", 0}, {" 2", 0}, {"2x", 0}, {"0x10", 0},  {"99999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(tasksys::lCpuOverride(c.text), c.cpus) << (c.text ? c.text : "(unset)");
}

// With TASKSYS_CPUS=2 one worker is awake at most, beside the thread in
// ISPCSync; the workers are still made with the designed count.
void RunWithTwoCpusGiven() {
    setenv("TASKSYS_CPUS", "2", 1);
    tasksys_test::StartTaskSystem();
    if (tasksys::awakeWorkerLimit != 1) _exit(4);
    if (tasksys::nThreads != static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)) - 1) _exit(5);
    _exit(0);
}

TEST(TaskCpuLimitDeathTest, TheEnvironmentLimitsTheAwakeWorkers) {
    if (tasksys::lCpusAvailable() < 2) GTEST_SKIP() << "needs two processors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithTwoCpusGiven(), ::testing::ExitedWithCode(0), "");
}

TEST(TaskCpuLimitDeathTest, OneProcessorWakesNoWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunOnOneProcessor(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
