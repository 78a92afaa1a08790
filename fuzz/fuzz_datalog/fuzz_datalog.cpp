// Fuzz target: a datalog loaded into a job repository, then every sample iterator's
// rows and Count checked against a plain scan of the sensor data.
//
// The first byte picks the encoding of the rest: even, the binary encoding, loaded as
// it is; odd, the text encoding, read with the text reader and written out with the
// binary writer first (the parser reads binary datalogs only). The decoder
// configuration is the samples' attribute map, named through the registry.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"
#include "datalog/sample_iterator.h"
#include "datalog/sensor_data.h"
#include "fuzz/fuzz_support.h"
#include "job/job_object.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "repository/job_repository.h"
#include "xml/telo_exception.h"

namespace {

using kryfuzz::Fault;

void SetConfigurationPath(const std::u16string& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        Fault("cannot create the configuration key");
    if (RegSetValueExW(key, KrySysText(u"ConfigurationPath"), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS)
        Fault("cannot set ConfigurationPath");
    RegCloseKey(key);
}

// ---- text to binary --------------------------------------------------------------------

struct Converter {
    clsDatalogFile* in;
    clsBinaryDatalogFile* out;
};

void CopySample(const clsDatalogSample& sample, void* context) {
    auto* c = static_cast<Converter*>(context);
    if (sample.variableId == kDefinitionVariableId && sample.TypeCode() == kTypeVariableDefinition) {
        const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(sample);
        c->in->RegisterHandler(d.definedId, CopySample, DatalogHandlerKind::immediate);
    }
    c->out->WriteSample(sample);
}

// Every sample of the text datalog at `text`, in file order, into a binary datalog.
void TextToBinary(const std::filesystem::path& text, const std::filesystem::path& binary) {
    clsTextDatalogFile in;
    clsBinaryDatalogFile out;
    if (!in.Open(kryfuzz::Wide(text)) || !out.OpenForWrite(kryfuzz::Wide(binary))) Fault("cannot open the scratch datalogs");
    Converter c{&in, &out};
    in.SetContext(&c);
    for (std::uint32_t id = kSyncVariableId; id <= kReservedVariableId5; ++id)
        in.RegisterHandler(id, CopySample, DatalogHandlerKind::immediate);
    in.ReadAll();
    in.SetContext(nullptr);
    out.Close();
}

// ---- the plain scan ----------------------------------------------------------------------

// A reading as the iteration should visit it: where it was taken from.
struct Visit {
    Reading reading;
    std::int32_t interval;
    std::int64_t base;
};

// A bucket's readings in arrival order, decoded one by one.
std::vector<Reading> Flatten(const clsSensorData& data, const ReadingBucket* bucket) {
    std::vector<Reading> all;
    if (bucket == nullptr) return all;
    data.AppendReadings(*bucket, all);
    if (all.size() != bucket->count) Fault("a bucket's count differs from its readings");
    return all;
}

// Every reading without a job: bucket by bucket, each in arrival order.
std::vector<Visit> ScanAll(const clsSensorData& data) {
    std::vector<Visit> visits;
    for (const auto& [base, bucket] : data.Buckets())
        for (const Reading& r : Flatten(data, &bucket)) visits.push_back({r, 0, base});
    return visits;
}

// The readings of a job's intervals. Each interval takes, in arrival order, the
// readings of its base's bucket between its start and its end: it passes over those
// before its start and stops at the first after its end (tested in that order, which
// matters for an interval whose end lies before its start, as when the log clock went
// back). An interval that follows one of the same base goes on where that one stopped
// unless the bucket ran out there; otherwise it starts at the bucket's first reading.
std::vector<Visit> ScanJob(const clsSensorData& data, const clsJob& job) {
    std::vector<Visit> visits;
    std::vector<Reading> readings;
    std::int64_t openBase = 0;
    std::size_t at = 0;
    bool goOn = false;
    for (std::int32_t i = 0; i < job.GetIntervalCount(); ++i) {
        const clsJobInterval& interval = *job.GetInterval(i);
        if (!(goOn && interval.baseTime == openBase)) {
            readings = Flatten(data, data.FindBucket(interval.baseTime));
            openBase = interval.baseTime;
            at = 0;
        }
        while (at < readings.size()) {
            const Reading& r = readings[at];
            if (r.timeStamp >= interval.startMs) {
                if (r.timeStamp > interval.endMs) break;
                visits.push_back({r, i, interval.baseTime});
            }
            ++at;
        }
        goOn = at < readings.size();
    }
    return visits;
}

// The rows the visits make: a row begins at a reading and takes the readings after it
// of the same interval and bucket whose time stamps are not later; values are held.
std::vector<SampleRow> Rows(const std::vector<Visit>& visits, std::size_t sensors) {
    std::vector<SampleRow> rows;
    std::vector<double> values(sensors, 0.0);
    for (std::size_t i = 0; i < visits.size();) {
        const Visit& first = visits[i];
        SampleRow row;
        row.timeStamp = first.reading.timeStamp;
        row.baseTime = first.base;
        std::size_t j = i;
        do {
            const Reading& r = visits[j].reading;
            if (r.sensorIndex < values.size()) values[r.sensorIndex] = r.value;
            ++j;
        } while (j < visits.size() && visits[j].reading.timeStamp <= row.timeStamp &&
                 visits[j].interval == first.interval && visits[j].base == first.base);
        row.values = values;
        rows.push_back(std::move(row));
        i = j;
    }
    return rows;
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void Check(clsJobRepository& repository, std::int32_t jobIndex) {
    const clsSensorData& data = repository.SensorData();
    clsSampleIterator* it = repository.CreateSampleIterator(jobIndex);
    if (it == nullptr) Fault("no iterator for an existing job");
    const clsJob* job = jobIndex < 0 ? nullptr : repository.GetJob(jobIndex);
    const std::vector<Visit> visits = job == nullptr ? ScanAll(data) : ScanJob(data, *job);
    const std::uint64_t count = it->Count(), byScan = it->CountByScan();
    if (count != visits.size() || byScan != visits.size()) {
        std::fprintf(stderr, "job %d: Count %llu, CountByScan %llu, the scan %zu\n", jobIndex,
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(byScan), visits.size());
        Fault("Count or CountByScan differs from the readings the scan visits");
    }
    const std::vector<SampleRow> expected = Rows(visits, data.SensorCount());
    std::size_t n = 0;
    for (const SampleRow* row = it->First(); row != nullptr; row = it->Next(), ++n) {
        if (n >= expected.size()) Fault("the iterator yields more rows than the scan");
        if (row->timeStamp != expected[n].timeStamp || row->baseTime != expected[n].baseTime)
            Fault("a row's time differs from the scan");
        if (!SameValues(row->values, expected[n].values)) Fault("a row's values differ from the scan");
    }
    if (n != expected.size()) Fault("the iterator yields fewer rows than the scan");
    if (it->RowCount() != n) Fault("RowCount differs from the rows the iterator yields");
    // Deferred values: the same doubles, worked out from the held readings.
    it->DeferValues(true);
    std::vector<double> held;
    n = 0;
    for (const SampleRow* row = it->First(); row != nullptr; row = it->Next(), ++n) {
        if (n >= expected.size()) Fault("the iterator with deferred values yields more rows than the scan");
        it->HeldValues(held);
        if (!SameValues(held, expected[n].values)) Fault("a row's deferred values differ from the scan");
    }
    if (n != expected.size()) Fault("the iterator with deferred values yields fewer rows than the scan");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kryfuzz::SilenceStdout();
    setenv("KRYQEL_REGISTRY", kryfuzz::ScratchFile("registry").c_str(), 1);
    SetConfigurationPath(u"" KRY_SOURCE_DIR "/samples/config");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::filesystem::path log = kryfuzz::WriteScratch("input.acf", data + 1, size - 1);
    if (data[0] & 1) {
        std::filesystem::path binary = kryfuzz::ScratchFile("converted.acf");
        TextToBinary(log, binary);
        log = binary;
    }
    clsJobRepository repository;
    try {
        repository.Load(kryfuzz::Wide(log));
    } catch (const CTELOException&) {
        // A text the job model refuses ends the pass; what was read stays.
    }
    Check(repository, -1);
    for (std::int32_t j = 0; j < repository.GetJobCount(); ++j) Check(repository, j);
    return 0;
}
