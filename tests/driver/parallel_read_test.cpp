// The medium read on several threads against the read on one (the ReadThreads
// setting 1): the same calls on the host in the same order (tasks, and the records
// their import makes), the same diagnostics on standard output, the same result and
// error information, on media with damaged datalogs, with entries that are no
// datalogs and with datalogs that fail at different points.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "driver/medium_reading.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace drvtest;

void SetReadThreads(DWORD threads) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, KrySysText(u"ReadThreads"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&threads),
                             sizeof threads),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Append(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A sample header whose identifier nothing defined: the reader resynchronises there.
std::string Garbage() { return std::string("\x10\x00\x00\x00\x78\x56\x34\x12", 8); }
std::string Marker() { return std::string(reinterpret_cast<const char*>(kSyncMarker), sizeof kSyncMarker); }

// A datalog of many readings (so that the readers overlap), in `jobs` jobs.
void WriteLongLog(const std::filesystem::path& file, const std::vector<std::u16string>& jobs, std::uint32_t seed) {
    LogWriter log(kBase + seed);
    log.Text(0, kTerminal, u"T17").Text(0, kFarm, u"Hill Farm").Text(0, kField, u"North");
    std::mt19937 random(seed);
    std::uint32_t ts = 1000;
    for (const std::u16string& job : jobs) {
        log.Switch(ts, job).Text(ts, kWidth, u"450");
        for (int i = 0; i < 3000; ++i, ts += 200) {
            log.U16(ts, kSpeed, static_cast<std::uint16_t>(random() % 40));
            log.F64(ts, kLat, 48.3 + (random() % 1000) * 1e-6).F64(ts, kLon, 11.15 + (random() % 1000) * 1e-6);
            if (i % 50 == 0) log.U32(ts, kArea, static_cast<std::uint32_t>(i));
        }
    }
    log.Switch(ts, u"STOPPED " + jobs.back());
    log.Write(file);
}

// Two logs in one file with `damage` between them: the reader resynchronises at the
// marker (or reads to the end when there is none).
void WriteDamagedLog(const std::filesystem::path& file, std::u16string_view first, std::u16string_view second,
                     const std::string& damage) {
    const std::filesystem::path part = file.parent_path() / "part.tmp";
    WriteTwoJobLog(file, first, u"Sow");
    WriteTwoJobLog(part, second, u"Roll");
    Append(file, damage + Bytes(part));
    std::filesystem::remove(part);
}

// Where two long texts part, with a little of each from there.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "they differ at " + std::to_string(at) + ": \"" + a.substr(at, 80) + "\" against \"" + b.substr(at, 80) + "\"";
}

// What a read of the medium (and the import of what it listed) shows the host.
struct Outcome {
    HRESULT hr = S_OK;
    std::string error, output, calls;
    std::size_t repositories = 0, tasks = 0, records = 0;
    HRESULT imported = S_OK;
};

Outcome ReadAndImport(const std::filesystem::path& medium, DWORD threads) {
    Outcome outcome;
    rec::RecordingHost host;
    ConfigureDecoder(host);
    SetReadThreads(threads);
    CComRef<IqeQELD> driver;
    EXPECT_EQ(CreateKRYDriver(nullptr, KryIidOf<IqeQELD>(), driver.OutVoid()), S_OK);
    CComRef<rec::TaskView> view = host.NewTaskView();
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    CComRef<rec::Progress> progress = host.NewProgress();
    ClearErrorInfo();
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    VARIANT_BOOL ok = VARIANT_FALSE;
    outcome.hr = driver->ReadMedium(view.Get(), Text(medium.u16string()), nullptr, &ok);
    std::fflush(stdout);
    outcome.output = ::testing::internal::GetCapturedStdout();
    outcome.error = ErrorDescription();
    outcome.repositories = static_cast<CKRYDriver*>(driver.Get())->Repositories().size();
    if (SUCCEEDED(outcome.hr)) outcome.imported = driver->ImportTasks(target->Unknown(), &view->Tasks(), progress.Get(), &ok);
    outcome.calls = host.Log().Text();
    outcome.tasks = host.Log().Count("IqeTaskList.Add");
    outcome.records = host.Log().Count("IqeTask.AddRecord");
    return outcome;
}

class ParallelReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("kry-parallel-" + std::to_string(random()));
        std::filesystem::create_directories(Medium());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path Medium() const { return folder_ / "medium"; }
    std::filesystem::path Log(int n) const {
        char name[16];
        std::snprintf(name, sizeof name, "LOG%04d.acf", n);
        return Medium() / name;
    }
    // Ten datalogs, three of them damaged, and an entry named like one that is a folder.
    void WriteMedium() {
        for (int n = 1; n <= 10; ++n) {
            const std::u16string job = u"Job " + U(std::to_string(n));
            WriteLongLog(Log(n), {job + u" a", job + u" b"}, static_cast<std::uint32_t>(n));
        }
        WriteDamagedLog(Log(3), u"Harrow", u"Sow again", Garbage() + Marker());
        WriteDamagedLog(Log(6), u"Roll", u"Drill", Garbage() + "cut short");
        // Damage that says more than a reader holds before it waits for its turn.
        std::string much;
        for (int i = 0; i < 2000; ++i) much += Garbage() + Marker();
        WriteDamagedLog(Log(8), u"Spray", u"Spray again", much);
        std::filesystem::create_directories(Medium() / "LOG0005b.acf");
    }
    // Compares the read on one thread with the read on several, and gives the first.
    Outcome Compare() {
        const Outcome one = ReadAndImport(Medium(), 1);
        for (DWORD threads : {2u, 4u, 8u, 0u}) {
            SCOPED_TRACE("ReadThreads " + std::to_string(threads));
            const Outcome many = ReadAndImport(Medium(), threads);
            EXPECT_EQ(many.hr, one.hr);
            EXPECT_EQ(many.error, one.error);
            EXPECT_TRUE(many.output == one.output) << FirstDifference(many.output, one.output);
            EXPECT_EQ(many.repositories, one.repositories);
            EXPECT_EQ(many.imported, one.imported);
            EXPECT_TRUE(many.calls == one.calls) << FirstDifference(many.calls, one.calls);
        }
        return one;
    }

    std::filesystem::path folder_;
};

TEST_F(ParallelReadTest, ADamagedMediumReadsAsOnOneThread) {
    WriteMedium();
    const Outcome one = Compare();
    EXPECT_EQ(one.hr, S_OK);
    EXPECT_EQ(one.imported, S_OK);
    EXPECT_EQ(one.repositories, 10u);
    // Two jobs a datalog; both parts of a damaged one that resynchronises, the first of
    // the one cut short.
    EXPECT_EQ(one.tasks, 24u);
    EXPECT_GT(one.records, 7u * 2 * 500);
    // Each datalog's lines together, in file order, the folder's note in its place.
    const std::string resync = "We are resyncing starting at file position(";
    const std::size_t log3 = one.output.find(resync);
    const std::size_t note = one.output.find("Skipping " + (Medium() / "LOG0005b.acf").string());
    const std::size_t log6 = one.output.find("didn't find a valid sync sample!");
    ASSERT_NE(log3, std::string::npos);
    ASSERT_NE(note, std::string::npos);
    ASSERT_NE(log6, std::string::npos);
    EXPECT_LT(log3, note);
    EXPECT_LT(note, log6);
    EXPECT_GT(one.output.size(), std::size_t(128) << 10);
    EXPECT_EQ(one.output.rfind("didn't find"), log6);
    // Every job of every datalog came to the host as a task, in file order.
    EXPECT_LT(one.calls.find("T17_LOG0001_Job 1 a"), one.calls.find("T17_LOG0003_Harrow"));
    EXPECT_LT(one.calls.find("T17_LOG0003_Sow again"), one.calls.find("T17_LOG0010_Job 10 b"));
}

TEST_F(ParallelReadTest, TheFirstFailingDatalogEndsTheRead) {
    WriteMedium();
    const std::u16string overlong(51, u'J');
    struct Case {
        const char* name;
        std::vector<int> failing;
        std::size_t repositories;
    };
    const Case cases[] = {
        {"the third", {3}, 3},
        {"the seventh", {7}, 7},
        {"the third and the seventh", {3, 7}, 3},
        {"the ninth, after a long damaged one", {9}, 9},
        {"the first and the last", {1, 10}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMedium();
        for (int n : c.failing) WriteDamagedLog(Log(n), u"Plough", overlong, Garbage() + Marker());
        const Outcome one = Compare();
        EXPECT_EQ(one.hr, E_FAIL);
        EXPECT_EQ(one.error, "The text value is too long for attribute name");
        EXPECT_EQ(one.repositories, c.repositories);
        // No task is listed, and what the datalogs after the failing one would say is never said.
        EXPECT_EQ(one.tasks, 0u);
        const bool afterSix = c.failing.front() > 6;
        EXPECT_EQ(one.output.find("didn't find") != std::string::npos, afterSix);
    }
}

TEST(ReadThreads, TheSettingLimitsTheProcessors) {
    rec::RecordingHost host;
    const unsigned all = ReadThreadCount(1000);
    EXPECT_GE(all, 1u);
    EXPECT_EQ(ReadThreadCount(1), 1u);
    EXPECT_EQ(ReadThreadCount(0), 1u);
    SetReadThreads(1);
    EXPECT_EQ(ReadThreadCount(1000), 1u);
    SetReadThreads(2);
    EXPECT_EQ(ReadThreadCount(1000), std::min(all, 2u));
    SetReadThreads(0);
    EXPECT_EQ(ReadThreadCount(1000), all);
    SetReadThreads(100000);
    EXPECT_EQ(ReadThreadCount(1000), all);
}

}  // namespace
