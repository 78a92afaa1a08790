#pragma once
// Fixtures of the parser and repository tests: a registry store and a decoder
// configuration folder of the test's own, attribute map files written with the
// XML layer, and datalogs written sample by sample with the datalog writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datalog/attribute_map.h"
#include "datalog/datalog_file.h"
#include "platform/registry.h"
#include "tests/datalog/datalog_test_util.h"
#include "tests/support/test_registry.h"
#include "xml/xml_doc.h"

namespace repotest {

// One attribute map entry as written to the file; an absent optional attribute
// is left out of the element.
struct MapLine {
    std::optional<std::u16string> clientName;
    std::optional<std::u16string> logName;
    std::optional<std::u16string> unitB = u"0";
    std::optional<std::u16string> unitM = u"1";
    std::optional<std::u16string> unitSymbol;
    std::optional<std::u16string> logType = u"generic_sensor";
};

inline MapLine Entry(std::u16string logName, std::u16string clientName, std::u16string logType,
                     std::u16string unitM = u"1", std::u16string unitB = u"0", std::u16string unitSymbol = u"") {
    MapLine line;
    line.logName = std::move(logName);
    line.clientName = std::move(clientName);
    line.logType = std::move(logType);
    line.unitM = std::move(unitM);
    line.unitB = std::move(unitB);
    if (!unitSymbol.empty()) line.unitSymbol = std::move(unitSymbol);
    return line;
}

inline void WriteAttributeMap(const std::filesystem::path& file, const std::vector<MapLine>& lines) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"attribute_map");
    for (const MapLine& line : lines) {
        clsXMLNode* node = root->AddChild(u"attribute");
        if (line.clientName) node->AddAttribute(u"client_name", *line.clientName);
        if (line.logName) node->AddAttribute(u"log_name", *line.logName);
        if (line.unitB) node->AddAttribute(u"unit_b", *line.unitB);
        if (line.unitM) node->AddAttribute(u"unit_m", *line.unitM);
        if (line.unitSymbol) node->AddAttribute(u"unit_symbol", *line.unitSymbol);
        if (line.logType) node->AddAttribute(u"log_type", *line.logType);
    }
    doc.Save(file.u16string());
}

// A temporary folder, with the registry store of the test inside it: the
// environment names the store for as long as the object lives.
class Workspace {
public:
    Workspace() : registry_(dir_.File("registry")) {}
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::filesystem::path File(const std::string& name) const { return dir_.File(name); }
    std::filesystem::path ConfigFolder() const { return dir_.File("config"); }

    // Sets "ConfigurationPath" to the configuration folder (or to `folder`).
    void SetConfigurationPath(std::optional<std::u16string> folder = std::nullopt) {
        std::u16string value = folder ? *folder : ConfigFolder().u16string();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, KrySysText(u"ConfigurationPath"), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Writes the attribute map into the configuration folder and points the
    // registry at it.
    void Configure(const std::vector<MapLine>& lines) {
        std::filesystem::create_directories(ConfigFolder());
        WriteAttributeMap(ConfigFolder() / "a2_attribute_map.xml", lines);
        SetConfigurationPath();
    }

private:
    dltest::TempDir dir_;
    testsupport::ScopedTestRegistry registry_;
};

// A datalog built sample by sample and written with the binary writer.
class LogBuilder {
public:
    LogBuilder& Version(std::uint32_t ts) {
        samples_.push_back(std::make_unique<clsVersionDatalogSample>(ts));
        return *this;
    }
    LogBuilder& Sync(std::uint32_t ts) {
        samples_.push_back(std::make_unique<clsSyncDatalogSample>(ts));
        return *this;
    }
    // A time sample giving the base time `base` (seconds since 1970) at log time ts.
    LogBuilder& TimeAtBase(std::uint32_t ts, std::int64_t base) {
        std::int64_t at = base + ts / 1000;  // the calendar second the console shows at ts
        auto time = std::make_unique<clsTimeDatalogSample>(ts);
        std::int64_t since2000 = at - 946684800;
        time->days = static_cast<std::uint16_t>(since2000 / 86400);
        time->millisecondOfDay = static_cast<std::uint32_t>((since2000 % 86400) * 1000 + ts % 1000);
        time->minutesOffset = 0;
        samples_.push_back(std::move(time));
        return *this;
    }
    LogBuilder& Define(std::uint32_t ts, std::uint32_t id, std::u16string logName, std::uint32_t type) {
        auto d = std::make_unique<clsVariableDefinitionDatalogSample>(ts);
        d->definedId = id;
        d->logName = std::move(logName);
        d->dataType = type;
        samples_.push_back(std::move(d));
        return *this;
    }
    LogBuilder& Text(std::uint32_t ts, std::uint32_t id, std::u16string text) {
        samples_.push_back(std::make_unique<clsStringDatalogSample>(ts, id, 0, text));
        return *this;
    }
    LogBuilder& U16(std::uint32_t ts, std::uint32_t id, std::uint16_t v) {
        samples_.push_back(std::make_unique<clsUnsignedInt16DatalogSample>(ts, id, v));
        return *this;
    }
    LogBuilder& U32(std::uint32_t ts, std::uint32_t id, std::uint32_t v) {
        samples_.push_back(std::make_unique<clsUnsignedInt32DatalogSample>(ts, id, v));
        return *this;
    }
    LogBuilder& F64(std::uint32_t ts, std::uint32_t id, double v) {
        samples_.push_back(std::make_unique<clsDoubleDatalogSample>(ts, id, v));
        return *this;
    }
    // Any sample, such as a number of another type.
    LogBuilder& Add(std::unique_ptr<clsDatalogSample> sample) {
        samples_.push_back(std::move(sample));
        return *this;
    }
    void Write(const std::filesystem::path& file) const {
        clsBinaryDatalogFile out;
        ASSERT_TRUE(out.OpenForWrite(file.u16string()));
        for (const auto& s : samples_) ASSERT_TRUE(out.WriteSample(*s));
        out.Close();
    }

private:
    std::vector<std::unique_ptr<clsDatalogSample>> samples_;
};

inline std::string N(std::u16string_view text) { return dltest::Narrow(text); }

}  // namespace repotest
