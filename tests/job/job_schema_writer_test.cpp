// The XDR schema file of the job model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "job/job_schema_writer.h"
#include "job_test_util.h"

namespace {

// Reads in binary mode, so the CR LF pairs reach the checks as they stand on disk. A file that
// cannot be opened gives an empty string, because the stream iterator is then at its end from the
// start.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses a new writer for each call and returns the bytes it left in the folder. An exception from
// the writer is not caught here and fails the calling test.
std::string WrittenSchema(const ScratchFolder& folder, const char* name = "job.xdr") {
    clsJobSchemaWriter writer;
    writer.WriteSchema(folder.File(name).u16string());
    return ReadBytes(folder.File(name));
}

// The lines of a CR LF text (the last one without a line end).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The search sits in the loop condition, so the step can use its result to jump past the CR
    // LF. With "a\r\nb" the first pass finds 1, stores "a" and sets start to 3; the next search
    // fails and ends the loop.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Runs even when nothing is left: a text ending in CR LF, or an empty one, adds an empty
    // string, so the result holds at least one line.
    lines.push_back(text.substr(start));
    return lines;
}

// Returns the first capture group of each match in text order. The pattern therefore needs a
// group; without one the entries would be empty strings.
std::vector<std::string> Captures(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    // The regex iterator keeps a pointer to this object, so it has to be a named variable that
    // outlives the loop.
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

}  // namespace

TEST(JobSchemaWriter, HeaderAndFirstElementTypeByteForByte) {
    ScratchFolder folder;
    const std::string text = WrittenSchema(folder);
    // The expected text stops at the opening tag of the second element type. That is enough to fix
    // the order inside a block: references to attributes, references to child elements, then the
    // declarations of the attribute types.
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"lumo://render/xdr-schema.xsl\"?>\r\n"
        "<Schema name=\"TELOJob\" xmlns=\"urn:schemas-microsoft-com:xml-data\" "
        "xmlns:telo=\"urn:schemas-microsoft-com:datatypes\" xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\r\n"
        "<ElementType name=\"job\" content=\"eltOnly\">\r\n"
        "\t<attribute type=\"auto_id\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"creator\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"terminal_id\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"version\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"name\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"job_type\" required=\"yes\"/>\r\n"
        "\t<attribute type=\"job_status\" required=\"yes\"/>\r\n"
        "\t<element type=\"ownership\"/>\r\n"
        "\t<element type=\"planned_data\"/>\r\n"
        "\t<element type=\"actual_data\"/>\r\n"
        "</ElementType>\r\n"
        "<AttributeType name=\"auto_id\" dt:type=\"i4\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"creator\" dt:type=\"string\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"terminal_id\" dt:type=\"string\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"version\" dt:type=\"string\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"name\" dt:type=\"string\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"job_type\" dt:type=\"string\" model=\"closed\"/>\r\n"
        "<AttributeType name=\"job_status\" required=\"yes\" dt:type=\"enumeration\" "
        "dt:values=\"unknown planned partial_complete complete\"/>\r\n"
        "<ElementType name=\"ownership\" content=\"eltOnly\">\r\n";
    // Cutting stops at the end of the text, so a file that is too short shows up as a plain
    // mismatch.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
}

TEST(JobSchemaWriter, LineEndsAndEnd) {
    ScratchFolder folder;
    const std::string text = WrittenSchema(folder);
    // Has to be an ASSERT: sizes are unsigned, so subtracting 9 from a shorter text would wrap
    // around and make the next line throw.
    ASSERT_GE(text.size(), 9u);
    EXPECT_EQ(text.substr(text.size() - 9), "</Schema>");
    // The search returns the first closing tag. Finding it at the last possible place shows that
    // there is just one and that no line end follows it.
    EXPECT_EQ(text.find("</Schema>"), text.size() - 9);
    // The two tests inside work as a pair: each LF needs a CR before it and each CR an LF after
    // it. The bounds are tested first in each condition, which keeps i - 1 and i + 1 inside the
    // text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
}

TEST(JobSchemaWriter, ElementAndAttributeTypesOnceEach) {
    ScratchFolder folder;
    const std::string text = WrittenSchema(folder);
    // Comparing whole vectors checks names, order and repeats at once. For example, address is
    // declared once here although the job tree has it below business, customer and
    // machine_operator.
    EXPECT_EQ(Captures(text, "<ElementType name=\"([^\"]*)\""),
              (std::vector<std::string>{"job", "ownership", "business", "full_name", "address", "contact_details",
                                        "customer", "farm", "farm_field", "planned_data", "machine_operator", "machine",
                                        "data_links", "data_link", "actual_data", "weather", "soil_condition",
                                        "accumulators", "accumulator"}));
    const std::vector<std::string> attributeTypes = Captures(text, "<AttributeType name=\"([^\"]*)\"");
    EXPECT_EQ(attributeTypes.size(), 49u);
    for (std::size_t i = 0; i < attributeTypes.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a name with itself. A repeated name
        // would fail here even if the total still came to 49.
        for (std::size_t j = i + 1; j < attributeTypes.size(); ++j) EXPECT_NE(attributeTypes[i], attributeTypes[j]);
    }
    // Nothing under the misspelt element name a schema processor would skip.
    EXPECT_EQ(text.find("AttributType"), std::string::npos);

    // The outer parentheses make the whole match group 1, which is what Captures returns. The
    // match runs to the CR, so it includes the list of values; an enumeration written without
    // required="yes" in this place would be missing from the result.
    EXPECT_EQ(Captures(text, "(<AttributeType name=\"[^\"]*\" required=\"yes\" dt:type=\"enumeration\"[^\r]*)"),
              (std::vector<std::string>{
                  "<AttributeType name=\"job_status\" required=\"yes\" dt:type=\"enumeration\" "
                  "dt:values=\"unknown planned partial_complete complete\"/>",
                  "<AttributeType name=\"file_type\" required=\"yes\" dt:type=\"enumeration\" "
                  "dt:values=\"shapefile point_text_file polygon_text_file lumo_tif geo_tif\"/>",
                  "<AttributeType name=\"function_type\" required=\"yes\" dt:type=\"enumeration\" "
                  "dt:values=\"application markers user_defined_markers boundary sub_fieldbackground auto_guide "
                  "data_log_config\"/>",
              }));
}

TEST(JobSchemaWriter, DataTypesAndListBlocks) {
    ScratchFolder folder;
    const std::vector<std::string> lines = Lines(WrittenSchema(folder));
    // Compares whole lines, so a leading tab or one extra attribute already counts as not found.
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    struct Case {
        const char* name;
        const char* type;
    };
    // The rows cover the float, date, i4 and string types. Enumerations have another line form,
    // with dt:values and without a model, and so do not fit the text built below.
    for (const Case& c : {Case{"workWidth", "float"}, Case{"total", "float"}, Case{"start_time", "date"},
                          Case{"end_time", "date"}, Case{"transit_time", "date"}, Case{"temperature", "i4"},
                          Case{"tachoHour", "i4"}, Case{"notes", "string"}, Case{"url", "string"}}) {
        EXPECT_TRUE(has(std::string("<AttributeType name=\"") + c.name + "\" dt:type=\"" + c.type + "\" model=\"closed\"/>"))
            << c.name;
    }
    for (const char* list : {"data_links", "accumulators"}) {
        // Wrapping the name in a string makes this a comparison of characters and not of pointers.
        const std::string item = std::string(list) == "data_links" ? "data_link" : "accumulator";
        const auto at = std::find(lines.begin(), lines.end(),
                                  std::string("<ElementType name=\"") + list +
                                      "\" model=\"closed\" content=\"eltOnly\" order=\"many\">");
        ASSERT_NE(at, lines.end()) << list;
        // The two checks below read the lines after the match, so both must exist. A match at
        // index 40 needs at least 43 lines, since 40 + 2 has to be below the size.
        ASSERT_LT(std::distance(lines.begin(), at) + 2, static_cast<std::ptrdiff_t>(lines.size()));
        EXPECT_EQ(at[1], "\t<element type=\"" + item + "\"/>");
        EXPECT_EQ(at[2], "</ElementType>");
    }
}

// Shares one writer between two files, unlike WrittenSchema. Anything the first run left behind in
// the writer would make the second file differ.
TEST(JobSchemaWriter, SecondFileFromOneWriterIsTheSame) {
    ScratchFolder folder;
    clsJobSchemaWriter writer;
    writer.WriteSchema(folder.File("a.xdr").u16string());
    writer.WriteSchema(folder.File("b.xdr").u16string());
    EXPECT_EQ(ReadBytes(folder.File("a.xdr")), ReadBytes(folder.File("b.xdr")));
}

TEST(JobSchemaWriter, WellFormedForARealParser) {
    // Exit status 0 means that the tool is there. Where it is not, the test is skipped and does
    // not count as failed.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    ScratchFolder folder;
    // The returned text is not needed; the call is made for the file it leaves in the folder.
    WrittenSchema(folder, "schema.xdr");
    // The single quotes keep a folder name with spaces together as one shell argument.
    const std::string command = "xmllint --noout '" + folder.File("schema.xdr").string() + "' 2>&1";
    // xmllint returns 0 for well-formed input. Nothing is said here about whether the content is a
    // valid schema.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(JobSchemaWriter, Failures) {
    ScratchFolder folder;
    clsJobSchemaWriter writer;
    // The writer does not create missing parent folders. CaughtMessage catches CTELOException
    // alone, so a failure of another type would escape and fail the test.
    EXPECT_EQ(Narrow(CaughtMessage([&] { writer.WriteSchema(folder.File("missing/dir/job.xdr").u16string()); })),
              "Could not create the schema file");
    EXPECT_EQ(Narrow(CaughtMessage([&] { writer.WriteSchema(u""); })), "Could not create the schema file");
    // A zero code unit would cut the path short and name another file.
    const std::u16string cut = folder.File("job.xdr").u16string() + std::u16string(1, u'\0') + u"x";
    EXPECT_EQ(Narrow(CaughtMessage([&] { writer.WriteSchema(cut); })), "Could not create the schema file");
    // The refusal has to come before the file is opened; otherwise an empty job.xdr would be left
    // under the shortened name.
    EXPECT_FALSE(std::filesystem::exists(folder.File("job.xdr")));
    EXPECT_EQ(Narrow(CaughtMessage([&] { writer.WriteSchema(folder.Path().u16string()); })),
              "Could not create the schema file");
    // This Linux device can be opened but refuses the data with a "no space" error, so it reaches
    // the second message, the one for writing. Systems without it pass over this step.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(Narrow(CaughtMessage([&] { writer.WriteSchema(u"/dev/full"); })), "Could not write the schema file");
    }
    // The writer still works after a failure.
    writer.WriteSchema(folder.File("after.xdr").u16string());
    // The XML declaration is 21 characters long, so this compares just that first part.
    EXPECT_EQ(ReadBytes(folder.File("after.xdr")).substr(0, 21), "<?xml version=\"1.0\"?>");
}
