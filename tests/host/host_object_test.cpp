// The host-object kit: placeholder positions answered without a line per position,
// QueryInterface and the reference count, and the three containers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_object.h"
#include "host/module_interfaces.h"

namespace {

// A plain object base over the kit, counting its deletions.
int gDeleted = 0;
template <class... I>
class Plain : public KryHostObject<Plain<I...>, I...> {
public:
    virtual ~Plain() { ++gDeleted; }
};

// An IqeNode that serves only its five real calls; positions 3 to 7 and 9 to 14 come
// from the kit.
class Node final : public Plain<IqeNode> {
public:
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        *name = KryBstrFromView(u"Field 1");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Level(LONG* level) override {
        *level = kNodeLevelField;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Level(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Parent(IqeNode** parent) override {
        *parent = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Parent(IqeNode*) override { return S_OK; }
};

// An object that says which placeholder was called and withholds an interface: its
// hooks are the kit's Self's.
class Machine final : public KryHostObject<Machine, IqeMachine, IqeMachineOwner> {
public:
    virtual ~Machine() { ++gDeleted; }
    HRESULT STDMETHODCALLTYPE put_Type(BSTR) override { return S_OK; }
    HRESULT Unserved(const IID& iid, const char* method) {
        calls.push_back(std::string(iid == KryIidOf<IqeMachine>() ? "IqeMachine." : "other.") + method);
        return E_UNEXPECTED;
    }
    bool Offers(REFIID iid) const { return offersOwner || !(iid == KryIidOf<IqeMachineOwner>()); }
    std::vector<std::string> calls;
    bool offersOwner = true;
};

// Calls the method at a position of an interface's method table, as the module does.
HRESULT CallAt(IUnknown* object, int position) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*);
    Method method = (*reinterpret_cast<Method**>(object))[position];
    return method(object);
}

TEST(HostObjectKit, PlaceholderPositionsAnswerThroughTheObject) {
    auto node = CComRef<Node>(new Node);
    IqeNode* asNode = node.Get();
    for (int position : {3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        EXPECT_EQ(CallAt(asNode, position), E_NOTIMPL) << position;
    LONG level = 0;
    EXPECT_EQ(asNode->get_Level(&level), S_OK);
    EXPECT_EQ(level, kNodeLevelField);

    auto machine = CComRef<Machine>(new Machine);
    EXPECT_EQ(CallAt(static_cast<IqeMachine*>(machine.Get()), 3), E_UNEXPECTED);
    EXPECT_EQ(CallAt(static_cast<IqeMachine*>(machine.Get()), 26), E_UNEXPECTED);
    EXPECT_EQ(machine->calls, (std::vector<std::string>{"IqeMachine.Reserved3", "IqeMachine.Reserved26"}));
}

TEST(HostObjectKit, QueryInterfaceCountsAndDeletesOnce) {
    gDeleted = 0;
    auto* machine = new Machine;
    machine->AddRef();
    IUnknown* unknown = nullptr;
    ASSERT_EQ(machine->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<IqeMachine*>(machine)));
    IqeMachineOwner* owner = nullptr;
    ASSERT_EQ(machine->QueryInterface(KryIidOf<IqeMachineOwner>(), reinterpret_cast<void**>(&owner)), S_OK);
    EXPECT_EQ(static_cast<void*>(owner), static_cast<void*>(static_cast<IqeMachineOwner*>(machine)));
    EXPECT_EQ(machine->Refs(), 3u);

    machine->offersOwner = false;
    owner->Release();
    owner = reinterpret_cast<IqeMachineOwner*>(1);
    EXPECT_EQ(machine->QueryInterface(KryIidOf<IqeMachineOwner>(), reinterpret_cast<void**>(&owner)),
              E_NOINTERFACE);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(machine->QueryInterface(KryIidOf<IqeNode>(), reinterpret_cast<void**>(&owner)), E_NOINTERFACE);
    EXPECT_EQ(machine->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    unknown->Release();
    EXPECT_EQ(gDeleted, 0);
    EXPECT_EQ(machine->Release(), 0u);
    EXPECT_EQ(gDeleted, 1);
}

TEST(HostObjectKit, KeyedMapHandsOutWhatTheLookUpFindsAndGuardsIt) {
    auto field = CComRef<Node>(new Node);
    auto map = CComRef<KryKeyedMap<Plain<IqeNodeMap>, IqeNode>>(new KryKeyedMap<Plain<IqeNodeMap>, IqeNode>(
        [&](const VARIANT& key) -> IqeNode* {
            if (key.vt == VT_I4) throw 7;
            return KryBstrView(key.bstrVal) == u"F1" ? field.Get() : nullptr;
        },
        [](const std::function<HRESULT()>& body) {
            try {
                return body();
            } catch (int) {
                return E_FAIL;
            }
        }));
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = KryBstrFromView(u"F1");
    IqeNode* found = nullptr;
    ULONG before = field->Refs();
    ASSERT_EQ(map->get_Item(key, &found), S_OK);
    EXPECT_EQ(found, static_cast<IqeNode*>(field.Get()));
    EXPECT_EQ(field->Refs(), before + 1);
    found->Release();
    VariantClear(&key);

    key.vt = VT_BSTR;
    key.bstrVal = KryBstrFromView(u"F2");
    found = reinterpret_cast<IqeNode*>(1);
    EXPECT_EQ(map->get_Item(key, &found), S_OK);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(map->get_Item(key, nullptr), E_POINTER);
    VariantClear(&key);

    key.vt = VT_I4;
    key.lVal = 1;
    EXPECT_EQ(map->get_Item(key, &found), E_FAIL);
    EXPECT_EQ(found, nullptr);
}

TEST(HostObjectKit, IndexedListIsOneBasedAndEnumeratorWalksASnapshot) {
    std::vector<CComRef<IUnknown>> made;
    using List = KryIndexedList<Plain<IqeOwnerList>, IUnknown>;
    auto list = CComRef<List>(new List(2, [&](std::size_t at) {
        made.emplace_back(static_cast<IqeNode*>(new Node));
        EXPECT_LT(at, 2u);
        return made.back();
    }));
    LONG count = 0;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    struct Case {
        VARTYPE vt;
        LONG value;
        HRESULT expected;
    };
    for (Case c : {Case{VT_I4, 1, S_OK}, Case{VT_I2, 2, S_OK}, Case{VT_I4, 0, DISP_E_BADINDEX},
                   Case{VT_I4, 3, DISP_E_BADINDEX}, Case{VT_EMPTY, 0, DISP_E_BADINDEX}}) {
        VARIANT index;
        VariantInit(&index);
        index.vt = c.vt;
        if (c.vt == VT_I2) index.iVal = static_cast<SHORT>(c.value);
        if (c.vt == VT_I4) index.lVal = c.value;
        IUnknown* item = nullptr;
        EXPECT_EQ(list->get_Item(index, &item), c.expected) << c.vt << " " << c.value;
        if (item) item->Release();
    }
    EXPECT_EQ(made.size(), 2u);

    using Enumerator = KryEnumerator<Plain<IEnumVARIANT>, IUnknown>;
    auto items = std::make_shared<const std::vector<CComRef<IUnknown>>>(made);
    auto walk = CComRef<Enumerator>(new Enumerator(items));
    VARIANT values[3];
    ULONG fetched = 9;
    EXPECT_EQ(walk->Next(3, values, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(values[0].vt, VT_UNKNOWN);
    EXPECT_EQ(values[1].punkVal, made[1].Get());
    VariantClear(&values[0]);
    VariantClear(&values[1]);
    EXPECT_EQ(walk->Next(2, values, nullptr), E_POINTER);
    EXPECT_EQ(walk->Reset(), S_OK);
    EXPECT_EQ(walk->Skip(1), S_OK);
    IEnumVARIANT* copy = nullptr;
    ASSERT_EQ(walk->Clone(&copy), S_OK);
    EXPECT_EQ(walk->Skip(2), S_FALSE);
    EXPECT_EQ(copy->Next(1, values, nullptr), S_OK);
    EXPECT_EQ(values[0].punkVal, made[1].Get());
    VariantClear(&values[0]);
    copy->Release();
}

}  // namespace
