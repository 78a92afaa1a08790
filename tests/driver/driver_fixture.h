#pragma once
// Fixtures of the driver tests: texts across the BSTR edge, repositories built by
// hand (jobs, attributes, sensors and readings exactly as a test wants them), task
// files bound to them, and console media written with the datalog writer together
// with their decoder configuration in the recording host's registry.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"
#include "datalog/datalog_sample.h"
#include "driver/console_file.h"
#include "driver/kry_driver.h"
#include "repository/job_repository.h"
#include "platform/platform.h"
#include "tests/host/recording_host.h"
#include "xml/xml_doc.h"

namespace drvtest {

inline std::string N(std::u16string_view text) { return rec::Utf8(text); }
inline std::u16string U(std::string_view text) { return rec::Utf16(text); }

// A BSTR argument for the length of a call.
class Text {
public:
    explicit Text(std::u16string_view text) : bstr_(KryBstrFromView(text)) {}
    ~Text() { SysFreeString(bstr_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

// Reads a BSTR a call handed out and frees it; `null` tells whether it was null.
inline std::u16string Take(BSTR text, bool* null = nullptr) {
    if (null) *null = text == nullptr;
    std::u16string out(KryBstrView(text));
    SysFreeString(text);
    return out;
}

// The description of the thread's error information (and clears it); "<none>"
// when there is none.
inline std::string ErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "<none>";
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    return N(Take(text));
}
inline std::string ErrorSource() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "<none>";
    BSTR text = nullptr;
    info->GetSource(&text);
    info->Release();
    return N(Take(text));
}
inline void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

// ---- Repositories built by hand ----------------------------------------------------

class RepoBuilder {
public:
    RepoBuilder() : repo_(std::make_shared<clsJobRepository>()) {}

    // A job of that name, from the datalog at `sourcePath`.
    clsJob& Job(std::u16string_view name, std::u16string_view sourcePath = u"/media/0042.acf") {
        clsJob* job = repo_->FindOrCreateJob(name);
        job->sourcePath.assign(sourcePath);
        return *job;
    }
    static void Set(clsJob& job, std::u16string_view path, std::u16string_view value) {
        clsJobAttribute* attribute = job.FindByPath(path);
        ASSERT_NE(attribute, nullptr) << N(path);
        attribute->SetValue(value, false);
    }
    // An item of the job's accumulator list.
    static void Accumulator(clsJob& job, std::u16string_view name, std::u16string_view total,
                            std::u16string_view unit) {
        auto* list = dynamic_cast<clsListObject*>(job.FindChild(u"actual_data")->FindChild(u"accumulators"));
        ASSERT_NE(list, nullptr);
        clsJobObject* item = list->AddItem();
        item->FindAttribute(u"name")->SetValue(name, false);
        item->FindAttribute(u"total")->SetValue(total, false);
        item->FindAttribute(u"unit")->SetValue(unit, false);
    }
    std::uint32_t Sensor(std::u16string_view name, std::u16string_view unit = u"") {
        return repo_->SensorData().AddSensor(name, unit, 1.0, 0);
    }
    void Value(std::int64_t base, std::uint32_t timeStamp, std::uint32_t sensor, double value) {
        repo_->SensorData().AddValue(base, timeStamp, value, sensor);
    }

    const std::shared_ptr<clsJobRepository>& Repo() const { return repo_; }

private:
    std::shared_ptr<clsJobRepository> repo_;
};

// A task file bound to job `index` of `repo`.
inline CComRef<CConsoleFile> Bind(const std::shared_ptr<clsJobRepository>& repo, std::int32_t index = 0) {
    CComRef<CConsoleFile> file = CConsoleFile::Create();
    file->Initialize(repo, index);
    return file;
}

// ---- Console media ----------------------------------------------------------------

// Identifiers of the variables the media's datalogs define.
enum : std::uint32_t {
    kTerminal = 1,
    kFarm = 3,
    kField = 4,
    kMachine = 5,
    kType = 6,
    kOperator = 7,
    kWidth = 9,
    kJob = 50,
    kSpeed = 100,
    kRate = 101,
    kArea = 200,
    kFuel = 201,
    kLat = 300,
    kLon = 301,
};

// The decoder configuration of the media: the attribute map in a folder of the host's
// temporary folder, named by the registry.
inline void ConfigureDecoder(const rec::RecordingHost& host) {
    const std::filesystem::path folder = host.Folder() / "config";
    std::filesystem::create_directories(folder);
    struct Line {
        const char16_t* logName;
        const char16_t* clientName;
        const char16_t* logType;
        const char16_t* unit;
    };
    const Line lines[] = {
        {u"Job", u"job", u"job_switch", u""},
        {u"Terminal", u"terminal_id", u"generic_string", u""},
        {u"Farm", u"ownership/farm/name", u"generic_string", u""},
        {u"Field", u"ownership/farm_field/name", u"generic_string", u""},
        {u"Width", u"actual_data/machine/workWidth", u"generic_string", u""},
        {u"Machine", u"actual_data/machine/name", u"generic_string", u""},
        {u"Type", u"job_type", u"generic_string", u""},
        {u"Operator", u"actual_data/machine_operator/full_name/last_name", u"generic_string", u""},
        {u"Speed", u"Speed", u"generic_sensor", u"km/h"},
        {u"Rate", u"Rate", u"generic_sensor", u"l/hr"},
        {u"Area", u"WorkedArea", u"accumulator", u"ha"},
        {u"Fuel", u"Fuel", u"accumulator", u"l"},
        {u"Lat", u"latitude", u"gps_latitude", u""},
        {u"Lon", u"longitude", u"gps_longitude", u""},
    };
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"attribute_map");
    for (const Line& line : lines) {
        clsXMLNode* node = root->AddChild(u"attribute");
        node->AddAttribute(u"client_name", line.clientName);
        node->AddAttribute(u"log_name", line.logName);
        node->AddAttribute(u"unit_b", u"0");
        node->AddAttribute(u"unit_m", u"1");
        if (*line.unit) node->AddAttribute(u"unit_symbol", line.unit);
        node->AddAttribute(u"log_type", line.logType);
    }
    doc.Save((folder / "a2_attribute_map.xml").u16string());

    const std::u16string value = folder.u16string();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, KrySysText(u"ConfigurationPath"), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A datalog written sample by sample with the binary writer. It opens with a version,
// a time sample giving the base time and the definitions of every variable above.
class LogWriter {
public:
    explicit LogWriter(std::int64_t base) {
        samples_.push_back(std::make_unique<clsVersionDatalogSample>(0));
        auto time = std::make_unique<clsTimeDatalogSample>(0);
        const std::int64_t since2000 = base - 946684800;
        time->days = static_cast<std::uint16_t>(since2000 / 86400);
        time->millisecondOfDay = static_cast<std::uint32_t>((since2000 % 86400) * 1000);
        samples_.push_back(std::move(time));
        Define(kTerminal, u"Terminal", kTypeString);
        Define(kFarm, u"Farm", kTypeString);
        Define(kField, u"Field", kTypeString);
        Define(kWidth, u"Width", kTypeString);
        Define(kMachine, u"Machine", kTypeString);
        Define(kType, u"Type", kTypeString);
        Define(kOperator, u"Operator", kTypeString);
        Define(kJob, u"Job", kTypeString);
        Define(kSpeed, u"Speed", kTypeUnsignedInt16);
        Define(kRate, u"Rate", kTypeUnsignedInt16);
        Define(kArea, u"Area", kTypeUnsignedInt32);
        Define(kFuel, u"Fuel", kTypeUnsignedInt32);
        Define(kLat, u"Lat", kTypeDouble);
        Define(kLon, u"Lon", kTypeDouble);
    }
    LogWriter& Text(std::uint32_t ts, std::uint32_t id, std::u16string_view text) {
        samples_.push_back(std::make_unique<clsStringDatalogSample>(ts, id, 0, text));
        return *this;
    }
    LogWriter& Switch(std::uint32_t ts, std::u16string_view job) { return Text(ts, kJob, job); }
    LogWriter& U16(std::uint32_t ts, std::uint32_t id, std::uint16_t value) {
        samples_.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(ts, id, value));
        return *this;
    }
    LogWriter& U32(std::uint32_t ts, std::uint32_t id, std::uint32_t value) {
        samples_.push_back(std::make_unique<clsUnsignedInt32DatalogSample>(ts, id, value));
        return *this;
    }
    LogWriter& F64(std::uint32_t ts, std::uint32_t id, double value) {
        samples_.push_back(std::make_unique<clsDoubleDatalogSample>(ts, id, value));
        return *this;
    }
    void Write(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        clsBinaryDatalogFile out;
        ASSERT_TRUE(out.OpenForWrite(file.u16string()));
        for (const auto& sample : samples_) ASSERT_TRUE(out.WriteSample(*sample));
        out.Close();
    }

private:
    void Define(std::uint32_t id, std::u16string_view name, std::uint32_t type) {
        auto definition = std::make_unique<clsVariableDefinitionDatalogSample>(0);
        definition->definedId = id;
        definition->logName.assign(name);
        definition->dataType = type;
        samples_.push_back(std::move(definition));
    }
    std::vector<std::unique_ptr<clsDatalogSample>> samples_;
};

// 2011-03-13 07:06:40 universal time.
constexpr std::int64_t kBase = 1300000000;

// A datalog of two jobs, `first` from 1000 to 4000 ms and `second` from 4000 to
// 6000 ms, with the terminal, farm and field texts logged before the first switch
// (so both jobs get them) and the width, machine, task type and operator texts with
// the first switch (so only the first job does).
inline void WriteTwoJobLog(const std::filesystem::path& file, std::u16string_view first,
                           std::u16string_view second, std::int64_t base = kBase) {
    LogWriter log(base);
    log.Text(0, kTerminal, u"T17").Text(0, kFarm, u"Hill Farm").Text(0, kField, u"North");
    log.Switch(1000, first).Text(1000, kWidth, u"450").Text(1000, kMachine, u"Tractor");
    log.Text(1000, kType, u"plowing").Text(1000, kOperator, u"Miller");
    log.U16(1000, kSpeed, 12).U16(1000, kRate, 30).F64(1000, kLat, 4830.0).F64(1000, kLon, 1115.0);
    log.U32(1000, kArea, 100).U32(1000, kFuel, 40);
    log.U16(1600, kSpeed, 14);
    log.U16(2500, kSpeed, 15).U16(2500, kRate, 32);
    log.U32(3900, kArea, 125).U32(3900, kFuel, 52);
    log.Switch(4000, second);
    log.U16(4200, kSpeed, 9).U16(5600, kSpeed, 8);
    log.Switch(6000, u"STOPPED " + std::u16string(second));
    log.Write(file);
}

}  // namespace drvtest
