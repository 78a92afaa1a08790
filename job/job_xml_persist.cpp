#include "job/job_xml_persist.h"

#include <memory>

#include "xml/xml_doc.h"

namespace {

void SaveObject(const clsJobObject& object, clsXMLNode& node) {
    for (std::int32_t i = 0; i < object.GetAttributeCount(); ++i) {
        const clsJobAttribute& attribute = *object.GetAttribute(i);
        node.AddAttribute(attribute.GetName(), attribute.GetValue());
    }
    for (std::int32_t i = 0; i < object.GetChildCount(); ++i) {
        const clsJobObject& child = *object.GetChild(i);
        SaveObject(child, *node.AddChild(child.GetName()));
    }
}

// Every attribute of the object that the element carries takes the element's
// value, unchecked; the first XML attribute of a name wins.
void LoadAttributes(clsJobObject& object, const clsXMLNode& node) {
    for (std::int32_t i = 0; i < object.GetAttributeCount(); ++i) {
        clsJobAttribute& attribute = *object.GetAttribute(i);
        if (const clsXMLAttribute* found = node.FindAttribute(attribute.GetName()))
            attribute.SetValue(found->GetValue(), false);
    }
}

void LoadObject(clsJobObject& object, const clsXMLNode* node) {
    if (node == nullptr) return;
    LoadAttributes(object, *node);

    if (object.IsList()) {
        // Each child element is one item, whatever its name. Items read from a
        // file are not a change to the list, so its modified flag stays clear.
        auto* list = dynamic_cast<clsListObject*>(&object);
        const JobObjectDescriptor* itemSchema = list ? list->GetItemSchema() : nullptr;
        if (itemSchema == nullptr) return;
        for (int i = 0; i < node->GetChildCount(); ++i) {
            auto item = std::make_unique<clsJobObject>(itemSchema->name, 0);
            item->BuildAttributes(itemSchema->attributes);
            clsJobObject* added = list->AppendChild(std::move(item));
            LoadAttributes(*added, *node->GetChild(i));
        }
        return;
    }

    for (std::int32_t i = 0; i < object.GetChildCount(); ++i) {
        clsJobObject& child = *object.GetChild(i);
        LoadObject(child, node->FindChild(child.GetName()));
    }
}

}  // namespace

void clsJobXMLPersist::Save(const clsJobObject& job, std::u16string_view path) {
    clsXMLDoc doc;
    SaveObject(job, *doc.CreateRoot(u"job"));
    doc.Save(path);
}

void clsJobXMLPersist::Load(clsJobObject& job, std::u16string_view path) {
    clsXMLDoc doc;
    doc.Load(path);
    LoadObject(job, doc.GetRoot());
}

void clsJob::Load(std::u16string_view path) {
    sourcePath.assign(path);
    clsJobXMLPersist persist;
    persist.Load(*this, path);
}

void clsJob::Save(std::u16string_view path) {
    clsJobXMLPersist persist;
    persist.Save(*this, path);
    ClearModified();
}
