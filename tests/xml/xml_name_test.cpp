// Names: what loads saves, what saves loads, in every encoding the loader reads;
// and the writer's rule against expat, character by character.

#include <gtest/gtest.h>

#include <expat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/xml/xml_test_util.h"
#include "xml/xml_name.h"

namespace {

using xmltest::FailureOf;
using xmltest::SameTree;
using xmltest::WellFormed;

class XMLName : public xmltest::ScratchDir {};

// The document as ISO-8859-1 bytes, when every code unit fits in one byte.
bool Latin1(std::u16string_view text, std::string& out) {
    out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    for (char16_t c : text) {
        if (c > 0xFF) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

TEST_F(XMLName, NamesRoundTripAndOtherNamesAreRefusedAtLoadAndAtSave) {
    struct Case {
        const char* what;
        std::u16string name;
        bool isName;
    } cases[] = {
        {"ASCII with digits, '-', '.', '_'", u"job_name-1.x", true},
        {"namespace prefix", u"p:a", true},
        {"colon alone", u":", true},
        {"Latin-1 letters", u"\u00E9t\u00E9", true},
        {"middle dot after a letter", u"a\u00B7b", true},
        {"combining accent after a letter", u"e\u0301", true},
        {"Greek", u"\u03B1\u03B2", true},
        {"CJK", u"\u65E5\u672C", true},
        {"Hangul", u"\uD55C", true},
        {"feminine ordinal after a letter", u"t\u00AA", false},
        {"micro sign", u"\u00B5", false},
        {"masculine ordinal", u"\u00BA", false},
        {"CJK extension A, a name only since the fifth edition", u"\u3400", false},
        {"surrogate pair, a letter outside the BMP", u"a\U00010400", false},
        {"empty", u"", false},
        {"starts with a digit", u"1a", false},
        {"starts with '-'", u"-a", false},
        {"starts with a middle dot", u"\u00B7a", false},
        {"starts with a combining accent", u"\u0301a", false},
        {"blank inside", u"a b", false},
        {"'<' inside", u"a<b", false},
        {"multiplication sign", u"a\u00D7b", false},
    };
    for (const Case& c : cases) {
        for (const bool asAttribute : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (asAttribute ? ", attribute name" : ", element name"));

            // Saving a tree that carries the name.
            clsXMLDoc built;
            clsXMLNode* root = built.CreateRoot(asAttribute ? u"r" : c.name);
            if (asAttribute) root->AddAttribute(c.name, u"v");
            root->AddChild(u"c")->AddAttribute(u"k", u"1");
            WriteBytes("saved.xml", "old");
            const std::u16string saveFailure = FailureOf([&] { built.Save(Path("saved.xml")); });
            if (!c.isName) {
                EXPECT_EQ(saveFailure, u"Invalid XML name");
                EXPECT_EQ(ReadBytes("saved.xml"), "old");
            } else {
                ASSERT_EQ(saveFailure, u"(no exception)");
                // xmllint reads namespaces, which the layer leaves alone.
                if (c.name.find(u':') == std::u16string::npos) {
                    EXPECT_TRUE(WellFormed(File("saved.xml")));
                }
                clsXMLDoc back;
                ASSERT_EQ(FailureOf([&] { back.Load(Path("saved.xml")); }), u"(no exception)");
                EXPECT_TRUE(SameTree(back.GetRoot(), built.GetRoot()));
            }

            // Loading a document that carries the name, in each encoding that can.
            const std::u16string text = asAttribute ? u"<r " + c.name + u"=\"v\"><c k=\"1\"/></r>"
                                                    : u"<" + c.name + u"><c k=\"1\"/></" + c.name + u">";
            std::vector<std::pair<const char*, std::string>> encodings = {
                {"UTF-8", xmltest::Utf8(text)},
                {"UTF-16 LE", xmltest::Utf16(text, false)},
                {"UTF-16 BE", xmltest::Utf16(text, true)},
            };
            std::string latin1;
            if (Latin1(text, latin1)) encodings.emplace_back("ISO-8859-1", latin1);
            for (const auto& [encoding, bytes] : encodings) {
                SCOPED_TRACE(encoding);
                WriteBytes("in.xml", bytes);
                clsXMLDoc loaded;
                const std::u16string loadFailure = FailureOf([&] { loaded.Load(Path("in.xml")); });
                if (!c.isName) {
                    EXPECT_EQ(loadFailure, u"Error parsing the XML File");
                    EXPECT_EQ(loaded.GetRoot(), nullptr);  // the refused element is not added
                    continue;
                }
                ASSERT_EQ(loadFailure, u"(no exception)");
                EXPECT_TRUE(SameTree(loaded.GetRoot(), built.GetRoot()));
                ASSERT_EQ(FailureOf([&] { loaded.Save(Path("again.xml")); }), u"(no exception)");
                clsXMLDoc again;
                ASSERT_EQ(FailureOf([&] { again.Load(Path("again.xml")); }), u"(no exception)");
                EXPECT_TRUE(SameTree(again.GetRoot(), built.GetRoot()));
            }
        }
    }
}

// Whether expat, by itself, reads the document given as bytes and hands over
// name as the name of its element (or of the element's one attribute).
struct ExpatRead {
    std::u16string name;
    bool attribute;
    bool seen = false;

    static void XMLCALL OnStart(void* user, const XML_Char* element, const XML_Char** atts) {
        auto* self = static_cast<ExpatRead*>(user);
        const XML_Char* got = self->attribute ? (atts[0] && !atts[2] ? atts[0] : nullptr) : element;
        if (got == nullptr) return;
        std::u16string text;
        while (*got) text.push_back(static_cast<char16_t>(*got++));
        self->seen = text == self->name;
    }

    bool Reads(const std::string& bytes) {
        seen = false;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &OnStart, nullptr);
        const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return ok && seen;
    }
};

// Whether expat reads name as an element name and as an attribute name, in UTF-8
// or in UTF-16.
bool ExpatReadsName(const std::u16string& name, bool utf16) {
    const std::u16string element = u"<" + name + u"/>", attribute = u"<r " + name + u"=\"\"/>";
    auto bytes = [&](const std::u16string& text) { return utf16 ? xmltest::Utf16(text, false) : xmltest::Utf8(text); };
    ExpatRead asElement{name, false}, asAttribute{name, true};
    return asElement.Reads(bytes(element)) && asAttribute.Reads(bytes(attribute));
}

TEST(XMLNameRule, TakesWhatExpatReadsInEveryEncoding) {
    // Every character of the Basic Multilingual Plane at the start of a name and
    // after a letter; past it a sample of letters, which expat never reads in names.
    std::vector<char32_t> characters;
    for (char32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF) characters.push_back(c);
    for (char32_t c : {0x10000, 0x10400, 0x1D400, 0x20000, 0x2F800, 0xE0100}) characters.push_back(c);

    int differences = 0;
    for (char32_t c : characters) {
        std::u16string one;
        if (c < 0x10000) {
            one.push_back(static_cast<char16_t>(c));
        } else {
            one.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            one.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        // The three characters expat reads in names in UTF-16 (and ISO-8859-1) only.
        const bool utf16Only = c == 0xAA || c == 0xB5 || c == 0xBA;
        for (const std::u16string& name : {one, u"a" + one}) {
            const bool taken = IsXMLName(name);
            const bool utf8 = ExpatReadsName(name, false), utf16 = ExpatReadsName(name, true);
            if (taken != utf8 || taken != (utf16 && !utf16Only) || (utf16Only && !utf16)) {
                if (++differences <= 20)
                    ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c)
                                  << (name.size() > one.size() ? " after a letter" : " first") << ": taken " << taken
                                  << ", expat in UTF-8 " << utf8 << ", in UTF-16 " << utf16;
            }
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST_F(XMLName, EveryNameCharacterTheWriterTakesIsReadBack) {
    // One element per name character: the character begins the element's name when
    // it may, and follows a letter in the name of its attribute.
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"r");
    int starts = 0, follows = 0;
    // ':' is left out, as xmllint would read it as a namespace prefix.
    for (char32_t c = 1; c < 0x10000; ++c) {
        const std::u16string one(1, static_cast<char16_t>(c));
        if (c == u':' || !IsXMLName(u"a" + one)) continue;
        const bool start = IsXMLName(one);
        (start ? starts : follows)++;
        root->AddChild(start ? one : u"_" + one)->AddAttribute(u"a" + one, u"");
    }
    EXPECT_GT(starts, 30000);  // letters and ideographs, not only the Latin ones
    EXPECT_GT(follows, 300);
    doc.Save(Path("names.xml"));
    EXPECT_TRUE(WellFormed(File("names.xml")));
    clsXMLDoc back;
    back.Load(Path("names.xml"));
    EXPECT_TRUE(SameTree(back.GetRoot(), root));
}

TEST_F(XMLName, ADeepTreeIsCheckedWholeBeforeTheFileIsTouched) {
    clsXMLDoc doc;
    clsXMLNode* node = doc.CreateRoot(u"d");
    for (int i = 0; i < 200000; ++i) node = node->AddChild(u"d");
    node->AddAttribute(u"t\u00AA", u"v");
    WriteBytes("keep.xml", "old");
    EXPECT_EQ(FailureOf([&] { doc.Save(Path("keep.xml")); }), u"Invalid XML name");
    EXPECT_EQ(ReadBytes("keep.xml"), "old");
}

TEST_F(XMLName, WriteFailuresAreReportedAndLargeFilesWriteWhole) {
    // Many lines and long values: the file is written through several rounds of
    // the writer's buffer.
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"list");
    for (int i = 0; i < 4000; ++i) {
        clsXMLNode* item = root->AddChild(u"item");
        item->AddAttribute(u"n", std::u16string(static_cast<std::size_t>(i % 97), u'\u00E9') + u"&\"");
        item->AddChild(u"t")->SetValue(u"text <" + std::u16string(static_cast<std::size_t>(i % 13), u'x') + u">");
    }
    doc.Save(Path("big.xml"));
    EXPECT_GT(std::filesystem::file_size(File("big.xml")), 500000u);
    EXPECT_TRUE(WellFormed(File("big.xml")));
    clsXMLDoc back;
    back.Load(Path("big.xml"));
    EXPECT_TRUE(SameTree(back.GetRoot(), root));
    back.Save(Path("again.xml"));
    EXPECT_EQ(ReadBytes("again.xml"), ReadBytes("big.xml"));

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
    clsXMLDoc small;
    small.CreateRoot(u"r");
    EXPECT_EQ(FailureOf([&] { small.Save(u"/dev/full"); }), u"Could not write the XML File");
    EXPECT_EQ(FailureOf([&] { doc.Save(u"/dev/full"); }), u"Could not write the XML File");
}

}  // namespace
