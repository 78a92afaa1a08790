#pragma once
// The built-in job schema: a tree of constant tables describing which objects a
// job holds, which of them are lists and which attributes each object carries.
// Job objects are built from it, job XML files follow its shape and the schema
// writer turns it into an XDR file. Everything here is read-only and lives for
// the whole run.

#include <cstdint>

// Attribute type codes. A descriptor with any other code produces no attribute.
constexpr std::int32_t kJobAttributeText = 0;
constexpr std::int32_t kJobAttributeLong = 1;
constexpr std::int32_t kJobAttributeDouble = 2;
constexpr std::int32_t kJobAttributeDate = 3;
constexpr std::int32_t kJobAttributeJobType = 4;       // enumeration
constexpr std::int32_t kJobAttributeJobStatus = 5;     // enumeration
constexpr std::int32_t kJobAttributeFileType = 6;      // enumeration
constexpr std::int32_t kJobAttributeFunctionType = 7;  // enumeration

// Object kinds: 1 is a list of like objects, any other value a single object.
constexpr std::int32_t kJobObjectSingle = 0;
constexpr std::int32_t kJobObjectList = 1;

// One attribute of an object. Arrays of these end with an entry whose name is null.
struct JobAttributeDescriptor {
    const char16_t* name;
    std::int32_t type;
};

// One object. Arrays of these end with an entry whose name is null.
// attributes: the object's attributes in order, or null for none.
// children: for a single object its child objects in order, or null for none;
//           for a list an array whose first entry describes every item.
struct JobObjectDescriptor {
    std::int32_t kind;
    const char16_t* name;
    const JobAttributeDescriptor* attributes;
    const JobObjectDescriptor* children;
};

// The root descriptor, named "job".
const JobObjectDescriptor* GetJobSchemaRoot();
// The root's attribute descriptors and child descriptors, from which a job is built.
const JobAttributeDescriptor* GetJobSchemaAttributes();
const JobObjectDescriptor* GetJobSchemaChildren();

// True for the type codes of the four enumerations (4 to 7).
constexpr bool IsJobEnumerationType(std::int32_t typeCode) {
    return typeCode >= kJobAttributeJobType && typeCode <= kJobAttributeFunctionType;
}

// The value list of an enumeration type code, in index order and ending with a
// null entry; null for a code that is not an enumeration.
const char16_t* const* GetJobEnumeration(std::int32_t typeCode);
