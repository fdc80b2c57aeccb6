// The fast pass in process: the filter and one fast-scan worker over a small tree with rules
// compiled here, checked through the registries and the findings table.
#include <gtest/gtest.h>
#include <yara.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "engine/fast_scan.h"
#include "engine/file_msg_queue.h"
#include "engine/registries.h"
#include "store/log_sqlite.h"
#include "engine/scan_filter.h"
#include "kolt/xthread.h"
#include "scan_fixture.h"

namespace {
const char* const kRules = R"(
rule t_plain { strings: $a = "PLAIN_ONLY" condition: $a }
rule t_susp { meta: scan = 0 description = "blob" strings: $a = "base64_decode(" $b = "gzinflate(" condition: any of them }
rule t_confirmed { meta: scan = 1 scan = 3 description = "first" option = 1 strings: $a = "system($_GET" condition: $a }
rule t_later { meta: scan = 2 description = "second" strings: $a = "system($_GET" condition: $a }
rule t_oneshot { meta: scan = 5 description = "fragment" strings: $a = "@assert($_REQUEST['k']);" condition: $a }
)";

std::string HashOf(const std::string& content) { return md5(content.data(), content.size()); }

class FastPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(yr_initialize(), ERROR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(CompileTestRules(kRules, &m_rules));
        ASSERT_NE(m_rules, nullptr);
        logdb.close();
        logdb.open(m_tree.path("log.s3").c_str());
        logdb.InitBackDoorTable(vLastBD, g_sLastSuspFile);
        g_filenum = 1000;
    }
    void TearDown() override {
        all_result_clear();
        g_mapMd5fileHash.RemoveAll();
        g_vulSet.clear();
        g_sWhiteList.clear();
        logdb.close();
        if (m_rules) yr_rules_destroy(m_rules);
        yr_finalize();
    }

    // One pass with one worker over the web folder; queued, when given, go to the worker
    // before the walk's files, as if they had changed after the filter let them through.
    void RunPass(SCAN_PASS pass = SCAN_PASS_FAST, const std::vector<std::string>& queued = {}) {
        BDSCAN_CFG cfg{};
        cfg.nScanMode = SCANMODE_DIRS;
        BDSCAN_PARAM bd{m_rules, 0, 0, 0};
        SCAN_PARAM param{&cfg, &bd, nullptr, nullptr, {0}};
        ASSERT_TRUE(sg_fileq.Create(64));
        THREAD worker;
        ASSERT_EQ(create_thread(&worker, scanProc, &param), 0);
        for (const std::string& path : queued) sg_fileq.Push(MakeFileScanMsg(path.c_str()));
        ScanDirNew({m_tree.path("web"), m_tree.path("web/sub")}, pass);
        sg_fileq.NotifyQuit(XSEM_WAIT_FOREVER);
        thread_join(&worker);
        sg_fileq.Destroy();
        logdb.FlushFindings();
    }

    int Rows(const char* where) {
        // The findings of the run in progress, before it is published.
        return logdb.execScalar((std::string("select count(*) from ") + kRunTable + " where " + where).c_str());
    }

    ScanTempTree m_tree;
    YR_RULES* m_rules = nullptr;
};
}  // namespace

TEST_F(FastPass, SameSuspiciousContentGivesOneRecordWithBothPaths) {
    std::string content = "<?php echo base64_decode('eA=='); ?>";
    std::string first = m_tree.write("web/s1.php", content);
    std::string second = m_tree.write("web/sub/s2.php", content);
    RunPass();
    ASSERT_EQ(g_allSuspHashInfo.GetSize(), 1u);
    susp_hash_info* rec = g_allSuspHashInfo[0];
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(rec->hash, HashOf(content));
    EXPECT_EQ(rec->md5, MakeHashKey(HashOf(content)));
    EXPECT_EQ(rec->rulename, "t_susp");
    EXPECT_EQ(rec->ruledesc, "blob");
    EXPECT_EQ(rec->suggest, "base64_decode(");
    std::list<CXString> files(rec->files.begin(), rec->files.end());
    EXPECT_EQ(files, (std::list<CXString>{first, second}));
    EXPECT_EQ(Rows("1"), 0);

    // The deep pass re-filters the same files without counting or listing them again.
    RunPass(SCAN_PASS_DEEP);
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(rec->files.GetCount(), 2u);
}

TEST_F(FastPass, FirstRuleDecidesAndLastMetaValueWins) {
    std::string path = m_tree.write("web/c.php", "<?php system($_GET['c']); ?>");
    m_tree.write("web/plain.txt", "PLAIN_ONLY but also base64_decode(");
    RunPass();
    EXPECT_EQ(Rows("1"), 1);  // the rule without "scan" ends its file's scan with no finding
    EXPECT_EQ(Rows(("FilePath='" + path + "' and BackdoorType='1' and YaraType=3 and Description='first'").c_str()), 1);
    EXPECT_EQ(g_allSuspHashInfo.GetSize(), 0u);
    void* rec = nullptr;
    ASSERT_TRUE(g_mapAllOptionHashInfo.Lookup(HashOf("<?php system($_GET['c']); ?>").c_str(), rec));
    EXPECT_EQ(static_cast<susp_hash_info*>(rec)->option, 1);
    // A second file with the same confirmed content is recorded by the filter without a scan.
    RunPass(SCAN_PASS_FAST);
    EXPECT_EQ(Rows("YaraType=3"), 2);
}

TEST_F(FastPass, BlackListedFileGetsTheRuleTextsAndIsNotSuspicious) {
    std::string content = "<?php $x = gzinflate($y); ?>";
    std::string path = m_tree.write("web/b.php", content);
    g_vulSet.insert(CXString(MakeHashKey(HashOf(content))));
    RunPass();
    EXPECT_EQ(Rows(("FilePath='" + path + "' and BackdoorType='2' and YaraType=-1").c_str()), 1);
    EXPECT_EQ(g_allSuspHashInfo.GetSize(), 0u);
    void* p = nullptr;
    ASSERT_TRUE(g_mapAllcfmdHashInfo.Lookup(HashOf(content).c_str(), p));
    auto* rec = static_cast<cfmd_hash_info*>(p);
    EXPECT_EQ(rec->discover_type, 2);
    EXPECT_EQ(rec->suggest, "gzinflate(");
    EXPECT_EQ(rec->rulename, "t_susp");
    EXPECT_EQ(rec->yara_type, 0);
}

TEST_F(FastPass, WhiteListedAndEmptyFilesAreNeverScanned) {
    std::string content = "<?php system($_GET['w']); ?>";
    m_tree.write("web/w.php", content);
    m_tree.write("web/empty.php", "");
    g_sWhiteList.insert(CXString(MakeHashKey(HashOf(content))));
    RunPass();
    EXPECT_EQ(Rows("1"), 0);
    EXPECT_EQ(g_mapAllcfmdHashInfo.GetCount(), 0u);
}

TEST_F(FastPass, OneShotFragmentsWholeAndInjected) {
    std::string fragment = "@assert($_REQUEST['k']);";
    std::string whole = m_tree.write("web/whole.php", "  " + fragment + "\n");
    std::string injectedContent = "<?php echo 1; " + fragment + " echo 2; ?>";
    std::string injected = m_tree.write("web/inj.php", injectedContent);
    std::string injected2 = m_tree.write("web/sub/inj2.php", injectedContent);
    int wholeBefore = g_numOneshortDBWhole, injectBefore = g_numOneshortBDInject;
    RunPass();
    EXPECT_EQ(Rows(("FilePath='" + whole + "' and YaraType=6 and Description='fragment'").c_str()), 1);
    // Offline nothing can confirm an injected fragment: it is the candidate (4) a scan's end makes it.
    EXPECT_EQ(Rows(("FilePath='" + injected + "' and YaraType=4 and Suggest='@assert($_REQUEST[''k'']);'").c_str()), 1);
    EXPECT_EQ(g_numOneshortDBWhole - wholeBefore, 1);
    // The second file with the injected content is scanned too when it was queued before the
    // first was handled, else recorded from the confirmed record: type 4 either way.
    EXPECT_EQ(Rows(("FilePath='" + injected2 + "' and YaraType=4").c_str()), 1);
    void* p = nullptr;
    ASSERT_TRUE(g_mapAllOneShortBD.Lookup(HashOf(injectedContent).c_str(), p));
    auto* rec = static_cast<one_short_bd_info*>(p);
    EXPECT_EQ(rec->accurate_code, fragment);
    EXPECT_EQ(rec->md5, MakeHashKey(HashOf(injectedContent)));
    EXPECT_EQ(rec->files.GetHead(), injected);
    EXPECT_EQ(int(rec->files.GetCount()), g_numOneshortBDInject - injectBefore);
    EXPECT_FALSE(g_mapAllOneShortBD.Lookup(HashOf("  " + fragment + "\n").c_str(), p));
}

// A queued name swapped for a FIFO, or for a link to a file outside the tree, after the filter
// passed it: the worker neither waits for a writer nor reads through the link, and goes on
// with the next file.
TEST_F(FastPass, SwappedFifoOrLinkIsSkippedWithoutWaiting) {
    std::string fifo = m_tree.path("swapped.php");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string outside = m_tree.write("outside.php", "<?php system($_GET['o']); ?>");
    std::string link = m_tree.path("link.php");
    m_tree.symlink(outside, "link.php");
    std::string after = m_tree.write("web/after.php", "<?php system($_GET['a']); ?>");

    auto pass = std::async(std::launch::async, [&] { RunPass(SCAN_PASS_FAST, {fifo, link}); });
    if (pass.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Release a worker stuck in a blocking open so the test can end, then fail.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        pass.wait();
        FAIL() << "the worker waited on the FIFO";
    }
    EXPECT_EQ(Rows(("FilePath='" + after + "'").c_str()), 1);
    EXPECT_EQ(Rows(("FilePath='" + link + "'").c_str()), 0);
    EXPECT_EQ(Rows(("FilePath='" + fifo + "'").c_str()), 0);
}

TEST_F(FastPass, DataFilesAreReadByTheRulesOnlyWhenTheyOpenServerCode) {
    // A translation table quoting a shell is text, not code; the same text behind a PHP tag in
    // the same format runs when included or served as PHP.
    m_tree.write("web/en.json", "{\"example\": \"system($_GET['c'])\"}");
    std::string tagged = m_tree.write("web/sub/fr.json", "{\"x\": \"<?php system($_GET['c']); ?>\"}");
    // The hash lists still apply to data files.
    std::string listedContent = "{\"k\": \"gzinflate(\"}";
    std::string listed = m_tree.write("web/listed.css", listedContent);
    g_vulSet.insert(CXString(MakeHashKey(HashOf(listedContent))));
    RunPass();
    EXPECT_EQ(Rows("1"), 2);
    EXPECT_EQ(Rows(("FilePath='" + tagged + "' and BackdoorType='1'").c_str()), 1);
    EXPECT_EQ(Rows(("FilePath='" + listed + "' and BackdoorType='2'").c_str()), 1);
    EXPECT_EQ(g_allSuspHashInfo.GetSize(), 0u);  // the listed file's rule text was never read
}
