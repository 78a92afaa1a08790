// Job objects and attributes: lookups by path, value rules and their messages,
// lists, modified flags, intervals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job_object.h"
#include "job/job_schema.h"
#include "job_test_util.h"

namespace {

// Drives the job object tree through its public calls: a path lookup yields an attribute, a text
// is stored in it with or without validation, and the result is read back as value, thrown message
// and modified flags. Changes made low in the tree are checked again from the objects above, up to
// the job. Where the built-in schema has no suitable shape, a test builds a small tree from local
// descriptor arrays that end in a null name. The interval tests add time spans to a job and read
// the outcome through the start and end time attributes.
enum class Outcome { NotFound, Stored, Refused };

// One row of the table below. In a Stored row validate is also the expected modified flag, and in
// a NotFound row text and validate go unused. A row that names a type must still fill in message
// before it, hence the empty text in many Stored rows.
struct ValueCase {
    const char* label;
    std::u16string path;
    std::u16string text;
    bool validate;
    Outcome outcome;
    std::u16string message;    // for Refused
    std::int32_t type = -1;    // expected type code of the attribute found; -1: any
};

// A job with one accumulator and one data link, so that list item paths resolve.
std::unique_ptr<clsJob> JobWithItems() {
    auto job = std::make_unique<clsJob>();
    // A new job's lists are empty, so a path through accumulators/accumulator finds nothing until
    // an item exists. FindChild returns a clsJobObject pointer, and the cast gives the list type
    // that AddItem is called on.
    dynamic_cast<clsListObject*>(job->FindChild(u"actual_data")->FindChild(u"accumulators"))->AddItem();
    dynamic_cast<clsListObject*>(job->FindChild(u"planned_data")->FindChild(u"data_links"))->AddItem();
    // AddItem leaves the list and the objects above it modified. Clearing that here means a flag
    // seen later in a row comes from that row's SetValue.
    job->ClearModified();
    return job;
}

}  // namespace

// Each row runs on a fresh job whose attribute already holds "old" (stored
// without validation): a stored value replaces it and sets the modified flag
// only with validation; a refused value leaves both as they were.
TEST(JobModel, PathsAndValueRules) {
    // The lengths sit on both sides of the limits: 50 code units is the longest text accepted with
    // validation and 51 the first refused, while 80 shows that the check is skipped without it.
    // 200 is one more than a path component may have.
    const std::u16string long80(80, u'x'), text50(50, u'y'), text51(51, u'z'), component200(200, u'a');
    // Numbers are judged by what can be read from the start of the text, yet the text itself is
    // stored unchanged. "12h" counts as 12 and passes, and "abc" counts as 0 and passes.
    // "99999999999" saturates at the high end and passes the minimum of 0, while its negative
    // saturates low and is refused.
    const ValueCase cases[] = {
        // lookups
        {"attribute three levels down", u"ownership/farm_field/name", u"Back 40", true, Outcome::Stored, u"", kJobAttributeText},
        {"attribute of the job itself", u"job_status", u"planned", true, Outcome::Stored, u"", kJobAttributeJobStatus},
        {"path ending on an object", u"ownership/farm_field", u"x", false, Outcome::NotFound, u""},
        {"single trailing slash ignored", u"ownership/farm/name/", u"Home", true, Outcome::Stored, u"", kJobAttributeText},
        {"double trailing slash", u"ownership/farm/name//", u"x", false, Outcome::NotFound, u""},
        {"leading slash", u"/job_status", u"x", false, Outcome::NotFound, u""},
        {"empty path", u"", u"x", false, Outcome::NotFound, u""},
        {"unknown object", u"ownership/farmer/name", u"x", false, Outcome::NotFound, u""},
        {"unknown attribute", u"ownership/farm/size", u"x", false, Outcome::NotFound, u""},
        {"case matters", u"Ownership/farm/name", u"x", false, Outcome::NotFound, u""},
        {"list item reached by its name", u"actual_data/accumulators/accumulator/total", u"12.5", true, Outcome::Stored, u"", kJobAttributeDouble},
        {"list without item name", u"actual_data/accumulators/total", u"1", false, Outcome::NotFound, u""},
        {"component of 200 code units", u"ownership/" + component200 + u"/name", u"x", false, Outcome::NotFound, u""},
        {"attribute name of 200 code units", component200, u"x", false, Outcome::NotFound, u""},
        // enumerated job_status: required, exact values
        {"required value missing", u"job_status", u"", true, Outcome::Refused, u"The attribute job_status is required"},
        {"enumeration is case-sensitive", u"job_status", u"Complete", true, Outcome::Refused,
         u"The value Complete is not an enumerated value of attribute job_status"},
        {"enumeration value", u"job_status", u"complete", true, Outcome::Stored, u""},
        {"no check without validation", u"job_status", u"Complete", false, Outcome::Stored, u""},
        {"empty without validation", u"job_status", u"", false, Outcome::Stored, u""},
        {"sub_fieldbackground as written", u"planned_data/data_links/data_link/function_type", u"sub_fieldbackground", true,
         Outcome::Stored, u"", kJobAttributeFunctionType},
        {"sub_field_background refused", u"planned_data/data_links/data_link/function_type", u"sub_field_background", true,
         Outcome::Refused, u"The value sub_field_background is not an enumerated value of attribute function_type"},
        {"file type value", u"planned_data/data_links/data_link/file_type", u"geo_tif", true, Outcome::Stored, u"",
         kJobAttributeFileType},
        {"job_type is free text", u"job_type", u"subsoiling", true, Outcome::Stored, u"", kJobAttributeText},
        // text: at most 50 code units
        {"80 code units unchecked", u"name", long80, false, Outcome::Stored, u""},
        {"exactly 50 code units", u"name", text50, true, Outcome::Stored, u""},
        {"51 code units", u"name", text51, true, Outcome::Refused, u"The text value is too long for attribute name"},
        {"empty text allowed", u"ownership/farm/notes", u"", true, Outcome::Stored, u""},
        // whole numbers: 0 upward, leading digits
        {"whole 0", u"actual_data/machine/auto_id", u"0", true, Outcome::Stored, u"", kJobAttributeLong},
        {"whole 42", u"actual_data/machine/auto_id", u"42", true, Outcome::Stored, u""},
        {"whole -1", u"actual_data/machine/auto_id", u"-1", true, Outcome::Refused,
         u"The value is out of range for attribute auto_id"},
        {"whole abc reads as 0", u"actual_data/machine/auto_id", u"abc", true, Outcome::Stored, u""},
        {"whole leading digits", u"actual_data/machine/tachoHour", u"12h", true, Outcome::Stored, u""},
        {"whole blank and sign", u"actual_data/machine/tachoHour", u"  -3", true, Outcome::Refused,
         u"The value is out of range for attribute tachoHour"},
        {"whole overflow saturates high", u"actual_data/machine/model_year", u"99999999999", true, Outcome::Stored, u""},
        {"whole overflow saturates low", u"actual_data/machine/model_year", u"-99999999999", true, Outcome::Refused,
         u"The value is out of range for attribute model_year"},
        {"weather temperature is whole", u"actual_data/weather/temperature", u"-5", true, Outcome::Refused,
         u"The value is out of range for attribute temperature", kJobAttributeLong},
        {"soil temperature is whole", u"actual_data/soil_condition/temperature", u"-5", true, Outcome::Refused,
         u"The value is out of range for attribute temperature", kJobAttributeLong},
        {"no check of whole numbers unvalidated", u"actual_data/weather/temperature", u"-5", false, Outcome::Stored, u""},
        // real numbers: 0.0 upward
        {"real -0.5", u"actual_data/machine/workWidth", u"-0.5", true, Outcome::Refused,
         u"The value is out of range for attribute workWidth", kJobAttributeDouble},
        {"real 0", u"actual_data/machine/workWidth", u"0", true, Outcome::Stored, u""},
        {"real with exponent", u"actual_data/machine/workWidth", u"1.25e1", true, Outcome::Stored, u""},
        {"real tiny negative", u"actual_data/machine/workWidth", u"-1e-3", true, Outcome::Refused,
         u"The value is out of range for attribute workWidth"},
        {"real beyond double", u"actual_data/machine/workWidth", u"1e999", true, Outcome::Stored, u""},
        {"real below double", u"actual_data/machine/workWidth", u"-1e999", true, Outcome::Refused,
         u"The value is out of range for attribute workWidth"},
        {"real without number reads as 0", u"actual_data/machine/workWidth", u"wide", true, Outcome::Stored, u""},
        {"real nan is no number", u"actual_data/machine/workWidth", u"-nan", true, Outcome::Stored, u""},
        // dates: no rules beyond the base ones
        {"date", u"actual_data/start_time", u"1300000001", true, Outcome::Stored, u"", kJobAttributeDate},
        {"date empty", u"actual_data/end_time", u"", true, Outcome::Stored, u""},
        // names shared between objects
        {"name of the machine is text", u"planned_data/machine/name", text51, true, Outcome::Refused,
         u"The text value is too long for attribute name", kJobAttributeText},
        {"name of the accumulator is text", u"actual_data/accumulators/accumulator/name", u"Area", true, Outcome::Stored, u"",
         kJobAttributeText},
    };

    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto job = JobWithItems();
        clsJobAttribute* attribute = job->FindByPath(c.path);
        // These rows end here, since there is no attribute to store into.
        if (c.outcome == Outcome::NotFound) {
            EXPECT_EQ(attribute, nullptr);
            continue;
        }
        // An ASSERT leaves the whole test function, so rows after a failing one do not run. It has
        // to stop here because the pointer is used next.
        ASSERT_NE(attribute, nullptr);
        if (c.type != -1) {
            EXPECT_EQ(attribute->GetTypeCode(), c.type);
        }
        // "old" would be refused by an enumeration such as job_status, so the starting value can
        // only go in without validation. That also leaves the flags clear, which the next line
        // confirms before the real store.
        attribute->SetValue(u"old", false);
        ASSERT_FALSE(job->IsModified());

        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(Narrow(CaughtMessage([&] { attribute->SetValue(c.text, c.validate); })), Narrow(c.message));
            // A refusal must happen before anything is written: the earlier text is still there,
            // and neither the attribute nor the job counts as modified.
            EXPECT_EQ(Narrow(attribute->GetValue()), "old");
            EXPECT_FALSE(attribute->IsModified());
            EXPECT_FALSE(job->IsModified());
        } else {
            EXPECT_NO_THROW(attribute->SetValue(c.text, c.validate));
            EXPECT_EQ(Narrow(attribute->GetValue()), Narrow(c.text));
            // Both flags follow validate: a store with validation marks the attribute, and the job
            // reports it, while a store without validation changes the text and leaves both clear.
            EXPECT_EQ(attribute->IsModified(), c.validate);
            EXPECT_EQ(job->IsModified(), c.validate);
        }
    }
}

TEST(JobModel, PathComponentLimitIs199CodeUnits) {
    // Both names exist in the tree built below, so a null result for the longer one can come only
    // from the length limit and not from a missing name.
    const std::u16string name199(199, u'n'), name200(200, u'n');
    // The descriptors hold bare pointers into the two strings, so the strings must outlive the
    // arrays. The entry with a null name ends the array.
    const JobAttributeDescriptor attributes[] = {{name199.c_str(), kJobAttributeText}, {name200.c_str(), kJobAttributeText},
                                                 {nullptr, 0}};
    const JobObjectDescriptor children[] = {{0, name199.c_str(), attributes, nullptr}, {0, name200.c_str(), attributes, nullptr},
                                            {0, nullptr, nullptr, nullptr}};
    clsJobObject root(u"root");
    // BuildAttributes gives the root its own attributes and Build gives it child objects. The root
    // needs both, because the paths below end on an attribute of the root as well as on one of a
    // child.
    root.BuildAttributes(attributes);
    root.Build(children);
    EXPECT_NE(root.FindByPath(name199), nullptr);
    EXPECT_NE(root.FindByPath(name199 + u"/" + name199), nullptr);
    // The limit holds in each position: here for an attribute of the root, then for an object on
    // the way, then for an attribute below an object whose own name is short enough.
    EXPECT_EQ(root.FindByPath(name200), nullptr);
    EXPECT_EQ(root.FindByPath(name200 + u"/" + name199), nullptr);
    EXPECT_EQ(root.FindByPath(name199 + u"/" + name200), nullptr);
}

// The three texts would fare differently under the other rules: empty breaks the required rule,
// "complete" is a listed value and "bogus" is not. Getting the same message for all three shows
// that the read-only check runs first.
TEST(JobModel, ReadOnlyComesBeforeEveryOtherRule) {
    struct ReadOnlyStatus : clsEnumeratedAttribute {
        ReadOnlyStatus() : clsEnumeratedAttribute(u"locked", kJobAttributeJobStatus) { SetReadOnly(true); }
    } attribute;
    for (std::u16string_view text : {u"", u"complete", u"bogus"}) {
        EXPECT_EQ(Narrow(CaughtMessage([&] { attribute.SetValue(text, true); })), "The attribute locked is read only");
    }
    // Without validation the read-only rule is skipped along with the others, so the text is
    // stored and the modified flag stays clear.
    attribute.SetValue(u"bogus", false);
    EXPECT_EQ(Narrow(attribute.GetValue()), "bogus");
    EXPECT_FALSE(attribute.IsModified());
}

TEST(JobModel, LongMessagesAreCutTo199CodeUnits) {
    clsJob job;
    const std::u16string text(300, u'Q');
    // Uncut, the message would have 361 code units: 10 for "The value ", 300 for the text and 51
    // for the rest. After the cut to 199 it holds the opening words and 189 of the Qs, and the
    // attribute name is lost.
    const std::u16string message = CaughtMessage([&] { job.FindByPath(u"job_status")->SetValue(text, true); });
    EXPECT_EQ(message.size(), 199u);
    EXPECT_EQ(message.substr(0, 14), u"The value QQQQ");
}

TEST(JobModel, MessageArgumentsAreNotFormatted) {
    clsJob job;
    // The text holds printf conversions on purpose. They must come out unchanged, which fails if
    // the value is ever used as a format string and not as an argument.
    EXPECT_EQ(Narrow(CaughtMessage([&] { job.FindByPath(u"job_status")->SetValue(u"%s%d", true); })),
              "The value %s%d is not an enumerated value of attribute job_status");
}

TEST(JobModel, EnumerationByIndex) {
    clsJob job;
    auto* status = dynamic_cast<clsEnumeratedAttribute*>(job.FindByPath(u"job_status"));
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->GetEnumCount(), 4);
    EXPECT_EQ(Narrow(status->GetEnumValue(0)), "unknown");
    EXPECT_EQ(Narrow(status->GetEnumValue(3)), "complete");
    // With four values the valid indexes are 0 to 3, so -1 and 4 are the nearest ones outside. An
    // index out of range throws and does not return an empty text.
    for (std::int32_t index : {-1, 4, 1000}) {
        EXPECT_EQ(Narrow(CaughtMessage([&] { status->GetEnumValue(index); })),
                  "enumeration index out of range for attribute job_status")
            << index;
    }
    // In the schema job_type is plain text, so this enumeration is tested by constructing the
    // attribute directly. Index 7 is "subSoiling" with a capital S, and the match with validation
    // is case-sensitive.
    clsEnumeratedAttribute jobType(u"kind", kJobAttributeJobType);
    ASSERT_EQ(jobType.GetEnumCount(), 11);
    EXPECT_EQ(Narrow(jobType.GetEnumValue(7)), "subSoiling");
    EXPECT_TRUE(jobType.IsRequired());
}

TEST(JobModel, AttributeFactoryAndUnknownCodes) {
    // Codes 0 to 7 each give an attribute that reports the same code back. The codes just outside,
    // -1 and 8, give null and do not throw.
    for (std::int32_t code = 0; code <= 7; ++code) {
        auto attribute = clsJobAttribute::Create(u"a", code);
        ASSERT_NE(attribute, nullptr) << code;
        EXPECT_EQ(attribute->GetTypeCode(), code);
    }
    EXPECT_EQ(clsJobAttribute::Create(u"a", -1), nullptr);
    EXPECT_EQ(clsJobAttribute::Create(u"a", 8), nullptr);

    // Entries with the unknown codes 8 and -3 are skipped without ending the array, so "y" is
    // still reached and lands at index 0. Attribute indexes therefore need not match descriptor
    // positions.
    const JobAttributeDescriptor descriptors[] = {{u"x", 8}, {u"y", kJobAttributeDate}, {u"z", -3}, {nullptr, 0}};
    clsJobObject object(u"o");
    object.BuildAttributes(descriptors);
    // A null array adds nothing and leaves the attributes already built in place. Build below
    // takes a null array, or one holding just the end entry, in the same way.
    object.BuildAttributes(nullptr);
    ASSERT_EQ(object.GetAttributeCount(), 1);
    EXPECT_EQ(Narrow(object.GetAttribute(0)->GetName()), "y");
    EXPECT_EQ(object.GetAttribute(-1), nullptr);
    EXPECT_EQ(object.GetAttribute(1), nullptr);
    EXPECT_EQ(object.GetChild(0), nullptr);
    object.Build(nullptr);
    const JobObjectDescriptor none[] = {{0, nullptr, nullptr, nullptr}};
    object.Build(none);
    EXPECT_EQ(object.GetChildCount(), 0);
}

TEST(JobModel, DoubleSetValueClearsLastReading) {
    clsDoubleAttribute total(u"total");
    // A successful store clears hasLastReading with and without validation, so the flag is set
    // again at the start of each pass.
    for (bool validate : {true, false}) {
        total.hasLastReading = true;
        total.lastReading = 7.0;
        total.SetValue(u"3.5", validate);
        EXPECT_FALSE(total.hasLastReading);
    }
    total.hasLastReading = true;
    // -1 is below the minimum of 0, so the store throws before it reaches the flag.
    EXPECT_ANY_THROW(total.SetValue(u"-1", true));
    EXPECT_TRUE(total.hasLastReading);  // nothing was stored
}

TEST(JobModel, ListItemsAndModifiedFlags) {
    clsJob job;
    clsJobObject* actual = job.FindChild(u"actual_data");
    auto* list = dynamic_cast<clsListObject*>(actual->FindChild(u"accumulators"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(job.FindByPath(u"actual_data/accumulators/accumulator/total"), nullptr);

    clsJobObject* first = list->AddItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Narrow(first->GetName()), "accumulator");
    EXPECT_EQ(first->GetListFlag(), 0);
    EXPECT_EQ(first->GetAttributeCount(), 5);
    // Adding an item is a change of the list and not of the item: the item starts clean, while the
    // list and its ancestors report the change. The sibling branch planned_data is unaffected.
    EXPECT_FALSE(first->IsModified());
    EXPECT_TRUE(list->IsModified());
    EXPECT_TRUE(actual->IsModified());
    EXPECT_TRUE(job.IsModified());
    EXPECT_FALSE(job.FindChild(u"planned_data")->IsModified());
    // Clearing from the job reaches down to the list's own flag, which IsListModified reads.
    job.ClearModified();
    EXPECT_FALSE(list->IsListModified());
    EXPECT_FALSE(job.IsModified());

    // Both items have the name "accumulator", so a path cannot tell them apart and leads to the
    // first. The first pointer is still used after this second AddItem, so growing the list must
    // not move existing items.
    clsJobObject* second = list->AddItem();
    first->FindAttribute(u"name")->SetValue(u"first", false);
    second->FindAttribute(u"name")->SetValue(u"second", false);
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/accumulators/accumulator/name")->GetValue()), "first");
    job.ClearModified();

    // Out of range removes nothing and changes no flag.
    for (std::int32_t index : {-1, 2}) list->RemoveItem(index);
    EXPECT_EQ(list->GetChildCount(), 2);
    EXPECT_FALSE(job.IsModified());

    // Removing index 0 makes the other item the first match for the path. Its pointer is used
    // again below and has to stay valid across the removal, while the pointer to the removed item
    // is not used after this call.
    list->RemoveItem(0);
    EXPECT_EQ(list->GetChildCount(), 1);
    EXPECT_TRUE(job.IsModified());
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/accumulators/accumulator/name")->GetValue()), "second");

    // A modified attribute deep in an item is seen from the job, and cleared by it.
    job.ClearModified();
    second->FindAttribute(u"total")->SetValue(u"1", true);
    EXPECT_TRUE(job.IsModified());
    job.ClearModified();
    EXPECT_FALSE(second->FindAttribute(u"total")->IsModified());
}

TEST(JobModel, ListItemsWithChildrenAndListsWithoutSchema) {
    const JobAttributeDescriptor itemAttributes[] = {{u"id", kJobAttributeLong}, {nullptr, 0}};
    const JobAttributeDescriptor partAttributes[] = {{u"label", kJobAttributeText}, {nullptr, 0}};
    const JobObjectDescriptor parts[] = {{0, u"part", partAttributes, nullptr}, {0, nullptr, nullptr, nullptr}};
    // For a list, the children array describes its items, and just the first entry counts: AddItem
    // builds an "item" with its "part" child, and the entry named "ignored" has no effect.
    const JobObjectDescriptor item[] = {{0, u"item", itemAttributes, parts}, {0, u"ignored", nullptr, nullptr},
                                        {0, nullptr, nullptr, nullptr}};
    // A first field of 1 makes the object a list, which starts empty even though it has a schema.
    // The second list gets no item schema at all.
    const JobObjectDescriptor lists[] = {{1, u"items", nullptr, item}, {1, u"bare", nullptr, nullptr},
                                         {0, nullptr, nullptr, nullptr}};
    clsJobObject root(u"root");
    root.Build(lists);
    auto* items = dynamic_cast<clsListObject*>(root.FindChild(u"items"));
    auto* bare = dynamic_cast<clsListObject*>(root.FindChild(u"bare"));
    ASSERT_NE(items, nullptr);
    ASSERT_NE(bare, nullptr);
    // The list keeps the address of the descriptor and not a copy, so the descriptor arrays must
    // live as long as the list that uses them.
    EXPECT_EQ(items->GetItemSchema(), &item[0]);
    EXPECT_EQ(items->GetChildCount(), 0);

    clsJobObject* added = items->AddItem();
    ASSERT_EQ(added->GetChildCount(), 1);
    EXPECT_EQ(Narrow(added->GetChild(0)->GetName()), "part");
    EXPECT_NE(root.FindByPath(u"items/item/part/label"), nullptr);

    EXPECT_EQ(bare->GetItemSchema(), nullptr);
    // Without an item schema there is nothing to build from, so AddItem throws. The list must then
    // be as it was, with no child and no modified flag.
    EXPECT_EQ(Narrow(CaughtMessage([&] { bare->AddItem(); })), "The list bare has no item schema");
    EXPECT_EQ(bare->GetChildCount(), 0);
    EXPECT_FALSE(bare->IsModified());
}

TEST(JobModel, Intervals) {
    clsJob job;
    EXPECT_EQ(job.GetFirstIntervalStart(), 0u);
    EXPECT_EQ(job.GetLastIntervalEnd(), 0u);
    EXPECT_EQ(job.GetInterval(0), nullptr);

    // The times are the base time in seconds plus the milliseconds divided by 1000: 1300000000 + 1
    // for the start and 1300000000 + 61 for the end. The attributes are marked modified although
    // the caller never touched them.
    job.AddInterval(1000, 61000, 1300000000);
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/start_time")->GetValue()), "1300000001");
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/end_time")->GetValue()), "1300000061");
    EXPECT_TRUE(job.FindByPath(u"actual_data/end_time")->IsModified());

    // The start stays that of the first interval, and the end moves to that of the latest one:
    // 130000 ms gives 1300000000 + 130. The gap between 61000 and 70000 does not show in the two
    // attributes.
    job.AddInterval(70000, 130000, 1300000000);
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/start_time")->GetValue()), "1300000001");
    EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/end_time")->GetValue()), "1300000130");

    ASSERT_EQ(job.GetIntervalCount(), 2);
    EXPECT_EQ(job.GetFirstIntervalStart(), 1000u);
    EXPECT_EQ(job.GetLastIntervalEnd(), 130000u);
    const clsJobInterval* second = job.GetInterval(1);
    ASSERT_NE(second, nullptr);
    // An interval keeps its base time and raw milliseconds apart, and seconds are worked out just
    // for the attribute texts.
    EXPECT_EQ(second->baseTime, 1300000000);
    EXPECT_EQ(second->startMs, 70000u);
    EXPECT_EQ(second->endMs, 130000u);
    EXPECT_EQ(job.GetInterval(-1), nullptr);
    EXPECT_EQ(job.GetInterval(2), nullptr);
    // Clearing the flags must not drop the recorded intervals.
    job.ClearModified();
    EXPECT_EQ(job.GetIntervalCount(), 2);
}

TEST(JobModel, IntervalTextsAreTheLow32Bits) {
    struct Case {
        std::int64_t baseTime;
        std::uint32_t startMs, endMs;
        const char* start;
        const char* end;
    };
    // Fractions of a second are dropped, so 999 ms adds 0. The sum is then cut to 32 unsigned
    // bits: 2^32 + 5 leaves 5, and 2000 ms makes it 7. A base of -10 reads as 4294967286, and 10
    // seconds later it is 0. INT64_MAX has its low 32 bits set, so one more second wraps to 0.
    const Case cases[] = {
        {0, 0, 999, "0", "0"},
        {0, 4294967295u, 4294967295u, "4294967", "4294967"},
        {(std::int64_t{1} << 32) + 5, 0, 2000, "5", "7"},
        {-10, 0, 10000, "4294967286", "0"},
        {INT64_MAX, 0, 1000, "4294967295", "0"},
        {INT64_MIN, 0, 0, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseTime);
        clsJob job;
        job.AddInterval(c.startMs, c.endMs, c.baseTime);
        EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/start_time")->GetValue()), c.start);
        EXPECT_EQ(Narrow(job.FindByPath(u"actual_data/end_time")->GetValue()), c.end);
    }
}

TEST(JobModel, JobNameAndSourcePath) {
    clsJob job;
    EXPECT_EQ(Narrow(job.GetName()), "job");
    job.SetName(u"Spring spraying");
    job.sourcePath = u"/media/log1.acf";
    EXPECT_EQ(Narrow(job.GetName()), "Spring spraying");
    // The job's own name is not part of its paths.
    EXPECT_NE(job.FindByPath(u"name"), nullptr);
    // Lookup starts inside the job, so "job" is taken as the name of a child, and there is none.
    // The plain path "name" finds the attribute of that name, which is separate from what SetName
    // changes.
    EXPECT_EQ(job.FindByPath(u"job/name"), nullptr);
}
