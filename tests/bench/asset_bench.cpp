// Lookup plus decompression of the largest script of the embedded client.
#include <benchmark/benchmark.h>

#include "context/asset_table.hpp"

using namespace zanvo;

// Two benchmarks over the embedded asset table. One finds the .js asset with the greatest plain
// size before its timed loop and then reads its whole body on each pass. The other looks up the
// index page without reading a body, which gives a baseline for the lookup alone.
static std::string_view largest_script() {
    const auto& t = AssetTable::embedded();
    std::string_view best;
    std::size_t size = 0;
    for (auto p : t.paths())
        if (p.ends_with(".js") && t.get(p)->plain_size > size) {
            size = t.get(p)->plain_size;
            best = p;
        }
    return best;
}

static void BM_LookupAndDecompressLargestScript(benchmark::State& state) {
    const auto& t = AssetTable::embedded();
    const std::string path(largest_script());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto body = t.read(path);
        // Sums the sizes of the bodies returned, so the reported throughput is in decompressed
        // bytes.
        bytes += body->size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(path);
}
BENCHMARK(BM_LookupAndDecompressLargestScript);

static void BM_LookupOnly(benchmark::State& state) {
    const auto& t = AssetTable::embedded();
    for (auto _ : state) benchmark::DoNotOptimize(t.get("/index.html"));
}
BENCHMARK(BM_LookupOnly);

BENCHMARK_MAIN();
