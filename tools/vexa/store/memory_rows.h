#pragma once
// Rows held in memory as a table SQLite reads: an eponymous virtual table of one
// connection (nothing of it is stored in the database, no view or trigger can name it).
// One INSERT ... SELECT from it writes a whole batch of rows, which costs SQLite far less
// than binding every value of every row to a statement and stepping it.

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_context;

namespace vexa {

// What the table shows: its rows, and a row's value of a column set as a result of the
// context (sqlite3_result_*).
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::size_t Rows() const = 0;
    virtual void Column(std::size_t row, int column, sqlite3_context* result) const = 0;
};

class MemoryRows {
public:
    // Makes the table `name` with the columns named on the connection; the source must
    // outlive the table.
    MemoryRows(sqlite3* db, std::string name, std::vector<std::string> columns, const RowSource& source);
    // Removes the table from the connection; statements reading it must be finalized.
    ~MemoryRows();
    MemoryRows(const MemoryRows&) = delete;
    MemoryRows& operator=(const MemoryRows&) = delete;

    const std::string& Name() const { return name_; }

private:
    friend struct MemoryRowsModule;
    sqlite3* db_;
    std::string name_;
    std::vector<std::string> columns_;
    const RowSource& source_;
};

// A value that may be NaN as a result: SQLite keeps no NaN, a value that is none is NULL.
void ResultReal(sqlite3_context* result, double v);

}  // namespace vexa
