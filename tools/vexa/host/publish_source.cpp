// The host's data set for publishing, from JSON.
#include "tools/vexa/host/publish_source.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/json.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// The most nodes the module's publisher visits walking up from a node to the top;
// a longer chain makes it fail the publish.
constexpr std::size_t kPublisherWalkLimit = 4096;

// The node, ref and owner members hold keys, not objects. A member that is missing or null in the
// JSON is stored as an empty string, so later code cannot tell the two apart.
struct EntryData {
    std::string name, node, ref, owner;
    bool selected = true;
};
// A node without a parent value is a top node. A parent key that matches no node is kept as read
// and also ends the chain there.
struct NodeData {
    std::string key, name;
    LONG level = 0;
    std::optional<std::string> parent;
};
struct NamedData {
    std::string key, name;
};
struct OwnerData {
    std::string key, name, node, ref;
};

// The entries and owners lists are optional so that a missing array, answered with a null list,
// stays distinct from an empty one, answered with a list of no items. The objects below keep
// pointers and references into these vectors, so a data set must not change once it is shared; it
// is passed around as const for that.
struct DataSet {
    std::optional<std::vector<EntryData>> entries;
    std::vector<NodeData> nodes;
    std::vector<NamedData> refs, aliases;
    std::optional<std::vector<OwnerData>> owners;
};

HRESULT Text(const std::string& utf8, BSTR* out) { return HandOutText(Utf16(utf8), out); }

// One class answers for both refs and aliases, since each is only a name to the module. It copies
// the name, so unlike the node and entry objects it does not depend on the data set staying alive.
class CRef final : public CHostObject<IqeRef, IqeAlias> {
public:
    explicit CRef(std::string name) : name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Text(name_, name); }

private:
    std::string name_;
};

class CSourceNode;

// The objects made so far, by key. They are built on first request and kept, so asking twice for
// one key gives the same object. The shared pointer keeps the data set alive for as long as this
// cache exists.
struct Objects {
    std::shared_ptr<const DataSet> data;
    std::map<std::string, CComRef<CSourceNode>> nodes;
    std::map<std::string, CComRef<CRef>> refs, aliases;
    // These three return borrowed pointers: the maps hold the reference, and null means that the
    // key names nothing.
    IqeNode* Node(const std::string& key);
    CRef* Ref(const std::string& key);
    CRef* Alias(const std::string& key);
};

// Holds a plain pointer to the cache that made it and a reference into the data set, so both must
// outlive it. The setters refuse, which keeps the tree as it was checked on reading.
class CSourceNode final : public CHostObject<IqeNode> {
public:
    CSourceNode(Objects* objects, const NodeData& data) : objects_(objects), data_(data) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Text(data_.name, name); }
    HRESULT STDMETHODCALLTYPE get_Level(LONG* level) override {
        if (!level) return E_POINTER;
        *level = data_.level;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Level(LONG) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE get_Parent(IqeNode** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        // A top node is not an error: the caller gets S_OK and a null parent.
        if (!data_.parent) return S_OK;
        // The parent is looked up by key only when asked for, so walking up a chain creates just
        // the node objects on that chain.
        return HandOut<IqeNode>(objects_->Node(*data_.parent), parent);
    }
    HRESULT STDMETHODCALLTYPE put_Parent(IqeNode*) override { return E_ACCESSDENIED; }

private:
    Objects* objects_;
    const NodeData& data_;
};

// Looks in the cache first, then scans the data set in order and stores the new object under its
// key. Keys that match nothing are not remembered, so each such request scans again. The reference
// to n stays valid because the vector is never changed after reading.
IqeNode* Objects::Node(const std::string& key) {
    auto it = nodes.find(key);
    if (it != nodes.end()) return it->second.Get();
    for (const auto& n : data->nodes)
        if (n.key == key) return (nodes[key] = MakeObject<CSourceNode>(this, n)).Get();
    return nullptr;
}
// Works as Node does, on the refs; a ref and an alias may share a key because each kind has its
// own map.
CRef* Objects::Ref(const std::string& key) {
    auto it = refs.find(key);
    if (it != refs.end()) return it->second.Get();
    for (const auto& r : data->refs)
        if (r.key == key) return (refs[key] = MakeObject<CRef>(r.name)).Get();
    return nullptr;
}
CRef* Objects::Alias(const std::string& key) {
    auto it = aliases.find(key);
    if (it != aliases.end()) return it->second.Get();
    for (const auto& a : data->aliases)
        if (a.key == key) return (aliases[key] = MakeObject<CRef>(a.name)).Get();
    return nullptr;
}

// Hands out the node and ref as keys; the source's node and ref maps turn them into objects. It
// refers to the data set's record instead of copying it.
class CEntry final : public CHostObject<IqeEntry> {
public:
    explicit CEntry(const EntryData& data) : data_(data) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return Text(data_.name, out); }
    HRESULT STDMETHODCALLTYPE get_NodeKey(BSTR* out) override { return Text(data_.node, out); }
    HRESULT STDMETHODCALLTYPE get_RefKey(BSTR* out) override { return Text(data_.ref, out); }
    HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL* out) override {
        // VARIANT_TRUE is -1, not 1, so the bool has to be translated and cannot simply be
        // assigned.
        if (!out) return E_POINTER;
        *out = data_.selected ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    const EntryData& data_;
};

using CEntryList = CIndexedList<IqeEntryList, IqeEntry>;
using COwnerList = CIndexedList<IqeOwnerList, IUnknown>;
using CNodeMapSource = CKeyedMap<IqeNodeMap, IqeNode>;
using CRefMapSource = CKeyedMap<IqeRefMap, IqeRef>;
using CAliasMapSource = CKeyedMap<IqeAliasMap, IqeAlias>;

// The entries at the given places of the data set (lists are 1-based and indexed by a
// VT_I4; other integer types are accepted).
CComRef<CEntryList> EntryList(std::vector<const EntryData*> entries) {
    // The size is taken in a statement of its own because the vector is moved into the callback on
    // the next line, and arguments of one call have no fixed order of evaluation.
    std::size_t size = entries.size();
    // The callback counts places from 0, while callers of the list count from 1. It makes a new
    // entry object on each call.
    return MakeObject<CEntryList>(size, [entries = std::move(entries)](std::size_t at) {
        // The temporary from MakeObject lives until the end of this statement, so the object is
        // still alive when the interface reference is built from its raw pointer.
        return CComRef<IqeEntry>(MakeObject<CEntry>(*entries[at]).Get());
    });
}

// Unlike an entry, an owner resolves its node and ref keys itself and hands out the objects,
// taking them from the shared cache.
class COwner final : public CHostObject<IqeOwner> {
public:
    COwner(Objects* objects, const OwnerData& data) : objects_(objects), data_(data) {}
    HRESULT STDMETHODCALLTYPE get_Node(IqeNode** node) override {
        if (!node) return E_POINTER;
        return HandOut<IqeNode>(objects_->Node(data_.node), node);
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return Text(data_.name, out); }
    HRESULT STDMETHODCALLTYPE get_Ref(IqeRef** ref) override {
        if (!ref) return E_POINTER;
        return HandOut<IqeRef>(objects_->Ref(data_.ref), ref);
    }
    HRESULT STDMETHODCALLTYPE get_Key(BSTR* out) override { return Text(data_.key, out); }

private:
    Objects* objects_;
    const OwnerData& data_;
};

// The callback keeps a reference to the owners vector and a pointer to the cache, so the list may
// be used only while the publish source that holds both is alive.
CComRef<COwnerList> OwnerList(Objects* objects, const std::vector<OwnerData>& owners) {
    return MakeObject<COwnerList>(owners.size(), [objects, &owners](std::size_t at) {
        return CComRef<IUnknown>(static_cast<IqeOwner*>(MakeObject<COwner>(objects, owners[at]).Get()));
    });
}

class CPublishSource final : public CHostObject<IqePublishSource> {
public:
    // The data set goes into the cache before the maps are made, because their callbacks look keys
    // up in it. Each callback holds a pointer to objects_ inside this object, so the maps must not
    // be asked for anything after the source is gone.
    explicit CPublishSource(std::shared_ptr<const DataSet> data) {
        objects_.data = std::move(data);
        Objects* o = &objects_;
        // Keys arrive as VARIANTs and are turned into UTF-8 text before the lookup, so a number 7
        // finds the key "7".
        nodes_ = MakeObject<CNodeMapSource>([o](const VARIANT& key) { return o->Node(Utf8(KeyText(key))); });
        refs_ = MakeObject<CRefMapSource>([o](const VARIANT& key) -> IqeRef* { return o->Ref(Utf8(KeyText(key))); });
        aliases_ =
            MakeObject<CAliasMapSource>([o](const VARIANT& key) -> IqeAlias* { return o->Alias(Utf8(KeyText(key))); });
    }
    ~CPublishSource() override {
        // Objects handed out keep pointers into the data set; the module releases them
        // before it releases the source.
        objects_.nodes.clear();
    }
    // Without an owners array the result is S_OK and null; with an empty array it is a list of no
    // items. Each call builds a new list, whose one reference passes to the caller through Detach.
    HRESULT STDMETHODCALLTYPE get_Owners(IqeOwnerList** owners) override {
        if (!owners) return E_POINTER;
        *owners = nullptr;
        if (!objects_.data->owners) return S_OK;
        *owners = OwnerList(&objects_, *objects_.data->owners).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** m) override { return HandOut<IqeNodeMap>(nodes_.Get(), m); }
    HRESULT STDMETHODCALLTYPE get_Refs(IqeRefMap** m) override { return HandOut<IqeRefMap>(refs_.Get(), m); }
    // Lists selected and unselected entries alike, in file order; the caller tells them apart by
    // get_Selected. A missing array gives null, as for the owners.
    HRESULT STDMETHODCALLTYPE get_Entries(IqeEntryList** entries) override {
        if (!entries) return E_POINTER;
        *entries = nullptr;
        if (!objects_.data->entries) return S_OK;
        std::vector<const EntryData*> all;
        for (const auto& e : *objects_.data->entries) all.push_back(&e);
        *entries = EntryList(std::move(all)).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Aliases(IqeAliasMap** m) override { return HandOut<IqeAliasMap>(aliases_.Get(), m); }
    // Picks the entries whose owner key equals the given one exactly, in file order: with owners
    // A, B, A, asking for A gives the first and third. Unlike get_Entries, a missing entries array
    // gives an empty list here, not null.
    HRESULT STDMETHODCALLTYPE EntriesOf(BSTR ownerKey, IqeEntryList** entries) override {
        if (!entries) return E_POINTER;
        *entries = nullptr;
        std::string key = Utf8(KryBstrView(ownerKey));
        std::vector<const EntryData*> of;
        if (objects_.data->entries)
            for (const auto& e : *objects_.data->entries)
                if (e.owner == key) of.push_back(&e);
        *entries = EntryList(std::move(of)).Detach();
        return S_OK;
    }

private:
    // Declared first so that it is destroyed last, after the maps whose callbacks point into it.
    Objects objects_;
    CComRef<CNodeMapSource> nodes_;
    CComRef<CRefMapSource> refs_;
    CComRef<CAliasMapSource> aliases_;
};

// ---- reading the file ------------------------------------------------------------------------

class Reader {
public:
    // The path is used only to begin error messages; the reader does not open the file.
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // Marked noreturn because the callers go on to use a value right after the check that ends
    // here, for example a pointer just tested for null.
    [[noreturn]] void Bad(const JsonValue& at, const std::string& what) const {
        Fail(path_ + ": " + at.Where() + ": " + what);
    }
    // The member must exist: the pointer is used untested, so Read asks root.Find for the same
    // name before each call.
    const JsonValue& Array(const JsonValue& root, const char* name) const {
        const JsonValue* v = root.Find(name);
        if (v->kind != JsonValue::Kind::array) Bad(*v, std::string("\"") + name + "\" must be an array");
        return *v;
    }
    // Unknown members are refused so that a misspelling is reported: "selectd": false would
    // otherwise be ignored and leave the entry selected.
    void Object(const JsonValue& v, const char* what, std::initializer_list<const char*> allowed) const {
        if (v.kind != JsonValue::Kind::object) Bad(v, std::string(what) + " must be an object");
        for (const auto& [name, value] : v.members) {
            bool known = false;
            for (const char* a : allowed) known = known || name == a;
            if (!known) Bad(value, std::string(what) + ": unknown member \"" + name + "\"");
        }
    }
    // A text member; a key member may also be null (it then names nothing).
    std::string Text(const JsonValue& object, const char* name, bool required, bool nullable = false) const {
        // A missing optional member and a null in a nullable one both come back as an empty
        // string. A required member must be present, but its text may be empty.
        const JsonValue* v = object.Find(name);
        if (!v) {
            if (required) Bad(object, std::string("missing member \"") + name + "\"");
            return {};
        }
        if (nullable && v->IsNull()) return {};
        if (v->kind != JsonValue::Kind::string) Bad(*v, std::string("\"") + name + "\" must be a string");
        return v->string;
    }

    // Checks the shape of each part before converting it, and stops at the first problem by
    // raising a failure, so a data set that is returned has passed every check here.
    DataSet Read(const JsonValue& root) const {
        Object(root, "the data set", {"entries", "nodes", "refs", "owners", "aliases"});
        DataSet set;
        if (root.Find("entries")) {
            // Created before the loop so that an empty array still counts as a list that is
            // present.
            set.entries.emplace();
            for (const auto& e : Array(root, "entries").items) {
                Object(e, "an entry", {"name", "node", "ref", "selected", "owner"});
                // The values follow the order of EntryData's members: name, node, ref, owner,
                // selected. Braced values are evaluated left to right, so the first bad member in
                // this order is the one reported. An entry is selected unless the file says
                // otherwise.
                EntryData d{Text(e, "name", true), Text(e, "node", false, true), Text(e, "ref", false, true),
                            Text(e, "owner", false, true), true};
                if (const JsonValue* s = e.Find("selected")) {
                    if (s->kind != JsonValue::Kind::boolean) Bad(*s, "\"selected\" must be true or false");
                    d.selected = s->boolean;
                }
                set.entries->push_back(std::move(d));
            }
        }
        // Node keys must be unique because each lookup stops at the first match, so a second node
        // with the same key could never be reached.
        std::set<std::string> keys;
        if (root.Find("nodes")) {
            for (const auto& n : Array(root, "nodes").items) {
                Object(n, "a node", {"key", "name", "level", "parent"});
                NodeData d;
                d.key = Text(n, "key", true);
                d.name = Text(n, "name", true);
                const JsonValue* level = n.Find("level");
                if (!level) Bad(n, "missing member \"level\"");
                // Range first: converting a double outside LONG's range is undefined.
                if (level->kind != JsonValue::Kind::number || !(level->number >= -2147483648.0) ||
                    !(level->number <= 2147483647.0) ||
                    level->number != static_cast<double>(static_cast<LONG>(level->number)))
                    Bad(*level, "\"level\" must be a whole number");
                // The cast is exact after the check above: 256 passes, while 1.5 is refused
                // because it becomes 1 and does not compare equal. The negated comparisons also
                // refuse a NaN.
                d.level = static_cast<LONG>(level->number);
                // A missing parent and a null one both mean a top node. A key that names no node
                // is accepted.
                if (const JsonValue* p = n.Find("parent"); p && !p->IsNull()) {
                    if (p->kind != JsonValue::Kind::string) Bad(*p, "\"parent\" must be a node key or null");
                    d.parent = p->string;
                }
                // The key is recorded before the record is moved away on the next line, which
                // leaves d without its text.
                if (!keys.insert(d.key).second) Bad(n, "node key \"" + d.key + "\" given twice");
                set.nodes.push_back(std::move(d));
            }
        }
        for (const char* list : {"refs", "aliases"}) {
            if (!root.Find(list)) continue;
            // A fresh set for each list: a key may not repeat within the refs or within the
            // aliases, but may appear once in both.
            std::set<std::string> seen;
            for (const auto& r : Array(root, list).items) {
                // The list name is compared as a std::string so that the characters are compared,
                // not the pointers.
                Object(r, list == std::string("refs") ? "a ref" : "an alias", {"key", "name"});
                NamedData d{Text(r, "key", true), Text(r, "name", true)};
                if (!seen.insert(d.key).second) Bad(r, std::string(list) + " key \"" + d.key + "\" given twice");
                (list == std::string("refs") ? set.refs : set.aliases).push_back(std::move(d));
            }
        }
        if (root.Find("owners")) {
            set.owners.emplace();
            for (const auto& o : Array(root, "owners").items) {
                Object(o, "an owner", {"key", "name", "node", "ref"});
                // The node and ref keys are not checked against the other lists; one that names
                // nothing is answered later as an absent object.
                set.owners->push_back(
                    {Text(o, "key", true), Text(o, "name", true), Text(o, "node", false, true), Text(o, "ref", false, true)});
            }
        }
        // Runs once all nodes are read, because a node may name a parent that comes later in the
        // array.
        CheckNodeChains(set);
        return set;
    }

private:
    // The publisher walks up from a node to the top: a chain that loops would never
    // end, and a walk longer than the publisher's limit fails as one that loops.
    void CheckNodeChains(const DataSet& set) const {
        const std::size_t count = set.nodes.size();
        // Maps keys to places in set.nodes, so each step up a chain is one hash lookup and not a
        // scan of all nodes.
        std::unordered_map<std::string, std::size_t> indexOf;
        indexOf.reserve(count);
        for (std::size_t i = 0; i < count; ++i) indexOf.emplace(set.nodes[i].key, i);
        // Marks the end of a chain; no vector can have an element at this index. kOnWalk has the
        // same value but marks depths, and the two are never compared.
        constexpr std::size_t kNoNode = SIZE_MAX;
        // Gives kNoNode both for a node without a parent and for a parent key that names no node.
        auto parentOf = [&](std::size_t i) {
            const auto& parent = set.nodes[i].parent;
            auto it = parent ? indexOf.find(*parent) : indexOf.end();
            return it == indexOf.end() ? kNoNode : it->second;
        };

        // How many nodes each node's chain holds, itself and the top included; each
        // node is walked once. 0: not walked yet; kOnWalk: on the walk under way.
        constexpr std::size_t kOnWalk = SIZE_MAX;
        std::vector<std::size_t> depth(count, 0);
        std::vector<std::size_t> walk;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t below = 0;  // the depth of the node where the walk stopped
            for (std::size_t at = i; at != kNoNode; at = parentOf(at)) {
                // The walk is emptied after each start, so this mark can only come from the walk
                // under way, and meeting it proves a loop. The message names the starting node,
                // which may lie below the loop: for X to A to B to A, starting at X, it names X.
                if (depth[at] == kOnWalk) Fail(path_ + ": the parents of node \"" + set.nodes[i].key + "\" form a loop");
                // The rest of this chain was measured by an earlier walk, so its depth is reused.
                // This keeps the total work in proportion to the number of nodes.
                if (depth[at] != 0) {
                    below = depth[at];
                    break;
                }
                depth[at] = kOnWalk;
                walk.push_back(at);
            }
            // Unwinds from the highest node walked down to the start. With A under B under C,
            // starting at A gives C 1, B 2 and A 3; a later D under B stops at B with below 2 and
            // gets 3.
            for (; !walk.empty(); walk.pop_back()) depth[walk.back()] = ++below;
        }

        // The nodes the publisher walks up from: those of the selected entries and of
        // the owners without entries.
        auto checkWalkFrom = [&](const std::string& key) {
            auto it = indexOf.find(key);
            // An unknown or empty key that matches no node has nothing to walk. A chain of exactly
            // 4096 nodes passes; 4097 fails.
            if (it == indexOf.end() || depth[it->second] <= kPublisherWalkLimit) return;
            Fail(path_ + ": node \"" + key + "\" and its parents are " + std::to_string(depth[it->second]) +
                 " levels deep; the publisher walks at most " + std::to_string(kPublisherWalkLimit));
        };
        std::set<std::string> ownersWithEntries;
        if (set.entries) {
            for (const auto& e : *set.entries) {
                // Recorded before the selection test, so an owner whose entries are all unselected
                // still counts as having entries. CutFinder::Find follows the same rule, and the
                // two must stay in step.
                ownersWithEntries.insert(e.owner);
                if (e.selected) checkWalkFrom(e.node);
            }
        }
        // Must come after the entries loop, which has to see every entry before an owner can be
        // said to have none.
        if (set.owners) {
            for (const auto& o : *set.owners)
                if (!ownersWithEntries.count(o.key)) checkWalkFrom(o.node);
        }
    }

    std::string path_;
};

// ---- what the job file cuts ------------------------------------------------------------------

// The records the publisher writes from a data set, walked as it walks them, and the
// texts among theirs that a record's fields cannot hold.
class CutFinder {
public:
    // Keeps only a reference, so the data set must outlive the finder. It must also have passed
    // Reader's checks, or the walk up the nodes might not end.
    explicit CutFinder(const DataSet& set) : set_(set) {}

    // Goes through the selected entries and then the owners without entries. That order fixes the
    // record numbers. Call it once per finder: it moves the result out, while the record count and
    // the index of texts seen stay behind.
    std::vector<CutText> Find() {
        std::set<std::string> ownersWithEntries;
        if (set_.entries) {
            std::size_t index = 0;
            for (const auto& e : *set_.entries) {
                // Counts every entry, while record_ counts only those written: if the first entry
                // is unselected, the second is called entry 2 but is record 1.
                ++index;
                ownersWithEntries.insert(e.owner);
                if (!e.selected) continue;
                std::string source = "entry ";
                source.append(std::to_string(index)).append(" \"").append(e.name).append("\"");
                Record(source, e.name, e.node, Ref(e.ref));
            }
        }
        if (set_.owners) {
            for (const auto& o : *set_.owners) {
                // The owner's entries, selected or not, as EntriesOf answers.
                if (ownersWithEntries.count(o.key)) continue;
                const NamedData* alias = Find(set_.aliases, o.key);
                std::string source = "owner \"";
                source.append(o.key).append("\"");
                // An alias with the owner's key replaces the owner's own name, unless the alias
                // name is empty.
                Record(source, alias && !alias->name.empty() ? alias->name : o.name, o.node, Ref(o.ref));
            }
        }
        return std::move(cuts_);
    }

private:
    static const NamedData* Find(const std::vector<NamedData>& list, const std::string& key) {
        for (const auto& n : list)
            if (n.key == key) return &n;
        return nullptr;
    }
    // An unknown ref gives an empty text, which fits the field and so is never listed as cut.
    std::string Ref(const std::string& key) const {
        const NamedData* ref = Find(set_.refs, key);
        return ref ? ref->name : std::string();
    }
    // Remembers the answer for each key, including null for keys that name nothing, so the node
    // list is scanned at most once per key. The test is for the key's presence in the map, not for
    // a non-null pointer.
    const NodeData* Node(const std::string& key) const {
        auto it = nodes_.find(key);
        if (it != nodes_.end()) return it->second;
        const NodeData* found = nullptr;
        for (const auto& n : set_.nodes)
            if (!found && n.key == key) found = &n;
        return nodes_[key] = found;
    }

    void Record(const std::string& source, const std::string& name, const std::string& nodeKey,
                const std::string& ref) {
        // Raised before any text is measured, so records are numbered from 1.
        ++record_;
        Text(source, "name", name);
        Text(source, "ref", ref);
        // The names of the farm, the field and the level 0x100 node above the node, the
        // highest of each level: the chains were checked to end.
        const std::string* levels[3] = {nullptr, nullptr, nullptr};
        // Starts at the node itself. A later match overwrites an earlier one, so of two farm-level
        // nodes on a chain the upper one's name is kept. If the key names no node, only the name
        // and ref are measured.
        for (const NodeData* n = Node(nodeKey); n; n = n->parent ? Node(*n->parent) : nullptr) {
            if (n->level == kNodeLevelFarm) levels[0] = &n->name;
            else if (n->level == kNodeLevelField) levels[1] = &n->name;
            else if (n->level == kNodeLevel100) levels[2] = &n->name;
        }
        const char* fields[3] = {"farm", "field", "level100"};
        for (int i = 0; i < 3; ++i)
            if (levels[i]) Text(source, fields[i], *levels[i]);
    }

    void Text(const std::string& source, const char* field, const std::string& given) {
        // A zero is looked for in the UTF-16 text, but the length is measured in ANSI bytes, since
        // the field's limit is in bytes: 15 bytes fit, 16 are cut.
        const std::u16string text = Utf16(given);
        const bool atZero = text.find(u'\0') != std::u16string::npos;
        const std::string bytes = ToAnsi(text);
        if (!atZero && bytes.size() <= kJobFileTextBytes) return;
        // The field is part of the key, so one long text used as both farm and field gives two
        // results.
        const auto key = std::make_pair(std::string(field), given);
        auto it = seen_.find(key);
        if (it != seen_.end()) {
            // A record measures each field once, so the record numbers in a result rise without
            // repeats. The source stays that of the first record.
            cuts_[it->second].records.push_back(record_);
            return;
        }
        CutText cut;
        cut.field = field;
        cut.given = given;
        cut.written = FromAnsi(bytes.substr(0, std::min(bytes.size(), kJobFileTextBytes)));
        cut.atZero = atZero && bytes.size() <= kJobFileTextBytes;
        cut.records.push_back(record_);
        cut.source = source;
        // The size before the push is the index the new element is about to get. Indexes are
        // stored, not pointers, because the vector may move its elements as it grows.
        seen_.emplace(key, cuts_.size());
        cuts_.push_back(std::move(cut));
    }

    const DataSet& set_;
    mutable std::unordered_map<std::string, const NodeData*> nodes_;
    std::size_t record_ = 0;
    std::map<std::pair<std::string, std::string>, std::size_t> seen_;
    std::vector<CutText> cuts_;
};

}  // namespace

CComRef<IqePublishSource> LoadPublishSource(const std::string& path, std::vector<CutText>* cut) {
    std::string text = ReadFile(path);
    JsonValue root;
    // Only parsing is wrapped, to put the path before the parser's message; Reader's own failures
    // already name the file.
    try {
        root = ParseJson(text);
    } catch (const JsonError& e) {
        Fail(path + ": invalid JSON: " + e.what());
    }
    auto data = std::make_shared<const DataSet>(Reader(path).Read(root));
    // Done before the data set is moved into the source on the next line, which leaves data null.
    if (cut) *cut = CutFinder(*data).Find();
    auto source = MakeObject<CPublishSource>(std::move(data));
    return CComRef<IqePublishSource>(source.Get());
}

}  // namespace vexa
