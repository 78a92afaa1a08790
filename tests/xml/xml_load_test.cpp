// Loading documents: encodings, read pieces, text, failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/xml/xml_test_util.h"

namespace {

using xmltest::FailureOf;
using xmltest::SameTree;

// Feeds hand-made bytes to clsXMLDoc::Load and checks either the tree that comes out or the
// message of the exception. LoadBytes puts the bytes into a file of the test's scratch folder,
// loads it and turns the outcome into a string, so one comparison covers success and failure.
// Trees are checked against literals, and with SameTree where several loads must agree. Tests
// about the path itself call Load directly.
class XMLLoad : public xmltest::ScratchDir {
protected:
    // Loads bytes written to a file; returns the failure message or "".
    std::u16string LoadBytes(clsXMLDoc& doc, const std::string& bytes) {
        // The stream in WriteBytes is closed when it returns, so Load finds the whole content.
        // Each call replaces the previous in.xml, which lets a test loop over many inputs.
        WriteBytes("in.xml", bytes);
        // FailureOf catches CTELOException alone; another exception type would leave this method
        // and fail the test by itself.
        std::u16string failure = FailureOf([&] { doc.Load(Path("in.xml")); });
        return failure == u"(no exception)" ? u"" : failure;
    }
};

// Text with a two-byte, a three-byte and a four-byte UTF-8 sequence.
const std::u16string kDocument =
    u"<job name=\"M\u00FCller &amp; \u20AC\" tag=\"\U0001F600\" empty=\"\">\n"
    u"\t<farm name=\"Nord\" />\n"
    u"\t<notes>first line\nsecond &lt;line&gt;</notes>\n"
    u"</job>\n";

TEST_F(XMLLoad, EveryBuiltInEncodingGivesTheSameTree) {
    const std::u16string declUtf16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    const std::u16string declUtf8 = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 without BOM or declaration", xmltest::Utf8(kDocument)},
        {"UTF-8 with declaration", xmltest::Utf8(declUtf8 + kDocument)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + xmltest::Utf8(kDocument)},
        {"UTF-16 LE with BOM", xmltest::Utf16(declUtf16 + kDocument, false)},
        {"UTF-16 BE with BOM", xmltest::Utf16(declUtf16 + kDocument, true)},
        {"UTF-16 LE with BOM, no declaration", xmltest::Utf16(kDocument, false)},
    };

    // The reference is checked against literals first: SameTree by itself would also pass if all
    // the encodings were decoded wrongly in the same way.
    clsXMLDoc reference;
    ASSERT_EQ(LoadBytes(reference, cases[0].bytes), u"");
    const clsXMLNode* root = reference.GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), u"job");
    EXPECT_EQ(root->FindAttribute(u"name")->GetValue(), u"M\u00FCller & \u20AC");
    EXPECT_EQ(root->FindAttribute(u"tag")->GetValue(), u"\U0001F600");  // a surrogate pair
    EXPECT_EQ(root->FindAttribute(u"empty")->GetValue(), u"");
    EXPECT_EQ(root->GetValue(), u"");  // indentation is not the element's text
    EXPECT_EQ(root->FindChild(u"notes")->GetValue(), u"first line\nsecond <line>");

    for (const Case& c : cases) {
        clsXMLDoc doc;
        ASSERT_EQ(LoadBytes(doc, c.bytes), u"") << c.what;
        EXPECT_TRUE(SameTree(doc.GetRoot(), root)) << c.what;
    }

    // ISO-8859-1 when the declaration says so: byte FC is u with diaeresis.
    clsXMLDoc latin;
    // A lone FC byte is not valid UTF-8, so this load can succeed only if the declared encoding is
    // used.
    ASSERT_EQ(LoadBytes(latin, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xFC\"/>"), u"");
    EXPECT_EQ(latin.GetRoot()->FindAttribute(u"a")->GetValue(), u"\u00FC");
}

// The sizes lie one byte below, at and above 5000, then at and above its double, then at no
// multiple of it. A byte lost or doubled where two pieces meet would change the attribute's
// length.
TEST_F(XMLLoad, FilesAroundTheReadPieceSizeLoadWhole) {
    // <r a="xxxx...x"/> padded to the exact file size.
    for (std::size_t size : {1u, 4999u, 5000u, 5001u, 10000u, 10001u, 123457u}) {
        const std::string head = "<r a=\"", tail = "\"/>";
        // The markup alone takes 6 + 3 = 9 bytes, so the size 1 is skipped, while 5000 leaves a
        // fill of 4991.
        if (size < head.size() + tail.size()) continue;
        const std::size_t fill = size - head.size() - tail.size();
        std::string bytes = head + std::string(fill, 'x') + tail;
        ASSERT_EQ(bytes.size(), size);
        clsXMLDoc doc;
        ASSERT_EQ(LoadBytes(doc, bytes), u"") << size;
        EXPECT_EQ(doc.GetRoot()->FindAttribute(u"a")->GetValue(), std::u16string(fill, u'x')) << size;
    }
}

// The items are 27 to 30 bytes long, about 89000 bytes together, so a file read in pieces is cut
// at many different places inside tags, names and numbers.
TEST_F(XMLLoad, ManyElementsAcrossPiecesKeepOrderAndParents) {
    std::string bytes = "<list>\n";
    for (int i = 0; i < 3000; ++i) bytes += "\t<item n=\"" + std::to_string(i) + "\"><sub/></item>\n";
    bytes += "</list>";
    clsXMLDoc doc;
    ASSERT_EQ(LoadBytes(doc, bytes), u"");
    const clsXMLNode* root = doc.GetRoot();
    EXPECT_EQ(doc.GetCurrent(), nullptr);
    EXPECT_EQ(root->GetParent(), nullptr);
    ASSERT_EQ(root->GetChildCount(), 3000);
    for (int i = 0; i < 3000; ++i) {
        const clsXMLNode* item = root->GetChild(i);
        const std::string n = std::to_string(i);
        ASSERT_EQ(item->FindAttribute(u"n")->GetValue(), std::u16string(n.begin(), n.end()));
        EXPECT_EQ(item->GetParent(), root);
        EXPECT_EQ(item->GetChild(0)->GetParent(), item);
    }
}

// The cases sit on both sides of the limit: 199 units pass, 200 fail. The accented ones show that
// units are counted after decoding, not bytes.
TEST_F(XMLLoad, OnePieceOfTextOf200CodeUnitsIsTooLong) {
    struct Case {
        std::u16string text;
        bool fails;
    } cases[] = {
        {std::u16string(199, u'x'), false},
        {std::u16string(200, u'x'), true},
        {std::u16string(5000, u'x'), true},
        {std::u16string(150, u'\u00E9'), false},  // 300 bytes in UTF-8, 150 code units
        {std::u16string(200, u'\u00E9'), true},
    };
    for (const Case& c : cases) {
        clsXMLDoc doc;
        const std::u16string failure = LoadBytes(doc, xmltest::Utf8(u"<r><t>" + c.text + u"</t><after/></r>"));
        if (!c.fails) {
            EXPECT_EQ(failure, u"") << c.text.size();
            EXPECT_EQ(doc.GetRoot()->FindChild(u"t")->GetValue(), c.text);
            continue;
        }
        EXPECT_EQ(failure, u"The xml contents is too long") << c.text.size();
        // What was built before the failure stays; nothing after it is added.
        ASSERT_NE(doc.GetRoot(), nullptr);
        // The element itself exists because its start tag was handled before its text failed.
        EXPECT_NE(doc.GetRoot()->FindChild(u"t"), nullptr);
        EXPECT_EQ(doc.GetRoot()->FindChild(u"after"), nullptr);
    }
    // Indentation never counts, however much of it there is in total.
    std::string indented = "<r>";
    // Each round adds 5 blank characters, 2500 in all, far beyond 200, and the load must still
    // succeed.
    for (int i = 0; i < 500; ++i) indented += "\n\t\t\t\t<c/>";
    clsXMLDoc doc;
    EXPECT_EQ(LoadBytes(doc, indented + "\n</r>"), u"");
    EXPECT_EQ(doc.GetRoot()->GetChildCount(), 500);
}

// Prefixes stay part of the name, and the xmlns:p declaration is kept as an ordinary attribute,
// which is why the count below is 2.
TEST_F(XMLLoad, NamesArriveAsWrittenWithoutNamespaceProcessing) {
    clsXMLDoc doc;
    ASSERT_EQ(LoadBytes(doc, "<p:r xmlns:p=\"urn:x\" p:a=\"1\"><p:c/></p:r>"), u"");
    const clsXMLNode* root = doc.GetRoot();
    EXPECT_EQ(root->GetName(), u"p:r");
    ASSERT_EQ(root->GetAttributeCount(), 2);
    EXPECT_EQ(root->GetAttribute(0)->GetName(), u"xmlns:p");
    EXPECT_EQ(root->GetAttribute(0)->GetValue(), u"urn:x");
    EXPECT_EQ(root->GetAttribute(1)->GetName(), u"p:a");
    EXPECT_EQ(root->GetChild(0)->GetName(), u"p:c");
}

// Whatever the parser refuses ends in one message, whichever the cause; failing to open or to read
// the file has messages of its own.
TEST_F(XMLLoad, FailuresCarryTheirMessages) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string message;
    } cases[] = {
        {"empty file", "", u"Error parsing the XML File"},
        {"mismatched tags", "<a><b></a></b>", u"Error parsing the XML File"},
        {"truncated", "<a><b/>", u"Error parsing the XML File"},
        {"two roots", "<a/><b/>", u"Error parsing the XML File"},
        {"text only", "hello", u"Error parsing the XML File"},
        {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", u"Error parsing the XML File"},
        {"declaration disagrees with bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
         u"Error parsing the XML File"},
        {"unquoted attribute", "<a b=c/>", u"Error parsing the XML File"},
        {"undefined entity", "<a b=\"&nope;\"/>", u"Error parsing the XML File"},
        {"bad UTF-8", "<a b=\"\xC3\x28\"/>", u"Error parsing the XML File"},
    };
    for (const Case& c : cases) {
        clsXMLDoc doc;
        EXPECT_EQ(LoadBytes(doc, c.bytes), c.message) << c.what;
    }

    clsXMLDoc partial;
    // b is closed and c still open at the end of input. Both count as children, so a node joins
    // its parent at its start tag, not at its end tag.
    LoadBytes(partial, "<a x=\"1\"><b/><c>");
    ASSERT_NE(partial.GetRoot(), nullptr);  // the part built before the failure stays
    EXPECT_EQ(partial.GetRoot()->GetChildCount(), 2);

    clsXMLDoc doc;
    EXPECT_EQ(FailureOf([&] { doc.Load(Path("missing.xml")); }), u"Could not open the XML File");
    EXPECT_EQ(FailureOf([&] { doc.Load(u""); }), u"Could not open the XML File");
    // Reading a folder fails on the read where the system lets it be opened.
    const std::u16string folder = dir_.u16string();
    const std::u16string failure = FailureOf([&] { doc.Load(folder); });
    EXPECT_TRUE(failure == u"Could not read the XML File" || failure == u"Could not open the XML File");
    EXPECT_EQ(doc.GetRoot(), nullptr);
}

TEST_F(XMLLoad, PathWithAZeroCodeUnitOpensNothing) {
    // The part before the zero names a real file; it must not be opened instead.
    WriteBytes("real.xml", "<a/>");
    clsXMLDoc doc;
    // The path is a counted string, so the zero and what follows are really part of it; a
    // conversion to a zero-terminated string would cut it back to real.xml.
    std::u16string path = Path("real.xml");
    path += u'\0';
    path += u"other";
    EXPECT_EQ(FailureOf([&] { doc.Load(path); }), u"Could not open the XML File");
    EXPECT_EQ(doc.GetRoot(), nullptr);
}

// Parsing, walking and destroying are all tried at a depth where one stack frame per level could
// exhaust the stack.
TEST_F(XMLLoad, DeeplyNestedDocumentLoadsAndIsDestroyed) {
    const int depth = 100000;
    std::string bytes;
    for (int i = 0; i < depth; ++i) bytes += "<d>";
    for (int i = 0; i < depth; ++i) bytes += "</d>";
    auto doc = std::make_unique<clsXMLDoc>();
    ASSERT_EQ(LoadBytes(*doc, bytes), u"");
    int levels = 0;
    for (const clsXMLNode* n = doc->GetRoot(); n; n = n->GetChild(0)) ++levels;
    EXPECT_EQ(levels, depth);
    doc.reset();
}

}  // namespace
