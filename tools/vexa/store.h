#pragma once
// The host's store: a SQLite database that keeps what imports put into the host. The
// catalog (nodes, operators, machines with their elements and channels, task types) is
// shared by all imports and merged by key; every import is a batch with its tasks,
// their references, properties, times, machines, operators, totals and records. Every
// statement is prepared with bound parameters; foreign keys are on; a batch is one
// transaction. The schema is described in the README.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexa {

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
    Statement& Bind(int index, double value);
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::u16string_view text);
    Statement& Bind(int index, std::optional<std::int64_t> value);
    Statement& BindNull(int index);
    // Runs to the next row; false when done. Raises on an error.
    bool Step();
    // Runs a statement without rows and resets it.
    void Run();
    void Reset();

    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct ChannelRow {
    std::int64_t id = 0;
    std::int64_t elementId = 0;
    std::string name;
    std::int64_t unit = 0, perUnit = 0;
};

class Store {
public:
    // Opens (or creates) the store; raises Failure naming the file.
    explicit Store(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Path() const { return path_; }
    sqlite3* Handle() const { return db_; }

    void Begin();
    void Commit();
    void Rollback();

    std::int64_t AddBatch(std::string_view medium, std::string_view moduleVersion, std::string_view importedAt);
    void FinishBatch(std::int64_t batch);

    std::optional<std::int64_t> FindNode(std::u16string_view key);
    std::int64_t AddNode(std::u16string_view key, std::u16string_view name);
    void SetNodeLevel(std::int64_t node, std::int64_t level);
    void SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent);
    std::int64_t NodeLevel(std::int64_t node);
    std::optional<std::int64_t> NodeParent(std::int64_t node);
    std::string NodeName(std::int64_t node);

    std::optional<std::int64_t> FindOperator(std::u16string_view key);
    std::int64_t AddOperator(std::u16string_view key, std::u16string_view name, std::u16string_view text3);

    std::optional<std::int64_t> FindMachine(std::u16string_view key);
    std::int64_t AddMachine(std::u16string_view key, std::u16string_view name, std::u16string_view text3,
                            const std::int64_t longs[3], const double doubles[4]);
    void SetMachineType(std::int64_t machine, std::u16string_view type);
    std::string MachineKey(std::int64_t machine);

    void AddTaskType(std::u16string_view key, std::u16string_view name, std::u16string_view text3);

    std::optional<std::int64_t> FindElement(std::u16string_view key);
    std::int64_t AddElement(std::optional<std::int64_t> machine, std::u16string_view key, std::u16string_view path,
                            std::u16string_view text2, std::u16string_view text3, std::int64_t unit,
                            std::int64_t perUnit, const double doubles[4], const std::int64_t longs[2]);

    std::optional<ChannelRow> FindChannel(std::u16string_view key);
    std::int64_t AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                            std::u16string_view name, std::u16string_view text3, std::u16string_view text4,
                            std::int64_t unit, std::int64_t perUnit, const std::int64_t longs[4]);

    std::int64_t AddTask(std::int64_t batch, std::u16string_view key, std::int64_t long1,
                         std::optional<std::int64_t> field, std::u16string_view type);
    void SetTaskName(std::int64_t task, std::u16string_view name);
    void SetTaskTimeZone(std::int64_t task, double hours);
    void AddTaskTime(std::int64_t task, double date);
    void AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value);
    void AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value);
    void AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine, std::int64_t long1,
                        std::u16string_view text, std::int64_t long2);
    void AddTaskOperator(std::int64_t task, std::int64_t op, std::int64_t long1);
    // The totals of a task (area and worked area with their units).
    void SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnitRef, double worked,
                       std::int64_t workedUnitRef);
    // Adds a task's totals to an element's.
    void AddElementTotals(std::int64_t element, double area, std::int64_t areaUnitRef, double worked,
                          std::int64_t workedUnitRef);

    std::int64_t AddRecord(std::int64_t task, std::int64_t seq, double x, double y, double time, std::int64_t status,
                           std::int64_t inOperation, double double6, double elapsed, double distance, double width,
                           double spare);
    void SetRecordValue(std::int64_t record, std::int64_t channel, double value);
    void EndRecord(std::int64_t record);

private:
    void Exec(const char* sql);
    Statement& Prepared(int slot, const char* sql);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::vector<std::unique_ptr<Statement>> statements_;
};

}  // namespace vexa
