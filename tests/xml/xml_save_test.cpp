// Saving documents: exact layout, escapes, round trips, failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/xml/xml_test_util.h"

namespace {

using xmltest::FailureOf;
using xmltest::SameTree;
using xmltest::WellFormed;

// Builds trees in memory, saves them and checks the exact bytes, the tree read back, or the
// message and what is left on disk. Expected files are composed from kDeclaration and a body and
// passed through xmltest::Utf16, which puts the byte-order mark in front. Round trips load the
// saved file into a second document and compare it with the first, so these tests lean on the
// loader as well.
class XMLSave : public xmltest::ScratchDir {};

const std::u16string kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n\r\n";

TEST_F(XMLSave, WritesUtf16LittleEndianWithCrLfAndTabs) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"job");
    root->AddAttribute(u"a", u"1");
    root->AddChild(u"x");
    doc.Save(Path("out.xml"));

    // The whole file is compared, so the byte-order mark, the blank line after the declaration and
    // the final line break all count.
    const std::string expected = xmltest::Utf16(kDeclaration + u"<job a=\"1\">\r\n\t<x />\r\n</job>\r\n", false);
    EXPECT_EQ(ReadBytes("out.xml"), expected);
    EXPECT_TRUE(WellFormed(File("out.xml")));
}

TEST_F(XMLSave, ShapesOfEmptyTextAndParentElements) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"r");
    // A parent with text gets it right after its start tag, before the line break; an element with
    // text alone stays on one line, and one with neither text nor children is closed in its own
    // tag.
    root->SetValue(u"top");
    clsXMLNode* a = root->AddChild(u"a");
    a->AddAttribute(u"k", u"v");
    a->AddAttribute(u"e", u"");
    a->AddChild(u"b")->SetValue(u"leaf");
    root->AddChild(u"c")->AddChild(u"d");
    doc.Save(Path("out.xml"));

    const std::u16string body =
        u"<r>top\r\n"
        u"\t<a k=\"v\" e=\"\">\r\n"
        u"\t\t<b>leaf</b>\r\n"
        u"\t</a>\r\n"
        u"\t<c>\r\n"
        u"\t\t<d />\r\n"
        u"\t</c>\r\n"
        u"</r>\r\n";
    EXPECT_EQ(ReadBytes("out.xml"), xmltest::Utf16(kDeclaration + body, false));
    EXPECT_TRUE(WellFormed(File("out.xml")));
}

TEST_F(XMLSave, DocumentWithoutRootWritesTheDeclarationOnly) {
    clsXMLDoc doc;
    // A missing root is no failure: the file is created all the same.
    doc.Save(Path("out.xml"));
    EXPECT_EQ(ReadBytes("out.xml"), xmltest::Utf16(kDeclaration, false));
}

TEST_F(XMLSave, MarkupCharactersAreEscapedAndReadBackUnchanged) {
    const std::u16string values[] = {
        u"a & b",
        u"say \"hi\"",
        u"<tag> & </tag>",
        u"&amp; already escaped",
        u"tab\tand\nline\r\nends\r",
        u"  leading and trailing  ",
        u"\u00FC\u20AC\U0001F600",
        u"'single'",
    };
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"r");
    char16_t n = u'0';
    for (const auto& v : values) {
        // Each value is used as attribute and as element text, since the two are read differently:
        // an XML parser turns a bare tab or line break in an attribute into a space, so it comes
        // back unchanged only if written as a character reference.
        root->AddAttribute(std::u16string(u"v") + n++, v);
        root->AddChild(u"t")->SetValue(v);
    }
    doc.Save(Path("out.xml"));
    EXPECT_TRUE(WellFormed(File("out.xml")));

    const std::string bytes = ReadBytes("out.xml");
    const std::string line = xmltest::Utf16(u"<r v0=\"a &amp; b\" v1=\"say &quot;hi&quot;\" v2=\"&lt;tag&gt;", false);
    EXPECT_NE(bytes.find(line.substr(2)), std::string::npos);  // without the byte-order mark

    clsXMLDoc back;
    back.Load(Path("out.xml"));
    // Element text keeps its characters; a carriage return comes back as written
    // because it is written as a character reference.
    EXPECT_TRUE(SameTree(back.GetRoot(), doc.GetRoot()));
}

TEST_F(XMLSave, SaveLoadSaveGivesTheSameBytes) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"job");
    root->AddAttribute(u"name", u"Field & \"North\"");
    clsXMLNode* list = root->AddChild(u"items");
    for (int i = 0; i < 5; ++i) list->AddChild(u"item")->AddAttribute(u"n", std::u16string(1, u'0' + i));
    root->AddChild(u"note")->SetValue(u"two\nlines");
    doc.Save(Path("first.xml"));

    clsXMLDoc back;
    back.Load(Path("first.xml"));
    EXPECT_TRUE(SameTree(back.GetRoot(), root));
    back.Save(Path("second.xml"));
    // If the loader took indentation as element text, the second file would differ from the first.
    EXPECT_EQ(ReadBytes("second.xml"), ReadBytes("first.xml"));
}

TEST_F(XMLSave, FailuresLeaveNoMalformedFile) {
    clsXMLDoc doc;
    doc.CreateRoot(u"r");
    EXPECT_EQ(FailureOf([&] { doc.Save(Path("no/such/folder/out.xml")); }), u"Could not create the XML File");
    EXPECT_EQ(FailureOf([&] { doc.Save(dir_.u16string()); }), u"Could not create the XML File");
    // The part before the zero is a usable path, so the later check that cut.xml does not exist
    // shows that the path was refused, not cut short.
    std::u16string cut = Path("cut.xml");
    cut += u'\0';
    cut += u"x";
    EXPECT_EQ(FailureOf([&] { doc.Save(cut); }), u"Could not create the XML File");
    EXPECT_FALSE(std::filesystem::exists(File("cut.xml")));

    // Names and characters XML cannot carry are refused before the file is touched.
    struct Case {
        const char* what;
        std::u16string element, attribute, value;
        std::u16string message;
    } cases[] = {
        {"empty element name", u"", u"a", u"v", u"Invalid XML name"},
        {"blank in a name", u"a b", u"a", u"v", u"Invalid XML name"},
        {"quote in an attribute name", u"r", u"a\"", u"v", u"Invalid XML name"},
        {"name starting with a digit", u"r", u"1a", u"v", u"Invalid XML name"},
        {"control character", u"r", u"a", u"x\x01y", u"Invalid character in XML text"},
        {"zero code unit", u"r", u"a", std::u16string(u"x\0y", 3), u"Invalid character in XML text"},
        {"unpaired surrogate", u"r", u"a", u"x\xD800y", u"Invalid character in XML text"},
        {"noncharacter", u"r", u"a", u"\xFFFF", u"Invalid character in XML text"},
    };
    WriteBytes("keep.xml", "old");
    for (const Case& c : cases) {
        clsXMLDoc bad;
        // CreateRoot and AddAttribute take the bad names and values without complaint; the check
        // is made in Save.
        bad.CreateRoot(c.element)->AddAttribute(c.attribute, c.value);
        EXPECT_EQ(FailureOf([&] { bad.Save(Path("keep.xml")); }), c.message) << c.what;
        EXPECT_EQ(ReadBytes("keep.xml"), "old") << c.what;
    }

    // The tree accepts a second attribute of the same name; Save refuses it, even with another
    // attribute between the two.
    clsXMLDoc twice;
    clsXMLNode* node = twice.CreateRoot(u"r")->AddChild(u"c");
    node->AddAttribute(u"a", u"1");
    node->AddAttribute(u"b", u"2");
    node->AddAttribute(u"a", u"3");
    EXPECT_EQ(FailureOf([&] { twice.Save(Path("keep.xml")); }), u"Duplicate XML attribute");
    EXPECT_EQ(ReadBytes("keep.xml"), "old");

    // Names of other scripts and with prefixes are written as they are.
    clsXMLDoc fine;
    // A digit, a hyphen or a dot is allowed after the first character, though a leading digit is
    // refused above.
    fine.CreateRoot(u"p:\u00E9l\u00E9ment-1.x_y")->AddAttribute(u"xmlns:p", u"urn:x");
    fine.Save(Path("fine.xml"));
    EXPECT_TRUE(WellFormed(File("fine.xml")));
}

}  // namespace
