// The scan registries' record operations: one record per content, counts and file lists in
// discovery order, one lookup wake-up per new suspicious content, and the end-of-run release.
#include <gtest/gtest.h>

#include "analysis/hash_key.h"
#include "engine/registries.h"

namespace {

// Two 32-character hex digests, the same as the digests of "a" and "abc" in the file hash tests.
const CXString kHash = "0cc175b9c0f1b6a831c399e269772661";
const CXString kOther = "900150983cd24fb0d6963f7d28e17f72";

// Takes every token the semaphore holds without waiting; the number taken.
int DrainTokens(CXSemCount& sem) {
    int n = 0;
    while (sem.WaitForTake(0)) ++n;
    return n;
}

class RegistriesTest : public ::testing::Test {
protected:
    // Clearing the registries and taking any leftover tokens before each test lets counts and
    // token numbers start from zero; TearDown leaves the registries empty for later tests.
    void SetUp() override { all_result_clear(); DrainTokens(sg_semCSuspHash); }
    void TearDown() override { all_result_clear(); }
};

}  // namespace

TEST_F(RegistriesTest, IdenticalSuspiciousContentIsOneRecord) {
    {
        // The suspicious-hash lock is held across find and add, so no other holder of the lock can
        // add the same content in between.
        CXCriticalSection lock(sg_semSuspHash);
        ASSERT_EQ(susp_hash_find(kHash), nullptr);
        // A new record starts with flag 0, count 1, option -1 and yaratype 0, and holds the first
        // file.
        susp_hash_info* rec = susp_hash_add(kHash, MakeHashKey(kHash), "/www/a.php", "eval(", "r1", "d1");
        EXPECT_EQ(rec->flag, 0);
        EXPECT_EQ(rec->count, 1);
        EXPECT_EQ(rec->option, -1);
        EXPECT_EQ(rec->yaratype, 0);
        // A second file with the same content extends the record, as the match handler does.
        susp_hash_info* again = susp_hash_find(kHash);
        ASSERT_EQ(again, rec);
        again->files.AddTail("/www/b.php");
        again->count += 1;
    }
    EXPECT_EQ(g_allSuspHashInfo.GetSize(), 1u);
    EXPECT_EQ(g_allSuspHashInfo[0]->count, 2);
    EXPECT_EQ(g_allSuspHashInfo[0]->files.items(), (std::list<CXString>{"/www/a.php", "/www/b.php"}));
    // Adding the record released exactly one lookup token; extending it by hand for the second
    // file released none.
    EXPECT_EQ(DrainTokens(sg_semCSuspHash), 1);
}

TEST_F(RegistriesTest, ConfirmedRecordsCountRuleMatchesButNotHashListMatches) {
    CXCriticalSection lock(sg_semOutPut);
    cfmd_hash_info listed;
    listed.md5 = MakeHashKey(kHash);
    listed.filename = "/www/a.php";
    listed.discover_type = 2;
    listed.yara_type = -1;
    // With a last argument of false, a repeated put finds the existing record and leaves its count
    // at 1.
    cfmd_hash_info* rec = cfmd_hash_put(kHash, listed, false);
    EXPECT_EQ(cfmd_hash_put(kHash, listed, false)->count, 1);
    cfmd_hash_info rule = listed;
    rule.discover_type = 1;
    rule.filename = "/www/b.php";
    // With true, the put counts the file on the same record, leaving the first file name and
    // discover type in place.
    EXPECT_EQ(cfmd_hash_put(kHash, rule, true), rec);
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(rec->discover_type, 2);  // the first record stays
    EXPECT_EQ(rec->filename, "/www/a.php");

    // deep_hash_put counts every put.
    EXPECT_EQ(deep_hash_put(kOther, rule)->count, 1);
    EXPECT_EQ(deep_hash_put(kOther, rule)->count, 2);
}

TEST_F(RegistriesTest, OneShotAndOptionRecords) {
    CXCriticalSection lock(sg_semOutPut);
    // A second put for the same hash returns the first record, appends its file and keeps the
    // first code; the record's yaratype is 5.
    one_short_bd_info* shot = one_short_put(kHash, MakeHashKey(kHash), "<?php eval($_POST[1]);", "/www/a.php");
    EXPECT_EQ(one_short_put(kHash, MakeHashKey(kHash), "other", "/www/b.php"), shot);
    EXPECT_EQ(shot->yaratype, 5);
    EXPECT_EQ(shot->accurate_code, "<?php eval($_POST[1]);");
    EXPECT_EQ(shot->files.items(), (std::list<CXString>{"/www/a.php", "/www/b.php"}));

    // Option 0 adds nothing to the option registry.
    option_file_put("/www/x.php", kOther, "s", "rule", 0);
    EXPECT_EQ(g_mapAllOptionHashInfo.GetCount(), 0u);
    option_file_put("/www/x.php", kOther, "s", "rule", 3);
    option_file_put("/www/y.php", kOther, "s2", "rule2", 3);
    void* p = nullptr;
    ASSERT_TRUE(g_mapAllOptionHashInfo.Lookup(kOther.c_str(), p));
    auto* opt = static_cast<susp_hash_info*>(p);
    // The count covers both files, but the file list holds only the first one.
    EXPECT_EQ(opt->count, 2);
    EXPECT_EQ(opt->option, 3);
    EXPECT_EQ(opt->md5, MakeHashKey(kOther));
    EXPECT_EQ(opt->files.items(), (std::list<CXString>{"/www/x.php"}));
}

TEST_F(RegistriesTest, ClearReleasesEveryRegistry) {
    {
        CXCriticalSection lock(sg_semSuspHash);
        // A record of every registry kind is added under its lock, and all are then released by
        // one call.
        susp_hash_add(kHash, "k", "/www/a.php", "", "", "");
    }
    {
        CXCriticalSection lock(sg_semOutPut);
        cfmd_hash_put(kHash, cfmd_hash_info{}, true);
        deep_hash_put(kHash, deep_check_hash_info{});
        one_short_put(kHash, "k", "c", "/www/a.php");
    }
    all_result_clear();
    EXPECT_EQ(g_allSuspHashInfo.GetSize(), 0u);
    EXPECT_EQ(g_mapAllcfmdHashInfo.GetCount(), 0u);
    EXPECT_EQ(g_mapAllDeepHashInfo.GetCount(), 0u);
    EXPECT_EQ(g_mapAllOneShortBD.GetCount(), 0u);
}

TEST(RegistriesDefaults, CountersThresholdsAndSwitches) {
    // These are the start values of the globals; this test expects that nothing earlier in the run
    // has changed them.
    EXPECT_EQ(g_filenum.load(), 1000000u);
    EXPECT_EQ(g_nOneshortTreshold, 100);
    EXPECT_EQ(g_nHugeNormalTreshold, 500);
    EXPECT_EQ(g_nSuspCntTreshold, 200);
    EXPECT_EQ(g_PhpDecodeOn, 1);
    EXPECT_EQ(g_PhpExeOn, 1);
    EXPECT_EQ(g_isRemoveCode, 0);
    EXPECT_FALSE(g_scanrunning.load());
    EXPECT_TRUE(g_hashuploading.load());
}
