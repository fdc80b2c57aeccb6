// Reading the findings back from log.s3, also from files written by older versions whose
// BackdoorLog lacks the Description, FileHash, YaraType or RuleName column.
#include <string>

#include "app/scan_result.h"
#include "store/sqlite_db.h"

namespace {
// The column when the table has it, else the fallback value under the column's name.
std::string ColumnOr(CppSQLite3DB& db, const char* column, const char* fallback) {
    if (db.filedExists("BackdoorLog", column)) return std::string(",") + column;
    return std::string(",") + fallback + " as " + column;
}

std::string BuildListQuery(CppSQLite3DB& db, bool unhandledOnly) {
    std::string sql = "select id,FilePath,AddTime,Operation";
    if (db.filedExists("BackdoorLog", "Description")) {
        sql += ",Description";
    } else {
        // A constant of the program, not outside input: safe to place in the text.
        sql += std::string(",'") + kDefaultBackdoorDescription + "' as Description";
    }
    sql += ColumnOr(db, "FileHash", "''") + ColumnOr(db, "YaraType", "0");
    sql += ColumnOr(db, "BackdoorType", "0") + ColumnOr(db, "Suggest", "''") + ColumnOr(db, "RuleName", "''");
    sql += " from BackdoorLog";
    if (unhandledOnly) sql += " where Operation=0";
    return sql;
}

BACKDOOR_T RowToFinding(const CppSQLite3Query& q) {
    BACKDOOR_T bd;
    bd.id = q.getIntField("id", 0);
    bd.YaraType = q.getIntField("YaraType", 0);
    bd.filepath = q.getStringField("FilePath", "");
    bd.addtime = q.getStringField("AddTime", "");
    bd.FileHash = q.getStringField("FileHash", "");
    bd.Description = q.getStringField("Description", kDefaultBackdoorDescription);
    bd.operation = std::string(1, char(q.getIntField("Operation", 0)));
    bd.Operation = q.getIntField("Operation", 0);
    bd.BackdoorType = q.getIntField("BackdoorType", 0);
    bd.Suggest = q.getStringField("Suggest", "");
    bd.RuleName = q.getStringField("RuleName", "");
    return bd;
}

bool ReadFindings(BACKDOORList& list, const char* pszPath, bool unhandledOnly) {
    if (!pszPath) return false;
    try {
        CppSQLite3DB db;
        db.open(pszPath);
        if (!db.tableExists("BackdoorLog")) return true;
        CppSQLite3Query q = db.execQuery(BuildListQuery(db, unhandledOnly).c_str());
        for (; !q.eof(); q.nextRow()) list.push_back(RowToFinding(q));
        return true;
    } catch (const CppSQLite3Exception& e) {
        // An unreadable database lists what was read before the failure.
        fprintf(stdout, "%s\n", e.errorMessage());
        return false;
    }
}
}  // namespace

void getBackDoorList(BACKDOORList& list, const char* pszPath) { ReadFindings(list, pszPath, true); }

bool getAllFindings(BACKDOORList& list, const char* pszPath) { return ReadFindings(list, pszPath, false); }

BACKDOORList selectCleanable(const BACKDOORList& list) {
    BACKDOORList clean;
    for (const BACKDOOR_T& bd : list)
        if (bd.YaraType == 6 || bd.YaraType == 5) clean.push_back(bd);
    return clean;
}
