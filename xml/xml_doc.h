#pragma once
// An XML document: one root element and its tree, loaded with expat and saved
// as UTF-16 text. Failures are raised as CTELOException.
//
// Reading: doc.Load(path); then walk doc.GetRoot(), GetChild(i) for i below
// GetChildCount(), FindAttribute(name)->GetValue().
// Writing: CreateRoot, AddChild, AddAttribute, then Save(path).

#include <memory>
#include <string_view>

#include "xml/telo_exception.h"
#include "xml/xml_node.h"

class clsXMLDoc {
public:
    clsXMLDoc() = default;
    clsXMLDoc(const clsXMLDoc&) = delete;
    clsXMLDoc& operator=(const clsXMLDoc&) = delete;
    virtual ~clsXMLDoc();

    // Creates a node without parent; it becomes both the root and the node that
    // receives the loader's next events. A previous root is destroyed.
    clsXMLNode* CreateRoot(std::u16string_view name);
    clsXMLNode* GetRoot() const { return root_.get(); }

    // Parses the file at path into this (empty) document. The byte-order mark or
    // the XML declaration picks one of expat's built-in encodings (UTF-8 by
    // default). An element's value is its text; indentation around child
    // elements is not kept. On failure the part already built stays in the tree.
    // Names are those of xml/xml_name.h in every encoding; a document with
    // another name is malformed.
    // Messages: "Could not create XML Parser", "Could not open the XML File",
    // "Could not read the XML File", "Error parsing the XML File",
    // "The xml contents is too long" (one piece of text of 200 code units or more).
    void Load(std::u16string_view path);

    // Writes the tree to the file at path: UTF-16 little-endian with a
    // byte-order mark, CR LF line ends, one tab per level of indentation. Every
    // tree that Load builds saves, and every file saved loads back.
    // Raises CTELOException only, with the messages "Could not create the XML
    // File", "Could not write the XML File" (also when memory runs out), and
    // "Invalid XML name" (a name Load does not take, xml/xml_name.h),
    // "Duplicate XML attribute" (two attributes of one name on an element),
    // "Invalid character in XML text" (a value holding a character XML cannot
    // carry). These three are found before the file is created, so an existing
    // file is left as it was.
    void Save(std::u16string_view path) const;

    // The element that receives the loader's next events; nullptr outside the
    // document element.
    clsXMLNode* GetCurrent() const { return current_; }

private:
    friend struct XMLLoadContext;

    std::unique_ptr<clsXMLNode> root_;
    clsXMLNode* current_ = nullptr;
};
