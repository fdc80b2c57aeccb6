// The scan log database on real files: table layout, the carry-over between runs, the
// finding, quarantine and host operations, many threads writing through one connection, and
// findings written in batches that every operation and every other connection sees in time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "analysis/hash_key.h"
#include "store/log_sqlite.h"
#include "support/test_tempdir.h"

namespace {

// Two distinct 32-character hash values shared by the tests below; findings that share one are
// grouped by it in the hash lookups.
const char* const kHashA = "0cc175b9c0f1b6a831c399e269772661";
const char* const kHashB = "900150983cd24fb0d6963f7d28e17f72";

// Members are built in declaration order, so dir exists before db's initializer asks it for the
// path of log.s3; each test gets a fresh database file in its own directory.
class LogSQLiteTest : public ::testing::Test {
protected:
    LogSQLiteTest() : db(dir.file("log.s3").c_str()) {}

    // The out-parameters are cleared first so that a second call in one test sees only what that
    // run carried over. An ASSERT inside a helper ends only the helper, not the test.
    void StartRun() {
        carried.clear();
        lastSusp.clear();
        ASSERT_TRUE(db.InitBackDoorTable(carried, lastSusp));
    }
    // SaveBackDoorLog keeps findings in batches, so a raw count must flush first or it would miss
    // the kept rows.
    int Count(const char* sql) {
        db.FlushFindings();
        return db.execScalar(sql);
    }
    // Returns the CREATE text that SQLite stored, or an empty string if there is no such table, so
    // comparing it against a constant also fails when the table is missing.
    std::string StoredSql(const char* table) {
        CppSQLite3Query q = db.execQuery("select sql from sqlite_master where type='table' and name=?", {table});
        return q.eof() ? std::string() : std::string(q.getStringField(0));
    }

    TempDir dir;
    CLogSQLite db;
    std::vector<_backdoor_info> carried;
    std::set<CXString> lastSusp;
};

}  // namespace

TEST_F(LogSQLiteTest, FirstRunCreatesTheTablesWithTheirExactText) {
    StartRun();
    EXPECT_TRUE(carried.empty());
    EXPECT_EQ(StoredSql("BackdoorLog"), kCreateBackdoorLog);
    EXPECT_EQ(StoredSql("SuspHashs"), kCreateSuspHashs);
    CXStringList hashes;
    // The value -7 is a marker: it turns into 0 only if GetBDFilehashs actually reads a count.
    int count = -7;
    db.GetBDFilehashs(hashes, count);
    EXPECT_EQ(hashes.GetCount(), 0u);
    EXPECT_EQ(count, 0);  // the table exists now, so the count is read
    // A second file that never had InitBackDoorTable has no tables, so GetBDFilehashs leaves the
    // count as it was.
    CLogSQLite fresh(dir.file("other.s3").c_str());
    int untouched = -7;
    fresh.GetBDFilehashs(hashes, untouched);
    EXPECT_EQ(untouched, -7);
}

TEST_F(LogSQLiteTest, SecondRunCarriesOverExactlyTheTypeThreeRows) {
    StartRun();
    db.SaveBackDoorLog(100, "/www/a.php", "3", "eval(", kHashA, 2, "rule a");
    db.SaveBackDoorLog(100, "/www/b.php", "1", "system(", kHashB, 1, "rule b");
    db.SaveBackDoorLog(100, "/www/c.php", "3", nullptr, kHashB, 0, nullptr);
    // This flush is needed because the raw update on the next line bypasses CLogSQLite and would
    // match no row while the findings are still kept in memory.
    db.FlushFindings();
    db.execDML("update BackdoorLogRun set YaraType=NULL where FilePath='/www/c.php'");
    // The same suspicious hash is saved twice but comes back once in lastSusp.
    db.SaveSuspFile(kHashA);
    db.SaveSuspFile(kHashA);
    // A leftover SuspFiles table, which the next InitBackDoorTable drops.
    db.execDML("create table SuspFiles (x)");
    db.PublishRun();

    // Of the three rows, only a.php and c.php have type "3" and are carried. c.php's NULL suggest
    // comes back as "" and its NULL YaraType as 0.
    StartRun();
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_STREQ(carried[0].file, "/www/a.php");
    EXPECT_EQ(carried[0].bdtype, 3);
    EXPECT_STREQ(carried[0].suggest, "eval(");
    EXPECT_STREQ(carried[0].hash, kHashA);
    EXPECT_EQ(carried[0].yaratype, 2);
    EXPECT_STREQ(carried[1].file, "/www/c.php");
    EXPECT_STREQ(carried[1].suggest, "");
    EXPECT_EQ(carried[1].yaratype, 0);
    // The new run's staging table starts empty. BackdoorLog keeps all three rows of the published
    // run until this run is published in turn.
    EXPECT_EQ(Count("select count(*) from BackdoorLogRun"), 0);
    EXPECT_EQ(Count("select count(*) from BackdoorLog"), 3);  // until this run is published
    EXPECT_EQ(lastSusp, (std::set<CXString>{kHashA}));
    EXPECT_FALSE(db.tableExists("SuspFiles"));
}

TEST_F(LogSQLiteTest, OlderTableWithoutYaraTypeIsRebuiltWhenTheRunIsPublished) {
    db.execDML("CREATE TABLE [BackdoorLog] ([id] INTEGER PRIMARY KEY NOT NULL,[FilePath] VARCHAR(255) NULL,"
               "[BackdoorType] VARCHAR(50) NULL,[Operation] INTEGER DEFAULT '0' NULL)");
    db.execDML("insert into BackdoorLog(FilePath, BackdoorType) values('/www/old.php', '3')");
    CXStringList hashes;
    int count = -1;
    // The hand-made older table has no FileHash column, so nothing is read and count keeps its -1.
    db.GetBDFilehashs(hashes, count);  // no FileHash column: nothing read
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(db.filedExists("BackdoorLog", "Description"));

    StartRun();
    EXPECT_TRUE(carried.empty());
    // InitBackDoorTable leaves the old layout in place; only PublishRun replaces it with the
    // current text. It has no rows then, because this run saved nothing.
    EXPECT_FALSE(db.filedExists("BackdoorLog", "YaraType"));  // still readable as it is
    EXPECT_TRUE(db.tableExists("SuspHashs"));
    db.PublishRun();
    EXPECT_EQ(StoredSql("BackdoorLog"), kCreateBackdoorLog);
    EXPECT_EQ(Count("select count(*) from BackdoorLog"), 0);
}

TEST_F(LogSQLiteTest, QuotesInValuesRoundTrip) {
    StartRun();
    const char* path = "/www/it's/a'b''c.php";
    const char* desc = "x'); drop table BackdoorLog; --";
    // The path, the suggest and the description contain quotes and statement text. They come back
    // unchanged only if they reach SQLite as values and not as statement text.
    db.SaveBackDoorLog(1, path, "1", "it's", kHashA, 1, desc);
    CXString hash, file;
    int id = 0, yaratype = 0;
    ASSERT_TRUE(db.GetBDInfoByFile(path, hash, id, yaratype));
    EXPECT_EQ(hash, kHashA);
    ASSERT_TRUE(db.GetBDInfoByID(id, file, hash, yaratype));
    EXPECT_EQ(file, path);
    // This raw query needs no flush because the lookup at 186 already wrote the kept finding.
    CppSQLite3Query q = db.execQuery("select Suggest, Description from BackdoorLogRun");
    EXPECT_STREQ(q.getStringField("Suggest"), "it's");
    EXPECT_STREQ(q.getStringField("Description"), desc);
}

TEST_F(LogSQLiteTest, HandledRowsLeaveTheUnhandledListsOnly) {
    StartRun();
    db.SaveBackDoorLog(1, "/www/a.php", "1", "s", kHashA, 1, "d");
    db.SaveBackDoorLog(1, "/www/a2.php", "1", "s", kHashA, 1, "d");
    db.SaveBackDoorLog(1, "/www/b.php", "1", "s", kHashB, 1, "d");
    // Operation 2 on b.php and 1 on a2.php: any nonzero operation takes a row out of the unhandled
    // lists. That leaves only a.php, so there is one hash with a count of 1.
    db.UpdateOperationType("/www/b.php", 2);
    db.UpdateOperationType("/www/a2.php", 1);

    CXStringList hashes, files;
    int count = 0;
    db.GetBDFilehashs(hashes, count);
    EXPECT_EQ(hashes.items(), (std::list<CXString>{kHashA}));
    EXPECT_EQ(count, 1);
    db.GetFilesByHash(files, kHashA);
    EXPECT_EQ(files.items(), (std::list<CXString>{"/www/a.php"}));
    // The list is emptied first so that the emptiness check covers only the kHashB lookup.
    files.RemoveAll();
    db.GetFilesByHash(files, kHashB);
    EXPECT_TRUE(files.IsEmpty());

    CXString file, hash;
    int id = 0, yaratype = 0;
    // The single-row lookups by hash, file and id ignore the operation, so handled rows are still
    // found.
    EXPECT_TRUE(db.GetBDInfoByHash(kHashB, file, id, yaratype));
    EXPECT_EQ(file, "/www/b.php");
    EXPECT_TRUE(db.GetBDInfoByFile("/www/a2.php", hash, id, yaratype));
    EXPECT_FALSE(db.GetBDInfoByFile("/www/none.php", hash, id, yaratype));
    EXPECT_FALSE(db.GetBDInfoByID(9999, file, hash, yaratype));
    EXPECT_TRUE(db.HasUnhandledFinding("/www/a.php"));
    EXPECT_FALSE(db.HasUnhandledFinding("/www/b.php"));
    EXPECT_FALSE(db.HasUnhandledFinding("/www/none.php"));
}

TEST_F(LogSQLiteTest, UpdatesByHash) {
    StartRun();
    db.SaveBackDoorLog(1, "/www/a.php", "1", "old", kHashA, 1, "old d");
    // An empty or null suggest makes the update change nothing, and YaraType stays 1. The fields
    // change only once a real suggest is given at 236.
    db.UpdateBackDoorLogByHash(kHashA, 6, "", "new d");
    db.UpdateBackDoorLogByHash(kHashA, 6, nullptr, "new d");
    CppSQLite3Query q = db.execQuery("select YaraType, Suggest, Description from BackdoorLogRun");
    EXPECT_EQ(q.getIntField("YaraType"), 1);
    EXPECT_STREQ(q.getStringField("Suggest"), "old");
    q.finalize();

    db.UpdateBackDoorLogByHash(kHashA, 4, "new", nullptr);
    q = db.execQuery("select YaraType, Suggest, Description from BackdoorLogRun");
    EXPECT_EQ(q.getIntField("YaraType"), 4);
    EXPECT_STREQ(q.getStringField("Suggest"), "new");
    // The default "null" would be returned for SQL NULL; getting "" shows that a null description
    // is stored as empty text.
    EXPECT_STREQ(q.getStringField("Description", "null"), "");
    q.finalize();
    // This updates only the type, from 4 to 6; Count reads the single row's YaraType.
    db.UpdateYaratypeByHash(kHashA, 6);
    EXPECT_EQ(Count("select YaraType from BackdoorLogRun"), 6);
}

TEST_F(LogSQLiteTest, QuarantineJournalCreatesItsTableAndMarksOnlyThatPath) {
    StartRun();
    db.SaveBackDoorLog(1, "/www/a.php", "1", "s", kHashA, 5, "d");
    db.SaveBackDoorLog(1, "/www/b.php", "1", "s", kHashA, 5, "d");
    // The Quarantine table is created by the first SaveQuarantineFile, not by StartRun.
    EXPECT_FALSE(db.tableExists("Quarantine"));

    // 498 letters, then a quote that a cut of the quoted text would have split.
    std::string code(498, 'x');
    code += "'tail";
    // The text is 503 characters and 499 are stored: 498 x's plus the quote. The cut is made on
    // the raw text before it is bound, so the quote survives intact.
    db.SaveQuarantineFile("/www/a.php", kHashA, code.c_str(), 2);
    // A null code is stored as an empty BackdoorDesc.
    db.SaveQuarantineFile("/www/a.php", kHashA, nullptr, 2);
    EXPECT_EQ(StoredSql("Quarantine"), kCreateQuarantine);
    CppSQLite3Query q = db.execQuery("select FileName, FileHash, BackdoorDesc from Quarantine order by id");
    EXPECT_STREQ(q.getStringField("FileName"), "/www/a.php");
    EXPECT_STREQ(q.getStringField("FileHash"), kHashA);
    EXPECT_EQ(std::string(q.getStringField("BackdoorDesc")), code.substr(0, 499));
    q.nextRow();
    EXPECT_STREQ(q.getStringField("BackdoorDesc", "null"), "");
    q.finalize();
    // The last argument, 2, becomes the Operation of a.php only; b.php has the same hash but stays
    // at 0.
    EXPECT_EQ(Count("select Operation from BackdoorLogRun where FilePath='/www/a.php'"), 2);
    EXPECT_EQ(Count("select Operation from BackdoorLogRun where FilePath='/www/b.php'"), 0);
}

TEST_F(LogSQLiteTest, OneShotFragments) {
    CXString code = "unchanged";
    // Without the OneShortFile table the lookup leaves the output untouched; the same holds for an
    // unknown hash at 276.
    db.GetOneShortCodeByHash(kHashA, code);  // no table yet
    EXPECT_EQ(code, "unchanged");
    db.InitOneShortFileTable();
    EXPECT_EQ(StoredSql("OneShortFile"), kCreateOneShortFile);
    db.SaveOneShortFile("/www/a.php", kHashA, "<?php @eval($_POST['x']);?>");
    db.GetOneShortCodeByHash(kHashB, code);
    EXPECT_EQ(code, "unchanged");
    db.GetOneShortCodeByHash(kHashA, code);
    EXPECT_EQ(code, "<?php @eval($_POST['x']);?>");
    // A second fragment for the same file replaces the first, so one row remains.
    db.SaveOneShortFile("/www/a.php", kHashA, "second");  // one fragment per file
    db.InitOneShortFileTable();                           // an existing table is kept
    db.GetOneShortCodeByHash(kHashA, code);
    EXPECT_EQ(code, "second");
    EXPECT_EQ(Count("select count(*) from OneShortFile"), 1);
}

// A run's findings replace the previous ones only when it is published: a run that ends in any
// other way (killed, failed) leaves the last complete run's findings for listing and handling.
TEST_F(LogSQLiteTest, OnlyAPublishedRunReplacesTheFindings) {
    StartRun();
    db.SaveBackDoorLog(1, "/www/old.php", "1", "s", kHashA, 6, "d");
    db.InitOneShortFileTable();
    db.SaveOneShortFile("/www/old.php", kHashA, "old code");
    // Publishing turns old.php into a finding of the last complete run.
    db.PublishRun();

    StartRun();
    // This finding sits only in the staging table of an unpublished run.
    db.SaveBackDoorLog(2, "/www/partial.php", "1", "s", kHashB, 6, "d");
    {
        // The run is killed here; another process opens the database and handles the old finding.
        CLogSQLite other(dir.file("log.s3").c_str());
        CXString hash;
        int id = 0, yaratype = 0;
        // The second connection sees only the published findings: old.php is found and partial.php
        // is not.
        EXPECT_TRUE(other.GetBDInfoByFile("/www/old.php", hash, id, yaratype));
        EXPECT_FALSE(other.GetBDInfoByFile("/www/partial.php", hash, id, yaratype));
        other.UpdateOperationType("/www/old.php", 2);
        CXString code;
        other.GetOneShortCodeByHash(kHashA, code);
        EXPECT_EQ(code, "old code");
    }
    CLogSQLite next(dir.file("log.s3").c_str());
    carried.clear();
    // A new run discards the staging rows of the killed run before saving its own.
    next.InitBackDoorTable(carried, lastSusp);
    EXPECT_EQ(next.execScalar("select count(*) from BackdoorLogRun"), 0);  // the partial run is gone
    next.SaveBackDoorLog(3, "/www/new.php", "1", "s", kHashB, 6, "d");
    next.SaveOneShortFile("/www/new.php", kHashB, "new code");
    // Publishing replaces BackdoorLog with this run's rows only. old.php goes, even though it was
    // handled, and the staging table is dropped.
    next.PublishRun();
    EXPECT_FALSE(next.tableExists("BackdoorLogRun"));
    EXPECT_EQ(StoredSql("BackdoorLog"), kCreateBackdoorLog);
    CppSQLite3Query q = next.execQuery("select FilePath, Operation from BackdoorLog");
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField(0), "/www/new.php");
    // The new finding starts unhandled, with Operation 0.
    EXPECT_EQ(q.getIntField(1), 0);
    q.nextRow();
    EXPECT_TRUE(q.eof());
    q.finalize();
    // Only the fragments of the published findings stay.
    EXPECT_EQ(next.execScalar("select count(*) from OneShortFile where FileHash='900150983cd24fb0d6963f7d28e17f72'"), 1);
    // "old code" belonged to old.php, which is no longer a finding, so it was removed when the run
    // was published.
    EXPECT_EQ(next.execScalar("select count(*) from OneShortFile"), 1);
    next.PublishRun();  // outside a run: nothing happens
    EXPECT_EQ(next.execScalar("select count(*) from BackdoorLog"), 1);
}

TEST_F(LogSQLiteTest, ManualWhiteListAddsHashKeys) {
    std::set<CXString> white{"existing"};
    // Without a BackdoorWhiteList table the set stays as it was. Existing entries are kept in
    // every case, because the method only adds.
    db.GetBackdoorManualWhiteList(white);
    EXPECT_EQ(white.size(), 1u);
    db.execDML("create table BackdoorWhiteList (FileHash varchar(50), Note text)");
    // The duplicate hash collapses into one key. The NULL hash is read as empty text and added as
    // MakeHashKey(""), so there are three keys in all.
    db.execDML("insert into BackdoorWhiteList values('0cc175b9c0f1b6a831c399e269772661', 'a'), "
               "('0cc175b9c0f1b6a831c399e269772661', 'again'), (NULL, 'none')");
    db.GetBackdoorManualWhiteList(white);
    EXPECT_EQ(white, (std::set<CXString>{"existing", MakeHashKey(kHashA), MakeHashKey("")}));
}

TEST_F(LogSQLiteTest, HostNames) {
    // With no HostList table yet, the result is an empty string.
    EXPECT_EQ(db.GetHostInfoString(), "");
    CXStringList hosts;
    hosts.AddTail("Shop.Example.COM");
    hosts.AddTail("b.net");
    hosts.AddTail("it's.org");
    db.SaveHostInfo(hosts);
    // Saving the same three names again leaves three rows, not six.
    db.SaveHostInfo(hosts);
    EXPECT_EQ(StoredSql("HostList"), kCreateHostList);
    EXPECT_EQ(Count("select count(*) from HostList"), 3);
    // Names are lowercased and joined with '|' in the order they were added; the quote in it's.org
    // survives.
    EXPECT_EQ(db.GetHostInfoString(), "shop.example.com|b.net|it's.org");
}

TEST(LogSQLiteConcurrency, EightThreadsLoseNoFinding) {
    TempDir dir;
    CLogSQLite db(dir.file("log.s3").c_str());
    std::vector<_backdoor_info> carried;
    std::set<CXString> last;
    db.InitBackDoorTable(carried, last);
    db.execDML("PRAGMA synchronous=OFF");  // the test is about lost rows, not about the disk
    constexpr int kThreads = 8, kRows = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All eight threads share one connection by reference. Every path is unique, so a distinct
        // count equal to the total shows that no row was lost or written twice.
        threads.emplace_back([&db, t] {
            for (int i = 0; i < kRows; ++i) {
                std::string path = "/www/t" + std::to_string(t) + "/f" + std::to_string(i) + ".php";
                db.SaveBackDoorLog(1, path.c_str(), "1", "s", kHashA, 1, "d");
            }
        });
    }
    for (auto& th : threads) th.join();
    db.PublishRun();
    // 8 threads times 100 rows gives 800 rows after the run is published.
    EXPECT_EQ(db.execScalar("select count(*) from BackdoorLog"), kThreads * kRows);
    EXPECT_EQ(db.execScalar("select count(distinct FilePath) from BackdoorLog"), kThreads * kRows);
}

TEST(LogSQLiteBatches, KeptFindingsReachEveryReaderInTime) {
    TempDir dir;
    std::string path = dir.file("log.s3");
    CppSQLite3DB other;  // a second connection, like the result list's
    // The run's findings, in its staging table until the run is published.
    auto storedElsewhere = [&] { return other.execScalar("select count(*) from BackdoorLogRun"); };
    {
        // db's destructor at the end of this block writes the finding that is still kept, which
        // the check after the block relies on.
        CLogSQLite db(path.c_str());
        std::vector<_backdoor_info> carried;
        std::set<CXString> last;
        db.InitBackDoorTable(carried, last);
        CppSQLite3Query mode = db.execQuery("PRAGMA journal_mode");
        // WAL mode lets the second connection read while this one writes.
        EXPECT_STREQ(mode.getStringField(0), "wal");
        mode.finalize();
        // The second connection opens only after InitBackDoorTable has created the file and the
        // staging table.
        other.open(path.c_str());

        db.SaveBackDoorLog(1, "/www/a.php", "1", "s", kHashA, 1, "d");
        db.SaveBackDoorLog(1, "/www/b.php", "1", "s", kHashB, 1, "d");
        EXPECT_EQ(storedElsewhere(), 0);                       // kept, not written yet
        // Operations write the kept findings before they query, so the other connection now sees
        // both rows.
        EXPECT_TRUE(db.HasUnhandledFinding("/www/b.php"));     // an operation writes them first
        EXPECT_EQ(storedElsewhere(), 2);

        // A full batch goes out on its own, in one transaction.
        for (size_t i = 0; i < CLogSQLite::kFindingBatch; ++i) {
            std::string file = "/www/many/" + std::to_string(i) + ".php";
            db.SaveBackDoorLog(1, file.c_str(), "1", "s", kHashA, 1, "d");
        }
        // Reaching exactly kFindingBatch kept findings writes them with no operation needed, so
        // the total is 2 plus a full batch.
        EXPECT_EQ(storedElsewhere(), 2 + int(CLogSQLite::kFindingBatch));

        db.SaveBackDoorLog(1, "/www/last.php", "1", "s", kHashA, 1, "d");
        // One more finding starts a new batch and stays kept, so the count does not change.
        EXPECT_EQ(storedElsewhere(), 2 + int(CLogSQLite::kFindingBatch));
    }
    // Closing the log writes what was still kept.
    EXPECT_EQ(storedElsewhere(), 3 + int(CLogSQLite::kFindingBatch));
}
