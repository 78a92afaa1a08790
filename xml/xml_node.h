#pragma once
// The in-memory XML tree: attributes and element nodes. All text is UTF-16.
// Lookups are linear scans in document order; names are compared exactly
// (code unit by code unit, case-sensitive, whole string).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Base of attributes and nodes: a fixed name and a replaceable value.
// Objects are always destroyed through a subclass, so the destructor is not
// virtual here; each subclass declares its own virtual destructor.
class clsXMLObject {
public:
    clsXMLObject(const clsXMLObject&) = delete;
    clsXMLObject& operator=(const clsXMLObject&) = delete;

    virtual std::u16string_view GetName() const;
    virtual std::u16string_view GetValue() const;
    virtual void SetValue(std::u16string_view text);

    // Adds text to the end of the value (the loader collects an element's
    // text piece by piece through this).
    void AppendValue(std::u16string_view text) { value_.append(text); }

protected:
    explicit clsXMLObject(std::u16string_view name) : name_(name) {}
    ~clsXMLObject() = default;

private:
    std::u16string name_;
    std::u16string value_;
};

// One attribute of an element, name and value as in the document.
class clsXMLAttribute : public clsXMLObject {
public:
    explicit clsXMLAttribute(std::u16string_view name) : clsXMLObject(name) {}
    virtual ~clsXMLAttribute();
};

// One element. Its value is the element's text.
class clsXMLNode : public clsXMLObject {
public:
    // parent is the enclosing element, or nullptr for a root.
    clsXMLNode(std::u16string_view name, clsXMLNode* parent) : clsXMLObject(name), parent_(parent) {}
    // Destroys every child, then every attribute. Deep trees are taken apart
    // without recursion, so a deeply nested document cannot exhaust the stack.
    virtual ~clsXMLNode();

    clsXMLNode* GetParent() const { return parent_; }

    // Appends a new child with an empty value and returns it.
    clsXMLNode* AddChild(std::u16string_view name);
    // Appends a new attribute (even when one of that name exists) and returns it.
    clsXMLAttribute* AddAttribute(std::u16string_view name, std::u16string_view value);

    // The first child / attribute of that name, or nullptr.
    clsXMLNode* FindChild(std::u16string_view name) const;
    clsXMLAttribute* FindAttribute(std::u16string_view name) const;

    // By 0-based index; nullptr when the index is negative or not below the count.
    clsXMLNode* GetChild(int index) const;
    clsXMLAttribute* GetAttribute(int index) const;

    int GetChildCount() const { return static_cast<int>(children_.size()); }
    int GetAttributeCount() const { return static_cast<int>(attributes_.size()); }

private:
    clsXMLNode* parent_;
    std::vector<std::unique_ptr<clsXMLNode>> children_;
    std::vector<std::unique_ptr<clsXMLAttribute>> attributes_;
};
