// The recording host's import target and its object model.

#include "tests/host/rec_objects.h"

namespace rec {

namespace {

// The result owns its characters, so what the host stores does not depend on the caller keeping
// its BSTR alive.
std::u16string Text(BSTR text) { return std::u16string(KryBstrView(text)); }

}  // namespace

HRESULT Machine::put_Type(BSTR newType) {
    auto call = Begin<IqeMachine>("put_Type", newType);
    // Leaving before the assignment means a call told to fail keeps the type that was put earlier.
    if (call.Fails()) return call.Fail();
    type = Text(newType);
    return call.Done();
}

HRESULT Totals::get_Area(IuvkQuantity** area) {
    auto call = Begin<IqeTotals>("get_Area");
    // The quantity is made once, and only when the call is really going to hand one out, so Area()
    // stays null after a failed or null answer. Later calls return the same object, which is how a
    // value put on it can be read back.
    if (area && !call.Fails() && !call.Nulls() && !area_) area_ = Make<Quantity>(SharedState(), 0, 0);
    return call.Out<IuvkQuantity>(area, area_.Get());
}

HRESULT Totals::get_WorkedArea(IuvkQuantity** workedArea) {
    auto call = Begin<IqeTotals>("get_WorkedArea");
    if (workedArea && !call.Fails() && !call.Nulls() && !workedArea_)
        workedArea_ = Make<Quantity>(SharedState(), 0, 0);
    return call.Out<IuvkQuantity>(workedArea, workedArea_.Get());
}

HRESULT Totals::Add(IqeTotals* totals, VARIANT_BOOL* added) {
    auto call = Begin<IqeTotals>("Add", totals);
    // This test comes before the fault test, so a null out pointer gives E_POINTER even when the
    // call was told to fail.
    if (!added) return call.Error(E_POINTER);
    if (call.Fails()) return call.Fail();
    // The other totals are kept by reference and nothing is summed. A null argument adds no entry
    // and is answered with VARIANT_FALSE.
    if (totals) added_.emplace_back(totals);
    return call.Out(added, totals ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT Element::get_Totals(IqeTotals** totals) {
    auto call = Begin<IqeElement>("get_Totals");
    if (totals && !call.Fails() && !call.Nulls() && !totals_) totals_ = Make<Totals>(SharedState());
    return call.Out<IqeTotals>(totals, totals_.Get());
}

HRESULT Channel::get_Quantity(IuvkQuantity** out) {
    // Hands out the very reference AddChannel stored, null included. A value the module puts
    // through it between records is what the next EndRecord reads.
    return Begin<IqeChannel>("get_Quantity").Out<IuvkQuantity>(out, quantity.Get());
}

HRESULT Timing::AddTime(DATE time, VARIANT_BOOL* added) {
    // DATE is just another name for double, so the wrapper is what lets Begin tell this argument
    // from a plain number.
    auto call = Begin<IqeTiming>("AddTime", AsDate{time});
    // Times stay in call order, and a time added twice is kept twice.
    if (added && !call.Fails()) times_.push_back(time);
    return call.Out(added, VARIANT_TRUE);
}

HRESULT Timing::put_TimeZone(DOUBLE hours) {
    auto call = Begin<IqeTiming>("put_TimeZone", hours);
    if (call.Fails()) return call.Fail();
    // The optional gets a value at the first successful call, so a zone of 0.0 can be told from
    // one that was never put.
    timeZone_ = hours;
    return call.Done();
}

HRESULT TaskData::get_Timing(IqeTiming** timing) {
    auto call = Begin<IqeTaskData>("get_Timing");
    if (timing && !call.Fails() && !call.Nulls() && !timing_) timing_ = Make<Timing>(SharedState());
    return call.Out<IqeTiming>(timing, timing_.Get());
}

HRESULT TaskData::get_Elements(IqeElementMap** elements) {
    // The map came in through the constructor, so nothing is made here, and an element added after
    // the task still shows up in it.
    return Begin<IqeTaskData>("get_Elements").Out<IqeElementMap>(elements, elements_.Get());
}

HRESULT TaskData::get_Channels(IqeChannelMap** channels) {
    return Begin<IqeTaskData>("get_Channels").Out<IqeChannelMap>(channels, channels_.Get());
}

HRESULT TaskData::put_Name(BSTR name) {
    auto call = Begin<IqeTaskData>("put_Name", name);
    if (call.Fails()) return call.Fail();
    name_ = Text(name);
    return call.Done();
}

HRESULT TaskData::get_Totals(IqeTotals** totals) {
    auto call = Begin<IqeTaskData>("get_Totals");
    if (totals && !call.Fails() && !call.Nulls() && !totals_) totals_ = Make<Totals>(SharedState());
    return call.Out<IqeTotals>(totals, totals_.Get());
}

HRESULT TaskData::get_Properties(IqeProperties** properties) {
    auto call = Begin<IqeTaskData>("get_Properties");
    if (properties && !call.Fails() && !call.Nulls() && !properties_)
        properties_ = Make<Properties>(SharedState());
    return call.Out<IqeProperties>(properties, properties_.Get());
}

// AddTask makes the data object before the task, so there is no first-request step here and
// repeated calls give the same object.
HRESULT Task::get_Data(IqeTaskData** data) { return Begin<IqeTask>("get_Data").Out<IqeTaskData>(data, data_.Get()); }

HRESULT Task::AddOperator(IUnknown* op, LONG operatorLong, IUnknown** entry) {
    auto call = Begin<IqeTask>("AddOperator", op, operatorLong);
    if (!entry) return call.Error(E_POINTER);
    *entry = nullptr;
    // Fail is not given entry, so the clearing above is what keeps a failed call from leaving an
    // old pointer with the caller.
    if (call.Fails()) return call.Fail();
    // Recorded before the null test, so a call told to answer null still appears in Operators().
    // ImportTarget::AddOperator does the opposite and keeps nothing in that case.
    operators_.push_back({CComRef<IUnknown>(op), operatorLong});
    if (call.Nulls()) return call.Out<IUnknown>(entry, nullptr);
    // The task keeps no reference to this entry object; what tests read back is the OperatorEntry
    // pushed above.
    auto made = Make<Item>(SharedState(), "TaskOperator");
    return call.Out<IUnknown>(entry, made->Unknown());
}

HRESULT Task::AddMachine(IqeMachine* machine, LONG machineLong1, BSTR text, LONG machineLong2, IUnknown** entry) {
    auto call = Begin<IqeTask>("AddMachine", machine, machineLong1, text, machineLong2);
    if (!entry) return call.Error(E_POINTER);
    *entry = nullptr;
    if (call.Fails()) return call.Fail();
    // A null machine is stored as a null reference rather than refused, so its numbers and text
    // can still be checked.
    machines_.push_back({CComRef<IqeMachine>(machine), machineLong1, Text(text), machineLong2});
    if (call.Nulls()) return call.Out<IUnknown>(entry, nullptr);
    auto made = Make<Item>(SharedState(), "TaskMachine");
    return call.Out<IUnknown>(entry, made->Unknown());
}

// Closes the newest record by copying the channel values as they stand now. With no record yet it
// changes nothing and still passes VARIANT_TRUE to Out.
HRESULT Task::EndRecord(VARIANT_BOOL* done) {
    auto call = Begin<IqeTask>("EndRecord");
    if (done && !call.Fails() && !records_.empty()) {
        Record& record = records_.back();
        record.ended = true;
        // Ending the same record again replaces its snapshot. Without the clear, two channels
        // would give four entries after a second call.
        record.channels.clear();
        // This is the import target's shared map, so the snapshot also covers channels added after
        // the record was, or added for another task.
        for (const auto& [key, channel] : data_->Channels().Entries()) {
            IuvkQuantity* quantity = nullptr;
            // The field is read directly because get_Quantity would add a line to the log. A
            // channel the host did not make leaves quantity null, so its key is still listed, with
            // NaN as the value.
            if (Channel* own = RecordedAs<Channel>(channel.Get())) quantity = own->quantity.Get();
            record.channels.emplace_back(key, ValueOf(quantity));
        }
    }
    return call.Out(done, VARIANT_TRUE);
}

HRESULT Task::AddRecord(DOUBLE x, DOUBLE y, DOUBLE time, LONG status, LONG inOperation, DOUBLE double6,
                        IuvkQuantity* elapsed, IuvkQuantity* distance, IuvkQuantity* width, IuvkQuantity* spare,
                        VARIANT_BOOL* accepted) {
    auto call = Begin<IqeTask>("AddRecord", x, y, time, status, inOperation, double6, elapsed, distance, width, spare);
    // A refused call adds no record, so an EndRecord that follows it works on the previous one.
    if (accepted && !call.Fails()) {
        Record record;
        record.x = x;
        record.y = y;
        record.time = time;
        record.status = status;
        record.inOperation = inOperation;
        record.double6 = double6;
        // The number is copied, not the reference, so the module may reuse its quantity objects.
        // If one holds 5.0 now and is set to 7.0 for the next record, this record keeps 5.0. A
        // null quantity becomes NaN, which cannot be mistaken for a real 0.0.
        record.elapsed = ValueOf(elapsed);
        record.distance = ValueOf(distance);
        record.width = ValueOf(width);
        record.spare = ValueOf(spare);
        records_.push_back(std::move(record));
    }
    return call.Out(accepted, VARIANT_TRUE);
}

// The base is initialised first and takes state by move, so the maps must use SharedState(); the
// parameter is already empty when they are made.
Catalog::Catalog(std::shared_ptr<HostState> state)
    : Object(std::move(state)),
      operators_(Make<OperatorMap>(SharedState())),
      machines_(Make<MachineMap>(SharedState())),
      nodes_(Make<NodeMap>(SharedState())) {}

HRESULT Catalog::get_Operators(IqeOperatorMap** operators) {
    return Begin<IqeCatalog>("get_Operators").Out<IqeOperatorMap>(operators, operators_.Get());
}

HRESULT Catalog::get_Machines(IqeMachineMap** machines) {
    return Begin<IqeCatalog>("get_Machines").Out<IqeMachineMap>(machines, machines_.Get());
}

HRESULT Catalog::get_Nodes(IqeNodeMap** nodes) {
    return Begin<IqeCatalog>("get_Nodes").Out<IqeNodeMap>(nodes, nodes_.Get());
}

// The element and channel maps sit beside the catalog, not in it. They are made once here and
// passed to each TaskData, so their contents are common to the tasks.
ImportTarget::ImportTarget(std::shared_ptr<HostState> state)
    : Object(std::move(state)),
      catalog_(Make<Catalog>(SharedState())),
      elements_(Make<ElementMap>(SharedState())),
      channels_(Make<ChannelMap>(SharedState())) {}

HRESULT ImportTarget::get_Catalog(IqeCatalog** catalog) {
    return Begin<IqeImportTarget>("get_Catalog").Out<IqeCatalog>(catalog, catalog_.Get());
}

HRESULT ImportTarget::SetReference(BSTR key, BSTR value, VARIANT_BOOL* done) {
    auto call = Begin<IqeImportTarget>("SetReference", key, value);
    // Pairs are appended without a look-up, so setting one key twice leaves two entries in call
    // order.
    if (done && !call.Fails()) references_.emplace_back(Text(key), Text(value));
    return call.Out(done, VARIANT_TRUE);
}

HRESULT ImportTarget::AddOperator(BSTR key, BSTR name, BSTR text3, IUnknown** op) {
    auto call = Begin<IqeImportTarget>("AddOperator", key, name, text3);
    if (!op) return call.Error(E_POINTER);
    // Tested before anything is made, so a failed or null answer leaves both the catalog and
    // MadeOperators() as they were.
    if (call.Fails() || call.Nulls()) return call.Out<IUnknown>(op, nullptr);
    auto made = Make<Item>(SharedState(), "Operator", Text(key), std::vector<std::u16string>{Text(name), Text(text3)});
    operators_.push_back(made);
    // Insert replaces by key while operators_ only grows. Adding key "A" twice leaves two objects
    // in MadeOperators() but just the second in the catalog.
    catalog_->Operators().Insert(made->key, made->Unknown());
    return call.Out<IUnknown>(op, made->Unknown());
}

HRESULT ImportTarget::AddMachine(BSTR key, BSTR name, BSTR text3, LONG long1, LONG long2, LONG long3,
                                 DOUBLE double1, DOUBLE double2, DOUBLE double3, DOUBLE double4,
                                 IqeMachine** machine) {
    auto call = Begin<IqeImportTarget>("AddMachine", key, name, text3, long1, long2, long3, double1, double2,
                                       double3, double4);
    if (!machine) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IqeMachine>(machine, nullptr);
    // The owner setting is copied into the machine here, so a later SetMachinesOfferOwner affects
    // only machines made after it.
    auto made = Make<Machine>(SharedState(), Text(key), Text(name), machinesOfferOwner_);
    made->text3 = Text(text3);
    made->longs = {long1, long2, long3};
    made->doubles = {double1, double2, double3, double4};
    machines_.push_back(made);
    catalog_->Machines().Insert(made->key, made.Get());
    return call.Out<IqeMachine>(machine, made.Get());
}

HRESULT ImportTarget::AddMachineElement(IqeMachineOwner* owner, BSTR path, BSTR text2, BSTR text3,
                                        IUnknown* unitObject, DOUBLE double1, DOUBLE double2, DOUBLE double3,
                                        DOUBLE double4, LONG long1, LONG long2, IUnknown** element) {
    auto call = Begin<IqeImportTarget>("AddMachineElement", owner, path, text2, text3, unitObject, double1, double2,
                                       double3, double4, long1, long2);
    if (!element) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IUnknown>(element, nullptr);
    auto made = Make<Element>(SharedState());
    // Turns the interface pointer back into the host's own object, so that its key can be read
    // below.
    made->machine = CComRef<Machine>(RecordedAs<Machine>(owner));
    made->path = Text(path);
    // The parts are joined with no separator: machine key "M1" and path "/2" give "M1/2". Without
    // a machine the key is the path alone.
    made->key = (made->machine ? made->machine->key : std::u16string()) + made->path;
    made->texts = {Text(text2), Text(text3)};
    made->unit = CComRef<IUnknown>(unitObject);
    made->doubles = {double1, double2, double3, double4};
    made->longs = {long1, long2};
    madeElements_.push_back(made);
    elements_->Insert(made->key, made.Get());
    return call.Out<IUnknown>(element, made->Unknown());
}

HRESULT ImportTarget::AddChannel(IUnknown* element, BSTR path, BSTR text2, BSTR text3, BSTR text4,
                                 IuvkQuantity* quantity, LONG long1, LONG long2, LONG long3, LONG long4,
                                 IUnknown** channel) {
    auto call = Begin<IqeImportTarget>("AddChannel", element, path, text2, text3, text4, quantity, long1, long2,
                                       long3, long4);
    if (!channel) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IUnknown>(channel, nullptr);
    auto made = Make<Channel>(SharedState());
    made->element = CComRef<Element>(RecordedAs<Element>(element));
    made->path = Text(path);
    // Both links may be missing: the element can be null, and a host element can itself have no
    // machine. Either way the prefix is empty.
    const std::u16string machineKey =
        made->element && made->element->machine ? made->element->machine->key : std::u16string();
    // The element's own path is not part of the key. With machine "M1", element path "/2" and
    // channel path "/3" the key is "M1/3", so a channel of the same path on another element of
    // that machine takes its place in the map, though both stay in MadeChannels().
    made->key = machineKey + made->path;
    made->texts = {Text(text2), Text(text3), Text(text4)};
    // Keeps the object, not its present value, because EndRecord reads the value again for each
    // record it ends.
    made->quantity = CComRef<IuvkQuantity>(quantity);
    made->longs = {long1, long2, long3, long4};
    madeChannels_.push_back(made);
    channels_->Insert(made->key, made.Get());
    return call.Out<IUnknown>(channel, made->Unknown());
}

HRESULT ImportTarget::AddTask(BSTR key, LONG long1, IqeNode* field, BSTR type, IqeTask** task) {
    auto call = Begin<IqeImportTarget>("AddTask", key, long1, field, type);
    if (!task) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IqeTask>(task, nullptr);
    auto data = Make<TaskData>(SharedState(), elements_.Get(), channels_.Get());
    auto made = Make<Task>(SharedState(), data);
    made->key = Text(key);
    made->long1 = long1;
    made->field = CComRef<IqeNode>(field);
    made->type = Text(type);
    // Tasks are not filed in the catalog, so two with the same key both remain, in creation order.
    tasks_.push_back(made);
    return call.Out<IqeTask>(task, made.Get());
}

HRESULT ImportTarget::AddNode(BSTR key, BSTR name, IqeNode** node) {
    auto call = Begin<IqeImportTarget>("AddNode", key, name);
    if (!node) return call.Error(E_POINTER);
    if (call.Fails() || call.Nulls()) return call.Out<IqeNode>(node, nullptr);
    // No level is passed, so the node starts at 0, and it has no parent until one is put.
    auto made = Make<Node>(SharedState(), Text(key), Text(name));
    nodes_.push_back(made);
    catalog_->Nodes().Insert(made->Key(), made.Get());
    return call.Out<IqeNode>(node, made.Get());
}

HRESULT ImportTarget::AddTaskType(BSTR key, BSTR name, BSTR text3, IUnknown** taskType) {
    // Logged under IqeTaskTypeList, the interface that declares this method, although the same
    // object also answers IqeImportTarget.
    auto call = Begin<IqeTaskTypeList>("AddTaskType", key, name, text3);
    if (!taskType) return call.Error(E_POINTER);
    *taskType = nullptr;
    if (call.Fails()) return call.Fail();
    // Stored before the null test, so TaskTypes() shows the request even when the answer is null.
    taskTypes_.push_back({Text(key), Text(name), Text(text3)});
    if (call.Nulls()) return call.Out<IUnknown>(taskType, nullptr);
    // The returned item carries just the key; the name and text3 are found in TaskTypes().
    auto made = Make<Item>(SharedState(), "TaskType", Text(key));
    return call.Out<IUnknown>(taskType, made->Unknown());
}

CComRef<Machine> ImportTarget::PreloadMachine(std::u16string key, std::u16string name) {
    // The key is copied here because the next line moves it into the catalog. The machine is not
    // added to machines_, so MadeMachines() lists just those that came through AddMachine.
    auto made = Make<Machine>(SharedState(), key, std::move(name), machinesOfferOwner_);
    catalog_->Machines().Insert(std::move(key), made.Get());
    return made;
}

// Unlike AddNode, this can set the level at once. A later AddNode with the same key replaces the
// node in the catalog.
CComRef<Node> ImportTarget::PreloadNode(std::u16string key, std::u16string name, LONG level) {
    auto made = Make<Node>(SharedState(), key, std::move(name), level);
    catalog_->Nodes().Insert(std::move(key), made.Get());
    return made;
}

CComRef<Item> ImportTarget::PreloadOperator(std::u16string key, std::u16string name) {
    // A preloaded operator has one text, its name, while one from AddOperator has two, so check
    // the size before reading the second.
    auto made = Make<Item>(SharedState(), "Operator", key, std::vector<std::u16string>{std::move(name)});
    catalog_->Operators().Insert(std::move(key), made->Unknown());
    return made;
}

}  // namespace rec
