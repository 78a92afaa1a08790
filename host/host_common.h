#pragma once
// The host services several parts of the module share: the host's property object,
// progress object and node hierarchy, and the unit-of-measure component.
//
// Conventions of every interface here: it derives from IUnknown (IKRYFile from
// IDispatch); the order of declaration is the position in the method table, IUnknown's
// three methods taking positions 0 to 2. Every method returns an HRESULT and hands its
// result, where it has one, back through its last, out parameter; texts are BSTR, flags
// VARIANT_BOOL (TRUE is -1), times DATE, map keys and list indexes VARIANT (passed by
// value). Positions the module never calls hold placeholders named ReservedN, N being
// the position, so that every method it calls sits exactly where the host has it.
// Where the host leaves the type of an object open, it is IUnknown here.

#include "platform/platform.h"

// ProgIDs of the two outside components the module creates itself.
inline constexpr char16_t kPropertiesProgId[] = u"QELM.qeProperties";
inline constexpr char16_t kUomFactoryProgId[] = u"uvkUOMEngine.uvkUOMFactory";

// Level codes of the host's nodes.
inline constexpr LONG kNodeLevelField = 0x40;
inline constexpr LONG kNodeLevelFarm = 0x80;
inline constexpr LONG kNodeLevel100 = 0x100;

struct IqeNode;
struct IuvkQuantity;

// The host's property object: named text values. Created by the ProgID kPropertiesProgId
// for every task file; the import target's task data hands one out; the publisher hands
// the interface on.
struct IqeProperties : IUnknown {
    // 3 to 5: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    // 6: keeps the value under name. The module always passes an empty second text. The
    // result is the host's entry object; the module releases it at once.
    virtual HRESULT STDMETHODCALLTYPE Add(BSTR name, BSTR second, BSTR value, IUnknown** entry) = 0;
};
KRY_DEFINE_IID(IqeProperties, "450b43b2-7ac2-4fb2-8ed0-dcc091063f9c")

// The host's progress object, handed in for imports and publishing.
struct IqeProgress : IUnknown {
    // 3: the module passes kind 2.
    virtual HRESULT STDMETHODCALLTYPE Begin(LONG kind, DOUBLE minimum, DOUBLE maximum) = 0;
    // 4: FALSE in proceed asks the caller to stop.
    virtual HRESULT STDMETHODCALLTYPE Step(DOUBLE position, VARIANT_BOOL* proceed) = 0;
    virtual HRESULT STDMETHODCALLTYPE End() = 0;  // 5
};
KRY_DEFINE_IID(IqeProgress, "7cf283d4-e68a-4a7b-a31a-17a857537118")

// The host's nodes by key.
struct IqeNodeMap : IUnknown {
    // 3: key is a VT_BSTR; null when there is no such node.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeNode** node) = 0;
};
KRY_DEFINE_IID(IqeNodeMap, "0a32aa43-970f-4f18-8b21-2dff9ba3fc4d")

// A node of the host's hierarchy of farms, fields and the levels above them.
struct IqeNode : IUnknown {
    // 3 to 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 8
    // 9 to 14: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    // 15: a level code (kNodeLevelFarm and the others above).
    virtual HRESULT STDMETHODCALLTYPE get_Level(LONG* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Level(LONG level) = 0;  // 16
    // 17: null at the top.
    virtual HRESULT STDMETHODCALLTYPE get_Parent(IqeNode** parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Parent(IqeNode* parent) = 0;  // 18
};
KRY_DEFINE_IID(IqeNode, "f49263fb-4cdd-43ca-80b1-40729a16ddc3")

// The unit-of-measure component's factory, created by the ProgID kUomFactoryProgId.
struct IuvkUOMFactory : IUnknown {
    // 3 and 4: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    // 5: a new quantity on every call; perUnit is 0 for none.
    virtual HRESULT STDMETHODCALLTYPE CreateQuantity(LONG unit, LONG perUnit, IuvkQuantity** quantity) = 0;
    // 6 to 8: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    // 9: a unit object, which the module hands on to the host unchanged.
    virtual HRESULT STDMETHODCALLTYPE CreateUnit(LONG unit, LONG perUnit, IUnknown** unitObject) = 0;
};
KRY_DEFINE_IID(IuvkUOMFactory, "84133807-19a6-413f-a6d1-16a8e24009be")

// A number with a unit. Unit references are opaque numbers: the one get_Unit gives for
// one quantity is accepted by put_Unit of another.
struct IuvkQuantity : IUnknown {
    // 3: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Unit(LONG unitRef) = 0;  // 4
    // 5: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(DOUBLE value) = 0;  // 6
    // 7 to 13: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Unit(LONG* unitRef) = 0;  // 14
};
KRY_DEFINE_IID(IuvkQuantity, "5120dcd5-70ea-41f3-b4f8-8b38b3cbebc4")
