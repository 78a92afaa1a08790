/*
 * Makes the recording Properties and UomFactory objects creatable through COM for the lifetime of
 * a RecordingHost, and builds publish sources from a plan. The host redirects the registry into a
 * temporary folder, writes the ProgID and CLSID keys there and registers a class object for each
 * component. Teardown undoes this, both from the destructor and when construction fails halfway.
 * The objects made by the factories share the host's HostState, which also receives the fault
 * rules. The builder only collects plans in its With methods; Build turns them into linked
 * objects.
 */
#include "tests/host/recording_host.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>

#include "tests/support/com_apartment.h"
#include "tests/support/com_classes.h"
#include "tests/support/test_registry.h"

namespace rec {

namespace {

// The registry redirection and the class registrations apply to the whole process, so a second
// host would overwrite those of the first.
bool hostAlive = false;

// The class object of one component: logs CreateInstance under the component's ProgID.
class ClassFactory final : public Object<IClassFactory> {
public:
    using Maker = std::function<CComRef<IUnknown>()>;
    // The base is initialised before progId_, so it gets a copy of the string and only the member
    // initialiser moves from it.
    ClassFactory(std::shared_ptr<HostState> state, std::string progId, Maker maker)
        : Object(std::move(state), progId, false), progId_(std::move(progId)), maker_(std::move(maker)) {}

    // Makes the object through maker_ only after the argument and fault checks, so a rejected call
    // creates nothing.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        Call call(*this, progId_, IID_IClassFactory, "CreateInstance");
        if (!object) return call.Error(E_POINTER);
        *object = nullptr;
        // A non-null `outer` asks for aggregation, which these objects do not offer.
        if (outer) return call.Error(CLASS_E_NOAGGREGATION);
        if (call.Fails()) return call.Fail();
        CComRef<IUnknown> made = maker_();
        // QueryInterface adds the caller's reference while `made` keeps its own until the function
        // returns. If the interface is not supported, that last reference goes away here and the
        // new object with it.
        HRESULT hr = made->QueryInterface(iid, object);
        if (FAILED(hr)) return call.Error(hr);
        return call.Done(RenderObject(made.Get()));
    }
    // No lock count is kept: the class object stays registered until Teardown revokes its cookie.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::string progId_;
    Maker maker_;
};

#ifndef _WIN32
// A null `value` removes the variable, which is not the same as setting it to an empty string.
void SetEnvironment(const char* name, const std::string* value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}
#endif

std::filesystem::path MakeTemporaryFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // Nine characters of prefix, sixteen hex digits and the terminator need 26 bytes, which
        // fits the buffer.
        std::snprintf(name, sizeof name, "kry-host-%08x%08x", random(), random());
        std::filesystem::path folder = base / name;
        std::error_code error;
        // create_directory returns false without an error when the folder already exists, so true
        // means that this call made it and no one else uses it. Otherwise another random name is
        // tried, up to 100 times.
        if (std::filesystem::create_directory(folder, error)) return folder;
    }
    throw std::runtime_error("recording host: cannot make a temporary folder");
}

void WriteDefaultText(const std::u16string& subKey, const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, KrySysText(subKey.c_str()), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        // A null value name addresses the key's default value. The size is in bytes and includes
        // the terminator, as REG_SZ expects: a text of three characters is written as 8 bytes.
        status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("recording host: cannot write HKCR\\" + Utf8(subKey) + ": " + KryRegistryLastError());
}

}  // namespace

RecordingHost::RecordingHost() : state_(std::make_shared<HostState>()) {
    // Checked before anything is changed, so a refused second host leaves the first one untouched;
    // its destructor does not run either.
    if (hostAlive) throw std::logic_error("recording host: only one at a time");
    folder_ = MakeTemporaryFolder();
    // The flag keeps "not set" apart from "set but empty", so that Teardown can either restore the
    // old value or remove the variable.
    if (const char* previous = std::getenv("KRYQEL_REGISTRY")) {
        hadRegistry_ = true;
        previousRegistry_ = previous;
    }
#ifdef _WIN32
    registry_ = std::make_unique<testsupport::ScopedTestRegistry>(folder_ / "registry");
#else
    const std::string registry = (folder_ / "registry").string();
    SetEnvironment("KRYQEL_REGISTRY", &registry);
#endif
    // From here on there is something to undo. Teardown does its registry and folder work only
    // while this is set.
    hostAlive = true;

    struct Component {
        const char16_t* progId;
        CLSID clsid;
        ClassFactory::Maker maker;
    };
    // The makers capture this shared pointer by value rather than `this`, so a class object that
    // COM still holds keeps the state alive without depending on the host.
    auto state = state_;
    const Component components[] = {
        {kPropertiesProgId, kPropertiesClsid,
         [state] { return CComRef<IUnknown>(Make<Properties>(state)->Unknown()); }},
        {kUomFactoryProgId, kUomFactoryClsid,
         [state] { return CComRef<IUnknown>(Make<UomFactory>(state)->Unknown()); }},
    };
    // A constructor that throws gets no destructor call, so the steps already taken must be undone
    // here before the exception goes on.
    try {
#ifdef _WIN32
        // On Windows the mappings written in the loop below are first given to SharedComClasses,
        // together with the two keys per component that contain them.
        std::vector<testsupport::ComClassValue> comValues;
        std::vector<std::u16string> comKeys;
        for (const Component& component : components) {
            const std::u16string progId(component.progId);
            const std::u16string clsidKey = u"CLSID\\" + KryGuidToString(component.clsid);
            comValues.push_back({progId + u"\\CLSID", {}, KryGuidToString(component.clsid)});
            comValues.push_back({clsidKey + u"\\ProgID", {}, progId});
            comKeys.push_back(progId);
            comKeys.push_back(clsidKey);
        }
        comClasses_ = std::make_unique<testsupport::SharedComClasses>(std::move(comValues), std::move(comKeys));
        if (!comClasses_->Error().empty()) throw std::runtime_error("recording host: " + comClasses_->Error());
#endif
        for (const Component& component : components) {
            const std::u16string progId(component.progId);
            const std::u16string clsid = KryGuidToString(component.clsid);
            // Both directions are written: ProgID to CLSID, by which a class is looked up by name,
            // and CLSID back to ProgID.
            WriteDefaultText(progId + u"\\CLSID", clsid);
            WriteDefaultText(u"CLSID\\" + clsid + u"\\ProgID", progId);
            auto factory = Make<ClassFactory>(state_, Utf8(progId), component.maker);
            DWORD cookie = 0;
            // REGCLS_MULTIPLEUSE lets one class object serve any number of creations; with single
            // use it would be gone after the first.
            HRESULT hr = CoRegisterClassObject(component.clsid, factory->Unknown(), CLSCTX_INPROC_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie);
            if (FAILED(hr)) throw std::runtime_error("recording host: CoRegisterClassObject failed " + RenderHr(hr));
            // Stored only after a successful registration, so Teardown revokes exactly the classes
            // that were registered, even if a later component fails.
            cookies_.push_back(cookie);
        }
    } catch (...) {
        Teardown();
        throw;
    }
}

RecordingHost::~RecordingHost() { Teardown(); }

// Revokes the class objects first, so that no new instance can be requested while the registry
// behind them is taken away. A second call finds no cookies and hostAlive false, and does nothing.
void RecordingHost::Teardown() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    cookies_.clear();
    if (!hostAlive) return;
#ifdef _WIN32
    comClasses_.reset();
    registry_.reset();
#else
    SetEnvironment("KRYQEL_REGISTRY", hadRegistry_ ? &previousRegistry_ : nullptr);
#endif
    std::error_code error;
    // The registry lies inside this folder, so it is let go before the folder is deleted. The
    // error_code overload reports failure without throwing, which matters because this runs in a
    // destructor and in a catch block.
    std::filesystem::remove_all(folder_, error);
    hostAlive = false;
}

// Adds a rule for one occurrence of a matching call. InjectFrom passes true as the last argument
// instead, for a rule that holds from `first` onwards.
void RecordingHost::Inject(std::string pattern, Fault fault, int occurrence) {
    state_->AddRule(std::move(pattern), std::move(fault), occurrence, false);
}

void RecordingHost::InjectFrom(std::string pattern, Fault fault, int first) {
    state_->AddRule(std::move(pattern), std::move(fault), first, true);
}

std::string RecordingHost::RegistryPath() const { return (folder_ / "registry").string(); }

// The vector is a copy, but its elements point to the live sets: a later Properties::Add shows up
// in a set already returned, while a new Properties object does not.
std::vector<std::shared_ptr<const PropertySet>> RecordingHost::PropertySets() const {
    return {state_->propertySets.begin(), state_->propertySets.end()};
}

// ---- The publish source builder -------------------------------------------------

PublishSourceBuilder& PublishSourceBuilder::WithNode(std::u16string key, std::u16string name, LONG level,
                                                     std::u16string parentKey) {
    // The parent is kept as a key and resolved in Build, so a child may be declared before its
    // parent.
    nodes_.push_back({std::move(key), std::move(name), std::move(parentKey), level});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithRef(std::u16string key, std::u16string name) {
    refs_.emplace_back(std::move(key), std::move(name));
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithEntry(std::u16string name, std::u16string nodeKey,
                                                      std::u16string refKey, bool selected,
                                                      std::u16string ownerKey) {
    entries_.push_back({false, std::move(name), std::move(nodeKey), std::move(refKey), std::move(ownerKey), selected});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithOwner(std::u16string key, std::u16string name, std::u16string nodeKey,
                                                      std::u16string refKey) {
    owners_.push_back({OwnerPlan::Kind::Owner, std::move(key), std::move(name), std::move(nodeKey), std::move(refKey)});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithAlias(std::u16string ownerKey, std::u16string name) {
    aliases_.emplace_back(std::move(ownerKey), std::move(name));
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithNullEntry() {
    // The leading true marks a plan for a null item; the other fields are ignored by Build.
    entries_.push_back({true, {}, {}, {}, {}, false});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithNullOwner() {
    owners_.push_back({OwnerPlan::Kind::Null, {}, {}, {}, {}});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithNonOwnerItem() {
    owners_.push_back({OwnerPlan::Kind::NonOwner, {}, {}, {}, {}});
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithoutEntryList() {
    noEntryList_ = true;
    return *this;
}

PublishSourceBuilder& PublishSourceBuilder::WithoutOwnerList() {
    noOwnerList_ = true;
    return *this;
}

// Creates new objects from the plans and leaves the plans unchanged, so it can be called again for
// a separate source. Nodes, refs and aliases come before the owners, which look up theirs in the
// filled maps.
CComRef<PublishSource> PublishSourceBuilder::Build() const {
    auto source = Make<PublishSource>(state_);
    for (const NodePlan& plan : nodes_) {
        auto node = Make<rec::Node>(state_, plan.key, plan.name, plan.level);
        source->Nodes().Insert(plan.key, node.Get());
    }
    // Parents are linked in a second pass, when all nodes are in the map and the order of
    // declaration no longer matters. An empty parent key leaves the node without a parent.
    for (const NodePlan& plan : nodes_) {
        if (plan.parentKey.empty()) continue;
        if (rec::Node* node = RecordedAs<rec::Node>(source->Nodes().Find(plan.key)))
            node->SetParent(source->Nodes().Find(plan.parentKey));
    }
    for (const auto& [key, name] : refs_) source->Refs().Insert(key, Make<rec::Ref>(state_, name).Get());
    for (const auto& [key, name] : aliases_) source->Aliases().Insert(key, Make<rec::Alias>(state_, name).Get());
    for (const EntryPlan& plan : entries_) {
        if (plan.null) {
            // The null takes up a position in the list, so a consumer walking it meets a null item
            // between real ones.
            source->Entries().Append(nullptr);
            continue;
        }
        auto entry = Make<rec::Entry>(state_);
        entry->name = plan.name;
        entry->nodeKey = plan.nodeKey;
        entry->refKey = plan.refKey;
        entry->ownerKey = plan.ownerKey;
        entry->selected = plan.selected;
        source->Entries().Append(entry.Get());
    }
    for (const OwnerPlan& plan : owners_) {
        switch (plan.kind) {
        case OwnerPlan::Kind::Null: source->Owners().Append(nullptr); break;
        case OwnerPlan::Kind::NonOwner:
            // A real object that is not an Owner, for consumers that must cope with an item
            // lacking the expected interface.
            source->Owners().Append(Make<Item>(state_, "OwnerListItem")->Unknown());
            break;
        case OwnerPlan::Kind::Owner: {
            auto owner = Make<rec::Owner>(state_);
            owner->key = plan.key;
            owner->name = plan.name;
            // The owner refers to the same node and ref objects that the maps hold, not to copies,
            // so a level changed through one path is seen through the other.
            owner->node = CComRef<IqeNode>(source->Nodes().Find(plan.nodeKey));
            owner->ref = CComRef<IqeRef>(source->Refs().Find(plan.refKey));
            source->Owners().Append(owner->Unknown());
            break;
        }
        }
    }
    // The lists are filled even when these flags are set; the flags only make get_Entries and
    // get_Owners hand out null.
    source->SetNoEntryList(noEntryList_);
    source->SetNoOwnerList(noOwnerList_);
    return source;
}

}  // namespace rec
