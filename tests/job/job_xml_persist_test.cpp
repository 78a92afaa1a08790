// Saving jobs as XML files and loading them back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job_xml_persist.h"
#include "tests/xml/xml_test_util.h"

namespace {

using xmltest::FailureOf;
using xmltest::WellFormed;

// Equal names, list flags, attributes (names and values in order) and children.
::testing::AssertionResult SameJobTree(const clsJobObject& a, const clsJobObject& b) {
    // Narrows each code unit to one char for the failure messages only. Text outside ASCII may
    // look wrong in a message, but the comparisons themselves use the full UTF-16 strings.
    auto show = [](std::u16string_view s) { return std::string(s.begin(), s.end()); };
    if (a.GetName() != b.GetName() || a.IsList() != b.IsList())
        return ::testing::AssertionFailure() << show(a.GetName()) << " differs from " << show(b.GetName());
    // Has to come before the loops: they take their bounds from a and use the same indexes on b.
    if (a.GetAttributeCount() != b.GetAttributeCount() || a.GetChildCount() != b.GetChildCount())
        return ::testing::AssertionFailure() << "counts differ at " << show(a.GetName());
    for (int i = 0; i < a.GetAttributeCount(); ++i) {
        const clsJobAttribute& x = *a.GetAttribute(i);
        const clsJobAttribute& y = *b.GetAttribute(i);
        // Attributes are compared by position, so the same names and values in another order count
        // as a difference.
        if (x.GetName() != y.GetName() || x.GetValue() != y.GetValue())
            return ::testing::AssertionFailure() << show(a.GetName()) << "/" << show(x.GetName()) << ": \""
                                                 << show(x.GetValue()) << "\" vs \"" << show(y.GetValue()) << "\"";
    }
    for (int i = 0; i < a.GetChildCount(); ++i) {
        // The first difference found is passed up unchanged, so the message names the object where
        // it lies and not the root.
        auto r = SameJobTree(*a.GetChild(i), *b.GetChild(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// The marker text tells a missing attribute from one that is present but empty; an expected empty
// string therefore also proves that the attribute exists.
std::u16string Value(const clsJobObject& job, std::u16string_view path) {
    const clsJobAttribute* attribute = job.FindByPath(path);
    return attribute ? attribute->GetValue() : u"(no attribute)";
}

// By default the value is stored without validation, so tests can set texts that validation would
// refuse. The ASSERT leaves only this helper; the calling test goes on with its next line.
void Set(clsJobObject& job, std::u16string_view path, std::u16string_view value, bool validate = false) {
    clsJobAttribute* attribute = job.FindByPath(path);
    ASSERT_NE(attribute, nullptr) << std::string(path.begin(), path.end());
    attribute->SetValue(value, validate);
}

// Both names must exist, since the results of FindChild are used unchecked. A child that is not a
// list makes the reference cast throw std::bad_cast.
clsListObject& List(clsJobObject& job, std::u16string_view a, std::u16string_view b) {
    return dynamic_cast<clsListObject&>(*job.FindChild(a)->FindChild(b));
}

// Adds the parent before its children, which gives the order of the opening tags in the file.
// Names are appended, so the caller starts with an empty vector.
void ElementNames(const clsXMLNode& node, std::vector<std::u16string>& out) {
    out.emplace_back(node.GetName());
    for (int i = 0; i < node.GetChildCount(); ++i) ElementNames(*node.GetChild(i), out);
}

// Every element and attribute of the saved file matches the job object it comes from.
::testing::AssertionResult MirrorsJob(const clsJobObject& object, const clsXMLNode& node) {
    auto show = [](std::u16string_view s) { return std::string(s.begin(), s.end()); };
    // An element's own name is not compared here but by the caller's loop over the children. The
    // name of the root is therefore left to the caller.
    if (node.GetAttributeCount() != object.GetAttributeCount() || node.GetChildCount() != object.GetChildCount())
        return ::testing::AssertionFailure() << "element " << show(node.GetName()) << " does not mirror its object";
    for (int i = 0; i < object.GetAttributeCount(); ++i) {
        if (node.GetAttribute(i)->GetName() != object.GetAttribute(i)->GetName() ||
            node.GetAttribute(i)->GetValue() != object.GetAttribute(i)->GetValue())
            return ::testing::AssertionFailure() << "attribute " << i << " of " << show(node.GetName());
    }
    for (int i = 0; i < object.GetChildCount(); ++i) {
        if (node.GetChild(i)->GetName() != object.GetChild(i)->GetName())
            return ::testing::AssertionFailure() << "child " << i << " of " << show(node.GetName());
        auto r = MirrorsJob(*object.GetChild(i), *node.GetChild(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class JobXMLPersist : public xmltest::ScratchDir {};

TEST_F(JobXMLPersist, NewJobWritesEveryElementOnceAndLoadsBackEqual) {
    clsJob job;
    job.Save(Path("new.xml"));
    ASSERT_TRUE(WellFormed(File("new.xml")));

    clsXMLDoc doc;
    doc.Load(Path("new.xml"));
    ASSERT_NE(doc.GetRoot(), nullptr);
    std::vector<std::u16string> names;
    ElementNames(*doc.GetRoot(), names);
    // Parents stand before their children. The machine_operator and machine branches come twice,
    // under planned_data and actual_data, and the lists have nothing below them because a new job
    // has no items.
    const std::vector<std::u16string> expected = {
        u"job", u"ownership",
        u"business", u"full_name", u"address", u"contact_details",
        u"customer", u"full_name", u"address", u"contact_details",
        u"farm", u"farm_field",
        u"planned_data", u"machine_operator", u"full_name", u"address", u"contact_details", u"machine", u"data_links",
        u"actual_data", u"machine_operator", u"full_name", u"address", u"contact_details", u"machine",
        u"weather", u"soil_condition", u"accumulators", u"data_links",
    };
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(MirrorsJob(job, *doc.GetRoot()));  // every attribute present, all empty

    // An empty list is one empty element; a single object keeps its children inside.
    const std::string bytes = ReadBytes("new.xml");
    // Each fragment includes its line ends and tabs, so the indentation is checked along with the
    // element. The last one also shows that the file ends with a line end after the root.
    for (const char16_t* line : {u"\r\n\t\t<accumulators />\r\n", u"\r\n\t<ownership>\r\n\t\t<business auto_id=\"\" ",
                                 u"\r\n\t\t<weather wind_speed=\"\" temperature=\"\" humidity=\"\" change_notes=\"\" />\r\n",
                                 u"\r\n\t</actual_data>\r\n</job>\r\n"}) {
        // Encodes the fragment as the file is encoded and drops the two bytes of the byte-order
        // mark, which stands only at the start of a file and would keep the fragment from being
        // found.
        const std::string encoded = xmltest::Utf16(line, false).substr(2);
        EXPECT_NE(bytes.find(encoded), std::string::npos) << std::string(line, line + std::char_traits<char16_t>::length(line));
    }

    clsJob back;
    back.Load(Path("new.xml"));
    EXPECT_TRUE(SameJobTree(back, job));
    EXPECT_EQ(back.sourcePath, Path("new.xml"));
}

TEST_F(JobXMLPersist, FilledJobRoundTripsWithItemsAndAwkwardValues) {
    clsJob job;
    // Holds the characters that have to be escaped in an attribute value, so both writing and
    // reading them back are tested.
    Set(job, u"name", u"Smith & \"Sons\" <north> field");
    Set(job, u"job_status", u"complete", true);
    Set(job, u"creator", std::u16string(80, u'c'));          // too long for validation, stored anyway
    // Takes one character from Latin-1, one from the rest of the basic plane and one beyond it.
    // The last is stored as the surrogate pair D83D DE00, and both halves must survive.
    Set(job, u"terminal_id", u"M\u00FCller \u20AC\U0001F600");
    Set(job, u"ownership/farm/name", u"Home farm");
    // An XML parser turns a raw tab or line feed inside an attribute into a space. Both come back
    // only if they are written as character references.
    Set(job, u"ownership/farm_field/notes", u"tab\there, line\nthere, quote ' too");
    Set(job, u"ownership/customer/address/city", u"Lyon");
    Set(job, u"actual_data/start_time", u"1300000001");
    Set(job, u"actual_data/machine/workWidth", u"12.5");
    // This value and the next share the same path below their parents but differ in text, so a
    // loader that mixed up the two operators would be noticed.
    Set(job, u"planned_data/machine_operator/full_name/last_name", u"Planned");
    Set(job, u"actual_data/machine_operator/full_name/last_name", u"Actual");
    clsListObject& accumulators = List(job, u"actual_data", u"accumulators");
    // Creates the items acc0, acc1 and acc2 with the totals 5, 6 and 7. The sums are ints, hence
    // the casts back to char16_t.
    for (int i = 0; i < 3; ++i) {
        clsJobObject* item = accumulators.AddItem();
        item->FindAttribute(u"name")->SetValue(std::u16string(u"acc") + char16_t(u'0' + i), false);
        item->FindAttribute(u"total")->SetValue(std::u16string(1, char16_t(u'5' + i)), false);
    }
    List(job, u"planned_data", u"data_links").AddItem()->FindAttribute(u"url")->SetValue(u"a&b.shp", false);
    // Without this check, the unmodified state after the save would prove nothing.
    ASSERT_TRUE(job.IsModified());

    job.Save(Path("job.xml"));
    EXPECT_FALSE(job.IsModified());  // saving clears the modified flags
    ASSERT_TRUE(WellFormed(File("job.xml")));

    clsJob back;
    back.Load(Path("job.xml"));
    EXPECT_TRUE(SameJobTree(back, job));
    EXPECT_EQ(Value(back, u"name"), u"Smith & \"Sons\" <north> field");
    EXPECT_EQ(Value(back, u"ownership/farm_field/notes"), u"tab\there, line\nthere, quote ' too");
    EXPECT_EQ(List(back, u"actual_data", u"accumulators").GetChildCount(), 3);
    // The third item is still acc2, so loading keeps the order of the list.
    EXPECT_EQ(Value(*List(back, u"actual_data", u"accumulators").GetChild(2), u"name"), u"acc2");
    EXPECT_FALSE(back.IsModified());  // a load stores without validation and marks nothing
    EXPECT_EQ(back.sourcePath, Path("job.xml"));

    // The same file in UTF-8 without a byte-order mark loads to the same tree.
    std::u16string text;
    // Drops the two bytes of the byte-order mark before decoding.
    std::string utf16 = ReadBytes("job.xml").substr(2);
    // Joins two bytes into one code unit, low byte first: AC 20 becomes 0x00AC | 0x2000 = 0x20AC,
    // the euro sign. The casts to unsigned char matter where char is signed, since AC would
    // otherwise turn negative and set all the higher bits.
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                             (static_cast<unsigned char>(utf16[i + 1]) << 8)));
    const std::u16string decl = u"encoding=\"UTF-16\"";
    // The declaration has to name the new encoding, or it would contradict the bytes. If the text
    // is not found, replace throws and the test fails.
    text.replace(text.find(decl), decl.size(), u"encoding=\"UTF-8\"");
    WriteBytes("job8.xml", xmltest::Utf8(text));
    clsJob back8;
    back8.Load(Path("job8.xml"));
    EXPECT_TRUE(SameJobTree(back8, job));
}

TEST_F(JobXMLPersist, HandWrittenFilesLoadByTheSchemaNotByTheFile) {
    struct Case {
        const char* what;
        std::string xml;
        std::vector<std::pair<std::u16string, std::u16string>> values;  // path, expected value
        // The number of items expected in actual_data/accumulators after the load.
        int accumulators;
    } cases[] = {
        {"root only, any root name",
         "<whatever name=\"N\" job_status=\"Complete\" creator=\"" + std::string(80, 'x') + "\" extra=\"1\"/>",
         {{u"name", u"N"}, {u"job_status", u"Complete"}, {u"creator", std::u16string(80, u'x')},
          {u"version", u""}, {u"ownership/farm/name", u""}},
         0},
        {"elements out of schema order",
         "<job><actual_data end_time=\"9\"><accumulators><accumulator name=\"b\"/><accumulator name=\"a\"/>"
         "</accumulators><machine name=\"M\"/></actual_data><ownership><farm_field name=\"F\"/><farm name=\"H\"/>"
         "</ownership></job>",
         {{u"actual_data/end_time", u"9"}, {u"actual_data/machine/name", u"M"}, {u"ownership/farm_field/name", u"F"},
          {u"ownership/farm/name", u"H"}, {u"actual_data/accumulators/accumulator/name", u"b"}},
         2},
        {"two farms: the first is read",
         "<job><ownership><farm name=\"first\"/><farm name=\"second\" notes=\"n\"/></ownership></job>",
         {{u"ownership/farm/name", u"first"}, {u"ownership/farm/notes", u""}},
         0},
        {"a list item of another name is still an item",
         "<job><actual_data><accumulators><other name=\"x\" total=\"3.5\" unknown=\"u\"><deep/></other>"
         "</accumulators></actual_data></job>",
         {{u"actual_data/accumulators/accumulator/name", u"x"}, {u"actual_data/accumulators/accumulator/total", u"3.5"}},
         1},
        {"unknown elements and negative numbers",
         "<job auto_id=\"-5\"><nothing name=\"z\"/><planned_data start_time=\"abc\"/></job>",
         {{u"auto_id", u"-5"}, {u"planned_data/start_time", u"abc"}},
         0},
    };
    // Each round overwrites in.xml but loads it into a new job, because a second load into the
    // same job would add to the items already there.
    for (const Case& c : cases) {
        WriteBytes("in.xml", c.xml);
        clsJob job;
        job.Load(Path("in.xml"));
        // Paths follow the job's own names, not those in the file. An expected empty string means
        // that the attribute exists and the file gave it no value, like the notes that only the
        // second farm has.
        for (const auto& [path, value] : c.values)
            EXPECT_EQ(Value(job, path), value) << c.what << ": " << std::string(path.begin(), path.end());
        clsListObject& list = List(job, u"actual_data", u"accumulators");
        ASSERT_EQ(list.GetChildCount(), c.accumulators) << c.what;
        for (int i = 0; i < list.GetChildCount(); ++i) {
            // An item takes its name from the list: the element called "other" in the file also
            // becomes an accumulator.
            EXPECT_EQ(list.GetChild(i)->GetName(), u"accumulator") << c.what;
            // The attributes come from the object model. The "other" element brings name, total
            // and unknown, yet the item has its usual five, and unknown is dropped.
            EXPECT_EQ(list.GetChild(i)->GetAttributeCount(), 5) << c.what;
        }
        EXPECT_FALSE(job.IsModified()) << c.what;
    }
}

// A load overwrites attributes but appends list items. Two loads of a and b give a, b, a, b, so
// the item at index 2 is the a of the second load. Callers who want only the file's content need a
// new job.
TEST_F(JobXMLPersist, LoadingTwiceDoublesTheListItems) {
    WriteBytes("in.xml",
               "<job><actual_data><accumulators><accumulator name=\"a\"/><accumulator name=\"b\"/></accumulators>"
               "</actual_data></job>");
    clsJob job;
    job.Load(Path("in.xml"));
    job.Load(Path("in.xml"));
    clsListObject& list = List(job, u"actual_data", u"accumulators");
    ASSERT_EQ(list.GetChildCount(), 4);
    EXPECT_EQ(Value(*list.GetChild(2), u"name"), u"a");
}

TEST_F(JobXMLPersist, FailuresComeFromTheXMLLayerAndKeepTheJob) {
    clsJob job;
    // This value must outlast all the failed loads below.
    Set(job, u"name", u"kept", true);

    EXPECT_EQ(FailureOf([&] { job.Load(Path("missing.xml")); }), u"Could not open the XML File");
    // The root already carries a new name before the wrong closing tag. A loader that filled the
    // job while parsing would have replaced "kept" by the time the error appeared. The file with
    // the long text below works the same way.
    WriteBytes("bad.xml", "<job name=\"new\"><ownership></job>");
    EXPECT_EQ(FailureOf([&] { job.Load(Path("bad.xml")); }), u"Error parsing the XML File");
    WriteBytes("long.xml", "<job name=\"new\"><ownership>" + std::string(200, 't') + "</ownership></job>");
    EXPECT_EQ(FailureOf([&] { job.Load(Path("long.xml")); }), u"The xml contents is too long");
    EXPECT_EQ(Value(job, u"name"), u"kept");

    // A failed save keeps the changes marked as unsaved.
    EXPECT_EQ(FailureOf([&] { job.Save(Path("no/folder/job.xml")); }), u"Could not create the XML File");
    EXPECT_TRUE(job.IsModified());

    // A value the format cannot carry is refused, and nothing is marked saved.
    Set(job, u"ownership/farm/notes", u"bell\x07");
    EXPECT_EQ(FailureOf([&] { job.Save(Path("job.xml")); }), u"Invalid character in XML text");
    EXPECT_TRUE(job.IsModified());
}

TEST_F(JobXMLPersist, WorksThroughTheAbstractInterfaceOnAnyObject) {
    clsJob job;
    Set(job, u"ownership/farm/name", u"via interface");
    // Held through the base class, so the calls take the virtual interface and not the Save and
    // Load of clsJob.
    std::unique_ptr<clsJobPersist> persist = std::make_unique<clsJobXMLPersist>();
    persist->Save(job, Path("p.xml"));
    clsJob back;
    persist->Load(back, Path("p.xml"));
    EXPECT_TRUE(SameJobTree(back, job));
    EXPECT_TRUE(back.sourcePath.empty());  // only clsJob::Load records the path
}

}  // namespace
