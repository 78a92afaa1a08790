// The document and its writer.

#include "xml/xml_doc.h"

#include <algorithm>
#include <string>
#include <vector>

#include "xml/file_stream.h"

namespace {

[[noreturn]] void Fail(std::u16string_view message) { throw CTELOException(message); }

// Reads the code point at text[i] and moves i past it; an unpaired surrogate
// reads as 0xFFFFFFFF.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
    char32_t c = text[i++];
    if (c < 0xD800 || c > 0xDFFF) return c;
    if (c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        char32_t low = text[i++];
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    return 0xFFFFFFFF;
}

// Characters an XML document can carry at all.
bool IsXMLChar(char32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c <= 0xD7FF) return true;
    if (c < 0xE000) return false;
    if (c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

bool IsNameStartChar(char32_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStartChar(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Builds the whole file in memory as UTF-16 code units, so that a tree the
// format cannot carry is refused before the file is touched.
class XMLWriter {
public:
    std::u16string out;

    void Text(std::u16string_view text) { out.append(text); }
    void LineEnd() { out.append(u"\r\n"); }

    void Name(std::u16string_view name) {
        std::size_t i = 0;
        bool first = true;
        if (name.empty()) Fail(u"Invalid XML name");
        while (i < name.size()) {
            char32_t c = NextCodePoint(name, i);
            if (first ? !IsNameStartChar(c) : !IsNameChar(c)) Fail(u"Invalid XML name");
            first = false;
        }
        out.append(name);
    }

    // Escapes the markup characters. In an attribute value tab, line feed and
    // carriage return are written as character references, since a parser turns
    // them into blanks otherwise; in element text a line feed is a line end.
    void Escaped(std::u16string_view text, bool inAttribute) {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i;
            char32_t c = NextCodePoint(text, i);
            switch (c) {
                case u'&': out.append(u"&amp;"); break;
                case u'<': out.append(u"&lt;"); break;
                case u'>': out.append(u"&gt;"); break;
                case u'"': out.append(u"&quot;"); break;
                case u'\r': out.append(u"&#13;"); break;
                case u'\n':
                    if (inAttribute) out.append(u"&#10;");
                    else LineEnd();
                    break;
                case u'\t':
                    if (inAttribute) out.append(u"&#9;");
                    else out.push_back(u'\t');
                    break;
                default:
                    if (!IsXMLChar(c)) Fail(u"Invalid character in XML text");
                    out.append(text.substr(start, i - start));
                    break;
            }
        }
    }

    // An element may not carry two attributes of one name; a file that did
    // could not be read back.
    static void CheckDistinctAttributes(const clsXMLNode& node) {
        const int count = node.GetAttributeCount();
        if (count < 2) return;
        std::vector<std::u16string_view> names;
        names.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) names.push_back(node.GetAttribute(i)->GetName());
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) Fail(u"Duplicate XML attribute");
    }

    void Node(const clsXMLNode& node, int depth) {
        CheckDistinctAttributes(node);
        out.append(static_cast<std::size_t>(depth), u'\t');
        Text(u"<");
        Name(node.GetName());
        for (int i = 0; i < node.GetAttributeCount(); ++i) {
            const clsXMLAttribute& attribute = *node.GetAttribute(i);
            Text(u" ");
            Name(attribute.GetName());
            Text(u"=\"");
            Escaped(attribute.GetValue(), true);
            Text(u"\"");
        }
        const int children = node.GetChildCount();
        if (children == 0 && node.GetValue().empty()) {
            Text(u" />");
            LineEnd();
            return;
        }
        Text(u">");
        Escaped(node.GetValue(), false);
        if (children != 0) {
            LineEnd();
            for (int i = 0; i < children; ++i) Node(*node.GetChild(i), depth + 1);
            out.append(static_cast<std::size_t>(depth), u'\t');
        }
        Text(u"</");
        Text(node.GetName());
        Text(u">");
        LineEnd();
    }
};

}  // namespace

clsXMLDoc::~clsXMLDoc() = default;

clsXMLNode* clsXMLDoc::CreateRoot(std::u16string_view name) {
    root_ = std::make_unique<clsXMLNode>(name, nullptr);
    current_ = root_.get();
    return current_;
}

void clsXMLDoc::Save(std::u16string_view path) const {
    XMLWriter writer;
    writer.out.push_back(u'\uFEFF');
    writer.Text(u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>");
    writer.LineEnd();
    writer.LineEnd();
    if (root_) writer.Node(*root_, 0);

    // UTF-16 little-endian, whatever the byte order of this machine.
    std::string bytes;
    bytes.resize(writer.out.size() * 2);
    for (std::size_t i = 0; i < writer.out.size(); ++i) {
        const char16_t c = writer.out[i];
        bytes[2 * i] = static_cast<char>(c & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(c >> 8);
    }

    FileStreamCloser file(OpenFileStream(path, "wb"));
    if (!file.get()) Fail(u"Could not create the XML File");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const bool closed = file.Close();
    if (!written || !closed) Fail(u"Could not write the XML File");
}
