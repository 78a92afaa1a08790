// What hostile or broken input costs: each class of input at three sizes, each
// size four times the one before, loaded in a child process of its own so that its
// wall time and peak memory are its own. Linear cost shows as a growth factor of
// about 4 from one size to the next (at most about 5 is the bound we keep).
//
//   bench_hostile_input [CLASS...]   (default: every class)
//
// Classes:
//   attribute  one attribute value of 2, 8, 32 MB in the attribute map (the XML layer)
//   held       n texts before the first job switch, then n switches (the parser)
//   bases      time samples alternating between two base times inside one job: the
//              load, every row of the job and its Count (the sample iteration)
//   spread     time samples each of a new base time (one bucket of readings each, up to
//              50 000 distinct), with the same load, rows and Count
//   jobs       n distinct job switches of three readings each: the load, with the
//              memory per job
//   chain      vexa publish of a data set whose nodes form one parent chain of n
//   tree       vexa publish of a nested data set: a four-way node tree of n nodes
//              with an entry on every node
// Each size prints seconds (median of three runs), peak resident memory, and the
// factors against the size before.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datalog/attribute_map.h"
#include "datalog/datalog_file.h"
#include "datalog/sample_iterator.h"
#include "platform/registry.h"
#include "repository/job_repository.h"

namespace fs = std::filesystem;

namespace {

fs::path gFolder;

// ---- inputs ---------------------------------------------------------------


void WriteAttributeMap(const fs::path& file, std::size_t hugeBytes) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<attribute_map";
    if (hugeBytes != 0) out << " note=\"" << std::string(hugeBytes, 'x') << "\"";
    out << ">\n"
           "  <attribute client_name=\"ownership/farm/name\" log_name=\"FARM\" unit_b=\"0\" unit_m=\"1\" "
           "log_type=\"generic_string\"/>\n"
           "  <attribute client_name=\"job\" log_name=\"JOB\" unit_b=\"0\" unit_m=\"1\" log_type=\"job_switch\"/>\n"
           "  <attribute client_name=\"Speed\" log_name=\"SPEED\" unit_b=\"0\" unit_m=\"0.01\" "
           "log_type=\"generic_sensor\" unit_symbol=\"km/h\"/>\n"
           "</attribute_map>\n";
}

// Points ConfigurationPath at the benchmark's folder, in a registry store of its own.
void Configure() {
    const fs::path registry = gFolder / "registry";
    ::setenv("KRYQEL_REGISTRY", registry.c_str(), 1);
    WriteAttributeMap(gFolder / "a2_attribute_map.xml", 0);
    HKEY key = nullptr;
    const std::u16string folder = gFolder.u16string();
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key, u"ConfigurationPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot write the registry store %s\n", registry.c_str());
        std::exit(1);
    }
    RegCloseKey(key);
}

// A datalog written sample by sample with the project's writer.
class Log {
public:
    explicit Log(const fs::path& file) {
        if (!file_.OpenForWrite(file.u16string())) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            std::exit(1);
        }
        Put(clsVersionDatalogSample(0));
        Time(0, 8901);
        Define(1, u"FARM", kTypeString);
        Define(50, u"JOB", kTypeString);
        Define(110, u"SPEED", kTypeUnsignedInt16);
    }
    ~Log() { file_.Close(); }
    void Time(std::uint32_t ts, std::uint16_t days) {
        clsTimeDatalogSample time(ts);
        time.days = days;
        time.millisecondOfDay = 23400000 + ts;
        time.minutesOffset = 0;
        Put(time);
    }
    void Define(std::uint32_t id, std::u16string name, std::uint32_t type) {
        clsVariableDefinitionDatalogSample d(0);
        d.definedId = id;
        d.logName = std::move(name);
        d.dataType = type;
        Put(d);
    }
    void Text(std::uint32_t ts, std::uint32_t id, const std::u16string& text) {
        Put(clsStringDatalogSample(ts, id, 0, text));
    }
    void Speed(std::uint32_t ts, std::uint16_t v) { Put(clsUnsignedInt16DatalogSample(ts, 110, v)); }

private:
    void Put(const clsDatalogSample& s) { file_.WriteSample(s); }
    clsBinaryDatalogFile file_;
};

std::u16string Number(std::uint64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

void WriteHeld(const fs::path& file, std::uint64_t n) {
    Log log(file);
    std::uint32_t ts = 10;
    for (std::uint64_t i = 0; i < n; ++i) log.Text(ts++, 1, u"Farm " + Number(i));
    for (std::uint64_t i = 0; i < n; ++i) log.Text(ts++, 50, i % 2 ? u"J1" : u"J0");
}

void WriteBases(const fs::path& file, std::uint64_t n) {
    Log log(file);
    log.Text(1, 50, u"J");
    std::uint32_t ts = 10;
    for (std::uint64_t i = 0; i < n; ++i) {
        ts += 1000;
        log.Time(ts, static_cast<std::uint16_t>(8901 + i % 2));
        log.Speed(ts, static_cast<std::uint16_t>(i % 3000));
        log.Speed(ts + 500, static_cast<std::uint16_t>(i % 3000));
    }
}

void WriteSpread(const fs::path& file, std::uint64_t n) {
    Log log(file);
    log.Text(1, 50, u"J");
    std::uint32_t ts = 10;
    for (std::uint64_t i = 0; i < n; ++i) {
        ts += 1000;
        log.Time(ts, static_cast<std::uint16_t>(8901 + i % 50000));
        log.Speed(ts, static_cast<std::uint16_t>(i % 3000));
    }
}

void WriteJobs(const fs::path& file, std::uint64_t n) {
    Log log(file);
    std::uint32_t ts = 10;
    for (std::uint64_t i = 0; i < n; ++i) {
        ts += 100;
        log.Text(ts, 50, u"Job " + Number(i));
        for (int k = 0; k < 3; ++k) log.Speed(ts += 10, static_cast<std::uint16_t>(k));
    }
}

std::string Key(std::uint64_t i) { return "\"n" + std::to_string(i) + "\""; }

// Nodes n0 (top) to n<n-1>, each the parent of the next; one entry on n0.
void WriteChain(const fs::path& file, std::uint64_t n) {
    std::ofstream out(file);
    out << "{\"nodes\": [\n";
    for (std::uint64_t i = 0; i < n; ++i) {
        out << "{\"key\": " << Key(i) << ", \"name\": \"Node\", \"level\": " << (i == 0 ? 128 : 64)
            << ", \"parent\": " << (i == 0 ? "null" : Key(i - 1)) << "}" << (i + 1 < n ? ",\n" : "\n");
    }
    out << "], \"refs\": [], \"owners\": [], \"aliases\": [],\n"
           "\"entries\": [{\"name\": \"Top\", \"node\": \"n0\", \"ref\": null, \"selected\": true, \"owner\": null}]}\n";
}

// A four-way tree of n nodes (node i's parent is (i - 1) / 4), an entry on each.
void WriteTree(const fs::path& file, std::uint64_t n) {
    std::ofstream out(file);
    out << "{\"nodes\": [\n";
    for (std::uint64_t i = 0; i < n; ++i) {
        out << "{\"key\": " << Key(i) << ", \"name\": \"Node\", \"level\": " << (i == 0 ? 256 : i < 5 ? 128 : 64)
            << ", \"parent\": " << (i == 0 ? "null" : Key((i - 1) / 4)) << "}" << (i + 1 < n ? ",\n" : "\n");
    }
    out << "], \"refs\": [], \"owners\": [], \"aliases\": [],\n\"entries\": [\n";
    for (std::uint64_t i = 0; i < n; ++i) {
        out << "{\"name\": \"E" << i << "\", \"node\": " << Key(i)
            << ", \"ref\": null, \"selected\": true, \"owner\": null}" << (i + 1 < n ? ",\n" : "\n");
    }
    out << "]}\n";
}

// ---- workloads (run in the child) ------------------------------------------

void Load(const fs::path& file, bool iterate) {
    Configure();
    clsJobRepository repository;
    repository.Load(file.u16string());
    if (!iterate) return;
    std::uint64_t rows = 0;
    for (std::int32_t j = 0; j < repository.GetJobCount(); ++j) {
        clsSampleIterator* it = repository.CreateSampleIterator(j);
        for (const SampleRow* row = it->First(); row != nullptr; row = it->Next()) ++rows;
        rows += it->Count() == 0;  // keeps Count from being left out
    }
    if (rows == 0) std::fprintf(stderr, "no rows\n");
}

void RunVexa(const fs::path& dataSet) {
    const fs::path out = gFolder / "published";
    fs::create_directories(out);
    ::setenv("KRYQEL_REGISTRY", (gFolder / "registry").c_str(), 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
    }
    ::execl(KRY_VEXA_PATH, KRY_VEXA_PATH, "publish", dataSet.c_str(), "--to", out.c_str(), nullptr);
    std::_Exit(127);
}

// ---- measuring ---------------------------------------------------------------

struct Measure {
    double seconds = 0;
    long peakKb = 0;
};

Measure InChild(const std::function<void()>& work) {
    std::fflush(nullptr);  // the child must not write the parent's buffered output again
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status)) std::fprintf(stderr, "  the run ended abnormally\n");
    return m;
}

struct Class {
    const char* name;
    const char* unit;
    std::vector<std::uint64_t> sizes;
    std::function<fs::path(std::uint64_t)> generate;
    std::function<void(const fs::path&)> run;
    bool perItemMemory = false;
};

void Report(const Class& c) {
    std::printf("%s\n", c.name);
    Measure previous;
    const Measure empty = InChild([] { Configure(); });
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
        const fs::path input = c.generate(c.sizes[k]);
        const std::uintmax_t bytes = fs::file_size(input);
        std::vector<Measure> runs;
        for (int r = 0; r < 3; ++r) runs.push_back(InChild([&] { c.run(input); }));
        std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
        const Measure m = runs[1];
        std::printf("  %-8llu %-6s %10.1f KB  %8.3f s  %9.1f MB peak", static_cast<unsigned long long>(c.sizes[k]),
                    c.unit, bytes / 1024.0, m.seconds, m.peakKb / 1024.0);
        if (c.perItemMemory)
            std::printf("  %6.2f KB per job", (m.peakKb - empty.peakKb) / static_cast<double>(c.sizes[k]));
        if (k > 0)
            std::printf("  time x%.2f memory x%.2f", m.seconds / std::max(previous.seconds, 1e-6),
                        static_cast<double>(m.peakKb) / std::max(previous.peakKb, 1L));
        std::printf("\n");
        std::fflush(stdout);
        previous = m;
        fs::remove(input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gFolder = fs::temp_directory_path() / ("kry_hostile_" + std::to_string(::getpid()));
    fs::create_directories(gFolder);
    const std::vector<Class> classes = {
        {"attribute", "MB", {2, 8, 32},
         [](std::uint64_t mb) {
             const fs::path f = gFolder / "huge_map.xml";
             WriteAttributeMap(f, mb << 20);
             return f;
         },
         [](const fs::path& f) {
             std::vector<AttributeMapEntry> entries;
             LoadAttributeMap(f.u16string(), entries, nullptr);
         }},
        {"held", "texts", {4000, 16000, 64000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "held.acf";
             WriteHeld(f, n);
             return f;
         },
         [](const fs::path& f) { Load(f, false); }},
        {"bases", "times", {16000, 64000, 256000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "bases.acf";
             WriteBases(f, n);
             return f;
         },
         [](const fs::path& f) { Load(f, true); }},
        {"spread", "times", {16000, 64000, 256000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "spread.acf";
             WriteSpread(f, n);
             return f;
         },
         [](const fs::path& f) { Load(f, true); }},
        {"jobs", "jobs", {10000, 40000, 160000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "jobs.acf";
             WriteJobs(f, n);
             return f;
         },
         [](const fs::path& f) { Load(f, false); }, true},
        {"chain", "nodes", {4000, 16000, 64000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "chain.json";
             WriteChain(f, n);
             return f;
         },
         [](const fs::path& f) { RunVexa(f); }},
        {"tree", "nodes", {4000, 16000, 64000},
         [](std::uint64_t n) {
             const fs::path f = gFolder / "tree.json";
             WriteTree(f, n);
             return f;
         },
         [](const fs::path& f) { RunVexa(f); }},
    };
    std::vector<std::string> wanted(argv + 1, argv + argc);
    for (const Class& c : classes)
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), c.name) != wanted.end()) Report(c);
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return 0;
}
