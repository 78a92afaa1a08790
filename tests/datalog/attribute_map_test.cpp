// The attribute map file and the registry setting that names its folder.

#include <gtest/gtest.h>

#include "datalog/attribute_map.h"
#include "datalog/datalog_parser.h"
#include "datalog/sensor_data.h"
#include "tests/datalog/repository_fixture.h"

using namespace repotest;

namespace {

// Writes the lines to map.xml in the workspace and loads that file back, so the tests go through
// the real XML reading. When data is given, the loader also sets its position sensor names.
std::vector<AttributeMapEntry> LoadLines(const Workspace& ws, const std::vector<MapLine>& lines,
                                         clsSensorData* data = nullptr) {
    auto file = ws.File("map.xml");
    WriteAttributeMap(file, lines);
    std::vector<AttributeMapEntry> entries;
    LoadAttributeMap(file.u16string(), entries, data);
    return entries;
}

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

}  // namespace

TEST(AttributeMap, ReadsEachFieldAsItsType) {
    Workspace ws;
    MapLine noSymbol = Entry(u"Rate", u"rate", u"generic_sensor");
    // The unit symbol is optional: without it the line must still give an entry, unlike the five
    // attributes the next test takes away one at a time.
    noSymbol.unitSymbol.reset();
    auto entries = LoadLines(ws, {
        Entry(u"Speed", u"Speed", u"generic_sensor", u"0.1", u"2.5", u"km/h"),
        Entry(u"Depth", u"Depth", u"accumulator", u"1e1", u"-3", u"0123456789AB"),
        Entry(u"Lat", u"latitude", u"GPS_LATITUDE"),
        Entry(u"Job", u"job", u"job_switch"),
        Entry(u"Farm", u"ownership/farm/name", u"generic_string"),
        Entry(Repeat(u'L', 70), Repeat(u'c', 70), u"gps_longitude"),
        noSymbol,
        Entry(u"Odd", u"odd", u"something_else", u"abc", u"x"),
    });
    // Stops the test on a wrong count, because the checks below index the entries by their
    // position in the file.
    ASSERT_EQ(entries.size(), 8u);
    struct Expected {
        int logType;
        double unitM;
        std::int32_t unitB;
        std::u16string unitSymbol;
    };
    // One row for each line above, in the same order. The offset is an integer, so 2.5 becomes 2,
    // while the factor is a double and accepts an exponent: 1e1 is 10. Text that is no number
    // gives 0 for both and does not drop the entry.
    const Expected expected[] = {
        {kLogTypeGenericSensor, 0.1, 2, u"km/h"},
        {kLogTypeAccumulator, 10.0, -3, u"012345678"},  // unit symbol cut to 9
        {kLogTypeGenericSensor, 1.0, 0, u""},           // log type names compare exactly
        {kLogTypeJobSwitch, 1.0, 0, u""},
        {kLogTypeGenericString, 1.0, 0, u""},
        {kLogTypeGpsLongitude, 1.0, 0, u""},
        {kLogTypeGenericSensor, 1.0, 0, u""},  // no unit_symbol: empty
        {kLogTypeGenericSensor, 0.0, 0, u""},  // no numbers and an unknown log type
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].logType, expected[i].logType);
        EXPECT_DOUBLE_EQ(entries[i].unitM, expected[i].unitM);
        EXPECT_EQ(entries[i].unitB, expected[i].unitB);
        EXPECT_EQ(N(entries[i].unitSymbol), N(expected[i].unitSymbol));
    }
    // Both names are cut to 63 characters, so the 70 letters written above lose seven.
    EXPECT_EQ(entries[5].logName, Repeat(u'L', 63));
    EXPECT_EQ(entries[5].clientName, Repeat(u'c', 63));
    // The slashes of a client name are kept as they stand.
    EXPECT_EQ(N(entries[4].clientName), "ownership/farm/name");
}

// Seven lines go in: five that each lack a different attribute, and two complete ones with the
// same log name. Only the complete ones may come out, in file order and not merged.
TEST(AttributeMap, SkipsEntriesWithoutARequiredAttributeAndKeepsDuplicates) {
    Workspace ws;
    std::vector<MapLine> lines;
    for (int missing = 0; missing < 5; ++missing) {
        MapLine line = Entry(u"X", u"x", u"generic_sensor");
        switch (missing) {
        case 0: line.clientName.reset(); break;
        case 1: line.logName.reset(); break;
        case 2: line.unitB.reset(); break;
        case 3: line.unitM.reset(); break;
        // Round 4, the last one, takes away the log type.
        default: line.logType.reset(); break;
        }
        lines.push_back(line);
    }
    lines.push_back(Entry(u"Speed", u"first", u"generic_sensor"));
    lines.push_back(Entry(u"Speed", u"second", u"generic_sensor"));
    auto entries = LoadLines(ws, lines);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(N(entries[0].clientName), "first");
    EXPECT_EQ(N(entries[1].clientName), "second");
}

// Loading with sensor data also passes the client names of the position entries on to it, so the
// returned entries are not looked at here.
TEST(AttributeMap, PositionEntriesNameThePositionSensors) {
    Workspace ws;
    clsSensorData data;
    // Lat1 sets the latitude name and Lat2 replaces it. Up comes last, but its upper-case log type
    // does not count as a latitude, so it must not take the name over.
    LoadLines(ws,
              {Entry(u"Lat1", u"lat one", u"gps_latitude"), Entry(u"Lon", u"longitude", u"gps_longitude"),
               Entry(u"Lat2", u"latitude", u"gps_latitude"), Entry(u"Up", u"up", u"GPS_LATITUDE")},
              &data);
    EXPECT_EQ(N(data.LatitudeName()), "latitude");  // the later entry wins
    EXPECT_EQ(N(data.LongitudeName()), "longitude");
}

TEST(AttributeMap, FileErrorsAreTheXmlLayersAndLeaveTheListEmpty) {
    Workspace ws;
    auto broken = ws.File("broken.xml");
    // The text ends inside a start tag, so the file opens but cannot be parsed.
    dltest::WriteString(broken, "<map><attribute client_name='a'");
    auto empty = ws.File("empty.xml");
    // A well-formed map without attributes is no error; it gives an empty list.
    dltest::WriteString(empty, "<map/>");
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    for (const Case& c : {Case{ws.File("absent.xml"), "Could not open the XML File"},
                          Case{broken, "Error parsing the XML File"}}) {
        // The list starts with one entry, so finding it empty afterwards proves that the loader
        // cleared it even though it threw.
        std::vector<AttributeMapEntry> entries(1);
        try {
            LoadAttributeMap(c.file.u16string(), entries, nullptr);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the other case still runs.
            ADD_FAILURE() << "no error for " << c.file;
        } catch (const CTELOException& e) {
            EXPECT_EQ(N(e.Message()), c.message);
        }
        EXPECT_TRUE(entries.empty());
    }
    // Filled beforehand again, now to show that a successful load replaces old entries instead of
    // adding to them.
    std::vector<AttributeMapEntry> entries(1);
    LoadAttributeMap(empty.u16string(), entries, nullptr);
    EXPECT_TRUE(entries.empty());
}

TEST(DecoderConfiguration, LoadsTheMapFromTheRegisteredFolder) {
    Workspace ws;
    ws.Configure({Entry(u"Speed", u"Speed", u"generic_sensor")});
    clsDatalogParser parser;
    // The call is given no path, so the folder can only come from the registry setting. Empty
    // output shows that the message about a missing setting was not printed.
    std::string out = dltest::CaptureOutput([&] { LoadDecoderConfiguration(parser); });
    EXPECT_EQ(out, "");
    ASSERT_EQ(parser.Entries().size(), 1u);
    EXPECT_EQ(N(parser.Entries()[0].logName), "Speed");
}

// Each of the four states of the setting must print the message, throw nothing and leave the
// parser's entries alone.
TEST(DecoderConfiguration, MissingOrUnusableSettingLeavesTheListAsItWas) {
    const std::string message = "The registry setting for the Decoder Configuration file was not found\n";
    enum class Setting { noKey, noValue, notText, tooLong };
    for (Setting setting : {Setting::noKey, Setting::noValue, Setting::notText, Setting::tooLong}) {
        SCOPED_TRACE(static_cast<int>(setting));
        Workspace ws;
        // noKey creates nothing at all. noValue creates the key but writes no value into it, so it
        // passes through both branches below.
        if (setting != Setting::noKey) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\KRY\\QELD"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            if (setting == Setting::notText) {
                // The value has the right name but holds a number where text is expected.
                DWORD number = 7;
                RegSetValueExW(key, KrySysText(u"ConfigurationPath"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof number);
            } else if (setting == Setting::tooLong) {
                // MAX_PATH letters and the terminator need one character more than a buffer of
                // MAX_PATH characters can hold.
                std::u16string folder(MAX_PATH, u'a');
                RegSetValueExW(key, KrySysText(u"ConfigurationPath"), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                               static_cast<DWORD>((folder.size() + 1) * 2));
            }
            RegCloseKey(key);
        }
        clsDatalogParser parser;
        // Two entries beforehand tell an untouched list from a cleared one.
        parser.Entries().resize(2);
        std::string out = dltest::CaptureOutput([&] { LoadDecoderConfiguration(parser); });
        EXPECT_EQ(out, message);
        EXPECT_EQ(parser.Entries().size(), 2u);
    }
}

// Once the setting is found, a missing map throws the XML layer's error; a missing setting only
// prints a message.
TEST(DecoderConfiguration, MissingMapFileInTheRegisteredFolderIsAnError) {
    Workspace ws;
    ws.SetConfigurationPath();  // the folder holds no map
    clsDatalogParser parser;
    try {
        LoadDecoderConfiguration(parser);
        ADD_FAILURE() << "no error";
    } catch (const CTELOException& e) {
        EXPECT_EQ(N(e.Message()), "Could not open the XML File");
    }
}
