#include "xml/xml_node.h"

#include <utility>

std::u16string_view clsXMLObject::GetName() const { return name_; }

std::u16string_view clsXMLObject::GetValue() const { return value_; }

void clsXMLObject::SetValue(std::u16string_view text) { value_.assign(text); }

clsXMLAttribute::~clsXMLAttribute() = default;

clsXMLNode::~clsXMLNode() {
    // Children first. Every node taken off the list hands its own children to
    // the list before it dies, so each destructor below finds no children and
    // the depth of the tree never turns into depth of the call stack.
    std::vector<std::unique_ptr<clsXMLNode>> pending = std::move(children_);
    children_.clear();
    while (!pending.empty()) {
        std::unique_ptr<clsXMLNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children_) pending.push_back(std::move(child));
        node->children_.clear();
    }
    attributes_.clear();
}

clsXMLNode* clsXMLNode::AddChild(std::u16string_view name) {
    children_.push_back(std::make_unique<clsXMLNode>(name, this));
    return children_.back().get();
}

clsXMLAttribute* clsXMLNode::AddAttribute(std::u16string_view name, std::u16string_view value) {
    auto attribute = std::make_unique<clsXMLAttribute>(name);
    attribute->SetValue(value);
    attributes_.push_back(std::move(attribute));
    return attributes_.back().get();
}

clsXMLNode* clsXMLNode::FindChild(std::u16string_view name) const {
    for (const auto& child : children_)
        if (child->GetName() == name) return child.get();
    return nullptr;
}

clsXMLAttribute* clsXMLNode::FindAttribute(std::u16string_view name) const {
    for (const auto& attribute : attributes_)
        if (attribute->GetName() == name) return attribute.get();
    return nullptr;
}

clsXMLNode* clsXMLNode::GetChild(int index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

clsXMLAttribute* clsXMLNode::GetAttribute(int index) const {
    if (index < 0 || index >= GetAttributeCount()) return nullptr;
    return attributes_[static_cast<std::size_t>(index)].get();
}
