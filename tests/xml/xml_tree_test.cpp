// The tree itself: building, lookups, bounds.

#include <gtest/gtest.h>

#include "xml/xml_doc.h"

namespace {

// Builds trees by hand, without files, and checks what the lookups return. Finding by name gives
// the first match in document order and compares the exact name, so a different case, a shorter or
// a longer name does not match; an index outside the range gives a null pointer. The nodes go with
// their document, so the pointers handed out are good only while it lives.
TEST(XMLTree, BuildAndFindKeepDocumentOrderAndExactNames) {
    clsXMLDoc doc;
    EXPECT_EQ(doc.GetRoot(), nullptr);
    EXPECT_EQ(doc.GetCurrent(), nullptr);

    clsXMLNode* root = doc.CreateRoot(u"job");
    EXPECT_EQ(doc.GetRoot(), root);
    EXPECT_EQ(doc.GetCurrent(), root);
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(root->GetValue(), u"");

    clsXMLNode* first = root->AddChild(u"name");
    clsXMLNode* second = root->AddChild(u"name");
    clsXMLNode* other = root->AddChild(u"Name");
    EXPECT_EQ(first->GetParent(), root);
    EXPECT_EQ(root->GetChildCount(), 3);
    EXPECT_EQ(root->FindChild(u"name"), first);
    EXPECT_EQ(root->FindChild(u"Name"), other);
    EXPECT_EQ(root->FindChild(u"nam"), nullptr);
    EXPECT_EQ(root->FindChild(u"names"), nullptr);
    EXPECT_EQ(root->GetChild(1), second);

    clsXMLAttribute* a1 = root->AddAttribute(u"id", u"1");
    clsXMLAttribute* a2 = root->AddAttribute(u"id", u"2");
    root->AddAttribute(u"empty", u"");
    EXPECT_EQ(root->GetAttributeCount(), 3);  // a second "id" stays beside the first
    EXPECT_EQ(root->FindAttribute(u"id"), a1);
    EXPECT_EQ(root->GetAttribute(1), a2);
    EXPECT_EQ(a2->GetValue(), u"2");
    EXPECT_EQ(root->FindAttribute(u"ID"), nullptr);
    EXPECT_EQ(root->FindAttribute(u"empty")->GetValue(), u"");

    // a1 was handed out before two more attributes were added, so adding must not move those
    // already there.
    a1->SetValue(u"changed");
    EXPECT_EQ(root->FindAttribute(u"id")->GetValue(), u"changed");
    first->SetValue(u"text");
    EXPECT_EQ(first->GetValue(), u"text");
}

TEST(XMLTree, IndexOutsideTheRangeGivesNone) {
    clsXMLDoc doc;
    clsXMLNode* root = doc.CreateRoot(u"r");
    EXPECT_EQ(root->GetChild(0), nullptr);
    EXPECT_EQ(root->GetAttribute(0), nullptr);
    root->AddChild(u"c");
    root->AddAttribute(u"a", u"v");
    // With one child and one attribute, 1 is the first index past the end. The lowest int is
    // written as a difference because 2147483648 does not fit an int.
    for (int index : {-1, 1, 1000, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(root->GetChild(index), nullptr) << index;
        EXPECT_EQ(root->GetAttribute(index), nullptr) << index;
    }
    EXPECT_NE(root->GetChild(0), nullptr);
    EXPECT_NE(root->GetAttribute(0), nullptr);
}

TEST(XMLTree, DeepTreeIsDestroyedWithoutExhaustingTheStack) {
    auto doc = std::make_unique<clsXMLDoc>();
    clsXMLNode* node = doc->CreateRoot(u"d");
    for (int i = 0; i < 200000; ++i) {
        node->AddAttribute(u"a", u"v");
        // Moving on to the new child makes a chain of 200000 levels, not a wide tree.
        node = node->AddChild(u"d");
    }
    doc.reset();  // must not overflow the stack (run also under the sanitizers)
    SUCCEED();
}

}  // namespace
