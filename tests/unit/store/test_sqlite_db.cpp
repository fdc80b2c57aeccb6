// The SQLite connection, query and exception objects against real database files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "store/sqlite_db.h"
#include "support/test_tempdir.h"

namespace {

class SqliteDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.open(dir.file("t.s3").c_str());
        db.execDML("create table t (id integer primary key, name text, n integer)");
        db.execDML("insert into t(name, n) values('a', 1), (NULL, NULL)");
    }
    TempDir dir;
    CppSQLite3DB db;
};

std::string MessageOf(auto&& action) {
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        return e.errorMessage();
    }
    return "(no exception)";
}

}  // namespace

TEST_F(SqliteDbTest, QueryWithoutRowsIsAtEofAndFinalizes) {
    CppSQLite3Query q = db.execQuery("select * from t where id = 99");
    EXPECT_TRUE(q.eof());
    EXPECT_NO_THROW(q.finalize());
    EXPECT_EQ(MessageOf([&] { q.eof(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, WalksRowsAndReadsNulls) {
    CppSQLite3Query q = db.execQuery("select name, n from t order by id");
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField("name", "-"), "a");
    EXPECT_EQ(q.getIntField("n", -1), 1);
    q.nextRow();
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField("name", "-"), "-");
    EXPECT_EQ(q.getIntField(1, -1), -1);
    EXPECT_EQ(q.fieldValue("name"), nullptr);
    q.nextRow();
    EXPECT_TRUE(q.eof());
}

TEST_F(SqliteDbTest, FieldNamesAreCaseSensitiveAndIndexesChecked) {
    CppSQLite3Query q = db.execQuery("select [Name] from t");
    EXPECT_EQ(MessageOf([&] { q.getStringField("Name"); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(MessageOf([&] { q.fieldDataType(1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_STREQ(q.getStringField("name"), "a");
}

TEST_F(SqliteDbTest, CopyingAQueryMovesItsStatement) {
    CppSQLite3Query a = db.execQuery("select name from t order by id");
    CppSQLite3Query b(a);
    EXPECT_STREQ(b.getStringField(0), "a");
    EXPECT_EQ(MessageOf([&] { a.eof(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    CppSQLite3Query c;
    c = b;
    EXPECT_FALSE(c.eof());
    EXPECT_EQ(MessageOf([&] { b.nextRow(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, FailedStepFinalizesTheQuery) {
    db.execDML("create table big (v integer)");
    db.execDML("insert into big values (1), (-9223372036854775808)");
    CppSQLite3Query q = db.execQuery("select abs(v) from big order by rowid");
    ASSERT_FALSE(q.eof());
    std::string msg = MessageOf([&] { q.nextRow(); });
    EXPECT_EQ(msg.rfind("SQLITE_ERROR[1]: ", 0), 0u) << msg;
    EXPECT_EQ(MessageOf([&] { q.getIntField(0); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, ErrorsCarryTheResultCodeAndText) {
    EXPECT_EQ(MessageOf([&] { db.execDML("inserted into t values(1)"); }),
              "SQLITE_ERROR[1]: near \"inserted\": syntax error");
    EXPECT_EQ(MessageOf([&] { db.execQuery("select nope from t"); }), "SQLITE_ERROR[1]: no such column: nope");
    EXPECT_EQ(MessageOf([&] { db.execScalar("select 1 where 0"); }), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(SqliteDbTest, ExistenceTests) {
    db.execDML("create view v as select * from t");
    db.execDML("create index ix on t(n)");
    db.execDML("create table old ([id] integer, [FileHash] VARCHAR(50) NULL)");
    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_FALSE(db.tableExists("v"));
    EXPECT_FALSE(db.tableExists("ix"));
    EXPECT_FALSE(db.tableExists("missing"));
    EXPECT_TRUE(db.filedExists("old", "FileHash"));
    EXPECT_TRUE(db.filedExists("old", "filehash"));
    EXPECT_FALSE(db.filedExists("old", "YaraType"));
    EXPECT_FALSE(db.filedExists("missing", "FileHash"));
    // Names are values, not statement text.
    EXPECT_FALSE(db.tableExists("t' or '1'='1"));
}

TEST_F(SqliteDbTest, BoundParametersStoreTextAsItIs) {
    const char* tricky = "it's'); drop table t; --";
    EXPECT_EQ(db.execDML("insert into t(name, n) values(?, ?)", {tricky, 7}), 1);
    CppSQLite3Query q = db.execQuery("select name from t where n=?", {7});
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField(0), tricky);
    EXPECT_TRUE(db.tableExists("t"));
}

TEST(SqliteDbClosed, OperationsOnAClosedConnection) {
    CppSQLite3DB db;
    EXPECT_NO_THROW(db.close());
    EXPECT_EQ(MessageOf([&] { db.execDML("select 1"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(MessageOf([&] { db.tableExists("t"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_FALSE(db.filedExists("t", "x"));
}

TEST(SqliteDbClosed, CloseWithAnOpenQueryFailsAndTheDestructorSwallowsIt) {
    TempDir dir;
    auto* db = new CppSQLite3DB;
    db->open(dir.file("c.s3").c_str());
    {
        CppSQLite3Query q = db->execQuery("select 1");
        EXPECT_EQ(MessageOf([&] { db->close(); }), "CPPSQLITE_ERROR[1000]: Unable to close database");
        EXPECT_TRUE(db->isOpen());
    }
    db->execDML("create table x(a)");
    CppSQLite3Query held = db->execQuery("select 1");
    EXPECT_NO_THROW(delete db);
}

TEST(SqliteException, CodeNames) {
    struct {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"}, {5, "SQLITE_BUSY"}, {25, "SQLITE_RANGE"}, {26, "UNKNOWN_ERROR"},
                 {100, "SQLITE_ROW"}, {101, "SQLITE_DONE"}, {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(c.code), c.name) << c.code;
    CppSQLite3Exception e(CPPSQLITE_ERROR, nullptr);
    CppSQLite3Exception copy(e);
    EXPECT_STREQ(copy.errorMessage(), "CPPSQLITE_ERROR[1000]: ");
}

// The databases hold findings, paths and excerpts: no other user may read them, whether the
// file is new, in WAL mode with its side files, or was left readable by an older version.
TEST(SqliteDbFiles, ArePrivateToTheirOwner) {
    TempDir dir;
    auto mode = [](const std::string& path) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    const std::string fresh = dir.file("fresh.s3");
    {
        CppSQLite3DB db;
        db.open(fresh.c_str());
        db.execDML("pragma journal_mode=wal");
        db.execDML("create table t (x)");
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(fresh + suffix), 0600u) << suffix;
    }

    const std::string old = dir.file("old.s3");
    for (const char* suffix : {"", "-wal"}) {
        std::ofstream(old + suffix).flush();
        ASSERT_EQ(chmod((old + suffix).c_str(), 0644), 0);
    }
    CppSQLite3DB db;
    db.open(old.c_str());
    for (const char* suffix : {"", "-wal"}) EXPECT_EQ(mode(old + suffix), 0600u) << suffix;
}

namespace {
// What another process (the sqlite3 shell) reads from path, its output trimmed.
std::string ReadByAnotherProcess(const std::string& path, const std::string& sql) {
    std::string out;
    FILE* pipe = popen(("sqlite3 '" + path + "' '" + sql + "' 2>&1").c_str(), "r");
    if (!pipe) return "(not started)";
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    int status = pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "(sqlite3 failed: " + out + ")";
}
}  // namespace

// A second connection of this process to an open database (the host report opens the findings
// database while the scan or the monitor writes it) must leave the first one's file locks in
// place: without them, another process that opens the database and closes it again takes it for
// unused, folds the WAL into the database and removes it, so what the first connection writes
// afterwards goes into a file nobody reads (and a process that maps the shared memory again
// truncates it under the first connection, which then dies by SIGBUS).
TEST(SqliteDbFiles, ASecondConnectionKeepsTheFirstOnesLocks) {
    TempDir dir;
    const std::string path = dir.file("shared.s3");
    CppSQLite3DB writer;
    writer.open(path.c_str());
    writer.execDML("pragma journal_mode=wal");
    writer.execDML("create table t (x)");
    writer.execDML("insert into t values (1)");
    {
        CppSQLite3DB second;
        second.open(path.c_str());
        EXPECT_EQ(second.execScalar("select count(*) from t"), 1);
    }
    EXPECT_EQ(ReadByAnotherProcess(path, "select count(*) from t"), "1");
    writer.execDML("insert into t values (2)");
    EXPECT_EQ(ReadByAnotherProcess(path, "select count(*) from t"), "2");
}
