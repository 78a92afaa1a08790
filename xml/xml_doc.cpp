// The document and its writer.

#include "xml/xml_doc.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "xml/file_stream.h"
#include "xml/xml_name.h"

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

// The tree in document order without recursion, since a document can nest
// deeper than the call stack allows: enter(node, depth) before a node's
// children, leave(node, depth) after them.
template <class Enter, class Leave>
void Walk(const clsXMLNode& root, Enter enter, Leave leave) {
    struct Level {
        const clsXMLNode* node;
        int next;  // the child to visit next
    };
    std::vector<Level> path{{&root, 0}};
    enter(root, 0);
    while (!path.empty()) {
        Level& level = path.back();
        const int depth = static_cast<int>(path.size()) - 1;
        if (level.next < level.node->GetChildCount()) {
            const clsXMLNode* child = level.node->GetChild(level.next++);
            enter(*child, depth + 1);
            path.push_back({child, 0});
        } else {
            leave(*level.node, depth);
            path.pop_back();
        }
    }
}

// An element may not carry two attributes of one name; a file that did could
// not be read back.
bool DistinctAttributes(const clsXMLNode& node, std::vector<std::u16string_view>& names) {
    const int count = node.GetAttributeCount();
    if (count < 2) return true;
    names.clear();
    for (int i = 0; i < count; ++i) names.push_back(node.GetAttribute(i)->GetName());
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

bool IsXMLText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!IsXMLChar(NextCodePoint(text, i))) return false;
    return true;
}

// Refuses a tree that the format cannot carry or the loader could not read back,
// before anything is written.
void CheckTree(const clsXMLNode& root) {
    std::vector<std::u16string_view> names;
    Walk(
        root,
        [&](const clsXMLNode& node, int) {
            if (!IsXMLName(node.GetName())) Fail(u"Invalid XML name");
            for (int i = 0; i < node.GetAttributeCount(); ++i) {
                const clsXMLAttribute& attribute = *node.GetAttribute(i);
                if (!IsXMLName(attribute.GetName())) Fail(u"Invalid XML name");
                if (!IsXMLText(attribute.GetValue())) Fail(u"Invalid character in XML text");
            }
            if (!DistinctAttributes(node, names)) Fail(u"Duplicate XML attribute");
            if (!IsXMLText(node.GetValue())) Fail(u"Invalid character in XML text");
        },
        [](const clsXMLNode&, int) {});
}

// Writes the file as UTF-16 little-endian, whatever the byte order of this
// machine, through a buffer of a bounded size: a file is as long as its tree is
// deep times its number of lines, which need not fit in memory. Write errors are
// remembered, and writing goes on to the end; only a checked tree is written.
class XMLWriter {
public:
    explicit XMLWriter(std::FILE* file) : file_(file) { bytes_.reserve(2 * kFlushAt + 16); }

    void Text(std::u16string_view text) {
        std::size_t at = bytes_.size();
        bytes_.resize(at + 2 * text.size());
        for (char16_t c : text) {
            bytes_[at++] = static_cast<char>(c & 0xFF);
            bytes_[at++] = static_cast<char>(c >> 8);
        }
        if (bytes_.size() >= 2 * kFlushAt) Flush();
    }
    void LineEnd() { Text(u"\r\n"); }
    void Tabs(int depth) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 2 * static_cast<std::size_t>(depth), '\0');
        for (std::size_t i = at; i < bytes_.size(); i += 2) bytes_[i] = '\t';
        if (bytes_.size() >= 2 * kFlushAt) Flush();
    }

    // Escapes the markup characters. In an attribute value tab, line feed and
    // carriage return are written as character references, since a parser turns
    // them into blanks otherwise; in element text a line feed is a line end.
    void Escaped(std::u16string_view text, bool inAttribute) {
        std::size_t plain = 0;  // start of the characters not written yet
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::u16string_view replacement;
            switch (text[i]) {
                case u'&': replacement = u"&amp;"; break;
                case u'<': replacement = u"&lt;"; break;
                case u'>': replacement = u"&gt;"; break;
                case u'"': replacement = u"&quot;"; break;
                case u'\r': replacement = u"&#13;"; break;
                case u'\n': replacement = inAttribute ? u"&#10;" : u"\r\n"; break;
                case u'\t': replacement = inAttribute ? u"&#9;" : u"\t"; break;
                default: continue;
            }
            Text(text.substr(plain, i - plain));
            Text(replacement);
            plain = i + 1;
        }
        Text(text.substr(plain));
    }

    void StartTag(const clsXMLNode& node, int depth) {
        Tabs(depth);
        Text(u"<");
        Text(node.GetName());
        for (int i = 0; i < node.GetAttributeCount(); ++i) {
            const clsXMLAttribute& attribute = *node.GetAttribute(i);
            Text(u" ");
            Text(attribute.GetName());
            Text(u"=\"");
            Escaped(attribute.GetValue(), true);
            Text(u"\"");
        }
        if (node.GetChildCount() == 0 && node.GetValue().empty()) {
            Text(u" />");
            LineEnd();
            return;
        }
        Text(u">");
        Escaped(node.GetValue(), false);
        if (node.GetChildCount() != 0) LineEnd();
    }

    void EndTag(const clsXMLNode& node, int depth) {
        if (node.GetChildCount() == 0 && node.GetValue().empty()) return;  // written as an empty-element tag
        if (node.GetChildCount() != 0) Tabs(depth);
        Text(u"</");
        Text(node.GetName());
        Text(u">");
        LineEnd();
    }

    // Writes what the buffer holds; false once any write has failed.
    bool Flush() {
        if (!bytes_.empty() && std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) failed_ = true;
        bytes_.clear();
        return !failed_;
    }

private:
    static constexpr std::size_t kFlushAt = 32768;  // code units

    std::FILE* file_;
    std::string bytes_;
    bool failed_ = false;
};

}  // namespace

clsXMLDoc::~clsXMLDoc() = default;

clsXMLNode* clsXMLDoc::CreateRoot(std::u16string_view name) {
    root_ = std::make_unique<clsXMLNode>(name, nullptr);
    current_ = root_.get();
    return current_;
}

void clsXMLDoc::Save(std::u16string_view path) const {
    try {
        if (root_) CheckTree(*root_);
        FileStreamCloser file(OpenFileStream(path, "wb"));
        if (!file.get()) Fail(u"Could not create the XML File");
        XMLWriter writer(file.get());
        writer.Text(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>");
        writer.LineEnd();
        writer.LineEnd();
        if (root_)
            Walk(
                *root_, [&](const clsXMLNode& node, int depth) { writer.StartTag(node, depth); },
                [&](const clsXMLNode& node, int depth) { writer.EndTag(node, depth); });
        const bool written = writer.Flush();
        const bool closed = file.Close();
        if (!written || !closed) Fail(u"Could not write the XML File");
    } catch (const std::exception&) {
        // Memory for the walk or the buffer: the save fails like any other, and
        // the file, if it was opened, has been closed.
        Fail(u"Could not write the XML File");
    }
}
