#pragma once
// The host's store: an OGC GeoPackage (a SQLite database) that keeps what imports put
// into the host. Records are a POINT feature table (EPSG:4326) with a column per channel
// name, tracks a LINESTRING feature table, both with the R-tree spatial index; tasks,
// batches and the catalog are plain tables. The catalog (nodes, operators, machines with
// their elements and channels, task types) is shared by all imports and merged by key,
// except the sensor machines the module makes per task of an import, which belong to
// their batch. Every statement is prepared with bound parameters; a batch is one
// transaction, taken under the store's write lock (a second writer waits its turn),
// whose own rows' foreign keys are checked once before it commits: an import costs its
// batch, not the store. The schema is in store.cpp and described in the README.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vexa/store/store_engine.h"
#include "tools/vexa/store/units.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vexa {

struct RtreeEntry;

// The version of vexa's store that this vexa reads and writes (the value of
// vexa_store.version).
inline constexpr int kStoreVersion = 5;
// The oldest version this vexa reads as it is and upgrades on its first write (every
// version from it to the one before this is).
inline constexpr int kUpgradableStoreVersion = 3;

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    Statement(sqlite3* db, const std::string& sql) : Statement(db, sql.c_str()) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
    // A NaN is bound as NULL (SQLite keeps no NaN).
    Statement& Bind(int index, double value);
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, std::u16string_view text);
    Statement& Bind(int index, std::optional<std::int64_t> value);
    Statement& BindBlob(int index, std::string_view bytes);
    Statement& BindNull(int index);
    // Runs to the next row; false when done. Raises on an error.
    bool Step();
    // Runs a statement without rows and resets it.
    void Run();
    void Reset();

    sqlite3_stmt* Raw() const { return stmt_; }

    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A time column as the store writes it, in seconds since 1970: ISO 8601 text, or the
// number a time no ISO text can show was written as; NaN for NULL.
double TimeColumn(const Statement& s, int column);

// An identifier quoted for SQL ("a""b").
std::string QuoteIdentifier(std::string_view name);

// Fails with what went wrong on a store in words, from the connection's last error: a
// damaged store names vexa check; a full disk, a file or folder that cannot be written
// and a journal left to roll back are said as such, with the system's reason.
[[noreturn]] void FailOnStore(sqlite3* db, const std::string& path, const std::string& what);

// A new store is made beside its name (MakeFileBeside, tag "new") while the import that
// makes it holds a claim (base/claim_file.h, tag "making") that names that file. Whether
// a living import is making the store named; and what imports that were killed outright
// left of stores they were making, removed (the files their free claims name, with their
// journals, and the claims).
bool StoreBeingMade(const std::string& path);
void RemoveStoresLeftBeingMade(const std::string& path);

// Lets a connection wait for the store's locks through wait (none: it waits as long as
// it takes).
void WaitForLocks(sqlite3* db, StoreWait* wait);

class Store final : public StoreEngine {
public:
    enum class Access { Write, Read };
    // Opens the store's file: for writing (made empty when missing; nothing is written
    // before Begin), or for reading (read-write where the file allows it, so that a
    // journal a stopped writer left is rolled back, but nothing is written).
    explicit Store(const std::string& path, Access access = Access::Write);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Path() const { return path_; }
    sqlite3* Handle() const { return db_; }
    // Whether the file held no store before the batch (its schema comes with the first
    // batch); known from Begin on.
    bool IsNew() const { return new_; }
    // How a write waits for another process's lock on the store.
    void SetWait(StoreWait wait) { wait_ = std::move(wait); }

    // Takes the store's write lock (waiting its turn) and begins the batch's
    // transaction. A file that is not a vexa store, or a store of another version, is
    // refused with Failure and left as it is; an empty file gets the store's schema. An
    // older store (from kUpgradableStoreVersion on) is upgraded in the batch's
    // transaction, so that a failed batch leaves it as it was: one of version 3 gets its
    // tasks' swaths, coverage, rates per area and totals from their stored records, one
    // of version 4 a unit to each task property.
    void Begin();
    // Begins a read of the store's last committed state (Rollback ends it); anything but
    // a vexa store of this version, or of an older one, which is read as it is, is
    // refused as Begin refuses it, and so is an empty file.
    void BeginRead();
    // The version of the store's schema, known from Begin or BeginRead on (an older
    // store, being read: version 3 has no swaths, coverage, rates per area or totals,
    // versions before 5 no units of the task properties).
    int Version() const { return version_; }
    // Whether Begin upgraded the store from an older version.
    bool Upgraded() const { return upgraded_; }
    // What the upgrade did, for a status line once it committed (empty: none).
    std::string UpgradeNote() const;
    // Notes that records of the task are written in this batch (their foreign key).
    void NoteRecordsOf(std::int64_t task) { recordTasks_.insert(task); }
    // Adds the batch's records to the record table's spatial index (once, before Commit).
    void IndexRecords(const std::vector<RtreeEntry>& entries);
    // Hands the batch's pages written so far to the file's writer thread, where the store
    // is written behind (on more than one processor) and no other process can read it
    // yet (a new store): the file is then written beside the batch's making rather than
    // all at its commit. Otherwise nothing: writing the file before the commit takes the
    // lock that keeps readers out of a store others read.
    void WritePagesBehind();
    // Checks the foreign keys, brings the GeoPackage's contents up to date and commits.
    void Commit();
    void Rollback();

    std::int64_t AddBatch(std::string_view medium, std::string_view moduleVersion, std::string_view importedAt);
    // Counts the batch's tasks and records and fills each task's texts: its farm and field
    // as the task itself names them (its "Farm" and "Field" references, else the names of
    // its nodes), operator and machine from the catalog.
    void FinishBatch(std::int64_t batch);
    std::int64_t Batch() const { return batch_; }

    // The datalogs of a batch, by their contents (size and hash).
    std::int64_t AddDatalog(std::int64_t batch, std::string_view name, std::uint64_t size, std::string_view hash);
    // The tasks stored under a key (the module's task id), the newest first.
    std::vector<StoredTask> TasksOfKey(std::u16string_view key);
    // The tasks stored from a datalog of these contents, under any name.
    std::vector<StoredTask> TasksOfContents(std::uint64_t size, std::string_view hash);

    // Removes a task of an earlier batch and everything only it holds (records, track,
    // its rows, its sensor machine, its datalog, catalog entries nothing else refers
    // to); its batch's counts follow. Inside the current transaction. The task's batch
    // (0 when there is no such task).
    std::int64_t RemoveTask(std::int64_t task);
    // Removes a batch and everything only it holds, inside the current transaction
    // (Begin, then Commit); false when there is no such batch.
    bool ForgetBatch(std::int64_t batch, Forgotten& forgotten);
    // What is wrong with the store, in words, each a line (none: it is sound): SQLite's
    // integrity check, every foreign key, the R-trees' own checks and their entries
    // against the features, the batches' counts. Reads the whole store; inside BeginRead.
    std::vector<std::string> Check();
    // Whether SQLite's quick check finds the file damaged (after a failure, to say so);
    // only for a file Begin found to be a store.
    bool Damaged();
    // How many tasks a batch holds.
    std::int64_t TaskCount(std::int64_t batch);
    // The batches, in their order.
    std::vector<BatchRow> Batches();

    std::optional<std::int64_t> FindNode(std::u16string_view key);
    std::int64_t AddNode(std::u16string_view key, std::u16string_view name);
    void SetNodeLevel(std::int64_t node, std::int64_t level);
    void SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent);
    std::int64_t NodeLevel(std::int64_t node);
    std::optional<std::int64_t> NodeParent(std::int64_t node);
    std::string NodeName(std::int64_t node);

    std::optional<std::int64_t> FindOperator(std::u16string_view key);
    std::int64_t AddOperator(std::u16string_view key, std::u16string_view name, std::u16string_view description);

    // Machines are found among the shared ones and those of the current batch; a machine
    // added with ofBatch belongs to the current batch only, and so do its elements and
    // channels.
    std::optional<std::int64_t> FindMachine(std::u16string_view key);
    std::int64_t AddMachine(std::u16string_view key, std::u16string_view name, std::u16string_view description,
                            bool ofBatch);
    void SetMachineType(std::int64_t machine, std::u16string_view type);
    std::string MachineKey(std::int64_t machine);

    void AddTaskType(std::u16string_view key, std::u16string_view name, std::u16string_view description);

    std::optional<std::int64_t> FindElement(std::u16string_view key);
    std::int64_t AddElement(std::optional<std::int64_t> machine, std::u16string_view key, std::u16string_view path,
                            std::int64_t unit, std::int64_t perUnit, double width);

    std::optional<ChannelRow> FindChannel(std::u16string_view key);
    // Adds a channel; its values go into the record column named after it (made when
    // no earlier channel of that name made it).
    std::int64_t AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                            std::u16string_view name, std::int64_t unit, std::int64_t perUnit);

    // A task on its farm and field nodes (either may be none). The farm is the task's own,
    // not the parent of the field node: fields are merged by key, and one field node can
    // stand for fields of several farms.
    std::int64_t AddTask(std::int64_t batch, std::u16string_view key, std::optional<std::int64_t> farm,
                         std::optional<std::int64_t> field, std::u16string_view type);
    void SetTaskName(std::int64_t task, std::u16string_view name);
    void SetTaskDatalog(std::int64_t task, std::int64_t datalog);
    void SetTaskTimeZone(std::int64_t task, double hours);
    // A time the module added to the task (a DATE of the console's local clock), kept in
    // UTC by the task's time zone (SetTaskTimeZone before it); the first is its start, the
    // second its end.
    void AddTaskTime(std::int64_t task, double date);
    void AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value);
    using StoreEngine::AddTaskProperty;
    void AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value,
                         const PropertyUnit& unit);
    void AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine);
    void AddTaskOperator(std::int64_t task, std::int64_t op);
    // The totals of a task (area and worked area with their unit references).
    void SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnitRef, double worked,
                       std::int64_t workedUnitRef);
    // What the records of a task came to: their count, the track's length in metres and
    // the bounds of its positions.
    void SetTaskTrack(std::int64_t task, std::int64_t records, double lengthMetres);
    // What the task's swaths came to (m²): the area they covered and the area they
    // covered again (NaN: the task has no position to know it by).
    void SetTaskCoverage(std::int64_t task, double covered, double overlap);
    // What a flow channel of the task came to over its time in operation (seconds).
    void AddTaskTotal(std::int64_t task, std::int64_t channel, const std::string& name, double total,
                      UnitCodes unit, double seconds);
    // The rate per area of a flow channel, a channel of the same element: made with its
    // record and swath column when the store has none yet ("Flow per area", l/ha).
    ChannelRow RateChannelOf(const ChannelRow& flow);
    // The swath table's column for a record column of a channel (empty: it has none).
    std::string SwathColumnOf(const std::string& recordColumn);
    // The swaths of a task's passes and its coverage, with the GeoPackage's bounds of
    // their layers.
    void AddSwaths(std::int64_t task, const std::vector<std::string>& columns, const std::vector<SwathRow>& swaths);
    void AddCoverage(std::int64_t task, const CoverageRow& coverage);
    // Adds a task's totals to an element's.
    void AddElementTotals(std::int64_t element, double area, std::int64_t areaUnitRef, double worked,
                          std::int64_t workedUnitRef);

    // The bounds of the positions written into a feature table in this batch, for the
    // GeoPackage's contents.
    void Extend(const std::string& table, double x, double y);

    // The interface's other operations (store_reads.cpp): a GeoPackage is written by one
    // importer at a time, under its write lock, so that every claim is taken.
    std::vector<bool> ClaimTasks(const std::vector<TaskClaim>& claims);
    std::unique_ptr<RecordSink> MakeRecordSink();
    void AttachTo(RecordStream& stream);
    std::string ElementMachineKey(std::int64_t element);
    std::vector<StoredTaskKey> TaskKeys();
    std::vector<TaskChannel> TaskChannels(std::int64_t task);
    std::set<std::string> RecordColumns();
    std::vector<std::string> ChannelNames();
    std::vector<TaskPropertyRow> TaskPropertyRows(std::int64_t task);
    std::vector<TaskSummary> TaskSummaries(std::int64_t batch);
    std::int64_t ReadRecords(std::int64_t task, const std::vector<std::string>& columns,
                             const std::function<void(const StreamRecord&)>& each);
    std::vector<PendingExportRow> PendingExportRows();
    void AddPendingExport(const PendingExportRow& row);
    void RemovePendingExports(const std::string& owner);
    TaskApplied AsApplied(std::int64_t task, const std::vector<std::string>& columns);
    std::vector<double> TaskTimes(std::int64_t task);
    std::vector<std::pair<std::int64_t, std::string>> TaskOperators(std::int64_t task);
    std::vector<AppliedTotal> TaskTotals(std::int64_t task);
    std::vector<Row> Select(const std::string& sql, const std::vector<std::optional<std::string>>& params);

private:
    void Exec(const char* sql);
    void Upgrade();
    void UpgradeAsApplied();
    void LoadColumns();
    void AddSwathColumn(const std::string& column);
    // The record table's column of that name (compared as SQLite compares names) when it
    // is a channel column that no channel names; empty otherwise.
    std::string UnusedChannelColumn(const std::string& column);
    void Inspect(bool forWriting);
    void MakeSchema();
    void CheckForeignKeys();
    void CheckNothingRefersTo(const std::string& table, const std::vector<std::int64_t>& ids);
    void RemoveUnreferencedCatalog(const std::vector<std::int64_t>& nodes, const std::vector<std::int64_t>& operators,
                                   const std::vector<std::int64_t>& machines, const std::vector<std::string>& types);
    void RefreshBatchCounts(std::int64_t batch);
    void RefreshExtents();
    void RefreshSwathExtents();
    Statement& Prepared(int slot, const char* sql);
    std::string ColumnFor(std::string_view channelName, std::string_view unit, bool derived);

    std::string path_;
    sqlite3* db_ = nullptr;
    bool new_ = false;
    bool writeBehind_ = false;  // the file's writes go on a thread of their own
    bool isStore_ = false;  // Begin found the file to be a store (or made it one)
    std::int64_t batch_ = 0;
    std::vector<std::unique_ptr<Statement>> statements_;
    // The record and swath tables' columns, lower-cased (SQLite compares column names so).
    std::vector<std::string> recordColumns_, swathColumns_;
    int version_ = 0;
    bool upgraded_ = false;
    int upgradedFrom_ = 0;
    std::int64_t upgradedTasks_ = 0;
    struct Bounds {
        double minX, minY, maxX, maxY;
    };
    std::vector<std::pair<std::string, Bounds>> bounds_;
    std::set<std::int64_t> recordTasks_;
    // The last rowid of each table with foreign keys when the batch began: the rows
    // after it are the batch's. Nodes whose parent the batch changed.
    std::vector<std::pair<std::string, std::int64_t>> lastRowids_;
    std::set<std::int64_t> reparented_;
    // Rows the batch removed, by table: nothing may refer to them at the commit.
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> removed_;
    bool extentsStale_ = false;
    StoreWait wait_;
};

}  // namespace vexa
