// Reading speed of the datalog reader: ReadAll over a 50 MB realistic datalog
// with counting handlers, against a plain buffered read of the same file in the
// same run. The file is written once, with WriteSample, before the runs.
//
//   bench_datalog_read --benchmark_repetitions=5
//
// After the runs a summary gives, from the medians (or the single runs), MB/s and
// samples/s of ReadAll and the ratio to the plain read.

#include <benchmark/benchmark.h>

#include "bench/summary_reporter.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/datalog_generator.h"

namespace {

// The one datalog that both benchmarks read, with the generator's own counts. BM_ReadAll checks
// its total against those counts, so info must come from the same run that wrote path.
struct BenchFile {
    std::filesystem::path path;
    DatalogGeneratorResult info;
    std::uint64_t bytes = 0;

    // Runs when static objects are destroyed, after main returns or on std::exit, so the temporary
    // file goes even if MakeFile gives up. The error_code overload keeps a failed removal from
    // throwing out of a destructor.
    ~BenchFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

BenchFile& TheFile() {
    static BenchFile file;
    return file;
}

// Must run before the benchmarks and before RegisterCounters, which takes the variable identifiers
// from info. The random number in the name keeps parallel runs from sharing a file.
void MakeFile() {
    BenchFile& file = TheFile();
    std::random_device rd;
    file.path = std::filesystem::temp_directory_path() / ("kry_bench_datalog_" + std::to_string(rd()) + ".acf");
    clsBinaryDatalogFile out;
    if (!out.OpenForWrite(file.path.u16string())) {
        std::fprintf(stderr, "cannot write %s\n", file.path.string().c_str());
        std::exit(1);
    }
    // The generator's target is 50 << 20 = 52,428,800 bytes and it stops after the tick that
    // reaches it, so main, dividing by 1e6, prints about 52.4 MB.
    DatalogGeneratorOptions options;  // 50 MB, ten sensors, GPS, texts, jobs, accumulators
    file.info = GenerateDatalog(out, options);
    out.Close();
    // Taken after Close, so that the size covers whatever closing still writes.
    file.bytes = std::filesystem::file_size(file.path);
}

struct Counts {
    std::uint64_t immediate = 0;
    std::uint64_t strings = 0;
    std::uint64_t switches = 0;
    std::uint64_t accumulators = 0;
};

// The void pointer is the one given to SetContext. It must point to a Counts that outlives
// ReadAll.
void CountImmediate(const clsDatalogSample&, void* c) { ++static_cast<Counts*>(c)->immediate; }
void CountString(const clsDatalogSample&, void* c) { ++static_cast<Counts*>(c)->strings; }
void CountSwitch(const clsDatalogSample&, void* c) { ++static_cast<Counts*>(c)->switches; }
void CountAccumulator(const clsDatalogSample&, void* c) { ++static_cast<Counts*>(c)->accumulators; }

// Gives each identifier in the datalog exactly one handler, so that the four counters add up to
// the number of samples delivered. The four reserved identifiers are listed by hand because
// info.variables holds only the generated variables.
void RegisterCounters(clsDatalogFile& file) {
    for (std::uint32_t id : {kSyncVariableId, kTimeVariableId, kVersionVariableId, kDefinitionVariableId})
        file.RegisterHandler(id, &CountImmediate, DatalogHandlerKind::immediate);
    for (const GeneratedVariable& v : TheFile().info.variables) {
        switch (v.role) {
        case GeneratedRole::text: file.RegisterHandler(v.id, &CountString, DatalogHandlerKind::stringValue); break;
        case GeneratedRole::jobSwitch: file.RegisterHandler(v.id, &CountSwitch, DatalogHandlerKind::jobSwitch); break;
        case GeneratedRole::accumulator:
            file.RegisterHandler(v.id, &CountAccumulator, DatalogHandlerKind::accumulator);
            break;
        // Sensors, latitude and longitude.
        default: file.RegisterHandler(v.id, &CountImmediate, DatalogHandlerKind::immediate); break;
        }
    }
}

// Opening the file and registering the handlers are timed along with ReadAll. Reader and counters
// are new in each iteration, so counts never add up across iterations.
void BM_ReadAll(benchmark::State& state) {
    const BenchFile& file = TheFile();
    std::uint64_t handled = 0;
    for (auto _ : state) {
        Counts counts;
        clsBinaryDatalogFile in;
        if (!in.Open(file.path.u16string())) {
            state.SkipWithError("cannot open");
            return;
        }
        in.SetContext(&counts);
        RegisterCounters(in);
        in.ReadAll();
        handled = counts.immediate + counts.strings + counts.switches + counts.accumulators;
        benchmark::DoNotOptimize(handled);
    }
    // At each job start the generator logs "STOPPED ..." and then the name at the same time stamp,
    // and only the last is to be delivered: two samples written, one handled. The check sees the
    // last iteration only.
    if (handled != file.info.samples - file.info.supersededSwitches) state.SkipWithError("samples lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
    // Superseded switches are included here, since they are in the file and have to be read too.
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations() * file.info.samples),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain buffered read the reader is measured against: the same file through
// the same C stream functions in 1 MiB pieces, touching nothing.
void BM_RawRead(benchmark::State& state) {
    const BenchFile& file = TheFile();
    // Allocated once, outside the timed loop.
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.path.string().c_str(), "rb");
        std::uint64_t total = 0;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
            total += got;
            benchmark::DoNotOptimize(buffer.data());
        }
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so a mistyped one ends the program
    // before the large file is written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MakeFile();
    const BenchFile& file = TheFile();
    std::printf("datalog: %.1f MB, %llu samples (%llu numeric, %llu texts, %llu job switches, %llu accumulator, "
                "%llu sync, %llu time, %llu definitions), %u ms of log\n",
                file.bytes / 1e6, static_cast<unsigned long long>(file.info.samples),
                static_cast<unsigned long long>(file.info.numericSamples),
                static_cast<unsigned long long>(file.info.textSamples),
                static_cast<unsigned long long>(file.info.jobSwitchSamples),
                static_cast<unsigned long long>(file.info.accumulatorSamples),
                static_cast<unsigned long long>(file.info.syncSamples),
                static_cast<unsigned long long>(file.info.timeSamples),
                static_cast<unsigned long long>(file.info.definitionSamples), file.info.lastTimeStamp);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto readAll = reporter.seconds.find("BM_ReadAll");
    auto raw = reporter.seconds.find("BM_RawRead");
    // A benchmark filter can leave out either run. Without ReadAll nothing is printed, without the
    // plain read only the ratio is missing.
    if (readAll != reporter.seconds.end()) {
        double mbps = file.bytes / readAll->second / 1e6;
        std::printf("ReadAll: %.0f MB/s, %.1f M samples/s", mbps, file.info.samples / readAll->second / 1e6);
        if (raw != reporter.seconds.end()) {
            double rawMbps = file.bytes / raw->second / 1e6;
            // The size cancels out: 0.10 s for ReadAll against 0.02 s for the plain read gives
            // 0.200. Below 1 the reader is the slower one.
            std::printf("; plain read %.0f MB/s; ReadAll / plain read = %.3f", rawMbps, mbps / rawMbps);
        }
        std::printf("\n");
    }
    return 0;
}
