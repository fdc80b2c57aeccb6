// Reading findings back for display: only unhandled rows, and the fallbacks for tables written
// before the Description, FileHash and YaraType columns existed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "app/scan_result.h"
#include "scan_fixture.h"

namespace {
// Opens or creates the database file and runs every statement of sql in order; an ASSERT failure
// ends only this helper, and gtest records it against the test.
void Exec(const std::string& dbFile, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}
}  // namespace

TEST(BackdoorList, CurrentTableUnhandledRowsOnly) {
    ScanTempTree t;
    std::string db = t.path("log.s3");
    // Three rows: a path with an apostrophe written as '' in SQL, a row with Operation 2, and a
    // row with no FileHash or Description, so both stay NULL.
    Exec(db,
         "CREATE TABLE BackdoorLog (id INTEGER PRIMARY KEY AUTOINCREMENT, FilePath VARCHAR(500), BackdoorType VARCHAR(50),"
         " AddTime TIMESTAMP DEFAULT (datetime('now','localtime')), ScanNo INTEGER, Operation INTEGER DEFAULT '0',"
         " Suggest VARCHAR(255), FileHash VARCHAR(50), YaraType INTEGER, Description VARCHAR(255));"
         "INSERT INTO BackdoorLog(FilePath,FileHash,YaraType,Description) VALUES('/w/it''s.php','abc',6,'d1');"
         "INSERT INTO BackdoorLog(FilePath,FileHash,YaraType,Description,Operation) VALUES('/w/done.php','x',5,'d2',2);"
         "INSERT INTO BackdoorLog(FilePath,YaraType) VALUES('/w/b.php',2);");
    BACKDOORList list;
    getBackDoorList(list, db.c_str());
    // The Operation 2 row is left out; the other two keep their insertion order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().filepath, "/w/it's.php");
    EXPECT_EQ(list.front().FileHash, "abc");
    EXPECT_EQ(list.front().YaraType, 6);
    EXPECT_EQ(list.front().Description, "d1");
    // An Operation of 0 comes back as a one-character string holding a zero byte.
    EXPECT_EQ(list.front().operation, std::string(1, '\0'));
    EXPECT_EQ(list.back().Description, kDefaultBackdoorDescription);  // NULL description
    // Of the two listed rows only the first survives selectCleanable.
    BACKDOORList clean = selectCleanable(list);
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_EQ(clean.front().filepath, "/w/it's.php");
}

TEST(BackdoorList, OldTablesAndMissingTable) {
    ScanTempTree t;
    std::string db = t.path("old.s3");
    // A table without the ScanNo, Suggest, FileHash, YaraType and Description columns.
    Exec(db,
         "CREATE TABLE BackdoorLog (id INTEGER PRIMARY KEY AUTOINCREMENT, FilePath VARCHAR(500), BackdoorType VARCHAR(50),"
         " AddTime TIMESTAMP DEFAULT (datetime('now','localtime')), Operation INTEGER DEFAULT '0');"
         "INSERT INTO BackdoorLog(FilePath) VALUES('/w/old.php');");
    BACKDOORList list;
    getBackDoorList(list, db.c_str());
    ASSERT_EQ(list.size(), 1u);
    // Without a Description column the description is this fixed byte string, the hash is empty,
    // the type is 0, and the time comes from the AddTime column default.
    EXPECT_EQ(list.front().Description, std::string("\xBE\xA1\xBF\xEC\xC9\xBE\xB3\xFD"));
    EXPECT_EQ(list.front().FileHash, "");
    EXPECT_EQ(list.front().YaraType, 0);
    EXPECT_FALSE(list.front().addtime.empty());

    BACKDOORList none;
    std::string empty = t.path("empty.s3");
    // A database with no BackdoorLog table yields an empty list rather than an error.
    Exec(empty, "CREATE TABLE Other (x INTEGER);");
    getBackDoorList(none, empty.c_str());
    EXPECT_TRUE(none.empty());
}
