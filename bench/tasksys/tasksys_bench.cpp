// Cost per task of one batch, from the first launch to the return of the
// wait, on the task system and on its peers: oneTBB's task_group and
// parallel_for (when built with TBB) and OpenMP tasks made under one `single`
// (the region's closing barrier waits for them). Empty tasks in batches of 1
// to 16384; tasks that spin about 1, 10 and 100 us in batches of 1024; and
// nested batches (32 tasks that each launch and wait for 32 of their own);
// and single tasks right after batches, while the workers that ran the
// batches are still awake (SingleAfterBatch).
//
// Reported: per_task, seconds per task (per inner task for the nested
// cases). The benchmark uses only the three entry points, so that the same
// file measures any build of the task system. Run the schedulers
// interleaved, e.g. --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>

#include "tasksys/tasksys.h"

#ifdef DIRPOLE_BENCH_TBB
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#endif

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
    uint64_t steps;  // 0: an empty task
};

void Run(const Work& work) {
    if (work.steps != 0) benchmark::DoNotOptimize(Spin(work.steps));
}

// Arguments: batch size, task length in microseconds (0: an empty task).
Work WorkFor(const benchmark::State& state) { return {static_cast<uint64_t>(state.range(1)) * StepsPerMicrosecond()}; }

void SetPerTask(benchmark::State& state, int64_t tasksPerIteration) {
    // Seconds per task (printed with an SI prefix: 850n, 6.2u, 1.0m).
    state.counters["per_task"] =
        benchmark::Counter(static_cast<double>(tasksPerIteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The task system -------------------------------------------------------

void WorkTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    Run(*static_cast<const Work*>(data));
}

void StartTaskSystem() {
    void* handle = nullptr;
    ISPCAlloc(&handle, 1, 1);
    ISPCSync(handle);
}

void BM_TaskSys(benchmark::State& state) {
    const int32_t batch = static_cast<int32_t>(state.range(0));
    Work work = WorkFor(state);
    StartTaskSystem();
    for (auto _ : state) {
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(&WorkTask), &work, batch, 1, 1);
        ISPCSync(handle);
    }
    SetPerTask(state, batch);
}

struct Nest {
    int32_t inner;
    Work work;
};

void OuterTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    auto* nest = static_cast<Nest*>(data);
    void* handle = nullptr;
    ISPCLaunch(&handle, reinterpret_cast<void*>(&WorkTask), &nest->work, nest->inner, 1, 1);
    ISPCSync(handle);
}

// Arguments of the nested cases: outer batch, inner batch, task length (us).
Work NestedWorkFor(const benchmark::State& state) {
    return {static_cast<uint64_t>(state.range(2)) * StepsPerMicrosecond()};
}

void BM_TaskSysNested(benchmark::State& state) {
    const int32_t outer = static_cast<int32_t>(state.range(0));
    Nest nest{static_cast<int32_t>(state.range(1)), NestedWorkFor(state)};
    StartTaskSystem();
    for (auto _ : state) {
        void* handle = nullptr;
        ISPCLaunch(&handle, reinterpret_cast<void*>(&OuterTask), &nest, outer, 1, 1);
        ISPCSync(handle);
    }
    SetPerTask(state, int64_t(outer) * nest.inner);
}

// Single tasks right after batches. Each iteration runs `batches` batches
// of `batch` empty tasks (not timed), then times `singles` launches of one
// empty task, each synced before the next. The first singles find the
// workers of the batches still awake and looking for work; a long run of
// singles finds them asleep. Reported: per_task, the time of one single
// (launch to the return of the wait), as the median of the iterations is
// taken over repetitions.
using Clock = std::chrono::steady_clock;

// A fixed number of iterations: the untimed batches take far longer than
// the timed singles, so a minimum time of manual time would run for minutes.
void SingleShapes(benchmark::internal::Benchmark* b, int64_t batches, int64_t singles, int64_t iterations) {
    b->ArgNames({"batches", "batch", "singles"});
    b->UseManualTime();
    b->Unit(benchmark::kMicrosecond);
    b->Args({batches, 64, singles});
    b->Iterations(iterations);
}
// 2000 singles after 50 batches; 20 after 50; one after one.
void SinglesAfterBatches(benchmark::internal::Benchmark* b) { SingleShapes(b, 50, 2000, 100); }
void FewSinglesAfterBatches(benchmark::internal::Benchmark* b) { SingleShapes(b, 50, 20, 2000); }
void OneSingleAfterOneBatch(benchmark::internal::Benchmark* b) { SingleShapes(b, 1, 1, 20000); }

void SetPerSingle(benchmark::State& state) {
    state.counters["per_task"] =
        benchmark::Counter(static_cast<double>(state.range(2)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TaskSysSingleAfterBatch(benchmark::State& state) {
    const int batches = static_cast<int>(state.range(0));
    const int32_t batch = static_cast<int32_t>(state.range(1));
    const int singles = static_cast<int>(state.range(2));
    Work work{0};
    StartTaskSystem();
    for (auto _ : state) {
        for (int b = 0; b < batches; ++b) {
            void* handle = nullptr;
            ISPCLaunch(&handle, reinterpret_cast<void*>(&WorkTask), &work, batch, 1, 1);
            ISPCSync(handle);
        }
        const auto start = Clock::now();
        for (int i = 0; i < singles; ++i) {
            void* handle = nullptr;
            ISPCLaunch(&handle, reinterpret_cast<void*>(&WorkTask), &work, 1, 1, 1);
            ISPCSync(handle);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    SetPerSingle(state);
}

// OpenMP ----------------------------------------------------------------

void BM_OmpTask(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const Work work = WorkFor(state);
    for (auto _ : state) {
#pragma omp parallel
#pragma omp single
        for (int i = 0; i < batch; ++i) {
#pragma omp task firstprivate(work)
            Run(work);
        }
    }
    SetPerTask(state, batch);
}

void BM_OmpTaskNested(benchmark::State& state) {
    const int outer = static_cast<int>(state.range(0));
    const int inner = static_cast<int>(state.range(1));
    const Work work = NestedWorkFor(state);
    for (auto _ : state) {
#pragma omp parallel
#pragma omp single
        for (int o = 0; o < outer; ++o) {
#pragma omp task firstprivate(work, inner)
            {
                for (int i = 0; i < inner; ++i) {
#pragma omp task firstprivate(work)
                    Run(work);
                }
#pragma omp taskwait
            }
        }
    }
    SetPerTask(state, int64_t(outer) * inner);
}

// One region for the whole iteration, so that the region's start is not
// timed: the thread of `single` makes the tasks and waits with taskwait.
void BM_OmpTaskSingleAfterBatch(benchmark::State& state) {
    const int batches = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    const int singles = static_cast<int>(state.range(2));
    const Work work{0};
    for (auto _ : state) {
        double seconds = 0;
#pragma omp parallel
#pragma omp single
        {
            for (int b = 0; b < batches; ++b) {
                for (int i = 0; i < batch; ++i) {
#pragma omp task firstprivate(work)
                    Run(work);
                }
#pragma omp taskwait
            }
            const auto start = Clock::now();
            for (int i = 0; i < singles; ++i) {
#pragma omp task firstprivate(work)
                Run(work);
#pragma omp taskwait
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        state.SetIterationTime(seconds);
    }
    SetPerSingle(state);
}

// oneTBB ----------------------------------------------------------------

#ifdef DIRPOLE_BENCH_TBB
void BM_TbbTaskGroup(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const Work work = WorkFor(state);
    for (auto _ : state) {
        tbb::task_group group;
        for (int i = 0; i < batch; ++i) group.run([&work] { Run(work); });
        group.wait();
    }
    SetPerTask(state, batch);
}

void BM_TbbParallelFor(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const Work work = WorkFor(state);
    for (auto _ : state) tbb::parallel_for(0, batch, [&work](int) { Run(work); });
    SetPerTask(state, batch);
}

void BM_TbbTaskGroupSingleAfterBatch(benchmark::State& state) {
    const int batches = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    const int singles = static_cast<int>(state.range(2));
    const Work work{0};
    for (auto _ : state) {
        for (int b = 0; b < batches; ++b) {
            tbb::task_group group;
            for (int i = 0; i < batch; ++i) group.run([&work] { Run(work); });
            group.wait();
        }
        const auto start = Clock::now();
        for (int i = 0; i < singles; ++i) {
            tbb::task_group group;
            group.run([&work] { Run(work); });
            group.wait();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    SetPerSingle(state);
}

void BM_TbbTaskGroupNested(benchmark::State& state) {
    const int outer = static_cast<int>(state.range(0));
    const int inner = static_cast<int>(state.range(1));
    const Work work = NestedWorkFor(state);
    for (auto _ : state) {
        tbb::task_group group;
        for (int o = 0; o < outer; ++o)
            group.run([&work, inner] {
                tbb::task_group innerGroup;
                for (int i = 0; i < inner; ++i) innerGroup.run([&work] { Run(work); });
                innerGroup.wait();
            });
        group.wait();
    }
    SetPerTask(state, int64_t(outer) * inner);
}
#endif

void Shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"batch", "task_us"});
    b->UseRealTime();
    b->Unit(benchmark::kMicrosecond);
    b->Args({1, 0})->Args({64, 0})->Args({1024, 0})->Args({16384, 0});
    b->Args({1024, 1})->Args({1024, 10})->Args({1024, 100});
    b->MinTime(0.1);
}

void NestedShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"outer", "inner", "task_us"});
    b->UseRealTime();
    b->Unit(benchmark::kMicrosecond);
    b->Args({32, 32, 0})->Args({32, 32, 1});
    b->MinTime(0.1);
}

BENCHMARK(BM_TaskSys)->Apply(Shapes);
BENCHMARK(BM_OmpTask)->Apply(Shapes);
BENCHMARK(BM_TaskSysNested)->Apply(NestedShapes);
BENCHMARK(BM_TaskSysSingleAfterBatch)->Apply(SinglesAfterBatches);
BENCHMARK(BM_TaskSysSingleAfterBatch)->Apply(FewSinglesAfterBatches);
BENCHMARK(BM_TaskSysSingleAfterBatch)->Apply(OneSingleAfterOneBatch);
BENCHMARK(BM_OmpTaskSingleAfterBatch)->Apply(SinglesAfterBatches);
BENCHMARK(BM_OmpTaskSingleAfterBatch)->Apply(FewSinglesAfterBatches);
BENCHMARK(BM_OmpTaskSingleAfterBatch)->Apply(OneSingleAfterOneBatch);
BENCHMARK(BM_OmpTaskNested)->Apply(NestedShapes);
#ifdef DIRPOLE_BENCH_TBB
BENCHMARK(BM_TbbTaskGroup)->Apply(Shapes);
BENCHMARK(BM_TbbParallelFor)->Apply(Shapes);
BENCHMARK(BM_TbbTaskGroupNested)->Apply(NestedShapes);
BENCHMARK(BM_TbbTaskGroupSingleAfterBatch)->Apply(SinglesAfterBatches);
BENCHMARK(BM_TbbTaskGroupSingleAfterBatch)->Apply(FewSinglesAfterBatches);
BENCHMARK(BM_TbbTaskGroupSingleAfterBatch)->Apply(OneSingleAfterOneBatch);
#endif

}  // namespace

// Names the OpenMP runtime in the benchmark's context lines.
static const bool kOmpRuntimeNamed = [] {
    benchmark::AddCustomContext("openmp_runtime", DIRPOLE_BENCH_OMP);
    return true;
}();
