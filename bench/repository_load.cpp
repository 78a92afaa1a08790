// Loading a datalog into a job repository, and walking its rows: Load of a 50 MB
// realistic datalog (scaled sensors, GPS positions, job switches, texts into job
// attributes, accumulators) with its attribute map, then the sample iterator over
// every reading and over each job.
//
//   bench_repository_load --benchmark_repetitions=5
//
// Before the runs one load measures the peak memory it adds (getrusage), as bytes
// per stored reading, and the bytes the reading storage itself takes. After the
// runs a summary gives, from the medians, MB/s and readings/s of Load and
// readings/s of the iteration.

#include <benchmark/benchmark.h>

#include "bench/summary_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "bench/datalog_generator.h"
#include "repository/job_repository.h"
#include "platform/registry.h"
#include "xml/xml_doc.h"

namespace {

struct BenchSetup {
    std::filesystem::path folder;
    std::filesystem::path datalog;
    DatalogGeneratorResult info;
    std::uint64_t bytes = 0;
    std::uint64_t readings = 0;
    std::unique_ptr<clsJobRepository> loaded;  // for the iteration runs

    ~BenchSetup() {
        loaded.reset();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

BenchSetup& Setup() {
    static BenchSetup setup;
    return setup;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void WriteAttributeMap(const std::filesystem::path& file, const DatalogGeneratorResult& info) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"attribute_map");
    auto add = [&](const std::u16string& logName, const std::u16string& clientName, const char16_t* type,
                   const char16_t* m, const char16_t* b, const char16_t* unit) {
        clsXMLNode* node = root->AddChild(u"attribute");
        node->AddAttribute(u"client_name", clientName);
        node->AddAttribute(u"log_name", logName);
        node->AddAttribute(u"unit_b", b);
        node->AddAttribute(u"unit_m", m);
        node->AddAttribute(u"unit_symbol", unit);
        node->AddAttribute(u"log_type", type);
    };
    static const char16_t* const kPaths[] = {u"ownership/farm/name", u"ownership/farm_field/name",
                                             u"actual_data/machine_operator/full_name/last_name"};
    std::size_t texts = 0;
    for (const GeneratedVariable& v : info.variables) {
        switch (v.role) {
        case GeneratedRole::sensor: add(v.logName, v.logName, u"generic_sensor", u"0.1", u"-2", u"u"); break;
        case GeneratedRole::latitude: add(v.logName, u"latitude", u"gps_latitude", u"1", u"0", u"deg"); break;
        case GeneratedRole::longitude: add(v.logName, u"longitude", u"gps_longitude", u"1", u"0", u"deg"); break;
        case GeneratedRole::jobSwitch: add(v.logName, u"job", u"job_switch", u"1", u"0", u""); break;
        case GeneratedRole::text:
            if (texts < 3) add(v.logName, kPaths[texts++], u"generic_string", u"1", u"0", u"");
            break;
        case GeneratedRole::accumulator: add(v.logName, v.logName, u"accumulator", u"0.01", u"0", u"ha"); break;
        }
    }
    doc.Save(file.u16string());
}

void Prepare() {
    BenchSetup& s = Setup();
    std::random_device rd;
    s.folder = std::filesystem::temp_directory_path() / ("kry_bench_repository_" + std::to_string(rd()));
    std::filesystem::create_directories(s.folder / "config");
    s.datalog = s.folder / "bench.acf";
    {
        clsBinaryDatalogFile out;
        if (!out.OpenForWrite(s.datalog.u16string())) Fail("cannot write the datalog");
        DatalogGeneratorOptions options;  // 50 MB, ten sensors, GPS, texts, jobs, accumulators
        options.gpsDegreesAndMinutes = true;
        s.info = GenerateDatalog(out, options);
    }
    s.bytes = std::filesystem::file_size(s.datalog);
    WriteAttributeMap(s.folder / "config" / "a2_attribute_map.xml", s.info);

    // A registry store of the benchmark's own that names the configuration folder.
    ::setenv("KRYQEL_REGISTRY", (s.folder / "registry").c_str(), 1);
    std::u16string value = (s.folder / "config").u16string();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key, u"ConfigurationPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS)
        Fail("cannot set the registry value");
    RegCloseKey(key);
}

long PeakKilobytes() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

void BM_Load(benchmark::State& state) {
    const BenchSetup& s = Setup();
    std::uint64_t readings = 0;
    for (auto _ : state) {
        clsJobRepository repo;
        repo.Load(s.datalog.u16string());
        readings = repo.SensorData().ReadingCount();
        benchmark::DoNotOptimize(readings);
    }
    if (readings != s.readings) state.SkipWithError("readings lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["readings/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * readings), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every row of the file: all readings, no job restriction.
void BM_IterateAll(benchmark::State& state) {
    clsJobRepository& repo = *Setup().loaded;
    std::uint64_t rows = 0;
    for (auto _ : state) {
        clsSampleIterator* it = repo.CreateSampleIterator(-1);
        rows = 0;
        double sum = 0;
        for (const SampleRow* row = it->First(); row != nullptr; row = it->Next()) {
            ++rows;
            sum += row->values[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["readings/s"] = benchmark::Counter(static_cast<double>(state.iterations() * Setup().readings),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IterateAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows of every job, one iterator per job.
void BM_IterateJobs(benchmark::State& state) {
    clsJobRepository& repo = *Setup().loaded;
    std::uint64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (std::int32_t j = 0; j < repo.GetJobCount(); ++j) {
            clsSampleIterator* it = repo.CreateSampleIterator(j);
            for (const SampleRow* row = it->First(); row != nullptr; row = it->Next()) ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_IterateJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk with deferred values, as an import takes it: the values of one row a
// second (of the log clock) worked out.
void BM_IterateJobsDeferred(benchmark::State& state) {
    clsJobRepository& repo = *Setup().loaded;
    std::uint64_t rows = 0;
    std::vector<double> held;
    for (auto _ : state) {
        rows = 0;
        for (std::int32_t j = 0; j < repo.GetJobCount(); ++j) {
            clsSampleIterator* it = repo.CreateSampleIterator(j);
            it->DeferValues(true);
            std::uint32_t second = 0;
            for (const SampleRow* row = it->First(); row != nullptr; row = it->Next()) {
                ++rows;
                if (row->timeStamp / 1000 != second) {
                    second = row->timeStamp / 1000;
                    it->HeldValues(held);
                }
            }
        }
        benchmark::DoNotOptimize(held.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_IterateJobsDeferred)->Unit(benchmark::kMillisecond)->UseRealTime();

// The progress count of every job (what an import asks before walking the rows),
// next to the walk itself above: the exact count is a scan without rows.
void BM_CountJobs(benchmark::State& state) {
    clsJobRepository& repo = *Setup().loaded;
    std::uint64_t readings = 0;
    for (auto _ : state) {
        readings = 0;
        for (std::int32_t j = 0; j < repo.GetJobCount(); ++j) readings += repo.CreateSampleIterator(j)->Count();
        benchmark::DoNotOptimize(readings);
    }
    state.counters["readings"] = static_cast<double>(readings);
}
BENCHMARK(BM_CountJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows of every job as an import counts them for its progress: from the group
// headers, next to the walk of BM_IterateJobs that decodes every value.
void BM_RowCountJobs(benchmark::State& state) {
    clsJobRepository& repo = *Setup().loaded;
    std::uint64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (std::int32_t j = 0; j < repo.GetJobCount(); ++j) rows += repo.CreateSampleIterator(j)->RowCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RowCountJobs)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare();
    BenchSetup& s = Setup();

    // One load, measured for memory: the peak it adds over what the process held.
    long before = PeakKilobytes();
    s.loaded = std::make_unique<clsJobRepository>();
    s.loaded->Load(s.datalog.u16string());
    long after = PeakKilobytes();
    s.readings = s.loaded->SensorData().ReadingCount();
    std::printf("datalog: %.1f MB, %llu samples, %llu readings stored, %d jobs, %d sensors, %zu buckets\n",
                s.bytes / 1e6, static_cast<unsigned long long>(s.info.samples),
                static_cast<unsigned long long>(s.readings), s.loaded->GetJobCount(), s.loaded->GetSensorCount(),
                s.loaded->SensorData().Buckets().size());
    std::printf("peak memory added by one load: %.1f MB, %.2f bytes per reading\n", (after - before) / 1024.0,
                s.readings ? (after - before) * 1024.0 / static_cast<double>(s.readings) : 0.0);
    const clsSensorData& stored = s.loaded->SensorData();
    std::printf("reading storage: %.2f bytes per reading (blocks as allocated), %zu row patterns\n",
                s.readings ? static_cast<double>(stored.StorageBytes()) / static_cast<double>(s.readings) : 0.0,
                stored.PatternCount());

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto load = reporter.seconds.find("BM_Load");
    if (load != reporter.seconds.end())
        std::printf("Load: %.0f MB/s, %.1f M readings/s\n", s.bytes / load->second / 1e6,
                    s.readings / load->second / 1e6);
    auto all = reporter.seconds.find("BM_IterateAll");
    if (all != reporter.seconds.end())
        std::printf("Iterate all rows: %.1f M readings/s\n", s.readings / all->second / 1e6);
    return 0;
}
