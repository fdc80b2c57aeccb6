// De-duplication of the found roots: configurations that name the same files again and again
// hand the detection long lists with few distinct entries, and hosting machines long lists of
// distinct ones.
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/web_server_detector.h"

namespace {

// count entries cycling through `distinct` roots, as repeated includes produce them.
CXStringList Roots(int count, int distinct) {
    CXStringList list;
    for (int i = 0; i < count; ++i) list.AddTail(("/srv/site" + std::to_string(i % distinct) + "/htdocs").c_str());
    return list;
}

void BM_UniquePathList(benchmark::State& state) {
    CXStringList list = Roots(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(CWebServerDectector::UniquePathList(list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UniquePathList)->Args({200000, 62})->Args({50000, 50000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
