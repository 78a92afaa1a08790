// Loading a document with expat's UTF-16 build.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <expat.h>

#include "xml/file_stream.h"
#include "xml/xml_doc.h"
#include "xml/xml_name.h"

static_assert(sizeof(XML_Char) == sizeof(char16_t),
              "the XML layer needs expat built with 16-bit characters (XML_UNICODE)");

namespace {

constexpr std::size_t kReadPiece = 5000;
// The longest piece, in pieces (about 200 MB), so that a piece's length fits an int.
constexpr std::uint64_t kLongestPieceCount = 40000;
constexpr int kLongestTextPiece = 199;

[[noreturn]] void Fail(std::u16string_view message) { throw CTELOException(message); }

// Copies a zero-terminated expat string into out, reusing out's storage.
void CopyXMLString(const XML_Char* text, std::u16string& out) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    out.resize(n);
    if (n != 0) std::memcpy(out.data(), text, n * sizeof(char16_t));
}

void CopyXMLString(const XML_Char* text, std::size_t n, std::u16string& out) {
    out.resize(n);
    if (n != 0) std::memcpy(out.data(), text, n * sizeof(char16_t));
}

bool IsXMLSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool IsAllSpace(std::u16string_view text) {
    for (char16_t c : text)
        if (!IsXMLSpace(c)) return false;
    return true;
}

// Frees the parser on every path out of Load.
class ParserHolder {
public:
    ParserHolder() : parser_(XML_ParserCreate(nullptr)) {}
    ParserHolder(const ParserHolder&) = delete;
    ParserHolder& operator=(const ParserHolder&) = delete;
    ~ParserHolder() {
        if (parser_) XML_ParserFree(parser_);
    }
    XML_Parser get() const { return parser_; }

private:
    XML_Parser parser_;
};

}  // namespace

// The parser's user data. A failure inside a handler must not unwind through
// expat (C code), so the handler stores it, every later event is ignored, and
// Load raises it once XML_Parse has returned.
struct XMLLoadContext {
    clsXMLDoc* doc;
    std::exception_ptr failure;
    std::u16string name;   // reused buffers for names and values
    std::u16string value;
    std::vector<std::u16string> attributeNames;

    static void XMLCALL OnXmlDecl(void*, const XML_Char*, const XML_Char*, int) {}

    static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<XMLLoadContext*>(user);
        if (self->failure) return;
        try {
            clsXMLDoc& doc = *self->doc;
            // A name expat reads only in some encodings is refused as a malformed
            // document, as expat refuses it in the others (xml/xml_name.h); the
            // element is not added.
            std::size_t count = 0;
            for (const XML_Char** pair = atts; pair && pair[0]; pair += 2, ++count) {
                if (count == self->attributeNames.size()) self->attributeNames.emplace_back();
                CopyXMLString(pair[0], self->attributeNames[count]);
                if (!IsXMLName(self->attributeNames[count])) Fail(u"Error parsing the XML File");
            }
            CopyXMLString(name, self->name);
            if (!IsXMLName(self->name)) Fail(u"Error parsing the XML File");
            if (doc.current_ == nullptr)
                doc.CreateRoot(self->name);
            else
                doc.current_ = doc.current_->AddChild(self->name);
            for (std::size_t i = 0; i < count; ++i) {
                CopyXMLString(atts[2 * i + 1], self->value);
                doc.current_->AddAttribute(self->attributeNames[i], self->value);
            }
        } catch (...) {
            self->failure = std::current_exception();
        }
    }

    static void XMLCALL OnEnd(void* user, const XML_Char*) {
        auto* self = static_cast<XMLLoadContext*>(user);
        if (self->failure) return;
        clsXMLNode* node = self->doc->current_;
        if (node == nullptr) return;
        // The layout between child elements is not the element's text.
        if (node->GetChildCount() != 0 && IsAllSpace(node->GetValue())) node->SetValue(u"");
        self->doc->current_ = node->GetParent();
    }

    static void XMLCALL OnText(void* user, const XML_Char* text, int length) {
        auto* self = static_cast<XMLLoadContext*>(user);
        if (self->failure) return;
        try {
            clsXMLNode* node = self->doc->current_;
            if (node == nullptr) return;
            if (length > kLongestTextPiece) Fail(u"The xml contents is too long");
            CopyXMLString(text, static_cast<std::size_t>(length), self->value);
            node->AppendValue(self->value);
        } catch (...) {
            self->failure = std::current_exception();
        }
    }
};

void clsXMLDoc::Load(std::u16string_view path) {
    ParserHolder parser;
    if (!parser.get()) Fail(u"Could not create XML Parser");

    XMLLoadContext context{this, nullptr, {}, {}, {}};
    XML_SetUserData(parser.get(), &context);
    XML_SetXmlDeclHandler(parser.get(), &XMLLoadContext::OnXmlDecl);
    XML_SetElementHandler(parser.get(), &XMLLoadContext::OnStart, &XMLLoadContext::OnEnd);
    XML_SetCharacterDataHandler(parser.get(), &XMLLoadContext::OnText);

    FileStreamCloser file(OpenFileStream(path, "rb"));
    if (!file.get()) Fail(u"Could not open the XML File");

    // The file goes to expat piece by piece. expat keeps a token that a piece cuts
    // (a tag with its attributes, a comment) and scans it again from its start with
    // every later piece, so a token much longer than a piece would cost the square
    // of its length: while one is pending, the next piece is made at least twice as
    // long as what is pending. Pieces always end at a multiple of the piece size
    // from the start of the file, as when every piece is one piece long.
    std::vector<char> buffer(kReadPiece);
    std::uint64_t fed = 0;
    for (;;) {
        std::size_t want = kReadPiece;
        const XML_Index at = XML_GetCurrentByteIndex(parser.get());
        if (at >= 0 && fed - static_cast<std::uint64_t>(at) >= kReadPiece) {
            const std::uint64_t pending = fed - static_cast<std::uint64_t>(at);
            want = static_cast<std::size_t>(std::min<std::uint64_t>((2 * pending + kReadPiece - 1) / kReadPiece,
                                                                    kLongestPieceCount) *
                                            kReadPiece);
        }
        if (buffer.size() < want) buffer.resize(want);
        std::size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (std::ferror(file.get())) Fail(u"Could not read the XML File");
        const bool last = std::feof(file.get()) != 0;
        fed += got;
        const XML_Status status =
            XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE);
        if (context.failure) std::rethrow_exception(context.failure);
        if (status != XML_STATUS_OK) Fail(u"Error parsing the XML File");
        if (last) break;
    }
}
