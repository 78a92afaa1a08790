/*
 * Maps string ids to fixed English texts in a constant array that OwnString scans from the front;
 * the views point at literals, so they stay valid for the whole run.
 */
#include "services/string_table.h"

namespace {

struct Entry {
    std::uint32_t id;
    std::u16string_view text;
};

constexpr Entry kStrings[] = {
    {IDS_PROJNAME, u"OMT Vexa"},
    {IDS_SERIAL_NUMBER, u"Serial Number"},
    {IDS_COMMODITY_NAME, u"Commodity Name"},
    {IDS_TASK_NAME, u"Task Name"},
    {IDS_FIELD_NAME, u"Field Name"},
    {IDS_TASK_TYPE, u"Task Type"},
    {IDS_START_TIME, u"Start Time"},
    {IDS_END_TIME, u"End Time"},
    {IDS_PUBLISHER_NAME, u"OMT Vexa Publisher"},
    {IDS_PUBLISHER_DESCRIPTION, u"Writes task data into Vexa format."},
    {IDS_DRIVER_NAME, u"Vexa Driver"},
    {IDS_DRIVER_DESCRIPTION, u"Reads data from Vexa log files."},
    {IDS_FARM_NAME, u"Farm Name"},
    {IDS_STATUS, u"Status"},
};

}  // namespace

std::u16string_view OwnString(std::uint32_t id) {
    for (const Entry& e : kStrings)
        if (e.id == id) return e.text;
    // An id without an entry, such as 103, gives an empty view, not an error.
    return {};
}
