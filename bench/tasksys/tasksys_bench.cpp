// Cost per task of launch + sync on the task system, against OpenMP tasking
// (tasks made under one `single`) and an OpenMP dynamic loop of chunk 1
// doing the same work: empty tasks and tasks of about 1 us, 10 us and 1 ms,
// in batches of 1, 64 and 1024 tasks.
//
// Reported: wall time per task (per_task, in seconds) for the whole batch, launch to
// return of the sync; the OpenMP forms pay their parallel region per batch,
// as the task system pays its wake-ups and its wait per batch.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "task_group.h"
#include "tasksys.h"

namespace {

// A serial chain of integer steps the compiler cannot fold or vectorise.
uint64_t Spin(uint64_t steps) {
    uint64_t x = steps | 1;
    for (uint64_t i = 0; i < steps; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        benchmark::DoNotOptimize(x);
    }
    return x;
}

// Steps of Spin per microsecond on this machine, measured once.
uint64_t StepsPerMicrosecond() {
    static const uint64_t steps = [] {
        constexpr uint64_t TRIAL = 20'000'000;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Spin(TRIAL));
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        return static_cast<uint64_t>(TRIAL / us);
    }();
    return steps;
}

struct Work {
    uint64_t steps;
};

void SpinTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    benchmark::DoNotOptimize(Spin(static_cast<const Work*>(data)->steps));
}

void EmptyTask(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

// Arguments: batch size, task length in microseconds (0: an empty task).
Work WorkFor(const benchmark::State& state) { return {static_cast<uint64_t>(state.range(1)) * StepsPerMicrosecond()}; }

void SetPerTask(benchmark::State& state) {
    // Seconds per task (printed with an SI prefix: 850n, 6.2u, 1.0m).
    state.counters["per_task"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TaskSys(benchmark::State& state) {
    const int32_t batch = static_cast<int32_t>(state.range(0));
    Work work = WorkFor(state);
    void* func = reinterpret_cast<void*>(state.range(1) == 0 ? &EmptyTask : &SpinTask);
    {  // start the workers outside the timing
        void* handle = nullptr;
        ISPCAlloc(&handle, 1, 1);
        ISPCSync(handle);
    }
    for (auto _ : state) {
        void* handle = nullptr;
        ISPCLaunch(&handle, func, &work, batch, 1, 1);
        ISPCSync(handle);
    }
    SetPerTask(state);
}

void BM_OmpTask(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const Work work = WorkFor(state);
    const bool empty = state.range(1) == 0;
    for (auto _ : state) {
#pragma omp parallel
#pragma omp single
        for (int i = 0; i < batch; ++i) {
#pragma omp task firstprivate(work, empty)
            if (!empty) benchmark::DoNotOptimize(Spin(work.steps));
        }
        // The region's closing barrier waits for every task.
    }
    SetPerTask(state);
}

void BM_OmpDynamicFor(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const Work work = WorkFor(state);
    const bool empty = state.range(1) == 0;
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1)
        for (int i = 0; i < batch; ++i) {
            if (!empty) benchmark::DoNotOptimize(Spin(work.steps));
        }
    }
    SetPerTask(state);
}

// The same launch + sync while every worker is busy with a long task of
// another client: the waiting thread runs the whole batch alone. What is left
// is the bookkeeping per task (records, queue, posts, one uncontended lock),
// without contention for taskSysMutex or worker wake-ups.
void BM_TaskSysWorkersBusy(benchmark::State& state) {
    const int32_t batch = static_cast<int32_t>(state.range(0));
    Work work = WorkFor(state);
    void* func = reinterpret_cast<void*>(state.range(1) == 0 ? &EmptyTask : &SpinTask);
    {
        void* handle = nullptr;
        ISPCAlloc(&handle, 1, 1);
        ISPCSync(handle);
    }
    struct Hold {
        std::atomic<int32_t> arrived{0};
        std::atomic<bool> released{false};
    } hold;
    const int32_t workers = tasksys::nThreads > 0 ? tasksys::nThreads : 0;
    auto holdTask = [](void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t) {
        auto* h = static_cast<Hold*>(data);
        h->arrived.fetch_add(1, std::memory_order_release);
        h->arrived.notify_all();
        h->released.wait(false, std::memory_order_acquire);
    };
    std::thread holder([&] {
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(+holdTask), &hold, workers, 1, 1);
        hold.released.wait(false, std::memory_order_acquire);
        ISPCSync(handle);
    });
    for (int32_t seen = hold.arrived.load(std::memory_order_acquire); seen < workers;
         seen = hold.arrived.load(std::memory_order_acquire))
        hold.arrived.wait(seen, std::memory_order_acquire);

    for (auto _ : state) {
        void* handle = nullptr;
        ISPCLaunch(&handle, func, &work, batch, 1, 1);
        ISPCSync(handle);
    }
    SetPerTask(state);
    hold.released.store(true, std::memory_order_release);
    hold.released.notify_all();
    holder.join();
}

// Batches of 1, 64, 1024 for each task length; long batches get a fixed
// count of iterations so the whole run stays within a few minutes.
void Shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"batch", "task_us"});
    b->UseRealTime();
    b->Unit(benchmark::kMicrosecond);
}

#define DIRPOLE_TASK_BENCH(fn)                                                            \
    BENCHMARK(fn)->Apply(Shapes)->ArgsProduct({{1, 64, 1024}, {0, 1, 10}})->MinTime(0.2); \
    BENCHMARK(fn)->Apply(Shapes)->Args({1, 1000})->MinTime(0.2);                          \
    BENCHMARK(fn)->Apply(Shapes)->Args({64, 1000})->Iterations(40);                       \
    BENCHMARK(fn)->Apply(Shapes)->Args({1024, 1000})->Iterations(8)

DIRPOLE_TASK_BENCH(BM_TaskSys);
DIRPOLE_TASK_BENCH(BM_OmpTask);
DIRPOLE_TASK_BENCH(BM_OmpDynamicFor);
BENCHMARK(BM_TaskSysWorkersBusy)->Apply(Shapes)->ArgsProduct({{1, 64, 1024}, {0}})->MinTime(0.2);

}  // namespace
