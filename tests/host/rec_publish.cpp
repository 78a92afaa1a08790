// The recording host's publish source: entries, owners, references and aliases.

#include "tests/host/rec_objects.h"

namespace rec {

HRESULT Entry::get_Name(BSTR* out) { return Begin<IqeEntry>("get_Name").Out(out, name); }
HRESULT Entry::get_NodeKey(BSTR* out) { return Begin<IqeEntry>("get_NodeKey").Out(out, nodeKey); }
HRESULT Entry::get_RefKey(BSTR* out) { return Begin<IqeEntry>("get_RefKey").Out(out, refKey); }
// COM's VARIANT_TRUE is -1, not 1, so the bool is mapped by hand instead of being converted.
HRESULT Entry::get_Selected(VARIANT_BOOL* out) {
    return Begin<IqeEntry>("get_Selected").Out(out, selected ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT Ref::get_Name(BSTR* out) { return Begin<IqeRef>("get_Name").Out(out, name); }

HRESULT Alias::get_Name(BSTR* out) { return Begin<IqeAlias>("get_Name").Out(out, name); }

HRESULT Owner::get_Node(IqeNode** out) { return Begin<IqeOwner>("get_Node").Out<IqeNode>(out, node.Get()); }
HRESULT Owner::get_Name(BSTR* out) { return Begin<IqeOwner>("get_Name").Out(out, name); }
HRESULT Owner::get_Ref(IqeRef** out) { return Begin<IqeOwner>("get_Ref").Out<IqeRef>(out, ref.Get()); }
HRESULT Owner::get_Key(BSTR* out) { return Begin<IqeOwner>("get_Key").Out(out, key); }

// The base class is built first and takes `state` by move, leaving the parameter empty. The
// members therefore get the state from SharedState(), and the source and its five collections
// share one HostState.
PublishSource::PublishSource(std::shared_ptr<HostState> state)
    : Object(std::move(state)),
      nodes_(Make<NodeMap>(SharedState())),
      refs_(Make<RefMap>(SharedState())),
      aliases_(Make<AliasMap>(SharedState())),
      entries_(Make<EntryList>(SharedState())),
      owners_(Make<OwnerList>(SharedState())) {}

HRESULT PublishSource::get_Owners(IqeOwnerList** owners) {
    // With noOwners_ set the caller gets a null list, which differs from an empty one; owners_
    // itself still exists and keeps its items.
    return Begin<IqePublishSource>("get_Owners").Out<IqeOwnerList>(owners, noOwners_ ? nullptr : owners_.Get());
}

HRESULT PublishSource::get_Nodes(IqeNodeMap** nodes) {
    return Begin<IqePublishSource>("get_Nodes").Out<IqeNodeMap>(nodes, nodes_.Get());
}

HRESULT PublishSource::get_Refs(IqeRefMap** refs) {
    return Begin<IqePublishSource>("get_Refs").Out<IqeRefMap>(refs, refs_.Get());
}

HRESULT PublishSource::get_Entries(IqeEntryList** entries) {
    return Begin<IqePublishSource>("get_Entries").Out<IqeEntryList>(entries, noEntries_ ? nullptr : entries_.Get());
}

HRESULT PublishSource::get_Aliases(IqeAliasMap** aliases) {
    return Begin<IqePublishSource>("get_Aliases").Out<IqeAliasMap>(aliases, aliases_.Get());
}

// Builds a new list on each call by filtering entries_ on the owner key. It reads entries_
// directly, so noEntries_, which makes get_Entries hand out null, has no effect here.
HRESULT PublishSource::EntriesOf(BSTR ownerKey, IqeEntryList** entries) {
    auto call = Begin<IqePublishSource>("EntriesOf", ownerKey);
    if (!entries) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IqeEntryList>(entries, nullptr);
    auto list = Make<EntryList>(SharedState());
    for (const CComRef<IqeEntry>& item : entries_->Items()) {
        Entry* entry = RecordedAs<Entry>(item.Get());
        // Items that RecordedAs does not resolve to an Entry are left out, as are entries with
        // another owner key. If nothing matches, the caller gets an empty list, not null.
        if (entry && entry->ownerKey == KryBstrView(ownerKey)) list->Append(item.Get());
    }
    return call.Out<IqeEntryList>(entries, list.Get());
}

}  // namespace rec
