// A small statement helper over SQLite for the service's own database: every value is bound,
// every handle is owned, and a failure is reported as a false result, never thrown.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kolt/cfree.h"

namespace tevacloud {

using SqliteDb = std::unique_ptr<sqlite3, CFree<sqlite3_close_v2>>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, CFree<sqlite3_finalize>>;

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

// One prepared statement with its parameters bound in order.
class CSqlQuery {
public:
    CSqlQuery(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params = {});
    bool ok() const { return m_ok; }
    // Advances to the next row; false at the end or on an error (see ok()).
    bool Next();
    // Runs a statement that returns no rows; true when it completed.
    bool Run();
    int64_t Int(int column) const;
    std::string Text(int column) const;

private:
    SqliteStmt m_stmt;
    bool m_ok = false;
};

// Runs statement text without parameters (schema, pragmas, transactions).
bool SqlExec(sqlite3* db, const char* sql);

}  // namespace tevacloud
