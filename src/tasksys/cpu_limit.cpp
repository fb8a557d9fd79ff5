// How many processors this process may keep busy: its affinity mask, cut to
// the CPU quota of its cgroup (v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) and to TASKSYS_CPUS when that is set, read once at
// start-up.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "tasksys/task_group.h"

namespace tasksys {
namespace {

// The first line of a small file, without its newline; empty if unreadable.
std::string lFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = fopen(path.c_str(), "re")) {
        char buffer[256];
        if (fgets(buffer, sizeof buffer, f)) line = buffer;
        fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Whole processors for a quota of `quota` microseconds per `period`,
// rounded up (a quota of 1.5 CPUs keeps 2 threads busy part of the time);
// 0 for no quota.
int32_t lQuotaCpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<int32_t>(std::min<long long>((quota + period - 1) / period, INT32_MAX));
}

// The tightest quota on dir and its ancestors up to root (a limit on any
// ancestor applies to us). v2 keeps "max" or "<quota> <period>" in cpu.max;
// v1 keeps the two numbers in two files, a quota of -1 meaning none.
int32_t lQuotaUpFrom(const std::string& root, std::string dir, bool v2) {
    int32_t tightest = 0;
    for (;;) {
        const std::string at = root + dir;
        long long quota = 0, period = 0;
        if (v2) {
            const std::string max = lFirstLine(at + "/cpu.max");
            if (sscanf(max.c_str(), "%lld %lld", &quota, &period) != 2) quota = 0;
        } else {
            sscanf(lFirstLine(at + "/cpu.cfs_quota_us").c_str(), "%lld", &quota);
            sscanf(lFirstLine(at + "/cpu.cfs_period_us").c_str(), "%lld", &period);
        }
        const int32_t cpus = lQuotaCpus(quota, period);
        if (cpus > 0) tightest = tightest == 0 ? cpus : std::min(tightest, cpus);
        if (dir.empty() || dir == "/") return tightest;
        const size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "" : dir.substr(0, slash);
    }
}

bool lHasController(const std::string& list, const char* name) {
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

int32_t lCgroupCpuLimit(const char* procSelfCgroup, const char* cgroupRoot) {
    FILE* f = fopen(procSelfCgroup, "re");
    if (f == nullptr) return 0;
    const std::string root = cgroupRoot;
    int32_t tightest = 0;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, f)) {
        // "<hierarchy id>:<controllers>:<path>"; v2 has id 0 and no controllers.
        std::string line = buffer;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        int32_t cpus = 0;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // The unified hierarchy: at the root, or beside v1 ones under "unified".
            for (const char* mount : {"", "/unified"})
                if (access((root + mount + "/cgroup.controllers").c_str(), F_OK) == 0) {
                    cpus = lQuotaUpFrom(root + mount, path, true);
                    break;
                }
        } else if (lHasController(controllers, "cpu")) {
            for (const char* mount : {"/cpu,cpuacct", "/cpuacct,cpu", "/cpu"})
                if (access((root + mount + "/cpu.cfs_period_us").c_str(), F_OK) == 0) {
                    cpus = lQuotaUpFrom(root + mount, path, false);
                    break;
                }
        }
        if (cpus > 0) tightest = tightest == 0 ? cpus : std::min(tightest, cpus);
    }
    fclose(f);
    return tightest;
}

int32_t lCpuOverride(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t cpus = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || cpus > 100000) return 0;
        cpus = cpus * 10 + (*p - '0');
    }
    return cpus;
}

int32_t lCpusAvailable() {
    int32_t cpus = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    const int32_t quota = lCgroupCpuLimit("/proc/self/cgroup", "/sys/fs/cgroup");
    if (quota > 0) cpus = std::min(cpus, quota);
    // A batch scheduler that does not confine its tasks (Slurm with
    // task/none) says in the environment how many processors a task has.
    const char* given = getenv("TASKSYS_CPUS");
    const int32_t limit = lCpuOverride(given);
    if (limit > 0) {
        cpus = std::min(cpus, limit);
    } else if (given != nullptr) {
        fprintf(stderr, "Ignoring TASKSYS_CPUS=\"%s\": expected a whole number of processors above 0\n", given);
    }
    return std::max(cpus, 1);
}

}  // namespace tasksys
