#pragma once
// The store's interface: what imports, reports, exports and the commands on a store ask
// of it, the same for both engines that keep it (a GeoPackage file, Store in store.h,
// and a schema on a PostgreSQL server with PostGIS, ServerStore in server_store.h).
// Both hold the same tables, columns and views with the same meaning; nothing above
// this interface knows which one it writes or reads. OpenStore (open_store.h) opens the
// one a store's name names.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/units.h"

namespace vexa {

class RecordSink;
class RecordStream;
struct StreamRecord;

struct ChannelRow {
    std::int64_t id = 0;
    std::int64_t elementId = 0;
    std::string name;
    std::int64_t unit = 0, perUnit = 0;
    // The column of the record table that holds this channel's values.
    std::string column;
    // For a rate per area that vexa works out, the flow channel it comes from (0: none).
    std::int64_t derivedFrom = 0;
};

// A stored task under a key, with where it came from.
struct StoredTask {
    std::int64_t id = 0;
    std::int64_t batch = 0;
    std::string startTime, endTime;  // GeoPackage DATETIME (UTC); empty when none
    double timeZoneHours = 0;        // the offset the import shifted its times by
    std::int64_t records = 0;
    std::string name;
    // Its datalog's contents (size 0 and no hash when it has none).
    std::uint64_t datalogSize = 0;
    std::string datalogHash, datalogName;
};

// The unit a task property's number is in, as the attribute map names it for the
// accumulator it totals: its symbol (empty: none) and the step one reading advances by
// (NaN: not known). A property of neither has no unit.
struct PropertyUnit {
    std::string symbol;
    double resolution = std::numeric_limits<double>::quiet_NaN();
};

// A task's property as the store keeps it: the module's text, as the module gave it,
// with its unit.
struct TaskPropertyRow {
    std::string name, value;
    PropertyUnit unit;
};

// A batch as the store lists it.
struct BatchRow {
    std::int64_t id = 0;
    std::string importedAt, medium, moduleVersion;
    std::int64_t tasks = 0, records = 0;
};

// What forgetting a batch removed.
struct Forgotten {
    std::int64_t tasks = 0, records = 0;
};

// Waits for a store another process holds locked: called before each new try (0 for
// the first) until it answers false, which gives the lock up (the statement then fails).
using StoreWait = std::function<bool(int attempt)>;

// A task an import means to store, as the claim names it: its id (the module's task
// id), its start on the console's clock in seconds since 1970 (NaN when unknown) and,
// for a grown task that takes the place of a stored one, the batch that holds it (0 for
// a task the store does not hold).
struct TaskClaim {
    TaskClaim(std::u16string key = {}, double consoleStart = 0.0, std::int64_t storedBatch = 0)
        : key(std::move(key)), consoleStart(consoleStart), storedBatch(storedBatch) {}
    std::u16string key;
    double consoleStart = 0.0;
    std::int64_t storedBatch = 0;
    // The datalog's contents (size and hash) and the task's name, which a copy of the
    // datalog under another name shares with it: the task under another id. Empty hash:
    // none is claimed.
    std::uint64_t datalogSize = 0;
    std::string datalogHash, name;
};

// A failure another importer at work on the same store caused (a deadlock or a conflict
// between their transactions): the batch was rolled back whole, and the same import
// started again can succeed.
struct StoreConflict : Failure {};

// A stored task as a stream of its records begins it.
struct StoredTaskKey {
    std::int64_t id = 0, batch = 0;
    std::string key;
};

// A channel of a stored task: its id, name, unit as text and record column.
struct TaskChannel {
    std::int64_t id = 0;
    std::string name, unit, column;
    // The unit component's codes of its unit, and for a rate per area that vexa works
    // out, the flow channel it comes from (0: none).
    std::int64_t unitCode = 0, perUnitCode = 0, derivedFrom = 0;
};

// What a report shows of a stored task besides its records. Times in seconds since
// 1970 (NaN when none).
struct TaskSummary {
    std::int64_t id = 0;
    std::string key, name, taskType, farm, field, operatorName, machine;
    double start = 0.0, end = 0.0;
    std::optional<double> timeZoneHours;
    std::int64_t recordCount = 0;
    double distance = 0.0, workedArea = 0.0;
    std::string workedAreaUnit;
    std::optional<double> area;
    std::string areaUnit;
};

// A working pass's swath as the swath table keeps it: its area as a MULTIPOLYGON in
// EPSG:4326 (a GeoPackage geometry blob, swaths.h, with its envelope), its times in
// seconds since 1970 and the time-weighted means of the task's channels, one per column
// the swath table has for them.
struct SwathRow {
    std::string_view geometry;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::int64_t pass = 0;
    double start = 0, end = 0;
    std::int64_t records = 0;
    double length = 0, area = 0, width = 0;  // metres, m², metres
    std::vector<double> means;
};

// A task's coverage as the coverage table keeps it: the union of its swaths (as a
// SwathRow's geometry) and what they covered once and again, in m².
struct CoverageRow {
    std::string_view geometry;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    double covered = 0, overlap = 0;
    std::int64_t swaths = 0;
};

// A multi-polygon in EPSG:4326: its polygons, each its rings (the exterior first, then its
// holes), each ring closed and a list of (longitude, latitude) in degrees.
using GeoRing = std::vector<std::pair<double, double>>;
using GeoPolygons = std::vector<std::vector<GeoRing>>;

// The swath of a working pass as a map draws it: its area, its working width and the
// pass's time-weighted means of the record columns asked for (NaN for none).
struct SwathShape {
    std::int64_t pass = 0;
    double width = 0.0, area = 0.0;  // metres, m²
    GeoPolygons polygons;
    std::vector<double> values;
};

// A flow of a task integrated over its time in operation.
struct AppliedTotal {
    std::int64_t channel = 0;  // the flow's channel id
    std::string name, unit;
    double total = 0.0, seconds = 0.0;
};

// What a task applied where: its swaths in pass order, its coverage (the union of them)
// with its covered and overlapping area in m² (NaN where the store holds none), and the
// totals of its flows. Empty for a store or task without them.
struct TaskApplied {
    std::vector<SwathShape> swaths;
    GeoPolygons coverage;
    double covered = std::numeric_limits<double>::quiet_NaN(), overlap = std::numeric_limits<double>::quiet_NaN();
    std::vector<AppliedTotal> totals;
};

// An export of a committed batch on its way into place (pending_exports.h).
struct PendingExportRow {
    std::string owner;
    std::int64_t batch = 0;
    std::string kind, target, temporary;
};

class StoreEngine {
public:
    virtual ~StoreEngine() = default;

    // How messages name the store (a GeoPackage's path; a server store as
    // user@host:port/db, never with a password).
    virtual const std::string& Path() const = 0;
    // Whether the store was made for this batch (known from Begin on).
    virtual bool IsNew() const = 0;
    // How a write waits for another process's lock on the store.
    virtual void SetWait(StoreWait wait) = 0;

    // Begins the batch's transaction (making the store's schema in an empty store);
    // anything that is not a vexa store of this version is refused and left as it is.
    virtual void Begin() = 0;
    // Begins a read of the store's last committed state (Rollback ends it).
    virtual void BeginRead() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    virtual std::int64_t AddBatch(std::string_view medium, std::string_view moduleVersion,
                                  std::string_view importedAt) = 0;
    virtual void FinishBatch(std::int64_t batch) = 0;
    virtual std::int64_t Batch() const = 0;
    // Claims the tasks the batch means to store (after AddBatch, before their rows):
    // whether each was taken. A task another importer stored meanwhile, or is storing,
    // is not taken. A store written by one importer at a time takes every claim.
    virtual std::vector<bool> ClaimTasks(const std::vector<TaskClaim>& claims) = 0;
    // The sink that writes an import's record stream into the store (records and tracks).
    virtual std::unique_ptr<RecordSink> MakeRecordSink() = 0;
    // Gives an import's record stream what the store keeps of it: the records and tracks,
    // and where the store holds them, the rates per area, swaths, coverage and totals.
    virtual void AttachTo(RecordStream& stream) = 0;
    // Whether the batch brought the store's schema up to this vexa's version, and the
    // line that says so.
    virtual bool Upgraded() const { return false; }
    virtual std::string UpgradeNote() const { return {}; }
    // Notes that records of the task are written in this batch (their foreign key).
    virtual void NoteRecordsOf(std::int64_t task) = 0;

    virtual std::int64_t AddDatalog(std::int64_t batch, std::string_view name, std::uint64_t size,
                                    std::string_view hash) = 0;
    virtual std::vector<StoredTask> TasksOfKey(std::u16string_view key) = 0;
    virtual std::vector<StoredTask> TasksOfContents(std::uint64_t size, std::string_view hash) = 0;
    virtual std::int64_t RemoveTask(std::int64_t task) = 0;
    virtual bool ForgetBatch(std::int64_t batch, Forgotten& forgotten) = 0;
    // What is wrong with the store, in words, each a line (none: it is sound); inside
    // BeginRead.
    virtual std::vector<std::string> Check() = 0;
    // Whether the store's file is damaged (after a failure, to say so).
    virtual bool Damaged() = 0;
    virtual std::int64_t TaskCount(std::int64_t batch) = 0;
    virtual std::vector<BatchRow> Batches() = 0;

    // ---- the catalog, as the import target writes it --------------------------------------
    virtual std::optional<std::int64_t> FindNode(std::u16string_view key) = 0;
    virtual std::int64_t AddNode(std::u16string_view key, std::u16string_view name) = 0;
    virtual void SetNodeLevel(std::int64_t node, std::int64_t level) = 0;
    virtual void SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent) = 0;
    virtual std::int64_t NodeLevel(std::int64_t node) = 0;
    virtual std::optional<std::int64_t> NodeParent(std::int64_t node) = 0;
    virtual std::string NodeName(std::int64_t node) = 0;
    virtual std::optional<std::int64_t> FindOperator(std::u16string_view key) = 0;
    virtual std::int64_t AddOperator(std::u16string_view key, std::u16string_view name,
                                     std::u16string_view description) = 0;
    virtual std::optional<std::int64_t> FindMachine(std::u16string_view key) = 0;
    virtual std::int64_t AddMachine(std::u16string_view key, std::u16string_view name, std::u16string_view description,
                                    bool ofBatch) = 0;
    virtual void SetMachineType(std::int64_t machine, std::u16string_view type) = 0;
    virtual std::string MachineKey(std::int64_t machine) = 0;
    virtual void AddTaskType(std::u16string_view key, std::u16string_view name, std::u16string_view description) = 0;
    virtual std::optional<std::int64_t> FindElement(std::u16string_view key) = 0;
    virtual std::int64_t AddElement(std::optional<std::int64_t> machine, std::u16string_view key,
                                    std::u16string_view path, std::int64_t unit, std::int64_t perUnit,
                                    double width) = 0;
    // The key of an element's machine (empty for an element of none).
    virtual std::string ElementMachineKey(std::int64_t element) = 0;
    virtual std::optional<ChannelRow> FindChannel(std::u16string_view key) = 0;
    virtual std::int64_t AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                                    std::u16string_view name, std::int64_t unit, std::int64_t perUnit) = 0;

    // ---- tasks -------------------------------------------------------------------------
    virtual std::int64_t AddTask(std::int64_t batch, std::u16string_view key, std::optional<std::int64_t> farm,
                                 std::optional<std::int64_t> field, std::u16string_view type) = 0;
    virtual void SetTaskName(std::int64_t task, std::u16string_view name) = 0;
    virtual void SetTaskDatalog(std::int64_t task, std::int64_t datalog) = 0;
    virtual void SetTaskTimeZone(std::int64_t task, double hours) = 0;
    virtual void AddTaskTime(std::int64_t task, double date) = 0;
    virtual void AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value) = 0;
    // A property with the unit its number is in (an empty one for none).
    virtual void AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value,
                                 const PropertyUnit& unit) = 0;
    void AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value) {
        AddTaskProperty(task, name, value, PropertyUnit{});
    }
    virtual void AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine) = 0;
    virtual void AddTaskOperator(std::int64_t task, std::int64_t op) = 0;
    virtual void SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnitRef, double worked,
                               std::int64_t workedUnitRef) = 0;
    virtual void SetTaskTrack(std::int64_t task, std::int64_t records, double lengthMetres) = 0;
    virtual void AddElementTotals(std::int64_t element, double area, std::int64_t areaUnitRef, double worked,
                                  std::int64_t workedUnitRef) = 0;
    virtual void Extend(const std::string& table, double x, double y) = 0;

    // ---- what an import works out of its records (the as-applied map) ---------------------
    // The rate per area of a flow channel, a channel of the same element: made with its
    // record and swath column when the store has none yet ("Flow per area", l/ha).
    virtual ChannelRow RateChannelOf(const ChannelRow& flow) = 0;
    // The swath table's column for a record column of a channel (empty: it has none).
    virtual std::string SwathColumnOf(const std::string& recordColumn) = 0;
    // The swaths of a task's working passes, each with its means of the channels whose
    // swath columns are named (in the order of each row's means).
    virtual void AddSwaths(std::int64_t task, const std::vector<std::string>& columns,
                           const std::vector<SwathRow>& swaths) = 0;
    // The coverage of a task (one at most).
    virtual void AddCoverage(std::int64_t task, const CoverageRow& coverage) = 0;
    // What the task's swaths came to (m²): the area they covered and the area they
    // covered again (NaN: the task has no position to know it by).
    virtual void SetTaskCoverage(std::int64_t task, double covered, double overlap) = 0;
    // What a flow channel of the task came to over its time in operation (seconds).
    virtual void AddTaskTotal(std::int64_t task, std::int64_t channel, const std::string& name, double total,
                              UnitCodes unit, double seconds) = 0;

    // ---- reading what is stored (inside BeginRead or a batch) ----------------------------
    // Every task, by batch and in a batch in the order the module added them.
    virtual std::vector<StoredTaskKey> TaskKeys() = 0;
    // A task's channels in the order of their values in its rows (by channel id), one
    // per channel.
    virtual std::vector<TaskChannel> TaskChannels(std::int64_t task) = 0;
    // The record table's columns, in lower case.
    virtual std::set<std::string> RecordColumns() = 0;
    // The names of every stored task's channels.
    virtual std::vector<std::string> ChannelNames() = 0;
    // A task's properties (name and value) in their order, with the unit of each (none in
    // a store of a version that kept none).
    virtual std::vector<TaskPropertyRow> TaskPropertyRows(std::int64_t task) = 0;
    // The tasks of a batch with their summaries, by id.
    virtual std::vector<TaskSummary> TaskSummaries(std::int64_t batch) = 0;
    // Hands each record of the task to each, in their order, with the values of the
    // record columns named (NaN for a value that is none); the number of records.
    virtual std::int64_t ReadRecords(std::int64_t task, const std::vector<std::string>& columns,
                                     const std::function<void(const StreamRecord&)>& each) = 0;

    // The swaths, coverage and totals of a task; the swaths with the means of the record
    // columns named (NaN for a column the swath table does not hold).
    virtual TaskApplied AsApplied(std::int64_t task, const std::vector<std::string>& columns) = 0;

    // A task's times (task_time) in their order, in seconds since 1970.
    virtual std::vector<double> TaskTimes(std::int64_t task) = 0;
    // A task's operators (id and name) in the order the task was given them.
    virtual std::vector<std::pair<std::int64_t, std::string>> TaskOperators(std::int64_t task) = 0;
    // The totals of a task's flows (task_total) by channel id, without the swaths and
    // coverage AsApplied reads; none for a store that keeps no totals.
    virtual std::vector<AppliedTotal> TaskTotals(std::int64_t task) = 0;
    // Rows of a query of the store's tables in SQL that both engines read alike (no
    // time columns, which they keep as different types), with ? for each parameter (the
    // texts given; nullopt is NULL): every value as text (a real number in as many digits
    // as give it back exactly; a boolean as 0 or 1 only through CAST(... AS integer)), a
    // NULL as nullopt.
    using Row = std::vector<std::optional<std::string>>;
    virtual std::vector<Row> Select(const std::string& sql, const std::vector<std::optional<std::string>>& params) = 0;

    // ---- exports of committed batches on their way into place ----------------------------
    virtual std::vector<PendingExportRow> PendingExportRows() = 0;
    virtual void AddPendingExport(const PendingExportRow& row) = 0;
    virtual void RemovePendingExports(const std::string& owner) = 0;
};

}  // namespace vexa
