#pragma once
// The job tree: objects built from the job schema, each owning its attributes
// and its children in schema order. A list owns its items in order of addition.
// A job is the root; it also keeps the logging intervals the datalog parser
// reports and the path of the file it came from.
//
// Lookups by index, name or path return null and raise nothing. Names are
// compared code unit by code unit.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_attribute.h"
#include "job/job_schema.h"

class clsJobObject {
public:
    explicit clsJobObject(std::u16string_view name, std::int32_t listFlag = 0);
    // Destroys all attributes, then all children.
    virtual ~clsJobObject();

    // True when an attribute of this object is modified or a child reports so.
    virtual bool IsModified() const;
    // Clears every attribute's modified flag here and in every child.
    virtual void ClearModified();
    // Appends one child per descriptor (a list for kind 1), builds its attributes
    // and then lets it build its own children. Null or empty arrays add nothing.
    virtual void Build(const JobObjectDescriptor* descriptors);

    const std::u16string& GetName() const { return name_; }
    void SetName(std::u16string_view name) { name_.assign(name); }
    std::int32_t GetListFlag() const { return listFlag_; }
    bool IsList() const { return listFlag_ == 1; }

    std::int32_t GetAttributeCount() const { return static_cast<std::int32_t>(attributes_.size()); }
    clsJobAttribute* GetAttribute(std::int32_t index) const;
    clsJobAttribute* FindAttribute(std::u16string_view name) const;

    std::int32_t GetChildCount() const { return static_cast<std::int32_t>(children_.size()); }
    clsJobObject* GetChild(std::int32_t index) const;
    clsJobObject* FindChild(std::u16string_view name) const;

    // The attribute a slash-separated path names, relative to this object:
    // object names, then an attribute name ("ownership/farm_field/name").
    // A single trailing "/" is ignored; a list component is followed by the
    // name of its items and reaches the first item. A component of 200 or more
    // code units finds nothing.
    clsJobAttribute* FindByPath(std::u16string_view path) const;

    // Appends one attribute per descriptor, of the class of its type code;
    // unknown codes add nothing. Null arrays add nothing.
    void BuildAttributes(const JobAttributeDescriptor* descriptors);

    // Appends an attribute or a child as it is (used when rebuilding a tree,
    // e.g. list items read from a file). Returns the appended object.
    clsJobAttribute* AppendAttribute(std::unique_ptr<clsJobAttribute> attribute);
    clsJobObject* AppendChild(std::unique_ptr<clsJobObject> child);

    clsJobObject(const clsJobObject&) = delete;
    clsJobObject& operator=(const clsJobObject&) = delete;

protected:
    // Destroys the child at index (which must be valid) and closes the gap.
    void DestroyChild(std::int32_t index);

private:
    // Each of the schema's attributes and children is made when it is first looked
    // at: until then its place in the list is empty and the object keeps the
    // descriptors, so that the many objects of a job that nobody reads cost
    // nothing. Everything the object offers behaves as if all had been made at
    // construction. The places of the schema's items start at the *Base index.
    void MaterializeAttributes() const;
    void MaterializeChildren() const;
    clsJobAttribute* AttributeAt(std::size_t index) const;
    clsJobObject* ChildAt(std::size_t index) const;

    mutable std::vector<std::unique_ptr<clsJobAttribute>> attributes_;
    mutable std::vector<std::unique_ptr<clsJobObject>> children_;
    const JobAttributeDescriptor* pendingAttributes_ = nullptr;
    const JobObjectDescriptor* pendingChildren_ = nullptr;
    std::uint32_t pendingAttributesBase_ = 0;
    std::uint32_t pendingAttributesEnd_ = 0;
    std::uint32_t pendingChildrenBase_ = 0;
    std::u16string name_;
    std::int32_t listFlag_;
};

// A list of like items, all described by one item descriptor.
class clsListObject : public clsJobObject {
public:
    explicit clsListObject(std::u16string_view name);

    bool IsModified() const override;
    void ClearModified() override;
    // Only remembers the first descriptor of the array as the item schema; no items.
    void Build(const JobObjectDescriptor* descriptors) override;

    // Creates an item from the item schema (its children, then its attributes,
    // all empty), appends it, sets the list modified and returns it. Throws
    // CTELOException when the list has no item schema.
    clsJobObject* AddItem();
    // Destroys the item at index and sets the list modified; an index below 0 or
    // not below the item count does nothing.
    void RemoveItem(std::int32_t index);

    // The item descriptor, not owned; null when the list was built without one.
    const JobObjectDescriptor* GetItemSchema() const { return itemSchema_; }
    bool IsListModified() const { return listModified_; }

private:
    const JobObjectDescriptor* itemSchema_ = nullptr;
    bool listModified_ = false;
};

// One stretch of the log during which a job was current. baseTime is the time,
// in seconds since 1970-01-01 00:00:00, at which the log's millisecond clock
// read zero; startMs and endMs are readings of that clock.
struct clsJobInterval {
    std::int64_t baseTime;
    std::uint32_t startMs;
    std::uint32_t endMs;
};

// The root of one job, built complete from the job schema with empty values.
class clsJob : public clsJobObject {
public:
    clsJob();
    // Destroys the interval records, then the tree.
    ~clsJob() override;

    // Records an interval. The first one sets "actual_data/start_time" to
    // baseTime + startMs / 1000; every one sets "actual_data/end_time" to
    // baseTime + endMs / 1000 (both validated, as the low 32 bits in decimal).
    void AddInterval(std::uint32_t startMs, std::uint32_t endMs, std::int64_t baseTime);

    std::int32_t GetIntervalCount() const { return static_cast<std::int32_t>(intervals_.size()); }
    // Null when the index is negative or not below the count. The pointer stays
    // valid until the next AddInterval.
    const clsJobInterval* GetInterval(std::int32_t index) const;
    // startMs of the first interval, or 0 without intervals.
    std::uint32_t GetFirstIntervalStart() const;
    // endMs of the last interval, or 0 without intervals.
    std::uint32_t GetLastIntervalEnd() const;

    // Read and write the job as an XML file (defined with the XML persistence).
    // Load sets sourcePath to path first; Save calls ClearModified after writing.
    void Load(std::u16string_view path);
    void Save(std::u16string_view path);

    // The path of the file the job came from; empty for a new job.
    std::u16string sourcePath;

private:
    std::vector<clsJobInterval> intervals_;
};
