#pragma once
// The team store: the host's store on a PostgreSQL server with PostGIS, for many
// importers at once. It holds the tables, columns and views of the GeoPackage store
// (store.h) in a schema of its own (default "vexa"), made on first use in a
// transaction of its own, with the store's version recorded; a schema of another
// version, or one with tables that are not a vexa store, is refused. Records are
// geometry(Point, 4326) and tracks geometry(LineString, 4326), each with a GiST index;
// records go in through COPY in the binary format. Batch ids come from the batch
// table's sequence; each batch is one transaction (a failed or stopped import leaves
// nothing of its rows), and the tasks a batch imports are claimed first under a unique
// key (the task's id and its start on the console's clock), so that two imports of one
// medium at once store each task once: the second waits for the first and, once that
// commits, learns that the task is taken. Linux only.
//
// The operations have the names and meaning of Store's, so that one interface can
// serve both; what differs is said at each.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/open_store.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store.h"
#include "tools/vexa/store/track_passes.h"

struct pg_conn;
struct pg_result;

namespace vexa {

// A server store's address, read from its name: libpq's own connection options (the
// URI or keyword text as libpq reads it) and the schema, taken out before libpq sees it
// ("?schema=NAME" in a URI; "schema=NAME", or GDAL's "schemas=NAME" and
// "active_schema=NAME", in a keyword text). The password, when the text holds one, is
// among the options and nowhere else; the password libpq finds in the environment
// (PGPASSWORD) or in ~/.pgpass is never read by vexa.
struct ServerAddress {
    std::vector<std::pair<std::string, std::string>> options;
    std::string schema = "vexa";
    bool hasPassword = false;
    // How messages name the store: user@host:port/db, with the schema when it is not
    // the default; never the password.
    std::string shown;
};
// Raises Failure (naming no password) for a text libpq cannot read or a bad schema.
ServerAddress ParseServerAddress(std::string_view text);

// A failure another importer at work on the store caused (the server found a deadlock
// or a conflict between their transactions): the batch was rolled back whole, and the
// same import started again can succeed.
using ServerConflict = StoreConflict;

class ServerStore final : public StoreEngine {
public:
    enum class Access { Write, Read };
    // Connects to the server. Nothing is written before Begin; for reading, a schema
    // that is no store is refused at BeginRead.
    explicit ServerStore(std::string_view name, Access access = Access::Write);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // How messages name the store (user@host:port/db, no password).
    const std::string& Path() const { return address_.shown; }
    const std::string& Schema() const { return address_.schema; }
    pg_conn* Handle() const { return conn_; }
    // Whether the schema was made for this batch (known from Begin on).
    bool IsNew() const { return new_; }

    // Makes the store's schema when the server has none (in a transaction of its own,
    // one maker at a time), refuses one of another version or a schema that is not a
    // store, and begins the batch's transaction.
    void Begin();
    // Begins a read of the store's committed state (one snapshot; Rollback ends it).
    void BeginRead();
    // Whether Begin brought a store of version 4 to this version, and the line that says so.
    bool Upgraded() const { return upgraded_; }
    std::string UpgradeNote() const;
    void NoteRecordsOf(std::int64_t) {}  // the server checks every foreign key itself
    void Commit();
    void Rollback();

    std::int64_t AddBatch(std::string_view medium, std::string_view moduleVersion, std::string_view importedAt);
    void FinishBatch(std::int64_t batch);
    std::int64_t Batch() const { return batch_; }

    // Claims the tasks for the current batch (after AddBatch, before their rows): whether
    // each was taken, in the order given. A task another import stored or is storing is
    // not taken: the claim waits for that import to end, and is taken when it failed. A
    // grown task takes the claim over from the batch that holds it, unless another
    // import took it first. Claims are taken in one order (by key and start), so that
    // imports of the same tasks never wait for each other in a circle. An import with
    // --reimport stores tasks again and claims nothing.
    std::vector<bool> ClaimTasks(const std::vector<TaskClaim>& claims);

    std::int64_t AddDatalog(std::int64_t batch, std::string_view name, std::uint64_t size, std::string_view hash);
    std::vector<StoredTask> TasksOfKey(std::u16string_view key);
    std::vector<StoredTask> TasksOfContents(std::uint64_t size, std::string_view hash);

    std::int64_t RemoveTask(std::int64_t task);
    bool ForgetBatch(std::int64_t batch, Forgotten& forgotten);
    std::int64_t TaskCount(std::int64_t batch);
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
    // Adds a channel (and a flow's rate per area right after it).
    std::int64_t AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                            std::u16string_view name, std::int64_t unit, std::int64_t perUnit);
    ChannelRow RateChannelOf(const ChannelRow& flow);
    std::string SwathColumnOf(const std::string& recordColumn);

    std::int64_t AddTask(std::int64_t batch, std::u16string_view key, std::optional<std::int64_t> farm,
                         std::optional<std::int64_t> field, std::u16string_view type);
    void SetTaskName(std::int64_t task, std::u16string_view name);
    void SetTaskDatalog(std::int64_t task, std::int64_t datalog);
    void SetTaskTimeZone(std::int64_t task, double hours);
    void AddTaskTime(std::int64_t task, double date);
    void AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value);
    using StoreEngine::AddTaskProperty;
    void AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value,
                         const PropertyUnit& unit);
    void AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine);
    void AddTaskOperator(std::int64_t task, std::int64_t op);
    void SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnitRef, double worked,
                       std::int64_t workedUnitRef);
    void SetTaskTrack(std::int64_t task, std::int64_t records, double lengthMetres);
    void SetTaskCoverage(std::int64_t task, double covered, double overlap);
    void AddTaskTotal(std::int64_t task, std::int64_t channel, const std::string& name, double total,
                      UnitCodes unit, double seconds);
    // The swaths and the coverage, their geometries as EWKB (from the GeoPackage blobs
    // the swath sink makes).
    void AddSwaths(std::int64_t task, const std::vector<std::string>& columns, const std::vector<SwathRow>& swaths);
    void AddCoverage(std::int64_t task, const CoverageRow& coverage);
    void AddElementTotals(std::int64_t element, double area, std::int64_t areaUnitRef, double worked,
                          std::int64_t workedUnitRef);
    // The bounds of the batch's records (the batch row's min_x ... max_y).
    void Extend(const std::string& table, double x, double y);

    // ---- the rest of the store's interface (store_engine.h) --------------------------------
    // The server makes an importer wait for another's locks itself, as long as it takes.
    void SetWait(StoreWait) {}
    std::unique_ptr<RecordSink> MakeRecordSink();
    void AttachTo(RecordStream& stream);
    // Every foreign key (rows that name a row that is not there), the batches' and
    // tasks' counts against their tasks and records, the task claims against their tasks,
    // the geometry columns' SRS. Inside BeginRead.
    std::vector<std::string> Check();
    // A server store is no file that could be damaged: a failure is told as the server
    // gave it.
    bool Damaged() { return false; }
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

    // ---- the record writer -------------------------------------------------------------
    // Records go to the record table through one COPY ... FROM STDIN (FORMAT binary) per
    // run of records of one task with the same channel columns; any other statement ends
    // the open COPY first. columns are the channel columns of the task's rows, in the
    // order of their values.
    void BeginRecords(std::int64_t task, const std::vector<std::string>& columns);
    void WriteRecord(const StreamRecord& record);
    // Ends the open COPY (nothing when none is open), and writes what EndTaskRecords left.
    void EndRecords();
    // The end of a task's records: its COPY ends without waiting for the server's answer;
    // its passes (tracks) and its numbers (SetTaskTrack) are written before the next
    // statement, which takes that answer (and fails when the records failed).
    void EndTaskRecords(std::int64_t task, std::int64_t records, double lengthMetres, std::vector<TrackPass> passes);
    // A working pass of a task's track (an empty list is a NULL geometry).
    void AddTrack(std::int64_t task, std::int64_t pass, bool working, double start, double end,
                  std::int64_t records, double lengthMetres, const std::vector<LonLat>& points);

    // ---- statements, for the tests and the later readers ---------------------------------
    // Runs SQL with text parameters ($1, $2, ...; nullopt is NULL) and returns the rows
    // as text (a NULL as nullopt).
    std::vector<Row> Query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

private:
    struct Result;
    Result Run(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    const char* PreparedName(const std::string& sql, int params);
    std::int64_t Id(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    std::optional<std::int64_t> MaybeId(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    [[noreturn]] void FailOnServer(pg_result* result, const std::string& what);
    void Exec(const std::string& sql);
    void SetSearchPath();
    void Inspect(bool forWriting);
    void MakeSchema();
    std::string ColumnFor(std::string_view channelName, std::string_view unit, bool derived);
    std::optional<std::string> ColumnOnCatalog(const std::string& base, const std::string& note);
    // A name quoted as an identifier by libpq.
    std::string Identifier(const std::string& name);
    void RemoveUnreferencedCatalog(const std::vector<std::int64_t>& nodes, const std::vector<std::int64_t>& operators,
                                   const std::vector<std::int64_t>& machines, const std::vector<std::string>& types);
    void RefreshBatchCounts(std::int64_t batch);
    // ---- the catalog's own connection --------------------------------------------------
    // Entries of the shared catalog a batch adds (farms and fields, operators, task
    // types, machines of no batch) and new channel columns go in on a second connection,
    // each committed at once, so that importers adding the same entry never wait for
    // each other's whole batch. What this batch added there is taken out again when it
    // fails (unless another batch uses it meanwhile). Either answers nullopt when the
    // entry is locked by a batch that added it the old way (then it goes in with the
    // batch, as before).
    std::optional<std::vector<Row>> OnCatalog(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    void ConnectCatalog();
    void RemoveMadeCatalog();
    bool MadeHere(const char* table, std::int64_t id) const;
    std::optional<std::int64_t> MadeOnCatalog(const char* table, const std::string& insert,
                                              const std::vector<std::optional<std::string>>& params, bool& tried);
    void ChangeCatalog(const char* table, std::int64_t id, const std::string& sql,
                       const std::vector<std::optional<std::string>>& params,
                       std::optional<std::int64_t> names = std::nullopt);
    // A row of the catalog the batch uses is kept from a failed import's removal (see above)
    // by a key share lock; the clause, where the batch may take one.
    const char* KeyShare() const { return readOnly_ ? "" : " FOR KEY SHARE"; }
    void SendCopy(const char* data, std::size_t size);
    std::vector<StoredTask> StoredTasks(const std::string& where, const std::vector<std::optional<std::string>>& params);

    ServerAddress address_;
    pg_conn* conn_ = nullptr;
    pg_conn* catalog_ = nullptr;
    bool readOnly_ = false;
    // The catalog rows the batch committed on the catalog connection (table, id), in order.
    std::vector<std::pair<std::string, std::int64_t>> made_;
    std::vector<std::string> madeTaskTypes_, madeColumns_;
    // The nodes the batch added in its own transaction.
    std::set<std::int64_t> madeInBatch_;
    // Whether the batch wrote (or removed) rows of the record or swath table.
    bool wroteTables_ = false;
    std::set<std::string> lockedTaskTypes_;
    bool new_ = false;
    bool inTransaction_ = false;
    // The schema's version (from Inspect on), and whether Begin upgraded it.
    int version_ = 0;
    bool upgraded_ = false;
    std::int64_t batch_ = 0;
    struct Bounds {
        bool any = false;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
    } bounds_;
    // The open COPY: what it writes, its task, its number of channel values and the
    // bytes not sent yet.
    enum class CopyKind { Record, Track };
    bool copying_ = false;
    CopyKind copyKind_ = CopyKind::Record;
    std::int64_t copyTask_ = 0;
    std::size_t copyChannels_ = 0;
    std::string copyBuffer_;
    bool closing_ = false;  // a record COPY's end was sent, its answer not taken yet
    struct HeldTask {
        std::int64_t task, records;
        double length;
        std::vector<TrackPass> passes;
    };
    std::vector<HeldTask> held_;
    // The tasks the batch wrote records of (their key is checked when it commits).
    std::set<std::int64_t> recordTasks_;
    // The statements run so far, by their text, with the name of those prepared.
    std::unordered_map<std::string, std::string> prepared_;
    std::uint64_t preparedCount_ = 0;
    void SendCopyEnd();
    // The first failed answer to a COPY's end (the caller's to clear), or null.
    pg_result* CopyEndAnswer();
    // What the batch found of the catalog, so that it asks once (an import looks up each
    // channel of every task): rows that are there stay there while the batch runs, and a
    // row the batch adds itself replaces what was found for its key. Only what was found
    // is kept (another import may add what was not), and nothing across batches.
    std::optional<std::int64_t> FindOfBatch(const char* table, std::u16string_view key,
                                            std::unordered_map<std::u16string, std::int64_t>& found);
    struct Found {
        std::unordered_map<std::u16string, ChannelRow> channels;
        std::unordered_map<std::u16string, std::int64_t> machines, elements;
        std::unordered_map<std::int64_t, std::string> elementMachineKeys;
        std::unordered_map<std::string, std::string> columns;  // name, unit, derived: record column
        std::set<std::string> swathColumns;                    // in lower case
    } found_;
};

// The sink that writes the stream's records into the server store (one row per record,
// by COPY) and each task's working passes into its track table, as MakeStoreSink does
// for the GeoPackage.
std::unique_ptr<RecordSink> MakeServerStoreSink(ServerStore& store);

}  // namespace vexa
