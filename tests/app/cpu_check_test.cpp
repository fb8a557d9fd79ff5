// The check against the kernel's own view: Linux lists avx2 and fma among a
// processor's flags only where it also saves the 256-bit register state.
#include "app/cpu_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

bool kernelListsFlag(const std::string& flags, const std::string& name) {
    std::istringstream words(flags);
    std::string w;
    while (words >> w) {
        if (w == name) return true;
    }
    return false;
}

TEST(CpuCheck, AgreesWithTheKernelsCpuFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        const bool listed = kernelListsFlag(line, "avx2") && kernelListsFlag(line, "fma");
        EXPECT_EQ(cpuHasAvx2Fma(), listed);
        return;
    }
    GTEST_SKIP() << "no flags line";
}

}  // namespace
