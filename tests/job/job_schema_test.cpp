// The built-in schema tables and a new job walked whole against them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "job/job_object.h"
#include "job/job_schema.h"
#include "job_test_util.h"

namespace {

// Checks the constant descriptor tree behind a job, then checks a newly built job against that
// tree. The helpers step through arrays that end in a null name and turn names into narrow
// strings, so whole lists can be compared in order. ExpectMatches walks objects and descriptors
// side by side and counts the objects it meets. Some tests compare addresses and not contents,
// because repeated shapes are meant to be one shared array, and the last test shows that sharing
// descriptors does not share values.
const JobObjectDescriptor* Child(const JobObjectDescriptor* parent, std::u16string_view name) {
    for (const JobObjectDescriptor* c = parent->children; c != nullptr && c->name != nullptr; ++c) {
        if (name == c->name) return c;
    }
    return nullptr;
}

// Goes down one level per name from the root. Once a name is not found, the result stays null for
// the remaining names. List items can be reached this way, as in actual_data, accumulators,
// accumulator, because the item descriptor is a child of the list descriptor even when a job holds
// no item yet.
const JobObjectDescriptor* ByPath(std::initializer_list<std::u16string_view> names) {
    const JobObjectDescriptor* d = GetJobSchemaRoot();
    for (std::u16string_view name : names) {
        d = d ? Child(d, name) : nullptr;
    }
    return d;
}

// A null array gives an empty list, as for an object without attributes. ChildNames takes the
// parent descriptor instead of the array, so its argument must not be null.
std::vector<std::string> AttributeNames(const JobAttributeDescriptor* a) {
    std::vector<std::string> names;
    for (; a != nullptr && a->name != nullptr; ++a) names.push_back(Narrow(a->name));
    return names;
}

std::vector<std::string> ChildNames(const JobObjectDescriptor* d) {
    std::vector<std::string> names;
    for (const JobObjectDescriptor* c = d->children; c != nullptr && c->name != nullptr; ++c) names.push_back(Narrow(c->name));
    return names;
}

// Compares a built object with its descriptor, recursively: names, kinds,
// attribute classes and order, empty values, clear flags, empty lists.
void ExpectMatches(const clsJobObject& object, const JobObjectDescriptor& d, const std::string& where, int& objects) {
    // The count is one running total passed by reference through the recursion, so the caller can
    // tell that the walk covered the whole tree.
    ++objects;
    SCOPED_TRACE(where);
    EXPECT_EQ(Narrow(object.GetName()), Narrow(d.name));
    EXPECT_EQ(object.GetListFlag(), d.kind == kJobObjectList ? 1 : 0);
    EXPECT_FALSE(object.IsModified());

    // n moves in step with the descriptor pointer, which ties each attribute's index to its place
    // in the schema. After the loop it is the expected count, so an object with extra attributes
    // fails too.
    std::int32_t n = 0;
    for (const JobAttributeDescriptor* a = d.attributes; a != nullptr && a->name != nullptr; ++a, ++n) {
        const clsJobAttribute* attribute = object.GetAttribute(n);
        // ASSERT can be used here because the function returns void. It leaves just this call, so
        // the caller goes on with the next sibling.
        ASSERT_NE(attribute, nullptr) << Narrow(a->name);
        EXPECT_EQ(Narrow(attribute->GetName()), Narrow(a->name));
        EXPECT_EQ(attribute->GetTypeCode(), a->type) << Narrow(a->name);
        EXPECT_TRUE(attribute->GetValue().empty());
        EXPECT_FALSE(attribute->IsModified());
        EXPECT_FALSE(attribute->IsReadOnly());
        // In a new job, being required depends on the type alone: enumerated attributes are
        // required and the others are not.
        EXPECT_EQ(attribute->IsRequired(), IsJobEnumerationType(a->type));
        const bool rightClass = [&] {
            switch (a->type) {
            case kJobAttributeText: return dynamic_cast<const clsTextAttribute*>(attribute) != nullptr;
            case kJobAttributeLong: return dynamic_cast<const clsLongAttribute*>(attribute) != nullptr;
            case kJobAttributeDouble: return dynamic_cast<const clsDoubleAttribute*>(attribute) != nullptr;
            case kJobAttributeDate: return dynamic_cast<const clsDateAttribute*>(attribute) != nullptr;
            // The enumeration codes share one class, so they fall together into the default case.
            default: return dynamic_cast<const clsEnumeratedAttribute*>(attribute) != nullptr;
            }
        }();
        EXPECT_TRUE(rightClass) << Narrow(a->name);
    }
    EXPECT_EQ(object.GetAttributeCount(), n);

    // The children of a list descriptor describe its items and not existing objects. The walk must
    // stop here, since going on would look for children that a new, empty list does not have.
    if (d.kind == kJobObjectList) {
        const auto* list = dynamic_cast<const clsListObject*>(&object);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetChildCount(), 0);
        EXPECT_EQ(list->GetItemSchema(), d.children);
        return;
    }
    EXPECT_EQ(dynamic_cast<const clsListObject*>(&object), nullptr);
    std::int32_t c = 0;
    for (const JobObjectDescriptor* cd = d.children; cd != nullptr && cd->name != nullptr; ++cd, ++c) {
        const clsJobObject* child = object.GetChild(c);
        ASSERT_NE(child, nullptr) << Narrow(cd->name);
        // The path grows with each level, as in job/ownership/farm, and shows up in the trace of a
        // failure.
        ExpectMatches(*child, *cd, where + "/" + Narrow(cd->name), objects);
    }
    EXPECT_EQ(object.GetChildCount(), c);
}

}  // namespace

TEST(JobSchema, RootAndTopLevelOrder) {
    const JobObjectDescriptor* root = GetJobSchemaRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Narrow(root->name), "job");
    EXPECT_EQ(root->kind, kJobObjectSingle);
    EXPECT_EQ(GetJobSchemaAttributes(), root->attributes);
    EXPECT_EQ(GetJobSchemaChildren(), root->children);
    // Order matters as well as the names, because built objects hold their attributes and children
    // in schema order and GetAttribute and GetChild go by index.
    EXPECT_EQ(AttributeNames(root->attributes),
              (std::vector<std::string>{"auto_id", "creator", "terminal_id", "version", "name", "job_type", "job_status"}));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"ownership", "planned_data", "actual_data"}));
    EXPECT_EQ(ChildNames(ByPath({u"ownership"})), (std::vector<std::string>{"business", "customer", "farm", "farm_field"}));
    EXPECT_EQ(ChildNames(ByPath({u"planned_data"})), (std::vector<std::string>{"machine_operator", "machine", "data_links"}));
    EXPECT_EQ(ChildNames(ByPath({u"actual_data"})),
              (std::vector<std::string>{"machine_operator", "machine", "weather", "soil_condition", "accumulators", "data_links"}));
    EXPECT_EQ(AttributeNames(ByPath({u"actual_data", u"machine"})->attributes),
              (std::vector<std::string>{"auto_id", "name", "distributor", "make", "model", "model_year", "serial_number",
                                        "service_center", "workWidth", "tachoHour"}));
    EXPECT_EQ(AttributeNames(ByPath({u"actual_data", u"accumulators", u"accumulator"})->attributes),
              (std::vector<std::string>{"name", "id", "total", "unit", "unit_id"}));
    EXPECT_EQ(AttributeNames(ByPath({u"ownership", u"customer", u"contact_details"})->attributes),
              (std::vector<std::string>{"email_address", "web_address", "fax", "business_phone", "cell_phone", "home_phone"}));
}

TEST(JobSchema, RepeatedShapesShareOneDescriptorArray) {
    const JobObjectDescriptor* persons[] = {ByPath({u"ownership", u"business"}), ByPath({u"ownership", u"customer"}),
                                            ByPath({u"planned_data", u"machine_operator"}),
                                            ByPath({u"actual_data", u"machine_operator"})};
    for (const JobObjectDescriptor* p : persons) {
        ASSERT_NE(p, nullptr);
        // This compares addresses: the four persons must point to the same array, and a copy with
        // equal contents would fail.
        EXPECT_EQ(p->children, persons[0]->children) << Narrow(p->name);
        EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"full_name", "address", "contact_details"}));
    }
    EXPECT_EQ(ByPath({u"planned_data", u"machine"})->attributes, ByPath({u"actual_data", u"machine"})->attributes);
    const JobObjectDescriptor* plannedLinks = ByPath({u"planned_data", u"data_links"});
    const JobObjectDescriptor* actualLinks = ByPath({u"actual_data", u"data_links"});
    EXPECT_EQ(plannedLinks->kind, kJobObjectList);
    EXPECT_EQ(plannedLinks->children, actualLinks->children);
    // The first child of a list descriptor is the schema of its items, here shared by the planned
    // and actual links.
    EXPECT_EQ(Narrow(plannedLinks->children[0].name), "data_link");
    EXPECT_EQ(ByPath({u"actual_data", u"accumulators"})->kind, kJobObjectList);
}

TEST(JobSchema, Enumerations) {
    struct Case {
        std::int32_t code;
        std::vector<std::string> values;
    };
    // Order and spelling are both fixed here: GetEnumValue goes by position, and validation
    // accepts exact spellings, so "sub_fieldbackground" has to stay as it is.
    const Case cases[] = {
        {kJobAttributeJobType, {"unknown", "fertilizing", "harvesting", "sowing", "harrowing", "cultivation", "spraying",
                                "subSoiling", "plowing", "root_crop_harvesting", "forage_harvesting"}},
        {kJobAttributeJobStatus, {"unknown", "planned", "partial_complete", "complete"}},
        {kJobAttributeFileType, {"shapefile", "point_text_file", "polygon_text_file", "lumo_tif", "geo_tif"}},
        {kJobAttributeFunctionType, {"application", "markers", "user_defined_markers", "boundary", "sub_fieldbackground",
                                     "auto_guide", "data_log_config"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The value array ends in a null pointer, and an unknown code gives a null array. The loop
        // handles both, so a missing enumeration shows up as an empty list and not as a crash.
        for (const char16_t* const* v = GetJobEnumeration(c.code); v != nullptr && *v != nullptr; ++v) got.push_back(Narrow(*v));
        EXPECT_EQ(got, c.values) << "code " << c.code;
    }
    // Codes 0 to 3 are the kinds without a value list: text, whole number, real number and date.
    // -1 and 8 lie just outside the known codes.
    for (std::int32_t code : {-1, 0, 1, 2, 3, 8}) EXPECT_EQ(GetJobEnumeration(code), nullptr) << code;
}

TEST(JobSchema, EveryAttributeKindOnceCountedAndNoJobTypeEnumeration) {
    // Counts attribute descriptors per code and distinct names over the whole tree.
    int perCode[8] = {};
    std::vector<std::u16string> names;
    // A lambda cannot call itself by name, so it is held in a std::function that it captures by
    // reference.
    std::function<void(const JobObjectDescriptor&)> walk = [&](const JobObjectDescriptor& d) {
        for (const JobAttributeDescriptor* a = d.attributes; a && a->name; ++a) {
            // The two range checks protect the index into perCode, since a failed ASSERT returns
            // from the lambda before the count is touched.
            ASSERT_GE(a->type, 0);
            ASSERT_LE(a->type, 7);
            ++perCode[a->type];
            if (std::find(names.begin(), names.end(), a->name) == names.end()) names.emplace_back(a->name);
        }
        // The walk also enters the items of lists, which a new job does not have yet. An array
        // shared by several objects is counted once for each place it is used, while its names
        // count once.
        for (const JobObjectDescriptor* c = d.children; c && c->name; ++c) walk(*c);
    };
    walk(*GetJobSchemaRoot());
    EXPECT_EQ(perCode[kJobAttributeJobType], 0);  // job_type is free text
    EXPECT_EQ(perCode[kJobAttributeJobStatus], 1);
    // Adding an attribute under a new name changes this number, but reusing a name such as "name"
    // in another object does not.
    EXPECT_EQ(names.size(), 49u);
}

TEST(JobTree, NewJobMatchesTheSchemaWhole) {
    clsJob job;
    EXPECT_TRUE(job.sourcePath.empty());
    EXPECT_EQ(job.GetIntervalCount(), 0);
    int objects = 0;
    // The expected count below comes to 1 + 5 + 12 + 4 + 7 = 29. The four persons are business,
    // customer and the two machine operators, and a list counts as one object because it starts
    // without items.
    ExpectMatches(job, *GetJobSchemaRoot(), "job", objects);
    // job; ownership and its 4; 3 person parts in each of 4 persons; planned_data
    // and its 3; actual_data and its 6
    EXPECT_EQ(objects, 1 + (1 + 4) + 4 * 3 + (1 + 3) + (1 + 6));
    EXPECT_EQ(job.GetChildCount(), 3);
    EXPECT_EQ(job.GetAttributeCount(), 7);
}

TEST(JobTree, PlannedAndActualPartsAreSeparateObjects) {
    clsJob job;
    // Both machines are built from the same attribute table and the persons from the same children
    // array, so a value that leaked through the shared descriptors would appear in the other
    // branch.
    job.FindByPath(u"planned_data/machine/name")->SetValue(u"Planned", true);
    job.FindByPath(u"planned_data/machine_operator/full_name/last_name")->SetValue(u"Smith", true);
    auto* plannedLinks = dynamic_cast<clsListObject*>(job.FindChild(u"planned_data")->FindChild(u"data_links"));
    auto* actualLinks = dynamic_cast<clsListObject*>(job.FindChild(u"actual_data")->FindChild(u"data_links"));
    ASSERT_NE(plannedLinks, nullptr);
    ASSERT_NE(actualLinks, nullptr);
    plannedLinks->AddItem();

    EXPECT_EQ(Narrow(job.FindByPath(u"planned_data/machine/name")->GetValue()), "Planned");
    EXPECT_TRUE(job.FindByPath(u"actual_data/machine/name")->GetValue().empty());
    EXPECT_TRUE(job.FindByPath(u"actual_data/machine_operator/full_name/last_name")->GetValue().empty());
    EXPECT_TRUE(job.FindByPath(u"ownership/business/full_name/last_name")->GetValue().empty());
    EXPECT_EQ(plannedLinks->GetChildCount(), 1);
    EXPECT_EQ(actualLinks->GetChildCount(), 0);
    // Both the stored values and the added item belong to planned_data, so the modified state must
    // stay in that branch.
    EXPECT_FALSE(job.FindChild(u"actual_data")->IsModified());
    EXPECT_TRUE(job.FindChild(u"planned_data")->IsModified());
}
