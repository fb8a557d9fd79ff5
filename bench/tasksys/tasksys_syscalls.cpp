// A fixed amount of work for counting the task system's system calls:
//   tasksys_syscalls BATCHES BATCH TASK_US
// starts the task system with one empty task, then launches BATCHES batches
// of BATCH tasks that each spin TASK_US microseconds (0: an empty task),
// syncing each batch before the next. Under
//   perf stat -e raw_syscalls:sys_enter -- tasksys_syscalls BATCHES BATCH TASK_US
// the count, less that of a run with 0 batches (start-up, the one line of
// output, exit), divided by BATCHES x BATCH is the system calls per task;
// the sittings' table is in bench/runs/2026-12-22-zen3-0b3e5d4/tasksys.md,
// in brief in docs/tasksys.md. The program uses only the three entry
// points, so that the same file builds against any version of the task
// system. A task spins on the monotonic clock, which Linux reads without a
// system call.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tasksys/tasksys.h"

namespace {

void SpinTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    const auto length = std::chrono::microseconds(*static_cast<const int64_t*>(data));
    if (length.count() == 0) return;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {}
}

void LaunchAndSync(int32_t batch, int64_t* taskMicroseconds) {
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&SpinTask), taskMicroseconds, batch, 1, 1);
    ISPCSync(handle);
}

// A whole number in [low, high] from text, or exit with a message.
int64_t Argument(const char* text, const char* name, int64_t low, int64_t high) {
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        fprintf(stderr, "tasksys_syscalls: %s must be a whole number from %lld to %lld, not '%s'\n", name,
                static_cast<long long>(low), static_cast<long long>(high), text);
        exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tasksys_syscalls BATCHES BATCH TASK_US\n");
        return 2;
    }
    const int64_t batches = Argument(argv[1], "BATCHES", 0, 100'000'000);
    const int32_t batch = static_cast<int32_t>(Argument(argv[2], "BATCH", 1, 131072));
    int64_t taskMicroseconds = Argument(argv[3], "TASK_US", 0, 1'000'000);

    int64_t empty = 0;
    LaunchAndSync(1, &empty);  // start-up: the workers are created here

    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < batches; ++i) LaunchAndSync(batch, &taskMicroseconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%lld batches of %d tasks of %lld us: %lld tasks in %.6f s\n", static_cast<long long>(batches), batch,
           static_cast<long long>(taskMicroseconds), static_cast<long long>(batches * batch), seconds);
    return 0;
}
