// CSqlQuery: prepare, bind, step and read columns of one SQLite statement.
#include "sql.h"

namespace tevacloud {

namespace {

// Binds at a 1-based index; a null variant falls through to sqlite3_bind_null, and
// SQLITE_TRANSIENT makes SQLite copy the text so the params vector need not outlive the statement.
bool BindOne(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    if (std::holds_alternative<int64_t>(value))
        return sqlite3_bind_int64(stmt, index, std::get<int64_t>(value)) == SQLITE_OK;
    if (std::holds_alternative<std::string>(value)) {
        const std::string& text = std::get<std::string>(value);
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    return sqlite3_bind_null(stmt, index) == SQLITE_OK;
}

}  // namespace

// m_stmt is owned before binding, so a failed bind still finalizes the statement; m_ok stays false
// on any failure, which turns every later Next and Run into a false result.
CSqlQuery::CSqlQuery(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) return;
    m_stmt.reset(raw);
    for (size_t i = 0; i < params.size(); ++i)
        if (!BindOne(raw, static_cast<int>(i + 1), params[i])) return;
    m_ok = true;
}

bool CSqlQuery::Next() {
    if (!m_ok) return false;
    int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    // Only an error clears m_ok; SQLITE_DONE leaves it true, so after Next returns false, ok()
    // tells the end of the rows apart from a failure.
    if (rc != SQLITE_DONE) m_ok = false;
    return false;
}

bool CSqlQuery::Run() {
    if (!m_ok) return false;
    int rc = sqlite3_step(m_stmt.get());
    // A returned row also counts as completion, so a statement that yields rows still succeeds
    // after its first step.
    m_ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    return m_ok;
}

int64_t CSqlQuery::Int(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

std::string CSqlQuery::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), column);
    int length = sqlite3_column_bytes(m_stmt.get(), column);
    // A NULL column gives a null pointer and reads as an empty string, the same as stored empty
    // text.
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

bool SqlExec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace tevacloud
