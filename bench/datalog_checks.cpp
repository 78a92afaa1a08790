// What vexa import does to every datalog of a medium before the module imports it: the
// walk that tells its warnings (an empty datalog, one without samples, one cut inside a
// sample) and the fingerprint of its contents. Measured over the datalogs of a medium
// (BENCH_MEDIUM: a folder of *.acf or one datalog; without it a generated 50 MB
// datalog), each way the import has done it:
//
//   HandlerWalk   the full reader with a counting immediate handler on every identifier
//   Warnings      DatalogWarnings(path): the reader's walk without handlers
//   Fingerprint   FingerprintOf(path)
//   Checks        warnings and fingerprint as the import takes them (CheckDatalog)
//
//   BENCH_MEDIUM=/tmp/medium taskset -c 13 bench_datalog_checks --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "bench/summary_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/datalog_generator.h"
#include "tools/vexa/medium/datalog_reading.h"
#include "tools/vexa/medium/fingerprint.h"

namespace {

namespace fs = std::filesystem;

struct Medium {
    std::vector<std::string> datalogs;
    std::uint64_t bytes = 0;
    fs::path generated;  // removed at the end

    ~Medium() {
        std::error_code ec;
        if (!generated.empty()) fs::remove(generated, ec);
    }
};

Medium& TheMedium() {
    static Medium medium;
    return medium;
}

void FindMedium() {
    Medium& medium = TheMedium();
    if (const char* given = std::getenv("BENCH_MEDIUM")) {
        if (fs::is_directory(given)) {
            for (const auto& entry : fs::directory_iterator(given))
                if (entry.path().extension() == ".acf") medium.datalogs.push_back(entry.path().string());
            std::sort(medium.datalogs.begin(), medium.datalogs.end());
        } else {
            medium.datalogs.push_back(given);
        }
    } else {
        std::random_device rd;
        medium.generated = fs::temp_directory_path() / ("kry_bench_checks_" + std::to_string(rd()) + ".acf");
        clsBinaryDatalogFile out;
        if (!out.OpenForWrite(medium.generated.u16string())) {
            std::fprintf(stderr, "cannot write %s\n", medium.generated.string().c_str());
            std::exit(1);
        }
        GenerateDatalog(out, DatalogGeneratorOptions{});
        out.Close();
        medium.datalogs.push_back(medium.generated.string());
    }
    for (const std::string& d : medium.datalogs) medium.bytes += fs::file_size(d);
    if (medium.datalogs.empty()) {
        std::fprintf(stderr, "no datalogs\n");
        std::exit(1);
    }
}

void Processed(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TheMedium().bytes));
}

void BM_HandlerWalk(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : TheMedium().datalogs) {
            auto file = vexa::OpenDatalog(path);
            std::uint64_t samples = 0;
            vexa::ForEachSample(*file, [&](const clsDatalogSample&) { ++samples; });
            benchmark::DoNotOptimize(samples);
            benchmark::DoNotOptimize(file->LastGoodPosition());
        }
    }
    Processed(state);
}
BENCHMARK(BM_HandlerWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Warnings(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& path : TheMedium().datalogs) benchmark::DoNotOptimize(vexa::DatalogWarnings(path));
    Processed(state);
}
BENCHMARK(BM_Warnings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fingerprint(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& path : TheMedium().datalogs) benchmark::DoNotOptimize(vexa::FingerprintOf(path));
    Processed(state);
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Checks(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : TheMedium().datalogs) {
            vexa::DatalogCheck check = vexa::CheckDatalog(path, true);
            if (!check.fingerprint) check.fingerprint = vexa::FingerprintOf(path);
            benchmark::DoNotOptimize(check);
        }
    }
    Processed(state);
}
BENCHMARK(BM_Checks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two as the import took them before they shared a reading.
void BM_ChecksApart(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : TheMedium().datalogs) {
            benchmark::DoNotOptimize(vexa::DatalogWarnings(path));
            benchmark::DoNotOptimize(vexa::FingerprintOf(path));
        }
    }
    Processed(state);
}
BENCHMARK(BM_ChecksApart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FindMedium();
    std::printf("%zu datalog%s, %.1f MB\n", TheMedium().datalogs.size(), TheMedium().datalogs.size() == 1 ? "" : "s",
                TheMedium().bytes / 1e6);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, seconds] : reporter.seconds)
        std::printf("%s: %.3f s, %.0f MB/s\n", name.c_str(), seconds, TheMedium().bytes / seconds / 1e6);
    return 0;
}
