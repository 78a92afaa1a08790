#pragma once
// A small, strict JSON reader (RFC 8259): one value, no comments, no trailing commas,
// no duplicate keys in an object, nesting at most 256 deep. Errors name the line and
// column.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One member of an object: its name and its value. A class of its own rather than a
// std::pair, which could not be instantiated while JsonValue is still incomplete.
struct JsonMember;

class JsonValue {
public:
    enum class Kind { null, boolean, number, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string string;  // UTF-8
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in document order
    int line = 1, column = 1;  // where the value starts

    bool IsNull() const { return kind == Kind::null; }
    // The member of an object by name; null when absent.
    const JsonValue* Find(std::string_view name) const;
    // "line 3, column 7"
    std::string Where() const;
};

struct JsonMember {
    std::string first;  // the name
    JsonValue second;
};

// Parses a whole document; raises JsonError.
JsonValue ParseJson(std::string_view text);

}  // namespace vexa
