/*
 * Turns the job schema tables into XDR text and writes that text to a file in one go. WriteSchema
 * collects everything in text_, starting a recursive walk at the root: WriteElementType writes an
 * element with references to its attributes and children, then the definitions those references
 * need. The list writtenNames_ is shared by elements and attributes and gives each name at most
 * one definition. The file is opened only when the text is complete.
 */
#include "job/job_schema_writer.h"

#include <cstdio>

#include "job/job_attribute.h"
#include "job/job_message.h"
#include "job/job_schema.h"
#include "xml/file_stream.h"

namespace {

// Schema names are plain ASCII; anything else would be written as '?'.
void AppendNarrow(std::string& out, const char16_t* text) {
    // Characters are copied without XML escaping, so schema names and enumeration values must not
    // contain quotes, ampersands or angle brackets.
    for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
}

// Null stands for a code without a plain data type. Enumeration codes also give null, so
// WriteAttributeType deals with them before it asks here.
const char* DataTypeOf(std::int32_t typeCode) {
    switch (typeCode) {
    case kJobAttributeText: return "string";
    case kJobAttributeLong: return "i4";
    case kJobAttributeDouble: return "float";
    case kJobAttributeDate: return "date";
    default: return nullptr;
    }
}

}  // namespace

void clsJobSchemaWriter::WriteSchema(std::u16string_view path) {
    // Both members keep their contents between calls. With old names left in the list, a second
    // call would find "job" already written and produce a schema without definitions.
    writtenNames_.clear();
    text_.clear();
    text_ += "<?xml version=\"1.0\"?>\r\n";
    text_ += "<?xml-stylesheet type=\"text/xsl\" href=\"lumo://render/xdr-schema.xsl\"?>\r\n";
    text_ += "<Schema name=\"TELOJob\" xmlns=\"urn:schemas-microsoft-com:xml-data\" "
             "xmlns:telo=\"urn:schemas-microsoft-com:datatypes\" "
             "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\r\n";
    WriteElementType(*GetJobSchemaRoot());
    text_ += "</Schema>";

    // The one open-by-path of the XML layer: a path it cannot use (empty, with a
    // zero code unit or an unpaired surrogate) names no file.
    FileStreamCloser file(OpenFileStream(path, "wb"));
    if (!file.get()) ThrowJobError(u"Could not create the schema file", {});
    // With an element size of 1 the result counts bytes, so a short write shows up as a smaller
    // number.
    const bool written = std::fwrite(text_.data(), 1, text_.size(), file.get()) == text_.size();
    text_.clear();
    // Close comes first in the condition so that it runs even after a failed write. Buffered data
    // may reach the disk only on closing, so its result counts as much as that of fwrite.
    if (!file.Close() || !written) ThrowJobError(u"Could not write the schema file", {});
}

// Asks and records in one step: true only for the first call with a name, after which the caller
// must write the definition.
bool clsJobSchemaWriter::MarkWritten(const char16_t* name) {
    const std::u16string_view view(name);
    for (const std::u16string& written : writtenNames_) {
        if (written == view) return false;
    }
    writtenNames_.emplace_back(view);
    return true;
}

void clsJobSchemaWriter::WriteElementType(const JobObjectDescriptor& descriptor) {
    // The second machine_operator, under actual_data, stops here, and its parts are not visited
    // again because the first one has already defined them.
    if (!MarkWritten(descriptor.name)) return;

    text_ += "<ElementType name=\"";
    AppendNarrow(text_, descriptor.name);
    // A list such as data_links gets order="many", so its item element may repeat; a single object
    // gets neither that nor the closed model.
    text_ += descriptor.kind == kJobObjectList ? "\" model=\"closed\" content=\"eltOnly\" order=\"many\">\r\n"
                                               : "\" content=\"eltOnly\">\r\n";
    if (descriptor.attributes != nullptr) {
        for (const JobAttributeDescriptor* a = descriptor.attributes; a->name != nullptr; ++a) {
            text_ += "\t<attribute type=\"";
            AppendNarrow(text_, a->name);
            text_ += "\" required=\"yes\"/>\r\n";
        }
    }
    if (descriptor.children != nullptr) {
        for (const JobObjectDescriptor* c = descriptor.children; c->name != nullptr; ++c) {
            text_ += "\t<element type=\"";
            AppendNarrow(text_, c->name);
            text_ += "\"/>\r\n";
        }
    }
    text_ += "</ElementType>\r\n";

    // Definitions are siblings inside Schema, so they may start only after the closing tag above.
    // Recursing earlier would nest one ElementType in another.
    if (descriptor.attributes != nullptr) {
        for (const JobAttributeDescriptor* a = descriptor.attributes; a->name != nullptr; ++a) WriteAttributeType(*a);
    }
    if (descriptor.children != nullptr) {
        for (const JobObjectDescriptor* c = descriptor.children; c->name != nullptr; ++c) WriteElementType(*c);
    }
}

void clsJobSchemaWriter::WriteAttributeType(const JobAttributeDescriptor& descriptor) {
    if (IsJobEnumerationType(descriptor.type)) {
        if (!MarkWritten(descriptor.name)) return;
        text_ += "<AttributeType name=\"";
        AppendNarrow(text_, descriptor.name);
        text_ += "\" required=\"yes\" dt:type=\"enumeration\" dt:values=\"";
        // The temporary attribute supplies the values. For job_status the loop gives "unknown
        // planned partial_complete complete", with spaces only between values.
        const clsEnumeratedAttribute values(descriptor.name, descriptor.type);
        for (std::int32_t i = 0; i < values.GetEnumCount(); ++i) {
            if (i > 0) text_ += ' ';
            AppendNarrow(text_, values.GetEnumValue(i).c_str());
        }
        text_ += "\"/>\r\n";
        return;
    }
    const char* dataType = DataTypeOf(descriptor.type);
    if (dataType == nullptr) return;  // such a descriptor makes no attribute either
    // The name is claimed only once the type is known to be writable, so a skipped descriptor does
    // not block a later one of the same name.
    if (!MarkWritten(descriptor.name)) return;
    text_ += "<AttributeType name=\"";
    AppendNarrow(text_, descriptor.name);
    text_ += "\" dt:type=\"";
    text_ += dataType;
    text_ += "\" model=\"closed\"/>\r\n";
}
