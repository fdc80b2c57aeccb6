// The database connections the service's storage speaks through: one interface with an SQLite
// and a PostgreSQL implementation, and a small pool that hands a connection to one thread at a
// time. Statements are written once with numbered parameters "?1".."?N"; every value is bound,
// never spliced into the text, and a failure is a result that says so, never an exception.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tevacloud {

// Bytes that need not be text (sample contents, published files, names sent by a client).
struct SqlBlob {
    std::string bytes;
};

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string, SqlBlob>;

// The whole answer of one statement; cells are null or their text (blobs as their bytes).
struct SqlResult {
    bool ok = false;
    std::vector<std::vector<std::optional<std::string>>> rows;

    bool empty() const { return rows.empty(); }
    std::string Text(size_t row, size_t column) const;
    int64_t Int(size_t row, size_t column) const;
    bool IsNull(size_t row, size_t column) const;
    // The first cell of the first row as a number; 0 when there is none.
    int64_t Scalar() const { return rows.empty() ? 0 : Int(0, 0); }
};

enum class SqlDialect { Sqlite, Postgres };

class CSqlConnection {
public:
    virtual ~CSqlConnection() = default;
    virtual SqlDialect Dialect() const = 0;
    // Runs statements without parameters (schema, transaction control).
    virtual bool Exec(std::string_view sql) = 0;
    virtual SqlResult Run(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
    virtual std::string LastError() const = 0;
};

// "postgresql://..." or "postgres://..." (a libpq connection string) selects PostgreSQL.
bool IsPostgresUri(std::string_view target);

std::unique_ptr<CSqlConnection> OpenSqliteConnection(const std::string& path, std::string& error);
std::unique_ptr<CSqlConnection> OpenPostgresConnection(const std::string& uri, std::string& error);

// A fixed set of open connections; Acquire waits until one is free.
class CConnectionPool {
public:
    class CLease {
    public:
        CLease(CConnectionPool& pool, std::unique_ptr<CSqlConnection> connection)
            : m_pool(pool), m_connection(std::move(connection)) {}
        ~CLease() { m_pool.Return(std::move(m_connection)); }
        CLease(const CLease&) = delete;
        CLease& operator=(const CLease&) = delete;
        CSqlConnection* operator->() const { return m_connection.get(); }
        CSqlConnection& operator*() const { return *m_connection; }

    private:
        CConnectionPool& m_pool;
        std::unique_ptr<CSqlConnection> m_connection;
    };

    // Opens `size` connections to the target (a file path or a PostgreSQL URI).
    bool Open(const std::string& target, size_t size, std::string& error);
    CLease Acquire();
    SqlDialect Dialect() const { return m_dialect; }

private:
    void Return(std::unique_ptr<CSqlConnection> connection);

    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<CSqlConnection>> m_free;
    SqlDialect m_dialect = SqlDialect::Sqlite;
};

// Runs the statements of `work` in one transaction: committed when it answers true, rolled
// back otherwise. SQLite takes its write lock at the start, so two writers never deadlock.
template <class Work>
bool InTransaction(CSqlConnection& db, Work&& work) {
    if (!db.Exec(db.Dialect() == SqlDialect::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN")) return false;
    bool ok = work();
    if (ok && db.Exec("COMMIT")) return true;
    db.Exec("ROLLBACK");
    return false;
}

}  // namespace tevacloud
