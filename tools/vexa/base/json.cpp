// A small, strict JSON reader.
#include "tools/vexa/base/json.h"

#include <charconv>
#include <cmath>

#include "tools/vexa/base/text.h"

namespace vexa {

// Parses JSON text by recursive descent in one forward pass: ParseJson makes a parser, Document
// runs it, and Value calls itself for array elements and member values. The parser's methods share
// one byte position with its line and column, which Advance moves together so that errors can name
// the place. A reading method starts at the current position and leaves it just past what it read.
// The first error throws JsonError, so no partial result comes back. Lookup in a parsed object is
// a linear scan by exact name.
const JsonValue* JsonValue::Find(std::string_view name) const {
    for (const auto& [key, value] : members)
        if (key == name) return &value;
    return nullptr;
}

std::string JsonValue::Where() const { return "line " + std::to_string(line) + ", column " + std::to_string(column); }

namespace {

constexpr int kMaxDepth = 256;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    JsonValue Document() {
        // A leading byte order mark is allowed. Its three bytes count as one character, so text
        // right after it starts at column 2.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") Advance(3);
        SkipSpace();
        JsonValue value = Value(0);
        SkipSpace();
        if (pos_ < text_.size()) Error("unexpected text after the JSON value");
        return value;
    }

private:
    [[noreturn]] void Error(const std::string& what) const {
        throw JsonError("line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + what);
    }
    // Columns count characters, not bytes: UTF-8 continuation bytes (10xxxxxx) leave the column
    // alone, so a two-byte letter moves it by one. Stops at the end of the text, which keeps pos_
    // valid for substr.
    void Advance(std::size_t n = 1) {
        for (std::size_t i = 0; i < n && pos_ < text_.size(); ++i, ++pos_) {
            if (text_[pos_] == '\n') {
                ++line_;
                column_ = 1;
            } else if ((static_cast<unsigned char>(text_[pos_]) & 0xC0) != 0x80) {
                ++column_;
            }
        }
    }
    // The '\0' given at the end looks the same as a real zero byte in the text, so callers that
    // must tell them apart also ask AtEnd.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance();
    }
    void Expect(char c) {
        if (Peek() != c || AtEnd()) Error(std::string("expected '") + c + "'");
        Advance();
    }
    void Literal(std::string_view word) {
        // Compares only the word's own length: "truex" passes here and fails in the caller, which
        // finds an x where a separator or the end should be.
        if (text_.substr(pos_, word.size()) != word) Error("invalid literal");
        Advance(word.size());
    }

    JsonValue Value(int depth) {
        // The outermost value has depth 0, and one at depth 256 is still accepted. The limit
        // bounds the recursion and so the stack used.
        if (depth > kMaxDepth) Error("nesting too deep");
        JsonValue v;
        v.line = line_;
        v.column = column_;
        if (AtEnd()) Error("unexpected end of the document");
        char c = Peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::object;
            Advance();
            SkipSpace();
            // The empty object is settled before the loop, so inside it a name must follow every
            // comma and {"a":1,} fails.
            if (Peek() == '}') {
                Advance();
                return v;
            }
            for (;;) {
                SkipSpace();
                if (Peek() != '"') Error("expected a member name in double quotes");
                std::string key = String();
                for (const auto& m : v.members)
                    if (m.first == key) Error("duplicate member \"" + key + "\"");
                SkipSpace();
                Expect(':');
                SkipSpace();
                JsonValue member = Value(depth + 1);
                v.members.push_back(JsonMember{std::move(key), std::move(member)});
                SkipSpace();
                if (Peek() == ',') {
                    Advance();
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::array;
            Advance();
            SkipSpace();
            if (Peek() == ']') {
                Advance();
                return v;
            }
            for (;;) {
                SkipSpace();
                v.items.push_back(Value(depth + 1));
                SkipSpace();
                if (Peek() == ',') {
                    Advance();
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::string;
            v.string = String();
            return v;
        }
        if (c == 't') {
            Literal("true");
            v.kind = JsonValue::Kind::boolean;
            v.boolean = true;
            return v;
        }
        if (c == 'f') {
            Literal("false");
            v.kind = JsonValue::Kind::boolean;
            return v;
        }
        if (c == 'n') {
            // Nothing to set: a new JsonValue is already null.
            Literal("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::number;
            v.number = Number();
            return v;
        }
        Error(std::string("unexpected character '") + c + "'");
    }

    // Checks the grammar with an index of its own and moves pos_ only at the end, so errors give
    // the place where the number starts.
    double Number() {
        std::size_t start = pos_;
        std::size_t p = pos_;
        auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
        if (p < text_.size() && text_[p] == '-') ++p;
        if (!digit(p)) Error("invalid number");
        if (text_[p] == '0') {
            ++p;
            // "0" and "0.5" pass, "01" does not.
            if (digit(p)) Error("invalid number: leading zero");
        } else {
            while (digit(p)) ++p;
        }
        if (p < text_.size() && text_[p] == '.') {
            ++p;
            if (!digit(p)) Error("invalid number: digits expected after '.'");
            while (digit(p)) ++p;
        }
        if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
            ++p;
            if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
            if (!digit(p)) Error("invalid number: digits expected in the exponent");
            while (digit(p)) ++p;
        }
        double value = 0;
        // The conversion ignores the locale, so the decimal point is always '.'. A number such as
        // 1e999 is reported as an error, not turned into infinity.
        auto result = std::from_chars(text_.data() + start, text_.data() + p, value);
        if (result.ec != std::errc() || !std::isfinite(value)) Error("number out of range");
        Advance(p - start);
        return value;
    }

    // Reads exactly four digits, the highest first: 00e9 gives 0, 0, 14, then 14 * 16 + 9 = 233.
    unsigned Hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = Peek();
            int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (h < 0 || AtEnd()) Error("invalid \\u escape");
            v = v * 16 + static_cast<unsigned>(h);
            Advance();
        }
        return v;
    }

    std::string String() {
        Expect('"');
        std::u16string units;
        std::string out;
        auto flushUnits = [&] {
            if (!units.empty()) {
                out += Utf8(units);
                units.clear();
            }
        };
        for (;;) {
            if (AtEnd()) Error("unterminated string");
            char c = Peek();
            // Where char is signed, bytes from 0x80 up would be negative and be mistaken for
            // control characters below.
            auto u = static_cast<unsigned char>(c);
            if (c == '"') {
                Advance();
                break;
            }
            if (u < 0x20) Error("control character in a string");
            if (c == '\\') {
                Advance();
                char e = Peek();
                if (AtEnd()) Error("unterminated string");
                Advance();
                switch (e) {
                case '"': flushUnits(); out += '"'; break;
                case '\\': flushUnits(); out += '\\'; break;
                case '/': flushUnits(); out += '/'; break;
                case 'b': flushUnits(); out += '\b'; break;
                case 'f': flushUnits(); out += '\f'; break;
                case 'n': flushUnits(); out += '\n'; break;
                case 'r': flushUnits(); out += '\r'; break;
                case 't': flushUnits(); out += '\t'; break;
                case 'u': units.push_back(static_cast<char16_t>(Hex4())); break;
                default: Error(std::string("invalid escape '\\") + e + "'");
                }
                continue;
            }
            flushUnits();
            // A UTF-8 sequence is copied whole once it checks out.
            std::size_t len = u < 0x80 ? 1 : (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 0;
            // A length of 0 means the byte cannot start a sequence. The size check refuses a
            // sequence cut off by the end of the text.
            if (len == 0 || pos_ + len > text_.size()) Error("invalid UTF-8 in a string");
            std::string_view seq = text_.substr(pos_, len);
            // A sequence must come back from UTF-16 with the same bytes. ASCII needs no such
            // check.
            if (len > 1 && Utf8(Utf16(seq)) != seq) Error("invalid UTF-8 in a string");
            out += seq;
            Advance(len);
        }
        flushUnits();
        return out;
    }

    // A view, not a copy: the caller's text must outlive the parser.
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1, column_ = 1;
};

}  // namespace

JsonValue ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace vexa
