// withModel per run: photon beam diffusion builds its table (three channels,
// a double integral per node), the others a handful of constants.
#include "model/model.h"

#include "material/material.h"
#include "scalar/scene.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The scene's own material, and marble at a small scale, whose short mean
// free path takes the table's most octaves.
Medium benchMedium(int which) { return which == 0 ? defaultMedium : mediumOf(*findMaterial("marble"), 0.25); }

void BM_WithModel(benchmark::State& state) {
    const Medium medium = benchMedium(static_cast<int>(state.range(1)));
    const ModelKind kind = static_cast<ModelKind>(state.range(0));
    const constants c(medium);
    for (auto _ : state) {
        const constants m = withModel(c, medium, kind);
        benchmark::DoNotOptimize(&m);
    }
    state.SetLabel(std::string(modelInfo(kind).name) + (state.range(1) == 0 ? ", scene's own" : ", marble at 0.25"));
}
BENCHMARK(BM_WithModel)
    ->ArgsProduct({{static_cast<int>(ModelKind::Better), static_cast<int>(ModelKind::Beam)}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
