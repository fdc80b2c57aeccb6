// The SQLite back end: the default database, a file in the data directory.
#include <sqlite3.h>

#include "kolt/cfree.h"
#include "sql_connection.h"

namespace tevacloud {

namespace {

using SqliteDb = std::unique_ptr<sqlite3, CFree<sqlite3_close_v2>>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, CFree<sqlite3_finalize>>;

// Blobs bind through sqlite3_bind_blob so bytes that are not text keep the blob type;
// SQLITE_TRANSIENT copies each value, and a null variant binds NULL.
bool BindOne(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    if (const int64_t* number = std::get_if<int64_t>(&value)) return sqlite3_bind_int64(stmt, index, *number) == SQLITE_OK;
    if (const std::string* text = std::get_if<std::string>(&value))
        return sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    if (const SqlBlob* blob = std::get_if<SqlBlob>(&value))
        return sqlite3_bind_blob(stmt, index, blob->bytes.data(), static_cast<int>(blob->bytes.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    return sqlite3_bind_null(stmt, index) == SQLITE_OK;
}

// Every cell is read as raw bytes, which SQLite returns for text, blob and number columns alike,
// so integers come back as decimal text for SqlResult::Int to parse.
std::optional<std::string> CellOf(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    // sqlite3_column_blob is called before sqlite3_column_bytes, the order SQLite documents so the
    // count matches the converted value; a zero-length value gives a null pointer and becomes an
    // empty string, not null.
    const void* bytes = sqlite3_column_blob(stmt, column);
    int length = sqlite3_column_bytes(stmt, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)) : std::string();
}

class CSqliteConnection : public CSqlConnection {
public:
    explicit CSqliteConnection(SqliteDb db) : m_db(std::move(db)) {}

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }

    bool Exec(std::string_view sql) override {
        std::string text(sql);
        return sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    SqlResult Run(std::string_view sql, const std::vector<SqlValue>& params) override {
        SqlResult result;
        sqlite3_stmt* raw = nullptr;
        // Only the first statement of sql is prepared; the tail is not used.
        if (sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
            return result;
        // The statement is owned from here, so every return below finalizes it.
        SqliteStmt stmt(raw);
        for (size_t i = 0; i < params.size(); ++i)
            if (!BindOne(raw, static_cast<int>(i + 1), params[i])) return result;
        int columns = sqlite3_column_count(raw);
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int c = 0; c < columns; ++c) row.push_back(CellOf(raw, c));
            result.rows.push_back(std::move(row));
        }
        // A step error after some rows sets ok false but keeps the rows already read in result.
        result.ok = rc == SQLITE_DONE;
        return result;
    }

    std::string LastError() const override { return sqlite3_errmsg(m_db.get()); }

private:
    SqliteDb m_db;
};

}  // namespace

std::unique_ptr<CSqlConnection> OpenSqliteConnection(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    // FULLMUTEX makes SQLite serialise use of the handle itself, on top of the pool's
    // one-thread-at-a-time lease.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // Owned before the check, because sqlite3_open_v2 can return a handle even when it fails, and
    // that handle still has to be closed.
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : "cannot open the database";
        return nullptr;
    }
    // The operator's commands write while the server runs: wait for each other's locks.
    sqlite3_busy_timeout(raw, 10000);
    auto connection = std::make_unique<CSqliteConnection>(std::move(db));
    if (!connection->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) {
        error = connection->LastError();
        return nullptr;
    }
    return connection;
}

}  // namespace tevacloud
