// The exports' number text (export/number_text.h) on the kinds of values the exports
// write, against std::to_chars' shortest text of the same values: whole numbers and
// short decimals (the shortcuts), positions and track lengths of 16 and 17 digits (a
// float's reading widened, a sum of steps), and any double. Reports numbers per second;
// run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tools/vexa/export/number_text.h"

namespace {

std::vector<double> Values(int kind) {
    std::mt19937_64 random(7);
    std::vector<double> values(4096);
    double track = 0.0;
    for (double& v : values) {
        switch (kind) {
            case 0: v = static_cast<double>(random() % 100000) / (random() % 2 ? 1.0 : 10.0); break;
            case 1: v = static_cast<double>(static_cast<float>(52.0 + static_cast<double>(random() % 1000000) * 1e-6));
                    break;
            case 2: v = track += 1.0 + static_cast<double>(random() % 1000) * 1e-3 / 3.0; break;
            default: {
                std::uint64_t bits = random();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v)) v = 1.0;
            }
        }
    }
    return values;
}

void ExportText(benchmark::State& state) {
    const std::vector<double> values = Values(static_cast<int>(state.range(0)));
    char text[vexa::kShortestTextMax];
    for (auto _ : state)
        for (double v : values) {
            benchmark::DoNotOptimize(vexa::ShortestText(text, v));
            benchmark::ClobberMemory();
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void PlainShortest(benchmark::State& state) {
    const std::vector<double> values = Values(static_cast<int>(state.range(0)));
    char text[vexa::kShortestTextMax];
    for (auto _ : state)
        for (double v : values) {
            benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, v).ptr);
            benchmark::ClobberMemory();
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

// 0 short decimals, 1 positions, 2 track lengths, 3 any double.
BENCHMARK(ExportText)->DenseRange(0, 3);
BENCHMARK(PlainShortest)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
