// The same records written into the GeoPackage store and into the server store: a task
// with eight channels and its records through the record stream (one row per record,
// the tracks, the batch committed), into a new store each time. The server is a private
// PostgreSQL 15 with PostGIS on this machine, started in a temporary folder by
// scripts/pg_test_server.sh (BENCH_PG names another server's connection text, a
// database with PostGIS). Five runs each; prints the medians and their ratio (the
// server store is held to 1.5 times the GeoPackage's). The GeoPackage and the private
// server's files are made in /dev/shm when there is one (BENCH_STORE_DIR names another
// folder), so that the figures are the stores' and not the disk's flush at commit.
//   bench_server_store [--benchmark_filter=...]   BENCH_RECORDS=N (default 680 000)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/summary_reporter.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/server_store.h"
#include "tools/vexa/store/store.h"

namespace {

namespace fs = std::filesystem;

std::string g_server;  // the connection text of the server's database
std::int64_t g_records = 680000;

const char* const kNames[8] = {"Speed", "Flow", "Engine Speed", "Pressure", "Tank Level", "Oil Temperature",
                               "Fuel Rate", "CAN_LOAD"};

// One batch of one task with eight channels and its records, into either store.
template <typename S, typename MakeSink>
void Import(S& store, MakeSink makeSink, std::int64_t records, const std::vector<double>& wave) {
    store.Begin();
    std::int64_t batch = store.AddBatch("medium", "2.0.0.238", "2024-05-15T06:30:00Z");
    std::int64_t machine = store.AddMachine(u"SensorMachine0", u"Sprayer 4000", u"SensorMachine0", true);
    std::int64_t element = store.AddElement(machine, u"SensorMachine0/Machine", u"/Machine", 33, 0, 24.0);
    std::int64_t task = store.AddTask(batch, u"T17_LOG0001_Spray", std::nullopt, std::nullopt, u"spraying");
    store.AddTaskMachine(task, machine);
    vexa::RecordStream stream;
    stream.AddSink(makeSink(store));
    stream.BeginTask(task, batch, "T17_LOG0001_Spray");
    std::vector<vexa::ChannelRow> channels;
    for (const char* name : kNames) {
        std::u16string wide(name, name + std::char_traits<char>::length(name));
        store.AddChannel(element, u"SensorMachine0/" + wide, u"/" + wide, wide, 35, 309);
        channels.push_back(*store.FindChannel(u"SensorMachine0/" + wide));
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
        r.distance = 2.5 + static_cast<double>(k % 7);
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

std::vector<double> Wave() {
    std::vector<double> wave(1024);
    for (std::size_t k = 0; k < wave.size(); ++k) wave[k] = 100.0 + std::sin(static_cast<double>(k)) * 10.0;
    return wave;
}

void GeoPackage(benchmark::State& state) {
    const char* dir = std::getenv("BENCH_STORE_DIR");
    const fs::path base = dir ? fs::path(dir) : fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path folder = base / ("bench-server-store-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "store.gpkg").string();
    const std::vector<double> wave = Wave();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        vexa::Store store(path);
        Import(store, [](vexa::Store& s) { return vexa::MakeStoreSink(s); }, g_records, wave);
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * g_records), benchmark::Counter::kIsRate);
    fs::remove_all(folder);
}

void Server(benchmark::State& state) {
    const std::vector<double> wave = Wave();
    const std::string name = g_server + " schemas=bench_store";
    for (auto _ : state) {
        state.PauseTiming();
        {
            vexa::ServerStore admin(name);
            admin.Query("DROP SCHEMA IF EXISTS bench_store CASCADE");
            admin.Query("CHECKPOINT");
        }
        state.ResumeTiming();
        vexa::ServerStore store(name);
        Import(store, [](vexa::ServerStore& s) { return vexa::MakeServerStoreSink(s); }, g_records, wave);
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * g_records), benchmark::Counter::kIsRate);
}

BENCHMARK(GeoPackage)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Server)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* n = std::getenv("BENCH_RECORDS")) g_records = std::atoll(n);
    std::string folder;
    if (const char* server = std::getenv("BENCH_PG")) {
        g_server = std::string("PG:") + server;
    } else {
        // Beside the GeoPackage: both stores write to the same kind of file system.
        const char* dir = std::getenv("BENCH_STORE_DIR");
        const fs::path base = dir ? fs::path(dir) : fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vexa-bench-pg-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        folder = pattern;
        const std::string start = "PG_SHARED_BUFFERS=512MB bash " KRY_SOURCE_DIR "/scripts/pg_test_server.sh start " +
                                  folder + " " + std::to_string(getpid());
        std::FILE* p = popen(start.c_str(), "r");
        char line[1024] = {0};
        if (!p || !std::fgets(line, sizeof line, p) || pclose(p) != 0) {
            std::fprintf(stderr, "the private PostgreSQL server did not start\n");
            return 1;
        }
        g_server = std::string("PG:") + line;
        while (!g_server.empty() && g_server.back() == '\n') g_server.pop_back();
    }
    std::printf("%lld records a store\n", static_cast<long long>(g_records));
    SummaryReporter reporter;
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const vexa::Failure& f) {
        std::fprintf(stderr, "%s\n", f.message.c_str());
        status = 1;
    }
    benchmark::Shutdown();
    if (!folder.empty()) {
        std::system(("bash " KRY_SOURCE_DIR "/scripts/pg_test_server.sh stop " + folder).c_str());
        fs::remove_all(folder);
    }
    for (const auto& [name, seconds] : reporter.seconds)
        std::printf("%s: median %.3f s, %.0f records/s\n", name.c_str(), seconds, static_cast<double>(g_records) / seconds);
    if (reporter.seconds.count("GeoPackage") && reporter.seconds.count("Server"))
        std::printf("server / GeoPackage: %.2fx (held to 1.5x)\n", reporter.seconds["Server"] / reporter.seconds["GeoPackage"]);
    return status;
}
