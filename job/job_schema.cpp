/*
 * Describes the whole job tree as constant arrays linked by pointers, built from the leaves up:
 * attribute arrays come first, then the child arrays that point to them, and kJobRoot last. No
 * array carries a length, so a reader walks one entry at a time until it meets a null name. The
 * getters at the end hand out pointers into these same tables, and GetJobEnumeration maps a type
 * code to its list of texts. Several tables are pointed to from more than one place, so an edit to
 * one of them changes every object that uses it.
 */
#include "job/job_schema.h"

namespace {

// Short forms for the four plain type codes. Enumeration codes are spelled out in full where a
// table uses them.
constexpr std::int32_t T = kJobAttributeText;
constexpr std::int32_t L = kJobAttributeLong;
constexpr std::int32_t D = kJobAttributeDouble;
constexpr std::int32_t DT = kJobAttributeDate;

// Only the null name marks the end. The 0 beside it equals kJobAttributeText, so the type cannot
// be used to detect the last entry.
constexpr JobAttributeDescriptor kEndAttribute = {nullptr, 0};
// The kind comes first in this struct and its 0 equals kJobObjectSingle, so here too a loop has to
// test the name.
constexpr JobObjectDescriptor kEndObject = {0, nullptr, nullptr, nullptr};

// The person parts, shared by business, customer and both machine operators.
constexpr JobAttributeDescriptor kFullNameAttributes[] = {
    {u"title", T}, {u"first_name", T}, {u"middle_name", T}, {u"last_name", T}, {u"job_title", T},
    kEndAttribute};
constexpr JobAttributeDescriptor kAddressAttributes[] = {
    {u"street", T}, {u"city", T}, {u"state", T}, {u"postal_code", T}, {u"country", T},
    kEndAttribute};
constexpr JobAttributeDescriptor kContactDetailsAttributes[] = {
    {u"email_address", T}, {u"web_address", T}, {u"fax", T},
    {u"business_phone", T}, {u"cell_phone", T}, {u"home_phone", T},
    kEndAttribute};
// Names that recur in the tree need the same definition everywhere, because the schema writer
// defines each name once, from the first place it meets it. Sharing this array keeps full_name,
// address and contact_details alike under all their parents.
constexpr JobObjectDescriptor kPersonParts[] = {
    {kJobObjectSingle, u"full_name", kFullNameAttributes, nullptr},
    {kJobObjectSingle, u"address", kAddressAttributes, nullptr},
    {kJobObjectSingle, u"contact_details", kContactDetailsAttributes, nullptr},
    kEndObject};

// The machine attributes, shared by the planned and the actual machine.
constexpr JobAttributeDescriptor kMachineAttributes[] = {
    {u"auto_id", L}, {u"name", T}, {u"distributor", T}, {u"make", T}, {u"model", T},
    {u"model_year", L}, {u"serial_number", T}, {u"service_center", T},
    {u"workWidth", D}, {u"tachoHour", L},
    kEndAttribute};

// The data_link item, shared by both data_links lists.
constexpr JobAttributeDescriptor kDataLinkAttributes[] = {
    {u"url", T}, {u"file_type", kJobAttributeFileType}, {u"function_type", kJobAttributeFunctionType},
    kEndAttribute};
// A list's child array describes its items, so it holds one real entry. Loading a list item from
// XML fills attributes only, so child objects added to this entry would not be read back.
constexpr JobObjectDescriptor kDataLinkItem[] = {
    {kJobObjectSingle, u"data_link", kDataLinkAttributes, nullptr},
    kEndObject};

// ownership
constexpr JobAttributeDescriptor kBusinessAttributes[] = {
    {u"auto_id", L}, {u"business_name", T}, {u"mc_id", T}, kEndAttribute};
// A customer's name and address are not attributes here; they come from kPersonParts, attached in
// kOwnershipChildren.
constexpr JobAttributeDescriptor kCustomerAttributes[] = {
    {u"auto_id", L}, kEndAttribute};
constexpr JobAttributeDescriptor kFarmAttributes[] = {
    {u"auto_id", L}, {u"name", T}, {u"notes", T}, kEndAttribute};
constexpr JobAttributeDescriptor kFarmFieldAttributes[] = {
    {u"auto_id", L}, {u"name", T}, {u"notes", T}, kEndAttribute};
// Business and customer combine attributes of their own with the shared person parts, while farm
// and farm_field have attributes only.
constexpr JobObjectDescriptor kOwnershipChildren[] = {
    {kJobObjectSingle, u"business", kBusinessAttributes, kPersonParts},
    {kJobObjectSingle, u"customer", kCustomerAttributes, kPersonParts},
    {kJobObjectSingle, u"farm", kFarmAttributes, nullptr},
    {kJobObjectSingle, u"farm_field", kFarmFieldAttributes, nullptr},
    kEndObject};

// planned_data
constexpr JobAttributeDescriptor kPlannedDataAttributes[] = {
    {u"start_time", DT}, kEndAttribute};
// machine_operator has null attributes because all its data sits in its person parts. The list
// data_links also has none: its data is in its items.
constexpr JobObjectDescriptor kPlannedDataChildren[] = {
    {kJobObjectSingle, u"machine_operator", nullptr, kPersonParts},
    {kJobObjectSingle, u"machine", kMachineAttributes, nullptr},
    {kJobObjectList, u"data_links", nullptr, kDataLinkItem},
    kEndObject};

// actual_data
constexpr JobAttributeDescriptor kActualDataAttributes[] = {
    {u"start_time", DT}, {u"end_time", DT}, {u"transit_time", DT}, kEndAttribute};
// temperature occurs here and in the soil condition with the same type code. The schema writer
// defines an attribute name once, so different codes would leave one of the two described wrongly.
constexpr JobAttributeDescriptor kWeatherAttributes[] = {
    {u"wind_speed", L}, {u"temperature", L}, {u"humidity", L}, {u"change_notes", T},
    kEndAttribute};
constexpr JobAttributeDescriptor kSoilConditionAttributes[] = {
    {u"soil_humidity", L}, {u"temperature", L}, kEndAttribute};
constexpr JobAttributeDescriptor kAccumulatorAttributes[] = {
    {u"name", T}, {u"id", L}, {u"total", D}, {u"unit", T}, {u"unit_id", L},
    kEndAttribute};
// Each entry of the accumulators list is one accumulator with these five attributes and no
// children.
constexpr JobObjectDescriptor kAccumulatorItem[] = {
    {kJobObjectSingle, u"accumulator", kAccumulatorAttributes, nullptr},
    kEndObject};
// machine_operator, machine and data_links repeat the names used under planned_data and point to
// the same tables, which keeps their single schema definition true for both branches.
constexpr JobObjectDescriptor kActualDataChildren[] = {
    {kJobObjectSingle, u"machine_operator", nullptr, kPersonParts},
    {kJobObjectSingle, u"machine", kMachineAttributes, nullptr},
    {kJobObjectSingle, u"weather", kWeatherAttributes, nullptr},
    {kJobObjectSingle, u"soil_condition", kSoilConditionAttributes, nullptr},
    {kJobObjectList, u"accumulators", nullptr, kAccumulatorItem},
    {kJobObjectList, u"data_links", nullptr, kDataLinkItem},
    kEndObject};

// job
constexpr JobAttributeDescriptor kJobAttributes[] = {
    {u"auto_id", L}, {u"creator", T}, {u"terminal_id", T}, {u"version", T},
    {u"name", T}, {u"job_type", T}, {u"job_status", kJobAttributeJobStatus},
    kEndAttribute};
// The order of these entries is the order in which the schema writer lists and defines the three
// branches.
constexpr JobObjectDescriptor kJobChildren[] = {
    {kJobObjectSingle, u"ownership", nullptr, kOwnershipChildren},
    {kJobObjectSingle, u"planned_data", kPlannedDataAttributes, kPlannedDataChildren},
    {kJobObjectSingle, u"actual_data", kActualDataAttributes, kActualDataChildren},
    kEndObject};
constexpr JobObjectDescriptor kJobRoot = {kJobObjectSingle, u"job", kJobAttributes, kJobChildren};

// The enumerations, by type code 4 to 7.
constexpr const char16_t* kJobTypeValues[] = {
    u"unknown", u"fertilizing", u"harvesting", u"sowing", u"harrowing", u"cultivation",
    u"spraying", u"subSoiling", u"plowing", u"root_crop_harvesting", u"forage_harvesting",
    nullptr};
// A text's position is its index: planned is 1 and complete is 3. Inserting a value in the middle
// shifts the later ones, and the null must stay last.
constexpr const char16_t* kJobStatusValues[] = {
    u"unknown", u"planned", u"partial_complete", u"complete", nullptr};
// There is no unknown entry here, so index 0 is already a real value, shapefile.
constexpr const char16_t* kFileTypeValues[] = {
    u"shapefile", u"point_text_file", u"polygon_text_file", u"lumo_tif", u"geo_tif", nullptr};
// The schema writer joins the values with single spaces, so no value may contain a space itself.
constexpr const char16_t* kFunctionTypeValues[] = {
    u"application", u"markers", u"user_defined_markers", u"boundary",
    u"sub_fieldbackground", u"auto_guide", u"data_log_config", nullptr};

}  // namespace

// Points to static data, which the caller must not free.
const JobObjectDescriptor* GetJobSchemaRoot() { return &kJobRoot; }
const JobAttributeDescriptor* GetJobSchemaAttributes() { return kJobRoot.attributes; }
// Returns the start of a null-terminated array with ownership as its first entry, not a single
// child.
const JobObjectDescriptor* GetJobSchemaChildren() { return kJobRoot.children; }

// Codes 0 to 3 are plain types without a value list and reach the default, as does any unknown
// code, so callers have to expect null.
const char16_t* const* GetJobEnumeration(std::int32_t typeCode) {
    switch (typeCode) {
    case kJobAttributeJobType: return kJobTypeValues;
    case kJobAttributeJobStatus: return kJobStatusValues;
    case kJobAttributeFileType: return kFileTypeValues;
    case kJobAttributeFunctionType: return kFunctionTypeValues;
    default: return nullptr;
    }
}
