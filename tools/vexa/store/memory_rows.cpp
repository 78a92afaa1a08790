// Rows held in memory as an eponymous virtual table.
#include "tools/vexa/store/memory_rows.h"

#include <cstring>

#include <sqlite3.h>

#include "tools/vexa/base/console.h"

namespace vexa {

// Serves the rows of a RowSource to SQLite as a read-only table of one connection. MemoryRows
// registers the module with itself as the aux pointer; Connect declares the columns from it and
// keeps the pointer in the table, from where the other callbacks reach the source. A scan goes
// through Open, Filter, Eof, Column and Next, and its cursor holds just a row number. The
// MemoryRows and its source must stay in place while a statement uses the table.
struct MemoryRowsModule {
    struct Table {
        // Must come first: SQLite hands back a pointer to this member, which is cast to the whole
        // Table. The cursor's base follows the same rule.
        sqlite3_vtab base;
        const MemoryRows* rows;
    };
    struct Cursor {
        sqlite3_vtab_cursor base;
        std::size_t row;
    };

    static const RowSource& SourceOf(sqlite3_vtab* table) { return reinterpret_cast<Table*>(table)->rows->source_; }

    static int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
        const auto* rows = static_cast<const MemoryRows*>(aux);
        std::string sql = "CREATE TABLE x(";
        // The names go into the declaration as given, unquoted, so each must be a valid column
        // definition.
        for (std::size_t i = 0; i < rows->columns_.size(); ++i) sql += (i ? ", " : "") + rows->columns_[i];
        sql += ")";
        int rc = sqlite3_declare_vtab(db, sql.c_str());
        if (rc != SQLITE_OK) return rc;
        // This setting can only be made from within xConnect or xCreate.
        sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
        auto* table = static_cast<Table*>(sqlite3_malloc(sizeof(Table)));
        if (!table) return SQLITE_NOMEM;
        std::memset(table, 0, sizeof *table);
        table->rows = rows;
        *out = &table->base;
        return SQLITE_OK;
    }
    static int Disconnect(sqlite3_vtab* table) {
        sqlite3_free(table);
        return SQLITE_OK;
    }
    static int BestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
        // No constraint is claimed, so each scan walks all rows and SQLite tests any WHERE itself.
        // The count is the one at planning time and only guides the plan; a statement prepared
        // while the source is empty still reads rows added later.
        const std::size_t rows = SourceOf(table).Rows();
        info->estimatedRows = static_cast<sqlite3_int64>(rows);
        info->estimatedCost = static_cast<double>(rows) + 1.0;
        return SQLITE_OK;
    }
    static int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
        auto* cursor = static_cast<Cursor*>(sqlite3_malloc(sizeof(Cursor)));
        if (!cursor) return SQLITE_NOMEM;
        std::memset(cursor, 0, sizeof *cursor);
        *out = &cursor->base;
        return SQLITE_OK;
    }
    static int Close(sqlite3_vtab_cursor* cursor) {
        sqlite3_free(cursor);
        return SQLITE_OK;
    }
    static int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
        // Runs at the start of each scan, so a statement that was reset reads the source again
        // from its first row.
        reinterpret_cast<Cursor*>(cursor)->row = 0;
        return SQLITE_OK;
    }
    static int Next(sqlite3_vtab_cursor* cursor) {
        ++reinterpret_cast<Cursor*>(cursor)->row;
        return SQLITE_OK;
    }
    static int Eof(sqlite3_vtab_cursor* cursor) {
        return reinterpret_cast<Cursor*>(cursor)->row >= SourceOf(cursor->pVtab).Rows();
    }
    static int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
        SourceOf(cursor->pVtab).Column(reinterpret_cast<Cursor*>(cursor)->row, column, context);
        return SQLITE_OK;
    }
    static int Rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
        *rowid = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->row);
        return SQLITE_OK;
    }

    static sqlite3_module Make() {
        sqlite3_module m;
        // Callbacks not set stay null; without xUpdate the table cannot be written to.
        std::memset(&m, 0, sizeof m);
        // No xCreate: an eponymous table, there without CREATE VIRTUAL TABLE.
        m.xConnect = Connect;
        m.xBestIndex = BestIndex;
        m.xDisconnect = Disconnect;
        m.xOpen = Open;
        m.xClose = Close;
        m.xFilter = Filter;
        m.xNext = Next;
        m.xEof = Eof;
        m.xColumn = Column;
        m.xRowid = Rowid;
        return m;
    }
    static const sqlite3_module kModule;
};

// SQLite keeps the pointer to the module, so it has to be a static object.
const sqlite3_module MemoryRowsModule::kModule = MemoryRowsModule::Make();

MemoryRows::MemoryRows(sqlite3* db, std::string name, std::vector<std::string> columns, const RowSource& source)
    : db_(db), name_(std::move(name)), columns_(std::move(columns)), source_(source) {
    if (sqlite3_create_module_v2(db_, name_.c_str(), &MemoryRowsModule::kModule, this, nullptr) != SQLITE_OK)
        Fail("store: cannot make the table " + name_ + ": " + sqlite3_errmsg(db_));
}

// Registering the name with a null module removes it.
MemoryRows::~MemoryRows() { sqlite3_create_module_v2(db_, name_.c_str(), nullptr, nullptr, nullptr); }

void ResultReal(sqlite3_context* result, double v) {
    // NaN is the one value unequal to itself; an infinity goes through as a number.
    if (v != v)
        sqlite3_result_null(result);
    else
        sqlite3_result_double(result, v);
}

}  // namespace vexa
