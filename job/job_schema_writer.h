#pragma once
// Writes the built-in job schema as an XDR schema file named "TELOJob": one
// element type per job object, one attribute type per attribute name, with data
// types and the values of the enumerations. Lines end in CR LF; the file ends
// with "</Schema>" and no line end.

#include <string>
#include <string_view>
#include <vector>

struct JobObjectDescriptor;
struct JobAttributeDescriptor;

class clsJobSchemaWriter {
public:
    // Throws CTELOException "Could not create the schema file" when the file
    // cannot be created, and "Could not write the schema file" when writing it fails.
    void WriteSchema(std::u16string_view path);

private:
    bool MarkWritten(const char16_t* name);
    void WriteElementType(const JobObjectDescriptor& descriptor);
    void WriteAttributeType(const JobAttributeDescriptor& descriptor);

    std::vector<std::u16string> writtenNames_;
    std::string text_;
};
