// vexa's store alone: a task with eight channels and its records written through the
// record stream into a new GeoPackage (one row per record, the tracks, the R-tree loaded
// in bulk, the foreign keys checked and the batch committed). Reports records per second;
// run on one core (taskset -c N) for the figure the store is held to (400 000 a second).
// The second argument 1 stores what an import stores (AttachStore: the rates per area of
// the two flows, the swaths, coverage and totals); 0 the records and tracks alone, so
// that the two tell what the as-applied map costs.
// The store is made in /dev/shm when there is one (BENCH_STORE_DIR names another folder),
// so that the figure is the store's and not the disk's flush at commit. BENCH_RECORDS
// adds a run of that many records (see main).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store.h"

namespace {

namespace fs = std::filesystem;

void WriteRecords(benchmark::State& state) {
    const auto records = static_cast<std::int64_t>(state.range(0));
    const char* dir = std::getenv("BENCH_STORE_DIR");
    const fs::path base = dir ? fs::path(dir) : fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path folder = base / ("bench-store-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "store.gpkg").string();
    const bool asApplied = state.range(1) != 0;
    struct Named {
        const char* name;
        int unit, perUnit;
    };
    const Named names[8] = {{"Speed", 0, 0},      {"Flow", 35, 309},        {"Engine Speed", 134, 293},
                            {"Pressure", 4112, 0}, {"Tank Level", 31, 0},    {"Oil Temperature", 30, 0},
                            {"Fuel Rate", 35, 309}, {"CAN_LOAD", 0, 0}};
    // The channels' values, made once: the benchmark times the store, not their making.
    std::vector<double> wave(1024);
    for (std::size_t k = 0; k < wave.size(); ++k) wave[k] = 100.0 + std::sin(static_cast<double>(k)) * 10.0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        vexa::Store store(path);
        store.Begin();
        std::int64_t batch = store.AddBatch("medium", "2.0.0.238", "2024-05-15T06:30:00Z");
        std::int64_t machine = store.AddMachine(u"SensorMachine0", u"Sprayer 4000", u"SensorMachine0", true);
        std::int64_t element = store.AddElement(machine, u"SensorMachine0/Machine", u"/Machine", 33, 0, 24.0);
        std::int64_t task = store.AddTask(batch, u"T17_LOG0001_Spray", std::nullopt, std::nullopt, u"spraying");
        store.AddTaskMachine(task, machine);
        vexa::RecordStream stream;
        if (asApplied)
            vexa::AttachStore(stream, store);
        else
            stream.AddSink(vexa::MakeStoreSink(store));
        stream.BeginTask(task, batch, "T17_LOG0001_Spray");
        std::vector<vexa::ChannelRow> channels;
        for (const Named& n : names) {
            const char* name = n.name;
            std::u16string wide(name, name + std::char_traits<char>::length(name));
            std::int64_t id = store.AddChannel(element, u"SensorMachine0/" + wide, u"/" + wide, wide, n.unit, n.perUnit);
            channels.push_back(*store.FindChannel(u"SensorMachine0/" + wide));
            (void)id;
            stream.AddChannel(task, channels.back(), "l/hr");
        }
        for (std::int64_t k = 0; k < records; ++k) {
            vexa::StreamRecord r;
            r.seq = k;
            // Passes up and down a field, working on the straights.
            double along = static_cast<double>(k % 400) * 2.5e-5;
            r.x = 8.05 + static_cast<double>(k / 400) * 3e-4;
            r.y = 52.23 + ((k / 400) % 2 ? 0.01 - along : along);
            r.time = 1715754600.0 + static_cast<double>(k);
            r.status = 1;
            r.inOperation = k % 400 < 380;
            r.elapsed = 1.0;
            r.distance = 2.8 * static_cast<double>(k);
            r.width = 24.0;
            stream.Open(task, r);
            for (std::size_t c = 0; c < channels.size(); ++c)
                stream.SetValue(channels[c], "l/hr", wave[static_cast<std::size_t>(k + static_cast<std::int64_t>(c)) % wave.size()]);
            stream.End();
        }
        stream.Finish();
        store.FinishBatch(batch);
        store.Commit();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * records), benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}
BENCHMARK(WriteRecords)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({680000, 0})
    ->Args({680000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// BENCH_RECORDS=N adds the write of N records as an import stores them (WriteRecords/N/1),
// so that the import benchmark can hold a medium's import to the store's write of its records.
int main(int argc, char** argv) {
    if (const char* records = std::getenv("BENCH_RECORDS"); records && std::atoll(records) > 0)
        benchmark::RegisterBenchmark("WriteRecords", WriteRecords)
            ->Args({std::atoll(records), 1})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
