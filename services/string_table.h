#pragma once
// The module's own string table (English). A language module carries the same ids.

#include <cstdint>
#include <string_view>

enum StringId : std::uint32_t {
    IDS_PROJNAME = 100,            // name of the descriptions collection
    IDS_SERIAL_NUMBER = 101,       // driver key-field caption
    IDS_COMMODITY_NAME = 102,      // driver key-field caption
    IDS_TASK_NAME = 104,           // driver column caption
    IDS_FIELD_NAME = 105,          // driver key-field and column caption
    IDS_TASK_TYPE = 106,           // driver key-field and column caption
    IDS_START_TIME = 107,          // driver column caption
    IDS_END_TIME = 108,            // driver column caption
    IDS_PUBLISHER_NAME = 110,      // publisher name
    IDS_PUBLISHER_DESCRIPTION = 111,
    IDS_DRIVER_NAME = 113,         // driver name
    IDS_DRIVER_DESCRIPTION = 114,
    IDS_FARM_NAME = 116,           // driver key-field and column caption
    IDS_STATUS = 121,              // driver column caption
};

// The module's own text for an id; empty when the module has none.
std::u16string_view OwnString(std::uint32_t id);
