// Results and the connection pool, shared by both database back ends.
#include "sql_connection.h"

#include <cstdlib>

namespace tevacloud {

// Rows or columns out of range and null cells all read as an empty string.
std::string SqlResult::Text(size_t row, size_t column) const {
    if (row >= rows.size() || column >= rows[row].size() || !rows[row][column]) return {};
    return *rows[row][column];
}

int64_t SqlResult::Int(size_t row, size_t column) const {
    // strtoll stops at the first non-digit, so an empty or null cell reads as 0 and text such as
    // "12abc" as 12.
    return strtoll(Text(row, column).c_str(), nullptr, 10);
}

bool SqlResult::IsNull(size_t row, size_t column) const {
    return row >= rows.size() || column >= rows[row].size() || !rows[row][column];
}

// rfind at position 0 can only match at the start, which makes these prefix tests.
bool IsPostgresUri(std::string_view target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

bool CConnectionPool::Open(const std::string& target, size_t size, std::string& error) {
    m_dialect = IsPostgresUri(target) ? SqlDialect::Postgres : SqlDialect::Sqlite;
    // SQLite serialises writers anyway: one connection, and its lock, is the whole pool.
    if (m_dialect == SqlDialect::Sqlite) size = 1;
    // The first connection that fails to open ends the loop and returns false with that back end's
    // error.
    for (size_t i = 0; i < size; ++i) {
        std::unique_ptr<CSqlConnection> connection = m_dialect == SqlDialect::Postgres
                                                         ? OpenPostgresConnection(target, error)
                                                         : OpenSqliteConnection(target, error);
        if (!connection) return false;
        m_free.push_back(std::move(connection));
    }
    return !m_free.empty();
}

// Waits without a timeout until a connection is free; the lease's destructor hands it back through
// Return.
CConnectionPool::CLease CConnectionPool::Acquire() {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [this] { return !m_free.empty(); });
    std::unique_ptr<CSqlConnection> connection = std::move(m_free.back());
    m_free.pop_back();
    return CLease(*this, std::move(connection));
}

void CConnectionPool::Return(std::unique_ptr<CSqlConnection> connection) {
    if (!connection) return;
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(connection));
    }
    // Notifying after the lock is released wakes one waiting Acquire for the one connection just
    // added.
    m_freed.notify_one();
}

}  // namespace tevacloud
