#pragma once
// The recording host's objects: one class per outside interface the module calls.
// Each logs its calls (rec_core.h) and keeps what it was given, which tests read back
// through the plain accessors below (they are not logged). recording_host.h describes
// how to make them and what the log looks like.

#include <limits>
#include <optional>

#include "tests/host/rec_core.h"

namespace rec {

class Quantity;
class Node;

// ==== Shared services ===========================================================

// A host object the module only holds or hands back: the result of AddKeyField,
// AddColumn, IqeProperties::Add, AddTaskType, AddOperator (an operator), CreateUnit (a
// unit), IqeTask::AddOperator and IqeTask::AddMachine. Its kind names it in the log
// ("Operator#1"); key, texts and numbers keep the arguments that made it.
class Item final : public Object<IRecordedItem> {
public:
    Item(std::shared_ptr<HostState> state, std::string kind, std::u16string key = {},
         std::vector<std::u16string> texts = {}, std::vector<double> numbers = {})
        : Object(std::move(state), std::move(kind)), key(std::move(key)), texts(std::move(texts)),
          numbers(std::move(numbers)) {}

    std::u16string key;
    std::vector<std::u16string> texts;
    std::vector<double> numbers;
};

// The contents of one property object; they outlive the object (HostState::propertySets).
struct PropertyEntry {
    std::u16string name;
    std::u16string second;
    std::u16string value;
};
struct PropertySet {
    std::string label;  // "IqeProperties#1"
    std::vector<PropertyEntry> entries;
    // The value last added under name.
    std::optional<std::u16string> Value(std::u16string_view name) const;
};

class Properties final : public Object<IqeProperties> {
public:
    explicit Properties(std::shared_ptr<HostState> state);
    HRESULT STDMETHODCALLTYPE Add(BSTR name, BSTR second, BSTR value, IUnknown** entry) override;

    const PropertySet& Contents() const { return *set_; }
    std::optional<std::u16string> Value(std::u16string_view name) const { return set_->Value(name); }

private:
    std::shared_ptr<PropertySet> set_;
};

// Answers TRUE to every Step unless told otherwise (Fault::False on "IqeProgress.Step").
class Progress final : public Object<IqeProgress> {
public:
    struct Range {
        LONG kind;
        double minimum;
        double maximum;
    };
    using Object::Object;
    HRESULT STDMETHODCALLTYPE Begin(LONG kind, DOUBLE minimum, DOUBLE maximum) override;
    HRESULT STDMETHODCALLTYPE Step(DOUBLE position, VARIANT_BOOL* proceed) override;
    HRESULT STDMETHODCALLTYPE End() override;

    const std::vector<Range>& Begins() const { return begins_; }
    const std::vector<double>& Steps() const { return steps_; }  // every position stepped to
    int Ends() const { return ends_; }

private:
    std::vector<Range> begins_;
    std::vector<double> steps_;
    int ends_ = 0;
};

class Node final : public Object<IqeNode> {
public:
    Node(std::shared_ptr<HostState> state, std::u16string key, std::u16string name, LONG level = 0)
        : Object(std::move(state)), key_(std::move(key)), name_(std::move(name)), level_(level) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_Level(LONG* level) override;
    HRESULT STDMETHODCALLTYPE put_Level(LONG level) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IqeNode** parent) override;
    HRESULT STDMETHODCALLTYPE put_Parent(IqeNode* parent) override;

    const std::u16string& Key() const { return key_; }
    const std::u16string& NodeName() const { return name_; }
    LONG Level() const { return level_; }
    IqeNode* Parent() const { return parent_.Get(); }
    // For fixtures: not logged.
    void SetLevel(LONG level) { level_ = level; }
    void SetParent(IqeNode* parent) { parent_ = CComRef<IqeNode>(parent); }

private:
    std::u16string key_;
    std::u16string name_;
    LONG level_;
    CComRef<IqeNode> parent_;
};

// A map by key (I has get_Item(VARIANT key, ItemI**) at position 3). A key that is not
// a VT_BSTR gives DISP_E_TYPEMISMATCH; an unknown key S_OK and null.
template <class I, class ItemI>
class Map final : public Object<I> {
public:
    using KeyedItem = std::pair<std::u16string, CComRef<ItemI>>;
    explicit Map(std::shared_ptr<HostState> state) : Object<I>(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, ItemI** item) override {
        auto call = this->template Begin<I>("get_Item", key);
        if (key.vt != VT_BSTR) return call.Error(DISP_E_TYPEMISMATCH);
        return call.Out(item, Find(KryBstrView(key.bstrVal)));
    }

    // Adds or replaces (not logged).
    void Insert(std::u16string key, ItemI* item) {
        for (KeyedItem& entry : entries_)
            if (entry.first == key) {
                entry.second = CComRef<ItemI>(item);
                return;
            }
        entries_.emplace_back(std::move(key), CComRef<ItemI>(item));
    }
    ItemI* Find(std::u16string_view key) const {
        for (const KeyedItem& entry : entries_)
            if (entry.first == key) return entry.second.Get();
        return nullptr;
    }
    const std::vector<KeyedItem>& Entries() const { return entries_; }

private:
    std::vector<KeyedItem> entries_;
};

// A 1-based list (I has get_Item(VARIANT index, ItemI**) at 3 and get_Count at 5). An
// index that is not a VT_I4 gives DISP_E_TYPEMISMATCH, one out of range E_INVALIDARG.
template <class I, class ItemI>
class List final : public Object<I> {
public:
    explicit List(std::shared_ptr<HostState> state) : Object<I>(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ItemI** item) override {
        auto call = this->template Begin<I>("get_Item", index);
        if (index.vt != VT_I4) return call.Error(DISP_E_TYPEMISMATCH);
        if (index.lVal < 1 || static_cast<std::size_t>(index.lVal) > items_.size()) return call.Error(E_INVALIDARG);
        return call.Out(item, items_[static_cast<std::size_t>(index.lVal) - 1].Get());
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return this->template Begin<I>("get_Count").Out(count, static_cast<LONG>(items_.size()));
    }

    void Append(ItemI* item) { items_.emplace_back(item); }
    const std::vector<CComRef<ItemI>>& Items() const { return items_; }

private:
    std::vector<CComRef<ItemI>> items_;
};

using NodeMap = Map<IqeNodeMap, IqeNode>;

// A quantity: a value and a unit code pair. Unit references are unit * 1000 + perUnit
// (so "ha" is 66000 and "l/hr" 35309); put_Unit decodes them.
class Quantity final : public Object<IuvkQuantity> {
public:
    Quantity(std::shared_ptr<HostState> state, LONG unit, LONG perUnit)
        : Object(std::move(state)), unit_(unit), perUnit_(perUnit) {}
    HRESULT STDMETHODCALLTYPE put_Unit(LONG unitRef) override;
    HRESULT STDMETHODCALLTYPE put_Value(DOUBLE value) override;
    HRESULT STDMETHODCALLTYPE get_Unit(LONG* unitRef) override;

    static LONG UnitRef(LONG unit, LONG perUnit) { return unit * 1000 + perUnit; }
    LONG UnitCode() const { return unit_; }
    LONG PerUnitCode() const { return perUnit_; }
    double Value() const { return value_; }  // 0.0 until put_Value
    bool HasValue() const { return hasValue_; }

private:
    LONG unit_;
    LONG perUnit_;
    double value_ = 0.0;
    bool hasValue_ = false;
};

// The value of a quantity the host made; NaN for null or a foreign quantity.
double ValueOf(IuvkQuantity* quantity);

class UomFactory final : public Object<IuvkUOMFactory> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE CreateQuantity(LONG unit, LONG perUnit, IuvkQuantity** quantity) override;
    // The unit object is an Item of kind "Unit" with numbers {unit, perUnit}.
    HRESULT STDMETHODCALLTYPE CreateUnit(LONG unit, LONG perUnit, IUnknown** unitObject) override;
};

// ==== Task view =================================================================

class TaskList final : public Object<IqeTaskList> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) override;
    // Keeps the file. A file the host did not make (the module's) is named "IqeFile#n"
    // in the log, n counting such files across the host; its later appearances as an
    // enumerated item carry that name.
    HRESULT STDMETHODCALLTYPE Add(IqeFile* file, VARIANT_BOOL* added) override;

    struct Listed {
        std::string label;
        CVariant value;  // VT_UNKNOWN for an added file
    };
    const std::vector<Listed>& Items() const { return items_; }
    // The items that answer IqeFile, in list order.
    std::vector<CComRef<IqeFile>> Files() const;
    // For fixtures: an item of any kind (not logged), shown in the log as label.
    void AppendItem(const VARIANT& value, std::string label);
    // The enumerator yields VT_UNKNOWN items as they were added, or, when set, each
    // object asked for IDispatch as VT_DISPATCH (objects without it stay VT_UNKNOWN).
    void SetEnumerateAsDispatch(bool asDispatch) { asDispatch_ = asDispatch; }
    bool EnumeratesAsDispatch() const { return asDispatch_; }

private:
    std::vector<Listed> items_;
    bool asDispatch_ = false;
};

// An IEnumVARIANT over a task list, read in place; it keeps the list alive.
class Enumerator final : public Object<IEnumVARIANT> {
public:
    Enumerator(std::shared_ptr<HostState> state, TaskList* list, std::size_t position = 0)
        : Object(std::move(state)), list_(list), position_(position) {}
    // Logged with the result and the items handed out: "-> S_OK [IqeFile#1]".
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

private:
    CComRef<TaskList> list_;
    std::size_t position_;
};

class TaskDocument final : public Object<IqeTaskDocument> {
public:
    explicit TaskDocument(std::shared_ptr<HostState> state);
    HRESULT STDMETHODCALLTYPE get_Tasks(IqeTaskList** tasks) override;

    TaskList& Tasks() const { return *tasks_.Get(); }

private:
    CComRef<TaskList> tasks_;
};

class TaskView final : public Object<IqeTaskView> {
public:
    struct KeyField {
        std::u16string key;
        std::u16string caption;
        std::u16string description;
    };
    struct Column {
        std::u16string key;
        std::u16string caption;
        LONG width;
        LONG flag;
        LONG last;
    };
    explicit TaskView(std::shared_ptr<HostState> state);
    HRESULT STDMETHODCALLTYPE get_Document(IqeTaskDocument** document) override;
    HRESULT STDMETHODCALLTYPE AddKeyField(BSTR key, BSTR caption, BSTR description, IUnknown** field) override;
    HRESULT STDMETHODCALLTYPE AddColumn(BSTR key, BSTR caption, LONG width, LONG flag, LONG last,
                                        IUnknown** column) override;
    HRESULT STDMETHODCALLTYPE Prepare(LONG mode) override;

    TaskDocument& Document() const { return *document_.Get(); }
    TaskList& Tasks() const { return document_->Tasks(); }
    const std::vector<KeyField>& KeyFields() const { return keyFields_; }
    const std::vector<Column>& Columns() const { return columns_; }
    const std::vector<LONG>& Prepares() const { return prepares_; }

private:
    CComRef<TaskDocument> document_;
    std::vector<KeyField> keyFields_;
    std::vector<Column> columns_;
    std::vector<LONG> prepares_;
};

// ==== Import target =============================================================

class Totals;
class Element;
class Channel;
class Machine;
class Task;
class TaskData;

using OperatorMap = Map<IqeOperatorMap, IUnknown>;
using MachineMap = Map<IqeMachineMap, IqeMachine>;
using ChannelMap = Map<IqeChannelMap, IqeChannel>;
using ElementMap = Map<IqeElementMap, IqeElement>;

class Machine final : public Object<IqeMachine, IqeMachineOwner> {
public:
    Machine(std::shared_ptr<HostState> state, std::u16string key, std::u16string name, bool offersOwner = true)
        : Object(std::move(state)), key(std::move(key)), name(std::move(name)), offersOwner_(offersOwner) {}
    HRESULT STDMETHODCALLTYPE put_Type(BSTR type) override;

    // What AddMachine was given, and the type put on it.
    std::u16string key;
    std::u16string name;
    std::u16string text3;
    std::vector<LONG> longs;
    std::vector<double> doubles;
    std::u16string type;

protected:
    bool Offers(REFIID iid) const override { return offersOwner_ || !(iid == KryIidOf<IqeMachineOwner>()); }

private:
    bool offersOwner_;
};

// Area and worked area: quantities the host makes on first request (unit codes 0, 0).
class Totals final : public Object<IqeTotals> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Area(IuvkQuantity** area) override;
    HRESULT STDMETHODCALLTYPE get_WorkedArea(IuvkQuantity** workedArea) override;
    HRESULT STDMETHODCALLTYPE Add(IqeTotals* totals, VARIANT_BOOL* added) override;

    Quantity* Area() const { return area_.Get(); }            // null until asked for
    Quantity* WorkedArea() const { return workedArea_.Get(); }  // null until asked for
    const std::vector<CComRef<IqeTotals>>& Added() const { return added_; }

private:
    CComRef<Quantity> area_;
    CComRef<Quantity> workedArea_;
    std::vector<CComRef<IqeTotals>> added_;
};

// A machine element; its key is the machine's key followed by its path.
class Element final : public Object<IqeElement> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** totals) override;

    Totals* GetTotals() const { return totals_.Get(); }  // null until asked for

    std::u16string key;
    CComRef<Machine> machine;  // null when the owner was null or foreign
    std::u16string path;
    std::vector<std::u16string> texts;  // text2, text3
    CComRef<IUnknown> unit;
    std::vector<double> doubles;
    std::vector<LONG> longs;

private:
    CComRef<Totals> totals_;
};

// A channel; its key is its element's machine key followed by its path. get_Quantity
// hands out the quantity AddChannel was given.
class Channel final : public Object<IqeChannel> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Quantity(IuvkQuantity** quantity) override;

    std::u16string key;
    CComRef<Element> element;  // null when the element was null or foreign
    std::u16string path;
    std::vector<std::u16string> texts;  // text2, text3, text4
    CComRef<IuvkQuantity> quantity;
    std::vector<LONG> longs;
};

class Timing final : public Object<IqeTiming> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE AddTime(DATE time, VARIANT_BOOL* added) override;
    HRESULT STDMETHODCALLTYPE put_TimeZone(DOUBLE hours) override;

    const std::vector<DATE>& Times() const { return times_; }
    std::optional<double> TimeZone() const { return timeZone_; }

private:
    std::vector<DATE> times_;
    std::optional<double> timeZone_;
};

// Timing, totals and properties are made on first request; elements and channels are
// the import target's own maps, the same for every task.
class TaskData final : public Object<IqeTaskData> {
public:
    TaskData(std::shared_ptr<HostState> state, ElementMap* elements, ChannelMap* channels)
        : Object(std::move(state)), elements_(elements), channels_(channels) {}
    HRESULT STDMETHODCALLTYPE get_Timing(IqeTiming** timing) override;
    HRESULT STDMETHODCALLTYPE get_Elements(IqeElementMap** elements) override;
    HRESULT STDMETHODCALLTYPE get_Channels(IqeChannelMap** channels) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override;
    HRESULT STDMETHODCALLTYPE get_Totals(IqeTotals** totals) override;
    HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** properties) override;

    const std::u16string& DataName() const { return name_; }
    Timing* GetTiming() const { return timing_.Get(); }          // null until asked for
    Totals* GetTotals() const { return totals_.Get(); }          // null until asked for
    Properties* GetProperties() const { return properties_.Get(); }  // null until asked for
    ChannelMap& Channels() const { return *channels_.Get(); }

private:
    std::u16string name_;
    CComRef<ElementMap> elements_;
    CComRef<ChannelMap> channels_;
    CComRef<Timing> timing_;
    CComRef<Totals> totals_;
    CComRef<Properties> properties_;
};

// One AddRecord call. The four quantities' values are read at the call (NaN for a
// foreign one); EndRecord marks it ended and takes every channel's value then.
struct Record {
    double x = 0, y = 0, time = 0;
    LONG status = 0, inOperation = 0;
    double double6 = 0;
    double elapsed = 0, distance = 0, width = 0, spare = 0;
    bool ended = false;
    std::vector<std::pair<std::u16string, double>> channels;  // key, value, in channel order
};

class Task final : public Object<IqeTask> {
public:
    Task(std::shared_ptr<HostState> state, CComRef<TaskData> data) : Object(std::move(state)), data_(std::move(data)) {}
    HRESULT STDMETHODCALLTYPE get_Data(IqeTaskData** data) override;
    HRESULT STDMETHODCALLTYPE AddOperator(IUnknown* op, LONG long1, IUnknown** entry) override;
    HRESULT STDMETHODCALLTYPE AddMachine(IqeMachine* machine, LONG long1, BSTR text, LONG long2,
                                         IUnknown** entry) override;
    HRESULT STDMETHODCALLTYPE EndRecord(VARIANT_BOOL* done) override;
    HRESULT STDMETHODCALLTYPE AddRecord(DOUBLE x, DOUBLE y, DOUBLE time, LONG status, LONG inOperation,
                                        DOUBLE double6, IuvkQuantity* elapsed, IuvkQuantity* distance,
                                        IuvkQuantity* width, IuvkQuantity* spare, VARIANT_BOOL* accepted) override;

    struct OperatorEntry {
        CComRef<IUnknown> op;
        LONG long1;
    };
    struct MachineEntry {
        CComRef<IqeMachine> machine;  // null when the module passed none
        LONG long1;
        std::u16string text;
        LONG long2;
    };

    TaskData& Data() const { return *data_.Get(); }
    const std::vector<OperatorEntry>& Operators() const { return operators_; }
    const std::vector<MachineEntry>& Machines() const { return machines_; }
    const std::vector<Record>& Records() const { return records_; }

    // What AddTask was given.
    std::u16string key;
    LONG long1 = 0;
    CComRef<IqeNode> field;
    std::u16string type;

private:
    CComRef<TaskData> data_;
    std::vector<OperatorEntry> operators_;
    std::vector<MachineEntry> machines_;
    std::vector<Record> records_;
};

class Catalog final : public Object<IqeCatalog> {
public:
    explicit Catalog(std::shared_ptr<HostState> state);
    HRESULT STDMETHODCALLTYPE get_Operators(IqeOperatorMap** operators) override;
    HRESULT STDMETHODCALLTYPE get_Machines(IqeMachineMap** machines) override;
    HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** nodes) override;

    OperatorMap& Operators() const { return *operators_.Get(); }
    MachineMap& Machines() const { return *machines_.Get(); }
    NodeMap& Nodes() const { return *nodes_.Get(); }

private:
    CComRef<OperatorMap> operators_;
    CComRef<MachineMap> machines_;
    CComRef<NodeMap> nodes_;
};

// The import target. Every Add... call makes a new object, files it in the catalog
// under its key (replacing an earlier one of that key) and keeps it in creation order;
// told Fault::Null, it makes nothing and answers null.
class ImportTarget final : public Object<IqeImportTarget, IqeTaskTypeList> {
public:
    struct TaskType {
        std::u16string key;
        std::u16string name;
        std::u16string text3;
    };
    explicit ImportTarget(std::shared_ptr<HostState> state);

    HRESULT STDMETHODCALLTYPE get_Catalog(IqeCatalog** catalog) override;
    HRESULT STDMETHODCALLTYPE SetReference(BSTR key, BSTR value, VARIANT_BOOL* done) override;
    HRESULT STDMETHODCALLTYPE AddOperator(BSTR key, BSTR name, BSTR text3, IUnknown** op) override;
    HRESULT STDMETHODCALLTYPE AddMachine(BSTR key, BSTR name, BSTR text3, LONG long1, LONG long2, LONG long3,
                                         DOUBLE double1, DOUBLE double2, DOUBLE double3, DOUBLE double4,
                                         IqeMachine** machine) override;
    HRESULT STDMETHODCALLTYPE AddMachineElement(IqeMachineOwner* owner, BSTR path, BSTR text2, BSTR text3,
                                                IUnknown* unitObject, DOUBLE double1, DOUBLE double2,
                                                DOUBLE double3, DOUBLE double4, LONG long1, LONG long2,
                                                IUnknown** element) override;
    HRESULT STDMETHODCALLTYPE AddChannel(IUnknown* element, BSTR path, BSTR text2, BSTR text3, BSTR text4,
                                         IuvkQuantity* quantity, LONG long1, LONG long2, LONG long3, LONG long4,
                                         IUnknown** channel) override;
    HRESULT STDMETHODCALLTYPE AddTask(BSTR key, LONG long1, IqeNode* field, BSTR type, IqeTask** task) override;
    HRESULT STDMETHODCALLTYPE AddNode(BSTR key, BSTR name, IqeNode** node) override;
    // IqeTaskTypeList (its position 5 shares the placeholder above)
    HRESULT STDMETHODCALLTYPE AddTaskType(BSTR key, BSTR name, BSTR text3, IUnknown** taskType) override;

    Catalog& GetCatalog() const { return *catalog_.Get(); }
    ElementMap& Elements() const { return *elements_.Get(); }
    ChannelMap& Channels() const { return *channels_.Get(); }
    const std::vector<std::pair<std::u16string, std::u16string>>& References() const { return references_; }
    const std::vector<TaskType>& TaskTypes() const { return taskTypes_; }
    const std::vector<CComRef<Item>>& MadeOperators() const { return operators_; }
    const std::vector<CComRef<Machine>>& MadeMachines() const { return machines_; }
    const std::vector<CComRef<Element>>& MadeElements() const { return madeElements_; }
    const std::vector<CComRef<Channel>>& MadeChannels() const { return madeChannels_; }
    const std::vector<CComRef<Node>>& MadeNodes() const { return nodes_; }
    const std::vector<CComRef<Task>>& MadeTasks() const { return tasks_; }

    // Objects that exist before the import (not logged), for the look-ups that follow
    // a null answer of AddMachine, AddNode or AddOperator.
    CComRef<Machine> PreloadMachine(std::u16string key, std::u16string name);
    CComRef<Node> PreloadNode(std::u16string key, std::u16string name, LONG level = 0);
    CComRef<Item> PreloadOperator(std::u16string key, std::u16string name);

    // Whether the target answers IqeTaskTypeList (default yes) and its machines
    // IqeMachineOwner (default yes).
    void SetOffersTaskTypeList(bool offers) { offersTaskTypes_ = offers; }
    void SetMachinesOfferOwner(bool offer) { machinesOfferOwner_ = offer; }

protected:
    bool Offers(REFIID iid) const override {
        return offersTaskTypes_ || !(iid == KryIidOf<IqeTaskTypeList>());
    }

private:
    CComRef<Catalog> catalog_;
    CComRef<ElementMap> elements_;
    CComRef<ChannelMap> channels_;
    std::vector<std::pair<std::u16string, std::u16string>> references_;
    std::vector<TaskType> taskTypes_;
    std::vector<CComRef<Item>> operators_;
    std::vector<CComRef<Machine>> machines_;
    std::vector<CComRef<Element>> madeElements_;
    std::vector<CComRef<Channel>> madeChannels_;
    std::vector<CComRef<Node>> nodes_;
    std::vector<CComRef<Task>> tasks_;
    bool offersTaskTypes_ = true;
    bool machinesOfferOwner_ = true;
};

// ==== Publish source ============================================================

class Entry final : public Object<IqeEntry> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_NodeKey(BSTR* key) override;
    HRESULT STDMETHODCALLTYPE get_RefKey(BSTR* key) override;
    HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL* selected) override;

    std::u16string name, nodeKey, refKey, ownerKey;
    bool selected = true;
};

class Ref final : public Object<IqeRef> {
public:
    Ref(std::shared_ptr<HostState> state, std::u16string name) : Object(std::move(state)), name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;

    std::u16string name;
};

class Alias final : public Object<IqeAlias> {
public:
    Alias(std::shared_ptr<HostState> state, std::u16string name) : Object(std::move(state)), name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;

    std::u16string name;
};

class Owner final : public Object<IqeOwner> {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE get_Node(IqeNode** node) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_Ref(IqeRef** ref) override;
    HRESULT STDMETHODCALLTYPE get_Key(BSTR* key) override;

    std::u16string key, name;
    CComRef<IqeNode> node;  // null when the owner has none
    CComRef<IqeRef> ref;    // null when the owner has none
};

using EntryList = List<IqeEntryList, IqeEntry>;
using OwnerList = List<IqeOwnerList, IUnknown>;
using RefMap = Map<IqeRefMap, IqeRef>;
using AliasMap = Map<IqeAliasMap, IqeAlias>;

// EntriesOf(key) answers a new list of the entries whose owner key is key (an empty
// list when there are none).
class PublishSource final : public Object<IqePublishSource> {
public:
    explicit PublishSource(std::shared_ptr<HostState> state);
    HRESULT STDMETHODCALLTYPE get_Owners(IqeOwnerList** owners) override;
    HRESULT STDMETHODCALLTYPE get_Nodes(IqeNodeMap** nodes) override;
    HRESULT STDMETHODCALLTYPE get_Refs(IqeRefMap** refs) override;
    HRESULT STDMETHODCALLTYPE get_Entries(IqeEntryList** entries) override;
    HRESULT STDMETHODCALLTYPE get_Aliases(IqeAliasMap** aliases) override;
    HRESULT STDMETHODCALLTYPE EntriesOf(BSTR ownerKey, IqeEntryList** entries) override;

    NodeMap& Nodes() const { return *nodes_.Get(); }
    RefMap& Refs() const { return *refs_.Get(); }
    AliasMap& Aliases() const { return *aliases_.Get(); }
    EntryList& Entries() const { return *entries_.Get(); }
    OwnerList& Owners() const { return *owners_.Get(); }
    // get_Entries or get_Owners answers null; EntriesOf still finds the owners' entries.
    void SetNoEntryList(bool none) { noEntries_ = none; }
    void SetNoOwnerList(bool none) { noOwners_ = none; }

private:
    CComRef<NodeMap> nodes_;
    CComRef<RefMap> refs_;
    CComRef<AliasMap> aliases_;
    CComRef<EntryList> entries_;
    CComRef<OwnerList> owners_;
    bool noEntries_ = false;
    bool noOwners_ = false;
};

}  // namespace rec
