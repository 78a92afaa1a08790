/*
 * Imports the data of one job into the host's import target. ImportTask builds a TaskImport for a
 * single run, and Run takes its steps in a fixed order, because later ones read members that
 * earlier ones fill: the units, then the machines and channels, the farm and field nodes, the
 * task, its records and last the worked-area totals. Records walks the job's sample rows and turns
 * some of them into records, each made of the values held just before its row. Problems leave as
 * exceptions, while a stop asked for by the progress object comes back as S_FALSE.
 */
#include "driver/task_import.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/job_text.h"
#include "driver/time_zone.h"
#include "host/checked_call.h"
#include "repository/job_repository.h"

namespace {

// Folds only the letters A to Z, so RPM equals rpm, while a letter outside ASCII has to match
// exactly.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// The leading decimal number of a text, as the C library reads it; 0.0 when there
// is none.
double LeadingNumber(std::u16string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        // A character outside ASCII cannot belong to the number, so the rest is dropped. A text
        // such as 12ha gives 12.0, because strtod stops at the first character it cannot use.
        if (c == 0 || c > 0x7F) break;
        narrow.push_back(static_cast<char>(c));
    }
    return std::strtod(narrow.c_str(), nullptr);
}

// A flag a host call answered: anything but FALSE counts as TRUE.
bool IsTrue(VARIANT_BOOL flag) { return flag != VARIANT_FALSE; }

// These four sensor names are matched with their exact case; their readings go into the record
// itself instead of a channel of their own.
constexpr std::u16string_view kLatitude = u"latitude";
constexpr std::u16string_view kLongitude = u"longitude";
constexpr std::u16string_view kDistance = u"Distance";
constexpr std::u16string_view kInOperate = u"InOperate";

class TaskImport {
public:
    TaskImport(clsJobRepository& repository, std::int32_t jobIndex, const TaskFacts& facts, IqeImportTarget* target,
               IqeProgress* progress, CComRef<IuvkUOMFactory>& uomFactory, LONG batchIndex)
        : repository_(repository),
          job_(*repository.GetJob(jobIndex)),
          jobIndex_(jobIndex),
          facts_(facts),
          target_(target),
          progress_(progress),
          uomFactory_(uomFactory),
          n_(batchIndex) {}

    HRESULT Run() {
        UnitsAndTaskType();
        Machine();
        SensorMachine();
        FarmFieldAndReferences();
        Task();
        bool stopped = !Records();
        if (!stopped && workedArea_) WorkedArea();
        // The last position of this task's stretch: batch index 2 ends at 2 * 100 + 100 = 300. The
        // answer is not looked at, as no work is left to stop.
        if (progress_) Step(static_cast<double>(Base() + 100));
        return stopped ? S_FALSE : S_OK;
    }

private:
    // ---- A. units and task type ----
    void UnitsAndTaskType() {
        // Assigned through a reference, so the factory stays with the caller after the run.
        uomFactory_ = CreateByProgId<IuvkUOMFactory>(kUomFactoryProgId);
        Required(uomFactory_);
        // These four quantities are made once and reused by every record, with their values put in
        // as needed. UnitCodesFor lists 33 as m and 277 as sec.
        widthQuantity_ = NewQuantity(33, 0);
        distanceQuantity_ = NewQuantity(33, 0);
        spareQuantity_ = NewQuantity(513, 0);
        elapsedQuantity_ = NewQuantity(277, 0);

        Required(target_);
        CComRef<IqeTaskTypeList> types;
        if (SUCCEEDED(target_->QueryInterface(KryIidOf<IqeTaskTypeList>(), types.OutVoid())) && types &&
            !facts_.taskType.empty()) {
            CComRef<IUnknown> made;
            CBstr type(facts_.taskType);
            Check(types, types->AddTaskType(type.Get(), type.Get(), Empty(), made.Out()));
        }
    }

    // Every quantity is used (its value or unit is set), so a null answer is E_POINTER.
    CComRef<IuvkQuantity> NewQuantity(LONG unit, LONG perUnit) {
        CComRef<IuvkQuantity> quantity;
        Check(uomFactory_, uomFactory_->CreateQuantity(unit, perUnit, quantity.Out()));
        Required(quantity);
        return quantity;
    }

    CComRef<IuvkQuantity> UnitFor(std::u16string_view text) {
        UnitCodes codes = UnitCodesFor(text);
        return NewQuantity(codes.unit, codes.perUnit);
    }

    CComRef<IqeCatalog> Catalog() {
        CComRef<IqeCatalog> catalog;
        // Needed when an Add call succeeds without answering an object: the entry is then fetched
        // from the catalog by its key.
        Check(target_, target_->get_Catalog(catalog.Out()));
        return std::move(Required(catalog));
    }

    // ---- B. machine ----
    void Machine() {
        name_ = JobText(job_, u"actual_data/machine/name");
        serial_ = JobText(job_, u"actual_data/machine/serial_number");
        // Name and serial number stand in for each other. With serial 123, no name and no auto_id,
        // the name, serial and key all become 123; with an auto_id alone, the name takes it and
        // the serial stays empty.
        if (serial_.empty())
            serial_ = name_;
        else if (name_.empty())
            name_ = serial_;
        std::u16string key = JobText(job_, u"actual_data/machine/auto_id");
        if (key.empty()) key = !name_.empty() ? name_ : serial_;
        if (!key.empty() && name_.empty()) name_ = key;

        // The width is worked out before the early return below because SensorMachine needs it
        // even without a machine key. The text holds hundredths: the fallback 300 gives 3.0.
        CVariant widthText = CVariant::Text(JobText(job_, u"actual_data/machine/workWidth", u"300"));
        CVariant widthNumber;
        // The conversion follows the user's locale for the decimal separator, and a text that is
        // not a number raises.
        ThrowIfFailed(
            VariantChangeTypeEx(widthNumber.Out(), &widthText.Get(), LOCALE_USER_DEFAULT, 0, VT_R8));
        width_ = widthNumber.Get().dblVal / 100.0;

        if (key.empty()) return;
        CBstr keyText(key);
        Check(target_, target_->AddMachine(keyText.Get(), CBstr(name_).Get(), Empty(), -1, 0, 0, 0.0, 0.0, 0.0, 0.0,
                                           machine_.Out()));
        if (!machine_) {
            CComRef<IqeCatalog> catalog = Catalog();
            CComRef<IqeMachineMap> machines;
            Check(catalog, catalog->get_Machines(machines.Out()));
            Required(machines);
            Check(machines, machines->get_Item(CVariant::Text(key).Get(), machine_.Out()));
        }
    }

    // ---- C. sensor machine and channels ----
    void SensorMachine() {
        // The batch index keeps the sensor machines of several tasks apart: SensorMachine0,
        // SensorMachine1 and so on.
        sensorPrefix_ = u"SensorMachine";
        for (char c : std::to_string(n_)) sensorPrefix_.push_back(static_cast<char16_t>(c));
        CBstr prefix(sensorPrefix_);
        Check(target_, target_->AddMachine(prefix.Get(), CBstr(name_).Get(), prefix.Get(), -1, 0, 0, 0.0, 0.0, 0.0,
                                           0.0, sensorMachine_.Out()));
        Required(sensorMachine_);
        Check(sensorMachine_, sensorMachine_->put_Type(CBstr(u"SensorMachine").Get()));

        CComRef<IUnknown> unit;
        Check(uomFactory_, uomFactory_->CreateUnit(33, 0, unit.Out()));
        CComRef<IqeMachineOwner> owner;
        if (FAILED(sensorMachine_->QueryInterface(KryIidOf<IqeMachineOwner>(), owner.OutVoid()))) owner.Reset();
        Check(target_, target_->AddMachineElement(owner.Get(), CBstr(u"/Machine").Get(), Empty(), Empty(), unit.Get(),
                                                  0.0, width_, 0.0, 0.0, 4, 4, machineElement_.Out()));

        // The width holds for the whole run, so it is put here once; the elapsed value is replaced
        // at each record.
        Check(widthQuantity_, widthQuantity_->put_Value(width_));
        Check(elapsedQuantity_, elapsedQuantity_->put_Value(1.0));
        // From here on the prefix ends in a slash. Task looks up channels as SensorMachine0/name
        // and WorkedArea the element SensorMachine0/Machine, which have to match the slash names
        // passed to AddMachineElement and AddChannel.
        sensorPrefix_ += u"/";

        const std::int32_t sensors = repository_.GetSensorCount();
        isSpecial_.assign(static_cast<std::size_t>(sensors > 0 ? sensors : 0), false);
        for (std::int32_t i = 0; i < sensors; ++i) {
            const std::u16string& name = SensorName(i);
            // If a special name occurs twice, the later index is used, and both sensors are kept
            // out of the channels.
            int* special = name == kLatitude    ? &latitudeIndex_
                           : name == kLongitude ? &longitudeIndex_
                           : name == kDistance  ? &distanceIndex_
                           : name == kInOperate ? &inOperateIndex_
                                                : nullptr;
            if (special) {
                *special = i;
                isSpecial_[static_cast<std::size_t>(i)] = true;
                continue;
            }
            const std::u16string* unitText = repository_.GetSensorUnit(i);
            CComRef<IuvkQuantity> quantity = UnitFor(unitText ? std::u16string_view(*unitText) : std::u16string_view());
            CBstr text(name);
            CComRef<IUnknown> channel;
            Check(target_, target_->AddChannel(machineElement_.Get(), CBstr(u"/" + name).Get(), text.Get(), text.Get(),
                                               text.Get(), quantity.Get(), 0, -1, 0, 0, channel.Out()));
        }
    }

    const std::u16string& SensorName(std::int32_t i) const {
        static const std::u16string none;
        const std::u16string* name = repository_.GetSensorName(i);
        return name ? *name : none;
    }

    // ---- D. farm, field and references ----
    CComRef<IqeNode> Node(const std::u16string& key, const std::u16string& name, LONG level, IqeNode* parent,
                          bool setParent) {
        CComRef<IqeNode> node;
        Check(target_, target_->AddNode(CBstr(key).Get(), CBstr(name).Get(), node.Out()));
        // No node answered: the one in the catalog is returned with its level and parent left as
        // they are.
        if (!node) {
            CComRef<IqeCatalog> catalog = Catalog();
            CComRef<IqeNodeMap> nodes;
            Check(catalog, catalog->get_Nodes(nodes.Out()));
            Required(nodes);
            Check(nodes, nodes->get_Item(CVariant::Text(key).Get(), node.Out()));
            return node;
        }
        Check(node, node->put_Level(level));
        // setParent is separate from parent because a field without a farm still gets its parent
        // put, as null, while a farm gets no call.
        if (setParent) Check(node, node->put_Parent(parent));
        return node;
    }

    void Reference(std::u16string_view key, std::u16string_view value) {
        VARIANT_BOOL done = VARIANT_FALSE;
        Check(target_, target_->SetReference(CBstr(key).Get(), CBstr(value).Get(), &done));
    }

    void FarmFieldAndReferences() {
        // The farm comes first because the field takes it as parent. An empty key makes no node,
        // even when a name is known.
        if (!facts_.farmKey.empty()) farm_ = Node(facts_.farmKey, facts_.farmName, kNodeLevelFarm, nullptr, false);
        if (!facts_.fieldKey.empty())
            field_ = Node(facts_.fieldKey, facts_.fieldName, kNodeLevelField, farm_.Get(), true);
        Reference(u"SerialNumber", serial_);
        Reference(u"Farm", facts_.farmName);
        Reference(u"Field", facts_.fieldName);
        Reference(u"Commodity", u"");
        Reference(u"Task", facts_.taskType);
    }

    // ---- E. task ----
    void Task() {
        Check(target_, target_->AddTask(CBstr(facts_.id).Get(), 0, field_.Get(), CBstr(facts_.taskType).Get(),
                                        task_.Out()));
        Required(task_);
        {
            CComRef<IUnknown> entry;
            Check(task_, task_->AddMachine(machine_.Get(), 0, Empty(), -1, entry.Out()));
            entry.Reset();
            Check(task_, task_->AddMachine(sensorMachine_.Get(), 0, Empty(), -1, entry.Out()));
        }
        Check(task_, task_->get_Data(data_.Out()));
        Required(data_);
        Check(data_, data_->put_Name(CBstr(facts_.taskName).Get()));

        const std::int32_t sensors = repository_.GetSensorCount();
        // Sized by sensor index with room for the special sensors too, so index j means the same
        // sensor in the names, the snapshot values and the channels.
        channelRefs_.resize(static_cast<std::size_t>(sensors > 0 ? sensors : 0));
        for (std::size_t j = 0; j < channelRefs_.size(); ++j)
            if (!isSpecial_[j]) recordChannels_.push_back(j);
        if (sensors > 0) {
            CComRef<IqeChannelMap> channels;
            Check(data_, data_->get_Channels(channels.Out()));
            Required(channels);
            for (std::int32_t i = 0; i < sensors; ++i) {
                CVariant key = CVariant::Text(sensorPrefix_ + SensorName(i));
                // The special sensors were given no channel by SensorMachine, so their entries are
                // not relied on; Records requires the others when it fills them.
                Check(channels, channels->get_Item(key.Get(), channelRefs_[static_cast<std::size_t>(i)].Out()));
            }
        }

        CComRef<IqeProperties> properties;
        Check(data_, data_->get_Properties(properties.Out()));
        Required(properties);
        AddProperty(properties, u"MachineSerial", serial_);
        AddProperty(properties, u"TachHours", JobText(job_, u"actual_data/machine/tachoHour", u"0"));

        std::u16string operatorName = JobText(job_, u"actual_data/machine_operator/full_name/last_name");
        if (!operatorName.empty()) {
            CBstr name(operatorName);
            CComRef<IUnknown> op;
            Check(target_, target_->AddOperator(name.Get(), name.Get(), Empty(), op.Out()));
            if (!op) {
                CComRef<IqeCatalog> catalog = Catalog();
                CComRef<IqeOperatorMap> operators;
                Check(catalog, catalog->get_Operators(operators.Out()));
                Required(operators);
                Check(operators, operators->get_Item(CVariant::Text(operatorName).Get(), op.Out()));
            }
            CComRef<IUnknown> entry;
            Check(task_, task_->AddOperator(op.Get(), 0, entry.Out()));
        }

        if (const clsJobObject* actual = job_.FindChild(u"actual_data")) {
            if (const clsJobObject* accumulators = actual->FindChild(u"accumulators")) {
                for (std::int32_t i = 0; i < accumulators->GetChildCount(); ++i) {
                    const clsJobObject* item = accumulators->GetChild(i);
                    if (!item) continue;
                    std::u16string name = AttributeValue(*item, u"name");
                    if (name == u"WorkedArea") {
                        // Not added as a property: the item is kept for WorkedArea after the
                        // records. If there are several, the last one is used.
                        workedArea_ = item;
                        continue;
                    }
                    AddProperty(properties, name, AttributeValue(*item, u"total"));
                }
            }
        }

        CComRef<IqeTiming> timing = Timing();
        // The zone is put before the two times are added, and RecordTime shifts the records by
        // this same value.
        Check(timing, timing->put_TimeZone(timeZoneHours));
        VARIANT_BOOL added = VARIANT_FALSE;
        timing = Timing();
        Check(timing, timing->AddTime(facts_.startTime, &added));
        timing = Timing();
        Check(timing, timing->AddTime(facts_.endTime, &added));
    }

    static std::u16string AttributeValue(const clsJobObject& object, std::u16string_view name) {
        const clsJobAttribute* attribute = object.FindAttribute(name);
        return attribute ? attribute->GetValue() : std::u16string();
    }

    void AddProperty(const CComRef<IqeProperties>& properties, std::u16string_view name,
                     std::u16string_view value) {
        CComRef<IUnknown> entry;
        Check(properties, properties->Add(CBstr(name).Get(), Empty(), CBstr(value).Get(), entry.Out()));
    }

    CComRef<IqeTiming> Timing() {
        CComRef<IqeTiming> timing;
        Check(data_, data_->get_Timing(timing.Out()));
        return std::move(Required(timing));
    }

    // ---- F. records ----
    LONGLONG Base() const { return static_cast<LONGLONG>(n_) * 100; }

    bool Step(double position) {
        VARIANT_BOOL proceed = VARIANT_TRUE;
        Check(progress_, progress_->Step(position, &proceed));
        return IsTrue(proceed);
    }

    double Value(int index) const {
        // An index of -1 stands for a sensor that was not found and reads as 0.0, as does an index
        // past the snapshot.
        if (index < 0 || static_cast<std::size_t>(index) >= snapshot_.values.size()) return 0.0;
        return snapshot_.values[static_cast<std::size_t>(index)];
    }

    // The row's values are worked out here only: the iterator defers them.
    void TakeSnapshot(const clsSampleIterator& iterator, const SampleRow& row) {
        snapshot_.timeStamp = row.timeStamp;
        // Kept with the values because the elapsed time needs it when the clock goes back.
        snapshot_.baseTime = row.baseTime;
        iterator.HeldValues(snapshot_.values);
    }

    // False when the progress object asked to stop.
    bool Records() {
        clsSampleIterator* iterator = repository_.CreateSampleIterator(jobIndex_);
        if (!iterator) throw CHResultError(E_UNEXPECTED);
        // Counted only when someone watches the progress (a row holds many readings, one
        // per sensor logged at its time stamp).
        const std::uint64_t rows = progress_ ? iterator->RowCount() : 0;
        // Only the rows before a record need their values.
        iterator->DeferValues(true);
        const SampleRow* row = iterator->First();
        // The first row sets the starting stamp and so makes no record itself. With stamps 5000,
        // 5400 and 6100, the third is the first to lie at least 1000 ms after 5000; it makes a
        // record with the values held at 5400.
        double last = -1.0;
        if (row) {
            last = static_cast<double>(row->timeStamp);
            TakeSnapshot(*iterator, *row);
        }
        // The distance keeps this 1.0 for the whole run when there is no Distance sensor.
        Check(distanceQuantity_, distanceQuantity_->put_Value(1.0));
        Check(spareQuantity_, spareQuantity_->put_Value(0.0));
        double x = 0.0, y = 0.0;
        // The loop steps once per row, so its stretch of the bar is divided by rows.
        std::uint64_t count = rows == 0 ? 1 : rows;
        std::uint64_t k = 0;
        // A row steps only where its position, k * 100 / count, differs from the last one
        // passed: the first row, then the first row of each higher percentage.
        std::uint64_t stepAt = 0;
        const bool hasPosition = repository_.SensorData().HasPosition();

        while (row) {
            if (progress_ && k >= stepAt) {
                // With 250 rows, row 0 steps at 0 percent and sets stepAt to (250 + 99) / 100 = 3;
                // row 3 gives 300 / 250 = 1 percent and sets it to (500 + 99) / 100 = 5.
                const std::uint64_t percent = k * 100 / count;
                if (!Step(static_cast<double>(percent) + static_cast<double>(Base()))) return false;
                // The least row with 100 * row >= (percent + 1) * count.
                stepAt = ((percent + 1) * count + 99) / 100;
            }
            const double timeStamp = static_cast<double>(row->timeStamp);
            const double delta = timeStamp - last;
            // Stamps are in milliseconds. A record is due when a second has passed since the last
            // one, or at once when the stamp runs backwards.
            if (delta >= 1000.0 || last > timeStamp) {
                LONG status = 1;
                LONG inOperation = TRUE;
                if (hasPosition) {
                    // Value reads the snapshot, so position, distance and operation state are
                    // those held before this row.
                    x = Value(longitudeIndex_);
                    y = Value(latitudeIndex_);
                }
                if (distanceIndex_ != -1) Check(distanceQuantity_, distanceQuantity_->put_Value(Value(distanceIndex_)));
                // The reading is cut to a whole number first, so 0.4 counts as not operating.
                // Without this sensor the record counts as in operation.
                if (inOperateIndex_ != -1 && std::trunc(Value(inOperateIndex_)) == 0.0) {
                    inOperation = FALSE;
                    status = 2;
                }
                double elapsed;
                if (last <= timeStamp) {
                    elapsed = delta / 1000.0;
                } else {
                    // The clock went back: the change of base time counts as well. A base
                    // time below the snapshot's is taken as the negative difference it is.
                    const std::int64_t baseChange = row->baseTime - snapshot_.baseTime;
                    // For example, the stamp falls from 9000 to 500 while the base time rises by
                    // 10 s, which gives 10 + (500 - 9000) / 1000 = 1.5 s.
                    elapsed = static_cast<double>(baseChange) + delta / 1000.0;
                }
                Check(elapsedQuantity_, elapsedQuantity_->put_Value(elapsed));
                // Moved before the host is asked, so a record it does not accept still starts the
                // next interval.
                last = timeStamp;
                // The time is that of this row, although the values are older.
                const double time = RecordTime(row->baseTime, row->timeStamp, timeZoneHours);
                VARIANT_BOOL accepted = VARIANT_FALSE;
                Check(task_, task_->AddRecord(x, y, time, status, inOperation, 1.0, elapsedQuantity_.Get(),
                                              distanceQuantity_.Get(), widthQuantity_.Get(), spareQuantity_.Get(),
                                              &accepted));
                if (IsTrue(accepted)) {
                    // Channel values belong to the record just added, so they are put between
                    // AddRecord and EndRecord; a record that was not accepted gets neither.
                    for (const std::size_t j : recordChannels_) {
                        CComRef<IqeChannel>& channel = Required(channelRefs_[j]);
                        CComRef<IuvkQuantity> quantity;
                        Check(channel, channel->get_Quantity(quantity.Out()));
                        Required(quantity);
                        Check(quantity, quantity->put_Value(Value(static_cast<int>(j))));
                    }
                    VARIANT_BOOL done = VARIANT_FALSE;
                    Check(task_, task_->EndRecord(&done));
                }
            }
            // A record shows the values held just before its row: they are kept when the
            // next row makes one, by the same test as above.
            std::uint32_t nextStamp = 0;
            if (iterator->NextTimeStamp(nextStamp)) {
                const double next = static_cast<double>(nextStamp);
                // Has to run before Next moves on, and with `last` already updated, so that it
                // decides as the test at the top of the loop will. Otherwise the next record would
                // show the values of an older row or of its own.
                if (next - last >= 1000.0 || last > next) TakeSnapshot(*iterator, *row);
            }
            row = iterator->Next();
            ++k;
        }
        return true;
    }

    // ---- G. worked area ----
    void WorkedArea() {
        CComRef<IqeElementMap> elements;
        Check(data_, data_->get_Elements(elements.Out()));
        Required(elements);
        CComRef<IqeElement> element;
        Check(elements, elements->get_Item(CVariant::Text(sensorPrefix_ + u"Machine").Get(), element.Out()));
        Required(element);

        // This quantity only carries the unit to SetQuantity; no value is put into it.
        CComRef<IuvkQuantity> unit = UnitFor(AttributeValue(*workedArea_, u"unit"));
        Required(unit);
        const double total = LeadingNumber(AttributeValue(*workedArea_, u"total"));

        CComRef<IqeTotals> totals;
        Check(data_, data_->get_Totals(totals.Out()));
        Required(totals);
        CComRef<IuvkQuantity> worked;
        Check(totals, totals->get_WorkedArea(worked.Out()));
        SetQuantity(Required(worked), unit, total);
        CComRef<IuvkQuantity> area;
        Check(totals, totals->get_Area(area.Out()));
        SetQuantity(Required(area), unit, total);

        CComRef<IqeTotals> elementTotals;
        Check(element, element->get_Totals(elementTotals.Out()));
        Required(elementTotals);
        VARIANT_BOOL added = VARIANT_FALSE;
        // Added after the totals are filled, so the element is given the finished figures.
        Check(elementTotals, elementTotals->Add(totals.Get(), &added));
    }

    static void SetQuantity(const CComRef<IuvkQuantity>& quantity, const CComRef<IuvkQuantity>& unit, double value) {
        LONG unitRef = 0;
        Check(unit, unit->get_Unit(&unitRef));
        // The unit goes in first, so the value is put with that unit in force.
        Check(quantity, quantity->put_Unit(unitRef));
        Check(quantity, quantity->put_Value(value));
    }

    // The empty text the import passes for every text it leaves empty.
    BSTR Empty() const { return empty_.Get(); }

    const CBstr empty_{u""};
    clsJobRepository& repository_;
    const clsJob& job_;
    const std::int32_t jobIndex_;
    const TaskFacts& facts_;
    IqeImportTarget* target_;
    IqeProgress* progress_;
    CComRef<IuvkUOMFactory>& uomFactory_;
    // The task's place among the imported ones; it names the sensor machine and sets where the
    // progress stretch begins.
    const LONG n_;

    CComRef<IuvkQuantity> widthQuantity_, distanceQuantity_, spareQuantity_, elapsedQuantity_;
    std::u16string name_, serial_;
    double width_ = 0.0;
    CComRef<IqeMachine> machine_;
    CComRef<IqeMachine> sensorMachine_;
    std::u16string sensorPrefix_;
    CComRef<IUnknown> machineElement_;
    int latitudeIndex_ = -1, longitudeIndex_ = -1, distanceIndex_ = -1, inOperateIndex_ = -1;
    std::vector<bool> isSpecial_;
    CComRef<IqeNode> farm_, field_;
    CComRef<IqeTask> task_;
    CComRef<IqeTaskData> data_;
    std::vector<CComRef<IqeChannel>> channelRefs_;
    // The channels a record sets, by sensor index: all but the special sensors.
    std::vector<std::size_t> recordChannels_;
    // Points into the job; null when it has no WorkedArea accumulator, and the totals are then
    // left out.
    const clsJobObject* workedArea_ = nullptr;
    SampleRow snapshot_;
};

}  // namespace

UnitCodes UnitCodesFor(std::u16string_view text) {
    struct Row {
        std::u16string_view text;
        UnitCodes codes;
    };
    // A rate has a second code for what it is divided by: l/hr is 35 (l) per 309 (hr). The other
    // units have 0 there.
    static constexpr Row kUnits[] = {
        {u"l", {35, 0}},      {u"%", {31, 0}},   {u"rpm", {134, 293}}, {u"m", {33, 0}},
        {u"C", {30, 0}},      {u"hr", {309, 0}}, {u"sec", {277, 0}},   {u"pascal", {4112, 0}},
        {u"ha", {66, 0}},     {u"m2", {34, 0}},  {u"l/hr", {35, 309}},
    };
    for (const Row& row : kUnits)
        if (EqualsIgnoringCase(row.text, text)) return row.codes;
    return {0, 0};
}

double RecordTime(std::int64_t baseTime, std::uint32_t timeStamp, double zoneHours) {
    // The result is in seconds, not a DATE: base 100000, stamp 2500 ms and zone 2 give 100000 +
    // 2.5 - 7200 = 92802.5.
    return static_cast<double>(baseTime) + static_cast<double>(timeStamp) / 1000.0 - zoneHours * 3600.0;
}

HRESULT ImportTask(clsJobRepository& repository, std::int32_t jobIndex, const TaskFacts& facts,
                   IqeImportTarget* target, IqeProgress* progress, CComRef<IuvkUOMFactory>& uomFactory,
                   LONG batchIndex) {
    // Checked first because the TaskImport constructor dereferences the job.
    if (!repository.GetJob(jobIndex)) throw CHResultError(E_UNEXPECTED);
    return TaskImport(repository, jobIndex, facts, target, progress, uomFactory, batchIndex).Run();
}
