// The attribute map, checked before a datalog is decoded with it.
#include "tools/vexa/medium/attribute_map_check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <expat.h>

#include "datalog/attribute_map.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "xml/telo_exception.h"

namespace vexa {

namespace {

// expat's texts: its own messages are narrow, or wide in the build whose characters
// are the system's wchar_t; names are 16-bit characters.
#if defined(XML_UNICODE_WCHAR_T)
std::string ExpatText(const wchar_t* text) {
    std::u16string wide;
    for (; text && *text; ++text) wide.push_back(static_cast<char16_t>(*text));
    return Utf8(wide);
}
#else
std::string ExpatText(const char* text) { return text ? text : ""; }
#endif
std::string NameText(const XML_Char* name) {
    std::u16string wide;
    for (; name && *name; ++name) wide.push_back(static_cast<char16_t>(*name));
    return Utf8(wide);
}

struct Parse {
    XML_Parser parser = nullptr;
    std::string root;
    ~Parse() {
        if (parser) XML_ParserFree(parser);
    }
    static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<Parse*>(user);
        if (self->root.empty()) self->root = NameText(name);
    }
};

}  // namespace

std::string AttributeMapFile(const std::string& folder) { return JoinPath(folder, Utf8(kAttributeMapFileName)); }

void CheckAttributeMap(const std::string& folder) {
    const std::string file = AttributeMapFile(folder);
    auto refuse = [&](const std::string& why) { Fail(file + ": " + why); };
    if (!IsDirectory(folder))
        refuse("the attribute map is missing: there is no folder " + folder +
               " (vexa config attribute-map DIR sets the folder)");
    if (!Exists(file)) refuse("the attribute map is missing (vexa config attribute-map DIR sets its folder)");
    if (IsDirectory(file)) refuse("is a folder, not an attribute map");
    if (!IsRegularFile(file)) refuse("not a regular file, so no attribute map");
    std::FILE* in = OpenFile(file, "rb");
    if (!in) refuse(std::string("the attribute map cannot be read: ") + std::strerror(errno));

    // Well-formed XML, with its root element's name: the decoding reads it with the
    // same parser, which tells no more than that it failed.
    Parse parse;
    parse.parser = XML_ParserCreate(nullptr);
    if (!parse.parser) {
        std::fclose(in);
        refuse("the attribute map cannot be checked: out of memory");
    }
    XML_SetUserData(parse.parser, &parse);
    XML_SetStartElementHandler(parse.parser, &Parse::OnStart);
    std::vector<char> buffer(65536);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (std::ferror(in)) {
            const int error = errno;
            std::fclose(in);
            refuse(std::string("the attribute map cannot be read: ") + (error ? std::strerror(error) : "read error"));
        }
        const bool last = std::feof(in) != 0;
        if (XML_Parse(parse.parser, buffer.data(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            std::fclose(in);
            // expat counts lines from 1 and columns from 0.
            refuse("the attribute map is not well-formed XML: line " +
                   std::to_string(XML_GetCurrentLineNumber(parse.parser)) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(parse.parser) + 1) + ": " +
                   ExpatText(XML_ErrorString(XML_GetErrorCode(parse.parser))));
        }
        if (last) break;
    }
    std::fclose(in);

    // What the decoding itself makes of it.
    std::vector<AttributeMapEntry> entries;
    try {
        LoadAttributeMap(Utf16(file), entries, nullptr);
    } catch (const CTELOException& e) {
        refuse("the decoding refuses the attribute map: " + Utf8(e.Message()));
    }
    if (entries.empty())
        refuse("not an attribute map: its root element <" + parse.root +
               "> holds no entry with client_name, log_name, unit_b, unit_m and log_type");
}

std::map<std::u16string, AccumulatorUnit> AccumulatorUnits(const std::string& folder) {
    std::vector<AttributeMapEntry> entries;
    try {
        LoadAttributeMap(Utf16(AttributeMapFile(folder)), entries, nullptr);
    } catch (const CTELOException&) {
        return {};
    }
    std::map<std::u16string, AccumulatorUnit> units;
    for (const AttributeMapEntry& e : entries) {
        if (e.logType != kLogTypeAccumulator) continue;
        // The decoding keeps one total of a name in a job, named by the entry of its
        // first reading; of several entries of a name the first in the map is taken.
        units.emplace(e.clientName, AccumulatorUnit{Utf8(e.unitSymbol), std::fabs(e.unitM)});
    }
    return units;
}

}  // namespace vexa
