// Reading the unhandled findings back from log.s3, also from files written by older versions
// whose BackdoorLog lacks the Description, FileHash or YaraType column.
#include <string>

#include "app/scan_result.h"
#include "store/sqlite_db.h"

namespace {
std::string BuildListQuery(CppSQLite3DB& db) {
    std::string sql = "select id,FilePath,AddTime,Operation";
    if (db.filedExists("BackdoorLog", "Description")) {
        sql += ",Description";
    } else {
        // A constant of the program, not outside input: safe to place in the text.
        sql += std::string(",'") + kDefaultBackdoorDescription + "' as Description";
    }
    sql += db.filedExists("BackdoorLog", "FileHash") ? ",FileHash" : ",'' as FileHash";
    sql += db.filedExists("BackdoorLog", "YaraType") ? ",YaraType" : ",0 as YaraType";
    sql += " from BackdoorLog where Operation=0";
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
    return bd;
}
}  // namespace

void getBackDoorList(BACKDOORList& list, const char* pszPath) {
    if (!pszPath) return;
    try {
        CppSQLite3DB db;
        db.open(pszPath);
        if (!db.tableExists("BackdoorLog")) return;
        CppSQLite3Query q = db.execQuery(BuildListQuery(db).c_str());
        for (; !q.eof(); q.nextRow()) list.push_back(RowToFinding(q));
    } catch (const CppSQLite3Exception& e) {
        // An unreadable database lists what was read before the failure.
        fprintf(stdout, "%s\n", e.errorMessage());
    }
}

BACKDOORList selectCleanable(const BACKDOORList& list) {
    BACKDOORList clean;
    for (const BACKDOOR_T& bd : list)
        if (bd.YaraType == 6 || bd.YaraType == 5) clean.push_back(bd);
    return clean;
}
