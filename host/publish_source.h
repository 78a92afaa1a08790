#pragma once
// The host's data set for publishing: entries, owners, their nodes, references and
// aliases. Nodes are those of host_common.h (IqeNodeMap, IqeNode).
//
// Conventions of every interface here: it derives from IUnknown (IKRYFile from
// IDispatch); the order of declaration is the position in the method table, IUnknown's
// three methods taking positions 0 to 2. Every method returns an HRESULT and hands its
// result, where it has one, back through its last, out parameter; texts are BSTR, flags
// VARIANT_BOOL (TRUE is -1), times DATE, map keys and list indexes VARIANT (passed by
// value). Positions the module never calls hold placeholders named ReservedN, N being
// the position, so that every method it calls sits exactly where the host has it.
// Where the host leaves the type of an object open, it is IUnknown here.

#include "host/host_common.h"

struct IqeOwnerList;
struct IqeRefMap;
struct IqeRef;
struct IqeEntryList;
struct IqeEntry;
struct IqeAliasMap;
struct IqeAlias;
struct IqeOwner;

// The data set the host hands to the publisher.
struct IqePublishSource : IUnknown {
    // 3 and 4: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    // 5: may be null.
    virtual HRESULT STDMETHODCALLTYPE get_Owners(IqeOwnerList** owners) = 0;
    // 6 to 11: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** nodes) = 0;  // 12
    // 13 to 34: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved34() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Refs(IqeRefMap** refs) = 0;  // 35
    // 36: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved36() = 0;
    // 37: may be null.
    virtual HRESULT STDMETHODCALLTYPE get_Entries(IqeEntryList** entries) = 0;
    // 38: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved38() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Aliases(IqeAliasMap** aliases) = 0;  // 39
    // 40: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved40() = 0;
    // 41: the owner's entries; may be null.
    virtual HRESULT STDMETHODCALLTYPE EntriesOf(BSTR ownerKey, IqeEntryList** entries) = 0;
};
KRY_DEFINE_IID(IqePublishSource, "7c845e0c-7858-4f1e-87cc-10a8a5d67e99")

// A 1-based list of entries.
struct IqeEntryList : IUnknown {
    // 3: index is a VT_I4 from 1.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IqeEntry** entry) = 0;
    // 4: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;  // 5
};
KRY_DEFINE_IID(IqeEntryList, "d9b07869-f095-4929-bc03-f387ab8717af")

// An entry of the data set.
struct IqeEntry : IUnknown {
    // 3: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 4
    // 5: a key into IqePublishSource::get_Nodes.
    virtual HRESULT STDMETHODCALLTYPE get_NodeKey(BSTR* key) = 0;
    // 6: a key into IqePublishSource::get_Refs.
    virtual HRESULT STDMETHODCALLTYPE get_RefKey(BSTR* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL* selected) = 0;  // 7
};
KRY_DEFINE_IID(IqeEntry, "aa2a8915-491e-47bb-b581-f466a4ad976a")

// References by key.
struct IqeRefMap : IUnknown {
    // 3: key is a VT_BSTR; null when absent.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeRef** ref) = 0;
};
KRY_DEFINE_IID(IqeRefMap, "de56cfd8-f8eb-41fa-aa07-ecd55db3b9e3")

// A referenced object.
struct IqeRef : IUnknown {
    // 3 to 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 8
};
KRY_DEFINE_IID(IqeRef, "0edcb566-4646-4683-b421-201778a775f5")

// A 1-based list of owners.
struct IqeOwnerList : IUnknown {
    // 3: index is a VT_I4 from 1; the item is asked for IqeOwner.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IUnknown** item) = 0;
    // 4: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;  // 5
};
KRY_DEFINE_IID(IqeOwnerList, "23cb490c-9d8c-414a-960a-0c15164a8c33")

// An owner in the data set.
struct IqeOwner : IUnknown {
    // 3 to 12: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    // 13: may be null.
    virtual HRESULT STDMETHODCALLTYPE get_Node(IqeNode** node) = 0;
    // 14 to 39: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved34() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved35() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved36() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved37() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved38() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved39() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 40
    // 41 to 48: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved41() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved42() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved43() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved44() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved45() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved46() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved47() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved48() = 0;
    // 49: may be null.
    virtual HRESULT STDMETHODCALLTYPE get_Ref(IqeRef** ref) = 0;
    // 50: a key into IqePublishSource::EntriesOf and get_Aliases.
    virtual HRESULT STDMETHODCALLTYPE get_Key(BSTR* key) = 0;
};
KRY_DEFINE_IID(IqeOwner, "7bd5cc93-8e8b-4c83-9803-d29a58955e24")

// Display names of owners by owner key.
struct IqeAliasMap : IUnknown {
    // 3: key is a VT_BSTR; null when absent.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IqeAlias** alias) = 0;
};
KRY_DEFINE_IID(IqeAliasMap, "9175f83e-470e-41b3-897d-67f4b0de9427")

// An owner's display name.
struct IqeAlias : IUnknown {
    // 3 to 7: not called by the module
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;  // 8
};
KRY_DEFINE_IID(IqeAlias, "8bdab9f6-96fc-4d54-b872-6e1e5b6c30fd")
