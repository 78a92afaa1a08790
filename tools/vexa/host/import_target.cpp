// The host's import target and its object model, writing into the store.
#include "tools/vexa/host/import_target.h"

#include <functional>
#include <memory>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/host/task_view.h"
#include "tools/vexa/host/uom.h"

namespace vexa {

HRESULT HostFailure(ImportSession* session, const IID& iid, const Failure& f) {
    if (session && session->hostError.empty()) session->hostError = f.message;
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        std::u16string source = u"vexa";
        std::u16string text = Utf16(f.message);
        create->SetGUID(iid);
        create->SetSource(KrySysText(source.data()));
        create->SetDescription(KrySysText(text.data()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return E_FAIL;
}

bool IsSensorMachineKey(std::u16string_view key) {
    constexpr std::u16string_view prefix = u"SensorMachine";
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return false;
    for (char16_t c : key.substr(prefix.size()))
        if (c < u'0' || c > u'9') return false;
    return true;
}

namespace {

#define GUARDED(iface, ...) return HostCall(session_, KryIidOf<iface>(), [&]() -> HRESULT { __VA_ARGS__ })

class CNode;
class CMachine;
class COperator;
class CElement;
class CChannel;

// The objects of the catalog, one per key while the import runs.
struct Catalog {
    ImportSession* session;
    std::map<std::int64_t, CComRef<CNode>> nodes;
    std::map<std::int64_t, CComRef<CMachine>> machines;
    std::map<std::int64_t, CComRef<COperator>> operators;
    std::map<std::int64_t, CComRef<CElement>> elements;
    std::map<std::int64_t, CComRef<CChannel>> channels;
    // The nodes asked for since the last task, one per key asked, in order: the module asks
    // for a task's farm and then its field (AddNode, and when the node is known, a look-up
    // of the same key in the node map), so that the task's farm is the one asked for just
    // before its field. The field node may be a field of another farm: fields are merged by
    // key, and the key can be the field's name.
    std::vector<std::int64_t> askedNodes;
    // The key of the last AddNode that found its node known and so handed out none: the
    // module's look-up of that key, which follows, is the same ask.
    std::optional<std::u16string> knownNodeKey;

    // The farm of a task on the given field: the node asked for before the field (the
    // last one asked when the task has no field), none when no other was asked.
    std::optional<std::int64_t> FarmOfTask(std::optional<std::int64_t> field) const;

    CNode* Node(std::int64_t id);
    CMachine* Machine(std::int64_t id);
    COperator* Operator(std::int64_t id);
    CElement* Element(std::int64_t id);
    CChannel* Channel(const ChannelRow& row);
};

class CNode final : public CHostObject<IqeNode> {
public:
    CNode(Catalog* catalog, std::int64_t id) : catalog_(catalog), session_(catalog->session), id(id) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        GUARDED(IqeNode, return HandOutText(Utf16(session_->store->NodeName(id)), name););
    }
    HRESULT STDMETHODCALLTYPE get_Level(LONG* level) override {
        if (!level) return E_POINTER;
        GUARDED(IqeNode, *level = static_cast<LONG>(session_->store->NodeLevel(id)); return S_OK;);
    }
    HRESULT STDMETHODCALLTYPE put_Level(LONG level) override {
        GUARDED(IqeNode, session_->store->SetNodeLevel(id, level); return S_OK;);
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IqeNode** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        GUARDED(IqeNode, {
            auto p = session_->store->NodeParent(id);
            return p ? HandOut<IqeNode>(catalog_->Node(*p), parent) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE put_Parent(IqeNode* parent) override {
        CNode* own = OwnObject<CNode>(parent);
        if (parent && !own) return E_INVALIDARG;
        GUARDED(IqeNode, {
            // A node cannot become its own ancestor.
            for (std::optional<std::int64_t> up = own ? std::optional<std::int64_t>(own->id) : std::nullopt; up;
                 up = session_->store->NodeParent(*up))
                if (*up == id) return E_INVALIDARG;
            session_->store->SetNodeParent(id, own ? std::optional<std::int64_t>(own->id) : std::nullopt);
            return S_OK;
        });
    }

private:
    Catalog* catalog_;
    ImportSession* session_;

public:
    std::int64_t id;
};

struct IVexaOperator : IUnknown {};
KRY_DEFINE_IID(IVexaOperator, "2f8d6b14-93ae-4c07-8d51-b6e0a4f7c932")
class COperator final : public CHostObject<IVexaOperator> {
public:
    explicit COperator(std::int64_t id) : id(id) {}
    std::int64_t id;
};

class CMachine final : public CHostObject<IqeMachine, IqeMachineOwner> {
public:
    CMachine(ImportSession* session, std::int64_t id) : session_(session), id(id) {}
    HRESULT STDMETHODCALLTYPE put_Type(BSTR type) override {
        GUARDED(IqeMachine, session_->store->SetMachineType(id, KryBstrView(type)); return S_OK;);
    }

private:
    ImportSession* session_;

public:
    std::int64_t id;
};

// Totals: area and worked area. The totals of a task write themselves into the task;
// the totals of an element add the totals handed to Add.
class CTotals final : public CHostObject<IqeTotals> {
public:
    CTotals(ImportSession* session, std::optional<std::int64_t> task, std::optional<std::int64_t> element)
        : session_(session), task_(task), element_(element) {
        area_ = MakeObject<CQuantity>(UnitCodes{});
        worked_ = MakeObject<CQuantity>(UnitCodes{});
        if (task_) {
            auto write = [this](const CQuantity&) {
                return HostCall(session_, KryIidOf<IuvkQuantity>(), [this] {
                    session_->store->SetTaskTotals(*task_, area_->value, area_->codes.Ref(), worked_->value,
                                                   worked_->codes.Ref());
                    return S_OK;
                });
            };
            area_->onChange = write;
            worked_->onChange = write;
        }
    }
    HRESULT STDMETHODCALLTYPE get_Area(IuvkQuantity** q) override { return HandOut<IuvkQuantity>(area_.Get(), q); }
    HRESULT STDMETHODCALLTYPE get_WorkedArea(IuvkQuantity** q) override {
        return HandOut<IuvkQuantity>(worked_.Get(), q);
    }
    HRESULT STDMETHODCALLTYPE Add(IqeTotals* totals, VARIANT_BOOL* added) override {
        if (added) *added = VARIANT_FALSE;
        CTotals* other = OwnObject<CTotals>(totals);
        if (!other) return E_INVALIDARG;
        GUARDED(IqeTotals, {
            area_->value += other->area_->value;
            area_->codes = other->area_->codes;
            worked_->value += other->worked_->value;
            worked_->codes = other->worked_->codes;
            if (element_)
                session_->store->AddElementTotals(*element_, other->area_->value, other->area_->codes.Ref(),
                                                  other->worked_->value, other->worked_->codes.Ref());
            if (added) *added = VARIANT_TRUE;
            return S_OK;
        });
    }

private:
    ImportSession* session_;
    std::optional<std::int64_t> task_, element_;
    CComRef<CQuantity> area_, worked_;
};

class CElement final : public CHostObject<IqeElement> {
public:
    CElement(ImportSession* session, std::int64_t id)
        : id(id), totals_(MakeObject<CTotals>(session, std::nullopt, id)) {}
    HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** totals) override { return HandOut<IqeTotals>(totals_.Get(), totals); }
    std::int64_t id;

private:
    CComRef<CTotals> totals_;
};

// A channel; the module sets a record's channel values through its quantity.
class CChannel final : public CHostObject<IqeChannel> {
public:
    CChannel(ImportSession* session, const ChannelRow& row)
        : row(row), unit(UnitText(UnitCodes{static_cast<LONG>(row.unit), static_cast<LONG>(row.perUnit)})) {
        quantity_ = MakeObject<CQuantity>(UnitCodes{static_cast<LONG>(row.unit), static_cast<LONG>(row.perUnit)});
        quantity_->onChange = [session, this](const CQuantity& q) {
            // A record's value: it goes to the stream only (and so waits for no sink).
            return HostCall(
                session, KryIidOf<IuvkQuantity>(),
                [&] {
                    if (session->stream) session->stream->SetValue(this->row, unit, q.value);
                    return S_OK;
                },
                /*settle=*/false);
        };
    }
    HRESULT STDMETHODCALLTYPE get_Quantity(IuvkQuantity** q) override {
        return HandOut<IuvkQuantity>(quantity_.Get(), q);
    }
    ChannelRow row;
    std::string unit;

private:
    CComRef<CQuantity> quantity_;
};

std::optional<std::int64_t> Catalog::FarmOfTask(std::optional<std::int64_t> field) const {
    std::size_t end = askedNodes.size();
    if (field && end > 0 && askedNodes[end - 1] == *field) --end;
    if (end == 0) return std::nullopt;
    return askedNodes[end - 1];
}

CNode* Catalog::Node(std::int64_t id) {
    auto& slot = nodes[id];
    if (!slot) slot = MakeObject<CNode>(this, id);
    return slot.Get();
}
CMachine* Catalog::Machine(std::int64_t id) {
    auto& slot = machines[id];
    if (!slot) slot = MakeObject<CMachine>(session, id);
    return slot.Get();
}
COperator* Catalog::Operator(std::int64_t id) {
    auto& slot = operators[id];
    if (!slot) slot = MakeObject<COperator>(id);
    return slot.Get();
}
CElement* Catalog::Element(std::int64_t id) {
    auto& slot = elements[id];
    if (!slot) slot = MakeObject<CElement>(session, id);
    return slot.Get();
}
CChannel* Catalog::Channel(const ChannelRow& row) {
    auto& slot = channels[row.id];
    if (!slot) slot = MakeObject<CChannel>(session, row);
    return slot.Get();
}

// ---- maps ----------------------------------------------------------------------------

using CNodeMap = CKeyedMap<IqeNodeMap, IqeNode>;
using CMachineMap = CKeyedMap<IqeMachineMap, IqeMachine>;
using COperatorMap = CKeyedMap<IqeOperatorMap, IUnknown>;
using CChannelMap = CKeyedMap<IqeChannelMap, IqeChannel>;
using CElementMap = CKeyedMap<IqeElementMap, IqeElement>;

// A map of the catalog's objects by the key's text. The look-up runs as a host call of
// the map's interface: a store failure becomes its HRESULT and error information.
template <class I, class Item>
CComRef<CKeyedMap<I, Item>> CatalogMap(std::shared_ptr<Catalog> c,
                                       std::function<Item*(Catalog& c, std::u16string_view key)> find) {
    ImportSession* session = c->session;
    return MakeObject<CKeyedMap<I, Item>>(
        [c, find = std::move(find)](const VARIANT& key) { return find(*c, KeyText(key)); },
        [session](const std::function<HRESULT()>& body) { return HostCall(session, KryIidOf<I>(), body); });
}

CComRef<CNodeMap> NodeMap(std::shared_ptr<Catalog> c) {
    return CatalogMap<IqeNodeMap, IqeNode>(std::move(c), [](Catalog& c, std::u16string_view key) -> IqeNode* {
        auto id = c.session->store->FindNode(key);
        if (id && c.knownNodeKey != key) c.askedNodes.push_back(*id);
        c.knownNodeKey.reset();
        return id ? c.Node(*id) : nullptr;
    });
}

CComRef<CMachineMap> MachineMap(std::shared_ptr<Catalog> c) {
    return CatalogMap<IqeMachineMap, IqeMachine>(std::move(c), [](Catalog& c, std::u16string_view key) -> IqeMachine* {
        auto id = c.session->store->FindMachine(key);
        return id ? c.Machine(*id) : nullptr;
    });
}

CComRef<COperatorMap> OperatorMap(std::shared_ptr<Catalog> c) {
    return CatalogMap<IqeOperatorMap, IUnknown>(std::move(c), [](Catalog& c, std::u16string_view key) -> IUnknown* {
        auto id = c.session->store->FindOperator(key);
        return id ? static_cast<IVexaOperator*>(c.Operator(*id)) : nullptr;
    });
}

// The channels and elements a task's data knows: those of the catalog, by key. A
// channel looked up for a task has a column in the task's records.
CComRef<CChannelMap> ChannelMap(std::shared_ptr<Catalog> c, std::int64_t task) {
    return CatalogMap<IqeChannelMap, IqeChannel>(std::move(c), [task](Catalog& c, std::u16string_view key) -> IqeChannel* {
        auto row = c.session->store->FindChannel(key);
        if (!row) return nullptr;
        CChannel* object = c.Channel(*row);
        if (c.session->stream) c.session->stream->AddChannel(task, object->row, object->unit);
        return object;
    });
}

CComRef<CElementMap> ElementMap(std::shared_ptr<Catalog> c) {
    return CatalogMap<IqeElementMap, IqeElement>(std::move(c), [](Catalog& c, std::u16string_view key) -> IqeElement* {
        auto id = c.session->store->FindElement(key);
        return id ? c.Element(*id) : nullptr;
    });
}

class CCatalog final : public CHostObject<IqeCatalog> {
public:
    explicit CCatalog(std::shared_ptr<Catalog> c)
        : operators_(OperatorMap(c)), machines_(MachineMap(c)), nodes_(NodeMap(c)) {}
    HRESULT STDMETHODCALLTYPE get_Operators(IqeOperatorMap** m) override { return HandOut<IqeOperatorMap>(operators_.Get(), m); }
    HRESULT STDMETHODCALLTYPE get_Machines(IqeMachineMap** m) override { return HandOut<IqeMachineMap>(machines_.Get(), m); }
    HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** m) override { return HandOut<IqeNodeMap>(nodes_.Get(), m); }

private:
    CComRef<COperatorMap> operators_;
    CComRef<CMachineMap> machines_;
    CComRef<CNodeMap> nodes_;
};

// ---- tasks -------------------------------------------------------------------------------

class CTiming final : public CHostObject<IqeTiming> {
public:
    CTiming(ImportSession* session, std::int64_t task) : session_(session), task_(task) {}
    HRESULT STDMETHODCALLTYPE AddTime(DATE time, VARIANT_BOOL* added) override {
        if (added) *added = VARIANT_FALSE;
        GUARDED(IqeTiming, {
            session_->store->AddTaskTime(task_, time);
            if (added) *added = VARIANT_TRUE;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE put_TimeZone(DOUBLE hours) override {
        GUARDED(IqeTiming, session_->store->SetTaskTimeZone(task_, hours); return S_OK;);
    }

private:
    ImportSession* session_;
    std::int64_t task_;
};

class CTaskData final : public CHostObject<IqeTaskData> {
public:
    CTaskData(std::shared_ptr<Catalog> c, std::int64_t task)
        : session_(c->session), task_(task), channels_(ChannelMap(c, task)), elements_(ElementMap(c)),
          totals_(MakeObject<CTotals>(c->session, task, std::nullopt)), properties_(MakeObject<CPropertySet>()) {
        properties_->onAdd = [session = session_, task](const std::u16string& name, const std::u16string& value) {
            return HostCall(session, KryIidOf<IqeProperties>(), [&] {
                auto unit = session->propertyUnits.find(name);
                session->store->AddTaskProperty(task, name, value,
                                                unit != session->propertyUnits.end() ? unit->second : PropertyUnit{});
                return S_OK;
            });
        };
    }
    HRESULT STDMETHODCALLTYPE get_Timing(IqeTiming** timing) override {
        if (!timing) return E_POINTER;
        auto t = MakeObject<CTiming>(session_, task_);
        *timing = t.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Elements(IqeElementMap** m) override { return HandOut<IqeElementMap>(elements_.Get(), m); }
    HRESULT STDMETHODCALLTYPE get_Channels(IqeChannelMap** m) override { return HandOut<IqeChannelMap>(channels_.Get(), m); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        GUARDED(IqeTaskData, session_->store->SetTaskName(task_, KryBstrView(name)); return S_OK;);
    }
    HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** t) override { return HandOut<IqeTotals>(totals_.Get(), t); }
    HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** p) override {
        return HandOut<IqeProperties>(properties_.Get(), p);
    }

private:
    ImportSession* session_;
    std::int64_t task_;
    CComRef<CChannelMap> channels_;
    CComRef<CElementMap> elements_;
    CComRef<CTotals> totals_;
    CComRef<CPropertySet> properties_;
};

class CTask final : public CHostObject<IqeTask> {
public:
    CTask(std::shared_ptr<Catalog> c, std::int64_t id)
        : session_(c->session), id(id), data_(MakeObject<CTaskData>(c, id)) {}
    HRESULT STDMETHODCALLTYPE get_Data(IqeTaskData** data) override { return HandOut<IqeTaskData>(data_.Get(), data); }
    HRESULT STDMETHODCALLTYPE AddOperator(IUnknown* op, LONG long1, IUnknown** entry) override {
        if (entry) *entry = nullptr;
        COperator* own = OwnObject<COperator>(op);
        if (!own) return E_INVALIDARG;
        GUARDED(IqeTask, {
            (void)long1;
            session_->store->AddTaskOperator(id, own->id);
            return entry ? HandOutItem(entry) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE AddMachine(IqeMachine* machine, LONG long1, BSTR text, LONG long2, IUnknown** entry) override {
        if (entry) *entry = nullptr;
        CMachine* own = OwnObject<CMachine>(machine);
        if (machine && !own) return E_INVALIDARG;
        GUARDED(IqeTask, {
            // The module's numbers and text beside the machine carry nothing vexa keeps.
            (void)long1, (void)text, (void)long2;
            session_->store->AddTaskMachine(id, own ? std::optional<std::int64_t>(own->id) : std::nullopt);
            return entry ? HandOutItem(entry) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE EndRecord(VARIANT_BOOL* done) override {
        if (done) *done = VARIANT_FALSE;
        return HostCall(
            session_, KryIidOf<IqeTask>(),
            [&]() -> HRESULT {
                if (session_->stream && session_->stream->End() && done) *done = VARIANT_TRUE;
                return S_OK;
            },
            /*settle=*/false);
    }
    HRESULT STDMETHODCALLTYPE AddRecord(DOUBLE x, DOUBLE y, DOUBLE time, LONG status, LONG inOperation, DOUBLE double6,
                                        IuvkQuantity* elapsed, IuvkQuantity* distance, IuvkQuantity* width,
                                        IuvkQuantity* spare, VARIANT_BOOL* accepted) override {
        if (accepted) *accepted = VARIANT_FALSE;
        // The sixth number and the fourth quantity carry nothing vexa keeps.
        (void)double6, (void)spare;
        return HostCall(session_, KryIidOf<IqeTask>(), [&]() -> HRESULT {
            if (!session_->stream) return E_UNEXPECTED;
            StreamRecord r;
            r.seq = seq_++;
            r.x = x;
            r.y = y;
            r.time = time;
            r.status = status;
            r.inOperation = inOperation;
            r.elapsed = quantities_[0].ValueOf(elapsed);
            r.distance = quantities_[1].ValueOf(distance);
            r.width = quantities_[2].ValueOf(width);
            session_->stream->Open(id, r);
            if (accepted) *accepted = VARIANT_TRUE;
            return S_OK;
        }, /*settle=*/false);
    }

private:
    ImportSession* session_;

public:
    std::int64_t id;

private:
    CComRef<CTaskData> data_;
    std::int64_t seq_ = 0;
    // The module hands the same three quantities with every record: each is looked up
    // once, and held, so that the one seen is the one remembered.
    struct KnownQuantity {
        CComRef<IuvkQuantity> held;
        CQuantity* own = nullptr;
        double ValueOf(IuvkQuantity* q) {
            if (q != held.Get()) {
                held = CComRef<IuvkQuantity>(q);
                own = OwnObject<CQuantity>(q);
            }
            return own ? own->value : 0.0;
        }
    };
    KnownQuantity quantities_[3];
};

// ---- the target -----------------------------------------------------------------------------

class CImportTarget final : public CHostObject<IqeImportTarget, IqeTaskTypeList> {
public:
    explicit CImportTarget(ImportSession& session)
        : session_(&session), catalog_(std::make_shared<Catalog>()) {
        catalog_->session = session_;
        catalogObject_ = MakeObject<CCatalog>(catalog_);
    }

    HRESULT STDMETHODCALLTYPE get_Catalog(IqeCatalog** c) override { return HandOut<IqeCatalog>(catalogObject_.Get(), c); }
    HRESULT STDMETHODCALLTYPE SetReference(BSTR key, BSTR value, VARIANT_BOOL* done) override {
        // References come before the task they describe; they join the next task.
        pending_.emplace_back(TextOf(key), TextOf(value));
        if (done) *done = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddOperator(BSTR key, BSTR name, BSTR text3, IUnknown** op) override {
        if (!op) return E_POINTER;
        *op = nullptr;
        GUARDED(IqeImportTarget, {
            // A known operator is not made again: the module then finds it in the catalog.
            if (session_->store->FindOperator(KryBstrView(key))) return S_OK;
            auto id = session_->store->AddOperator(KryBstrView(key), KryBstrView(name), KryBstrView(text3));
            return HandOut<IVexaOperator>(catalog_->Operator(id), reinterpret_cast<IVexaOperator**>(op));
        });
    }
    HRESULT STDMETHODCALLTYPE AddMachine(BSTR key, BSTR name, BSTR text3, LONG l1, LONG l2, LONG l3, DOUBLE d1,
                                         DOUBLE d2, DOUBLE d3, DOUBLE d4, IqeMachine** machine) override {
        if (!machine) return E_POINTER;
        *machine = nullptr;
        GUARDED(IqeImportTarget, {
            // Machines are merged by key; the known machine is handed back. The module
            // numbers the sensor machine of each task of an import (SensorMachine0, 1...):
            // those belong to their batch, so that the channels and totals of one medium's
            // first task never merge with another medium's.
            (void)l1, (void)l2, (void)l3, (void)d1, (void)d2, (void)d3, (void)d4;
            auto id = session_->store->FindMachine(KryBstrView(key));
            if (!id)
                id = session_->store->AddMachine(KryBstrView(key), KryBstrView(name), KryBstrView(text3),
                                                 IsSensorMachineKey(KryBstrView(key)));
            return HandOut<IqeMachine>(catalog_->Machine(*id), machine);
        });
    }
    HRESULT STDMETHODCALLTYPE AddMachineElement(IqeMachineOwner* owner, BSTR path, BSTR text2, BSTR text3,
                                                IUnknown* unitObject, DOUBLE d1, DOUBLE d2, DOUBLE d3, DOUBLE d4,
                                                LONG l1, LONG l2, IUnknown** element) override {
        if (!element) return E_POINTER;
        *element = nullptr;
        CMachine* machine = OwnObject<CMachine>(owner);
        CUnit* unit = OwnObject<CUnit>(unitObject);
        GUARDED(IqeImportTarget, {
            std::u16string key = machine ? Utf16(session_->store->MachineKey(machine->id)) : std::u16string();
            key += KryBstrView(path);
            // The element's second number is its working width; the others, and its
            // texts, carry nothing vexa keeps.
            (void)text2, (void)text3, (void)d1, (void)d3, (void)d4, (void)l1, (void)l2;
            auto id = session_->store->FindElement(key);
            if (!id) {
                UnitCodes codes = unit ? unit->codes : UnitCodes{};
                id = session_->store->AddElement(machine ? std::optional<std::int64_t>(machine->id) : std::nullopt, key,
                                                 KryBstrView(path), codes.unit, codes.perUnit, d2);
            }
            return HandOut<IqeElement>(catalog_->Element(*id), reinterpret_cast<IqeElement**>(element));
        });
    }
    HRESULT STDMETHODCALLTYPE AddChannel(IUnknown* element, BSTR path, BSTR name, BSTR text3, BSTR text4,
                                         IuvkQuantity* quantity, LONG l1, LONG l2, LONG l3, LONG l4,
                                         IUnknown** channel) override {
        if (channel) *channel = nullptr;
        CElement* own = OwnObject<CElement>(element);
        if (!own) return E_INVALIDARG;
        CQuantity* q = OwnObject<CQuantity>(quantity);
        GUARDED(IqeImportTarget, {
            // The channel's key is its element's machine key followed by its path.
            const std::u16string elementKey = Utf16(session_->store->ElementMachineKey(own->id));
            std::u16string key = elementKey + std::u16string(KryBstrView(path));
            auto row = session_->store->FindChannel(key);
            if (!row) {
                // The module's third and fourth texts repeat the name; its numbers carry
                // nothing vexa keeps.
                (void)text3, (void)text4, (void)l1, (void)l2, (void)l3, (void)l4;
                UnitCodes codes = q ? q->codes : UnitCodes{};
                session_->store->AddChannel(own->id, key, KryBstrView(path), KryBstrView(name), codes.unit, codes.perUnit);
                row = session_->store->FindChannel(key);
            }
            return channel ? HandOut<IqeChannel>(catalog_->Channel(*row), reinterpret_cast<IqeChannel**>(channel)) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE AddTask(BSTR key, LONG long1, IqeNode* field, BSTR type, IqeTask** task) override {
        if (!task) return E_POINTER;
        *task = nullptr;
        CNode* node = OwnObject<CNode>(field);
        if (field && !node) return E_INVALIDARG;
        GUARDED(IqeImportTarget, {
            (void)long1;
            const auto fieldId = node ? std::optional<std::int64_t>(node->id) : std::nullopt;
            auto id = session_->store->AddTask(session_->batch, KryBstrView(key), catalog_->FarmOfTask(fieldId),
                                               fieldId, KryBstrView(type));
            catalog_->askedNodes.clear();
            catalog_->knownNodeKey.reset();
            auto datalog = session_->datalogOf.find(std::u16string(KryBstrView(key)));
            if (datalog != session_->datalogOf.end() && !datalog->second.empty()) {
                session_->store->SetTaskDatalog(id, datalog->second.front());
                // The next task of that key comes from the next datalog; the last stays.
                if (datalog->second.size() > 1) datalog->second.pop_front();
            }
            for (const auto& [k, v] : pending_) session_->store->AddTaskReference(id, k, v);
            pending_.clear();
            ++session_->tasks;
            if (session_->stream) session_->stream->BeginTask(id, session_->batch, Utf8(KryBstrView(key)));
            auto object = MakeObject<CTask>(catalog_, id);
            *task = object.Detach();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE AddNode(BSTR key, BSTR name, IqeNode** node) override {
        if (!node) return E_POINTER;
        *node = nullptr;
        GUARDED(IqeImportTarget, {
            // A known node is not made again: the module then finds it in the catalog.
            catalog_->knownNodeKey.reset();
            if (auto known = session_->store->FindNode(KryBstrView(key))) {
                catalog_->askedNodes.push_back(*known);
                catalog_->knownNodeKey = std::u16string(KryBstrView(key));
                return S_OK;
            }
            auto id = session_->store->AddNode(KryBstrView(key), KryBstrView(name));
            catalog_->askedNodes.push_back(id);
            return HandOut<IqeNode>(catalog_->Node(id), node);
        });
    }
    HRESULT STDMETHODCALLTYPE AddTaskType(BSTR key, BSTR name, BSTR text3, IUnknown** taskType) override {
        if (taskType) *taskType = nullptr;
        GUARDED(IqeTaskTypeList, {
            session_->store->AddTaskType(KryBstrView(key), KryBstrView(name), KryBstrView(text3));
            return taskType ? HandOutItem(taskType) : S_OK;
        });
    }
    // IqeImportTarget's placeholders
    // IqeTaskTypeList's placeholders (3 to 7; 5 is shared with the target's by name)

private:
    ImportSession* session_;
    std::shared_ptr<Catalog> catalog_;
    CComRef<CCatalog> catalogObject_;
    std::vector<std::pair<std::u16string, std::u16string>> pending_;
};

}  // namespace

CComRef<IUnknown> MakeImportTarget(ImportSession& session) {
    auto target = MakeObject<CImportTarget>(session);
    return CComRef<IUnknown>(static_cast<IqeImportTarget*>(target.Get()));
}

}  // namespace vexa
