#pragma once
// The decoder configuration: the attribute map file "a2_attribute_map.xml" tells,
// for each log name a console uses, what the variable means here (a sensor with
// a unit and a linear scaling, a position coordinate, the job-switch variable, a
// text for a job attribute, an accumulator). The folder of the file is the
// registry value "ConfigurationPath" under HKEY_LOCAL_MACHINE "Software\KRY\QELD".
//
// The file is an XML document whose root's direct children are the entries, each
// with its data in attributes (case-sensitive names): "client_name", "log_name",
// "unit_b" (integer), "unit_m" (real), "log_type" and the optional "unit_symbol".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class clsDatalogParser;
class clsSensorData;

// The meanings of a variable, in the order of the log type names.
enum AttributeLogType : int {
    kLogTypeGenericSensor = 0,  // "generic_sensor"
    kLogTypeGpsLatitude = 1,    // "gps_latitude"
    kLogTypeGpsLongitude = 2,   // "gps_longitude"
    kLogTypeJobSwitch = 3,      // "job_switch"
    kLogTypeGenericString = 4,  // "generic_string"
    kLogTypeAccumulator = 5,    // "accumulator"
};

struct AttributeMapEntry {
    // Longest log and client names kept, and longest unit symbol.
    static constexpr std::size_t kMaxName = 63;
    static constexpr std::size_t kMaxUnitSymbol = 9;

    int logType = kLogTypeGenericSensor;
    double unitM = 0.0;       // a raw value x becomes unitM × x + unitB
    std::int32_t unitB = 0;
    std::u16string logName;
    // The sensor's name (types 0 to 2), a slash-separated attribute path into the
    // current job (type 4) or the accumulator's name (type 5).
    std::u16string clientName;
    std::u16string unitSymbol;
};

// The name of the attribute map file in its folder.
inline constexpr std::u16string_view kAttributeMapFileName = u"a2_attribute_map.xml";

// The log type index of a "log_type" value (compared exactly); 0 for a name not
// in the list.
int AttributeLogTypeFromName(std::u16string_view name);

// Replaces `entries` by the entries of the attribute map file at `path`, in
// document order. The client names of position entries become the latitude and
// longitude sensor names of `sensorData` when it is given (the later entry of a
// kind wins). A file that is missing, unreadable or not well-formed raises the
// XML layer's CTELOException, the list then left empty.
void LoadAttributeMap(std::u16string_view path, std::vector<AttributeMapEntry>& entries, clsSensorData* sensorData);

// The same into the parser's entry list and its target's sensor data.
void LoadAttributeMap(std::u16string_view path, clsDatalogParser& parser);

// Reads the folder from the registry (read-only) and loads the attribute map file
// in it into the parser. Without the key or the value (or with a value that is
// not text, or too long for a path) it writes "The registry setting for the
// Decoder Configuration file was not found" on standard output and leaves the
// entry list as it is.
void LoadDecoderConfiguration(clsDatalogParser& parser);
