#include "datalog/attribute_map.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "datalog/datalog_parser.h"
#include "datalog/diagnostics.h"
#include "datalog/sensor_data.h"
#include "job/job_attribute.h"
#include "platform/registry.h"
#include "xml/xml_doc.h"

namespace {

constexpr std::u16string_view kLogTypeNames[] = {
    u"generic_sensor", u"gps_latitude", u"gps_longitude", u"job_switch", u"generic_string", u"accumulator",
};

// The folder separator of this platform's paths.
#if defined(_WIN32)
constexpr std::u16string_view kFolderSeparator = u"\\";
#else
constexpr std::u16string_view kFolderSeparator = u"/";
#endif

constexpr const char* kRegistryMissing = "The registry setting for the Decoder Configuration file was not found\n";

// The registry value is read into a buffer of one path's length (terminator included).
constexpr std::size_t kValueBufferUnits = MAX_PATH;

std::u16string Cut(std::u16string_view text, std::size_t limit) {
    return std::u16string(text.size() > limit ? text.substr(0, limit) : text);
}

// The value of an attribute of an entry, or null when the entry lacks it.
const clsXMLAttribute* Find(const clsXMLNode& node, std::u16string_view name) { return node.FindAttribute(name); }

}  // namespace

int AttributeLogTypeFromName(std::u16string_view name) {
    for (std::size_t i = 0; i < std::size(kLogTypeNames); ++i) {
        if (kLogTypeNames[i] == name) return static_cast<int>(i);
    }
    return kLogTypeGenericSensor;
}

void LoadAttributeMap(std::u16string_view path, std::vector<AttributeMapEntry>& entries, clsSensorData* sensorData) {
    entries.clear();
    clsXMLDoc document;
    document.Load(path);
    const clsXMLNode* root = document.GetRoot();
    if (root == nullptr) return;
    for (int i = 0; i < root->GetChildCount(); ++i) {
        const clsXMLNode& node = *root->GetChild(i);
        const clsXMLAttribute* clientName = Find(node, u"client_name");
        const clsXMLAttribute* logName = Find(node, u"log_name");
        const clsXMLAttribute* unitB = Find(node, u"unit_b");
        const clsXMLAttribute* unitM = Find(node, u"unit_m");
        const clsXMLAttribute* unitSymbol = Find(node, u"unit_symbol");
        const clsXMLAttribute* logType = Find(node, u"log_type");
        // An entry without one of its required attributes says nothing usable
        // about any variable: it is skipped, and the entries after it keep their
        // places (an accumulator's identifier is its position in the list).
        if (clientName == nullptr || logName == nullptr || unitB == nullptr || unitM == nullptr ||
            logType == nullptr)
            continue;
        AttributeMapEntry entry;
        entry.clientName = Cut(clientName->GetValue(), AttributeMapEntry::kMaxName);
        entry.logName = Cut(logName->GetValue(), AttributeMapEntry::kMaxName);
        // unit_b is an integer: the conversion stops at the first character that
        // cannot continue one, so "2.5" gives 2.
        entry.unitB = clsLongAttribute::ReadValue(unitB->GetValue());
        entry.unitM = clsDoubleAttribute::ReadValue(unitM->GetValue());
        if (unitSymbol != nullptr) entry.unitSymbol = Cut(unitSymbol->GetValue(), AttributeMapEntry::kMaxUnitSymbol);
        entry.logType = AttributeLogTypeFromName(logType->GetValue());
        if (sensorData != nullptr) {
            if (entry.logType == kLogTypeGpsLatitude) sensorData->SetLatitudeName(entry.clientName);
            else if (entry.logType == kLogTypeGpsLongitude) sensorData->SetLongitudeName(entry.clientName);
        }
        entries.push_back(std::move(entry));
    }
}

void LoadAttributeMap(std::u16string_view path, clsDatalogParser& parser) {
    clsParseTarget* target = parser.Target();
    LoadAttributeMap(path, parser.Entries(), target != nullptr ? &target->SensorData() : nullptr);
}

void LoadDecoderConfiguration(clsDatalogParser& parser) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(u"Software\\KRY\\QELD"), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        PrintDiagnostic(kRegistryMissing);
        return;
    }
    char16_t buffer[kValueBufferUnits] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer;
    LSTATUS status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(u"ConfigurationPath"), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    // Only a text names a folder.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        PrintDiagnostic(kRegistryMissing);
        return;
    }
    std::u16string_view folder(buffer, std::min<std::size_t>(size / sizeof(char16_t), kValueBufferUnits));
    folder = folder.substr(0, folder.find(u'\0'));
    std::u16string path(folder);
    path += kFolderSeparator;
    path += kAttributeMapFileName;
    LoadAttributeMap(path, parser);
}
