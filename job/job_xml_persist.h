#pragma once
// Saving a job tree as an XML file and loading one back. The file mirrors the
// job schema: every job object is an element named after the object, every job
// attribute an XML attribute of that element holding the attribute's text.
// Element text is not used. Failures come from the XML layer (CTELOException).

#include <string_view>

#include "job/job_object.h"

// How a job tree is stored.
class clsJobPersist {
public:
    virtual ~clsJobPersist() = default;
    // Fills job from the file at path.
    virtual void Load(clsJobObject& job, std::u16string_view path) = 0;
    // Writes job to the file at path.
    virtual void Save(const clsJobObject& job, std::u16string_view path) = 0;
};

class clsJobXMLPersist : public clsJobPersist {
public:
    // Reads the file into an existing tree (normally a fresh clsJob). Values are
    // stored without validation; attributes the file lacks keep their values,
    // and elements and attributes the schema does not know are ignored. Each
    // child element of a list element becomes one new item, whatever its name.
    // A failed load leaves the values stored before the failure in place.
    void Load(clsJobObject& job, std::u16string_view path) override;
    // Writes every object and every attribute, empty values included, in tree
    // order, under a root element named "job".
    void Save(const clsJobObject& job, std::u16string_view path) override;
};
