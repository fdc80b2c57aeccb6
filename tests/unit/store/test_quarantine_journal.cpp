// The quarantine journal's restore data: attributes kept with nanosecond times, the reason of
// the finding, journals of older versions gaining the columns, and restores recorded.
#include <gtest/gtest.h>

#include "store/log_sqlite.h"
#include "support/test_tempdir.h"

namespace {
// The hash under which both quarantine entries are filed.
const char* const kHash = "0cc175b9c0f1b6a831c399e269772661";
}  // namespace

TEST(QuarantineJournal, KeepsAttributesAndReasonAndRecordsTheRestore) {
    TempDir dir;
    CLogSQLite db(dir.file("log.s3").c_str());
    std::vector<_backdoor_info> carried;
    std::set<CXString> sent;
    db.InitBackDoorTable(carried, sent);
    // The eighth argument is the rule name. The journal's reason joins it with the description, as
    // in "teva_eval (request eval)".
    db.SaveBackDoorLog(1, "/www/a.php", "1", "eval(", kHash, 3, "request eval", "teva_eval");

    QuarantinedAttrs attrs;
    attrs.known = true;
    attrs.uid = 4321;
    attrs.gid = 5432;
    // The 04000 bit above the permission bits has to survive as well.
    attrs.mode = 04640;
    // Nanosecond values 5 and 999999999 show that times are kept at full precision, not rounded.
    attrs.atime = {1600000000, 5};
    attrs.mtime = {1500000000, 999999999};
    attrs.copyHash = "900150983cd24fb0d6963f7d28e17f72";
    db.SaveQuarantineFile("/www/a.php", kHash, nullptr, 2, &attrs);
    // b.php has no finding and no attributes. Its reason falls back to the cut code, and its
    // copyHash to the file hash.
    db.SaveQuarantineFile("/www/b.php", kHash, "cut code", 2);

    std::vector<QuarantineEntry> entries = db.GetQuarantineEntries();
    ASSERT_EQ(entries.size(), 2u);
    const QuarantineEntry& a = entries[0];
    EXPECT_EQ(a.file, "/www/a.php");
    EXPECT_EQ(a.reason, "teva_eval (request eval)");
    EXPECT_TRUE(a.attrs.known);
    EXPECT_EQ(a.attrs.uid, 4321u);
    EXPECT_EQ(a.attrs.gid, 5432u);
    EXPECT_EQ(a.attrs.mode, 04640u);
    EXPECT_EQ(a.attrs.atime.tv_sec, 1600000000);
    EXPECT_EQ(a.attrs.atime.tv_nsec, 5);
    EXPECT_EQ(a.attrs.mtime.tv_sec, 1500000000);
    EXPECT_EQ(a.attrs.mtime.tv_nsec, 999999999);
    EXPECT_EQ(a.attrs.copyHash, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(a.restoreTime.empty());
    // Without a finding the cut code is the reason; without attributes the copy is the hash's.
    EXPECT_EQ(entries[1].reason, "cut code");
    EXPECT_FALSE(entries[1].attrs.known);
    EXPECT_EQ(entries[1].attrs.copyHash, kHash);

    // The restore time is set only on the entry with this id; the other entry stays unrestored.
    db.MarkRestored(a.id);
    EXPECT_FALSE(db.GetQuarantineEntries()[0].restoreTime.empty());
    EXPECT_TRUE(db.GetQuarantineEntries()[1].restoreTime.empty());
}

TEST(QuarantineJournal, AnOlderJournalGainsTheColumnsAndKeepsItsEntries) {
    TempDir dir;
    {
        // A plain connection builds the journal's older layout and closes at the end of the block,
        // before CLogSQLite opens the file.
        CppSQLite3DB old;
        old.open(dir.file("log.s3").c_str());
        old.execDML(
            "CREATE TABLE [Quarantine] ([id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,[FileName] VARCHAR(500)  NULL,"
            "[FileHash] VARCHAR(50)  NULL,[AddTime] TIMESTAMP DEFAULT (datetime('now','localtime')) NULL,"
            "[BackdoorDesc] VARCHAR(500)  NULL )");
        old.execDML("insert into Quarantine(FileName, FileHash, BackdoorDesc) values('/www/old.php', ?, '')", {kHash});
    }
    // Opening the database adds the missing columns. The old row reads as having no attributes,
    // its copyHash falls back to FileHash, and it can be marked restored.
    CLogSQLite db(dir.file("log.s3").c_str());
    std::vector<QuarantineEntry> entries = db.GetQuarantineEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "/www/old.php");
    EXPECT_FALSE(entries[0].attrs.known);
    EXPECT_EQ(entries[0].attrs.copyHash, kHash);
    db.MarkRestored(entries[0].id);
    EXPECT_FALSE(db.GetQuarantineEntries()[0].restoreTime.empty());
}
