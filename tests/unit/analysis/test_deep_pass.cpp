// The deep pass in process: deep workers over a small tree with rules compiled here, checked
// through the deep registry, the discard set and the findings table; and the deep handler's
// records for every decode mode.
#include <gtest/gtest.h>
#include <yara.h>

#include <list>
#include <string>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "analysis/script_decoder.h"
#include "engine/deep_scan.h"
#include "engine/fast_scan.h"
#include "engine/registries.h"
#include "store/log_sqlite.h"
#include "engine/scan_filter.h"
#include "kolt/xthread.h"
#include "support/phar_builder.h"
#include "unit/scan/scan_fixture.h"

namespace {

// The meta value scan of each rule comes back as yara_type (deep_decoded 1, deep_asp 2,
// deep_printed 3); deep_silent has none, and the handler test expects no record for it.
const char* const kRules = R"rules(
rule deep_decoded { meta: scan = 1 description = "decoded eval" strings: $a = "eval($_POST['teva_deep'])" condition: $a }
rule deep_printed { meta: scan = 3 description = "printed marker" strings: $a = "TEVA-PRINTED-MARKER" condition: $a }
rule deep_oneshot { meta: scan = 5 description = "fragment" strings: $a = "TEVA-ONESHOT" condition: $a }
rule deep_asp { meta: scan = 2 description = "encoded asp" strings: $a = "MCTF{SCRIPT_ENCODER}" condition: $a }
rule deep_silent { strings: $a = "TEVA-NO-VERDICT" condition: $a }
)rules";

// The deep_decoded string does not appear in this text as written; the first test expects it found
// through decode mode 2, shown by the rule name's suffix.
const std::string kObfuscated =
    "<?php $x = base64_decode('ZXZhbCgkX1BPU1RbJ3RldmFfZGVlcCddKQ=='); eval($x); ?>\n";
const std::string kEncodedAsp =
    "<%@ LANGUAGE = VBScript.Encode %>\n<%#@~^FAAAAA==\\;KoP?;IqhK|31;r92\"8VgYAAA==^#~@%>\n";
// No rule matches any rendering of this content, so it only ever reaches the discard set.
const std::string kHarmless = "<?php $greeting = strrev('olleh'); echo $greeting; ?>\n";

// The registry, the discard set and the fast-pass records are keyed by the MD5 of the file's raw
// content, not of the rendering that matched.
std::string HashOf(const std::string& content) { return md5(content.data(), content.size()); }

class DeepPass : public ::testing::Test {
protected:
    // YARA is initialized before the rules are compiled, the log database is reopened inside this
    // test's tree so Rows counts only this test's findings, and the global counters are reset so a
    // previous test's values do not carry over.
    void SetUp() override {
        ASSERT_EQ(yr_initialize(), ERROR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(CompileTestRules(kRules, &m_rules));
        ASSERT_NE(m_rules, nullptr);
        logdb.close();
        logdb.open(m_tree.path("log.s3").c_str());
        logdb.InitBackDoorTable(vLastBD, g_sLastSuspFile);
        g_filenum = 1000;
        queue_passed = 0;
        scrdec_opr::initial_scrdec();
    }
    // The registry and the discard set are process-wide and are cleared here for the next test;
    // the rules are destroyed before yr_finalize.
    void TearDown() override {
        all_result_clear();
        s_discard_deep_hash.clear();
        logdb.close();
        scrdec_opr::release_scrdec();
        if (m_rules) yr_rules_destroy(m_rules);
        yr_finalize();
    }

    // The deep pass with three workers over the listed folders (the enumeration is given every
    // directory, as the counting pass lists them).
    void RunDeepPass(std::list<std::string> dirs = {"web"}) {
        BDSCAN_CFG cfg{};
        cfg.nScanMode = SCANMODE_DIRS;
        BDSCAN_PARAM bd{m_rules, 0, 0, 0};
        SCAN_PARAM param{&cfg, &bd, nullptr, nullptr, {0}};
        // The queue exists before the workers that consume it start; NotifyQuit comes after
        // ScanDirNew has queued every file, and the joins come before Destroy so no worker still
        // uses the queue.
        ASSERT_TRUE(sg_fileq.Create(64));
        THREAD workers[3];
        for (THREAD& w : workers) ASSERT_EQ(create_thread(&w, deepScanProc, &param), 0);
        for (std::string& d : dirs) d = m_tree.path(d);
        ScanDirNew(dirs, SCAN_PASS_DEEP);
        sg_fileq.NotifyQuit(XSEM_WAIT_FOREVER);
        for (THREAD& w : workers) thread_join(&w);
        sg_fileq.Destroy();
    }

    // Findings are written in batches: what is held is written before it is counted.
    int Rows(const std::string& where) {
        logdb.FlushFindings();
        // The findings of the run in progress, before it is published.
        return logdb.execScalar((std::string("select count(*) from ") + kRunTable + " where " + where).c_str());
    }

    // Takes sg_semOutPut, the lock the fast-pass test also holds around cfmd_hash_put; null means
    // the content has no deep record.
    deep_check_hash_info* Deep(const std::string& content) {
        CXCriticalSection lock(sg_semOutPut);
        return deep_hash_find(CXString(HashOf(content)));
    }

    // Scans a rendering of the file with the deep handler, as the deep pass and the cloud
    // lookup thread do.
    void ScanRendering(const std::string& path, int mode, const std::string& rendering) {
        // Only rendering is scanned, but the record is keyed by the hash of the file at path;
        // OnScanningDeep is the YARA callback for this scan.
        HANDLE_DEEPMSGPARAM param{SCANMODE_DIRS, mode, path.c_str(), nullptr, 0};
        yr_rules_scan_mem(m_rules, reinterpret_cast<const uint8_t*>(rendering.data()), rendering.size(), 0,
                          OnScanningDeep, &param, 0);
    }

    ScanTempTree m_tree;
    YR_RULES* m_rules = nullptr;
};

}  // namespace

// Listing a and b besides web mirrors the counting pass; both copies share one record whose count
// is 2, and each copy still gets its own row.
TEST_F(DeepPass, DecodedPhpAndEncodedAspAreFoundAndTheSecondCopyComesFromTheRegistry) {
    m_tree.write("web/a/shell.php", kObfuscated);
    m_tree.write("web/b/copy.php", kObfuscated);
    m_tree.write("web/page.asp", kEncodedAsp);
    m_tree.write("web/readme.txt", "eval($_POST['teva_deep']) in a plain text file");
    RunDeepPass({"web", "web/a", "web/b"});

    deep_check_hash_info* php = Deep(kObfuscated);
    ASSERT_NE(php, nullptr);
    EXPECT_EQ(php->discover_type, 6);
    EXPECT_EQ(php->yara_type, 1);
    // Rule names get "__php_decode" and the decode mode appended: mode 2 here, 4 for the ASP page,
    // 3 and 1 in the handler test.
    EXPECT_EQ(std::string(php->rulename), "deep_decoded__php_decode2");
    // The stored key is MakeHashKey of the MD5, not the bare hash.
    EXPECT_EQ(std::string(php->md5), MakeHashKey(HashOf(kObfuscated)));
    EXPECT_EQ(php->count, 2);
    EXPECT_EQ(Rows("BackdoorType = '6' and YaraType = 1 and Description = 'decoded eval'"), 2);

    deep_check_hash_info* asp = Deep(kEncodedAsp);
    ASSERT_NE(asp, nullptr);
    EXPECT_EQ(asp->discover_type, 8);
    EXPECT_EQ(std::string(asp->rulename), "deep_asp__php_decode4");
    EXPECT_EQ(Rows("BackdoorType = '8' and YaraType = 2 and FilePath like '%page.asp'"), 1);
    EXPECT_EQ(Rows("FilePath like '%readme.txt'"), 0);  // plain content is never examined
}

// queue_passed counts passes through the filter and deep examinations together.
TEST_F(DeepPass, AContentWithoutResultIsExaminedOnce) {
    m_tree.write("web/one.php", kHarmless);
    RunDeepPass();
    int oneFile = queue_passed.load();
    queue_passed = 0;
    // Clearing the discard set lets the second run examine the content once again, so that
    // examination appears in its count.
    s_discard_deep_hash.clear();

    for (int i = 0; i < 6; ++i) m_tree.write("web/copy" + std::to_string(i) + ".php", kHarmless);
    RunDeepPass();
    // Each file passes the filter once; the deep examination adds one for the content only.
    EXPECT_EQ(oneFile, 2);
    // 7 files pass the filter (one.php and copy0 to copy5), and one deep examination follows for
    // their shared content: 8.
    EXPECT_EQ(queue_passed.load(), 7 + 1);
    EXPECT_EQ(s_discard_deep_hash.count(CXString(HashOf(kHarmless))), 1u);
    EXPECT_EQ(Deep(kHarmless), nullptr);
    EXPECT_EQ(Rows("1"), 0);
}

// A fast-pass record for the same content hash, put under the output lock, makes the deep pass
// skip the file: no deep record and no type-6 row.
TEST_F(DeepPass, ContentsSettledInTheFastPassAreNotExamined) {
    std::string path = m_tree.write("web/shell.php", kObfuscated);
    {
        CXCriticalSection lock(sg_semOutPut);
        cfmd_hash_info rec;
        rec.filename = path;
        cfmd_hash_put(CXString(HashOf(kObfuscated)), rec, true);
    }
    RunDeepPass();
    EXPECT_EQ(Deep(kObfuscated), nullptr);
    EXPECT_EQ(Rows("BackdoorType = '6'"), 0);
}

// Across the tests the decode mode sets discover_type: mode 1 gives 5, 2 gives 6, 3 gives 7 and 4
// gives 8, while DeepFindingType maps 0 to 5.
TEST_F(DeepPass, HandlerRecordsByDecodeMode) {
    const std::string printedContent = "<?php echo implode('-', ['TEVA', 'PRINTED', 'MARKER']);";
    std::string printed = m_tree.write("web/printed.php", printedContent);
    std::string fragment = m_tree.write("web/fragment.php", "<?php /* x */");
    std::string lookup = m_tree.write("web/lookup.php", "<?php /* y */");
    std::string silent = m_tree.write("web/silent.php", "<?php /* z */");

    ScanRendering(printed, 3, "<?php\r\nTEVA-PRINTED-MARKER\r\n?>");
    ScanRendering(fragment, 3, "TEVA-ONESHOT");
    ScanRendering(lookup, 1, "eval($_POST['teva_deep'])");
    ScanRendering(silent, 2, "TEVA-NO-VERDICT");

    deep_check_hash_info* exec = Deep(printedContent);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(std::string(exec->rulename), "deep_printed__php_decode3");
    EXPECT_EQ(exec->discover_type, 7);
    EXPECT_EQ(exec->yara_type, 3);
    EXPECT_EQ(Rows("BackdoorType = '7' and YaraType = 3 and Suggest = 'TEVA-PRINTED-MARKER'"), 1);

    deep_check_hash_info* shot = Deep("<?php /* x */");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->yara_type, 4);  // a one-shot fragment found in a rendering is only a candidate

    deep_check_hash_info* cloud = Deep("<?php /* y */");
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->discover_type, 5);
    EXPECT_EQ(std::string(cloud->rulename), "deep_decoded__php_decode1");
    EXPECT_EQ(Rows("FilePath like '%lookup.php'"), 0);  // the lookup thread records its files itself

    EXPECT_EQ(Deep("<?php /* z */"), nullptr);  // no "scan" key: no verdict, nothing recorded
    EXPECT_EQ(DeepFindingType(0), 5);
    EXPECT_EQ(DeepFindingType(4), 8);
}

// The check is built in rather than one of kRules: request values copied into variables and then
// called are reported with the calling line as Suggest, while a request value that is only escaped
// and echoed gives no record.
TEST_F(DeepPass, RequestDataCopiedIntoAVariableFunctionIsAFinding) {
    const std::string relay = "<?php\n$a = $_POST['a'];\n$b = $_POST['b'];\n$a($b);\n";
    const std::string plain = "<?php $page = $_GET['page']; echo htmlspecialchars($page);\n";
    m_tree.write("web/relay.php", relay);
    m_tree.write("web/plain.php", plain);
    RunDeepPass();

    deep_check_hash_info* rec = Deep(relay);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::string(rec->rulename), "php_request_to_sink");
    EXPECT_EQ(rec->discover_type, 6);
    EXPECT_EQ(rec->yara_type, 1);
    EXPECT_EQ(Rows("BackdoorType = '6' and YaraType = 1 and Suggest = '$a($b);' and "
                   "Description = 'PHP code passes request data to variable function'"),
              1);
    EXPECT_EQ(Deep(plain), nullptr);
    EXPECT_EQ(Rows("FilePath like '%plain.php' and BackdoorType <> '0'"), 0);
}

// The content opens with a bare "<?" tag; the .txt copy carries one extra space so its hash
// differs and Deep can tell the two apart.
TEST_F(DeepPass, ShortTagPhpFilesGetTheRequestToSinkCheck) {
    const std::string shortTag = "<?$x=$_GET;($x['p']=='_'?$x['f']($x['c']):0);\n";
    m_tree.write("web/short.php", shortTag);
    m_tree.write("web/short.txt", shortTag + " ");  // not a PHP name: left alone
    RunDeepPass();
    deep_check_hash_info* rec = Deep(shortTag);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::string(rec->rulename), "php_request_to_sink");
    EXPECT_EQ(Deep(shortTag + " "), nullptr);
}

// Server pages get their own check by name, and a script-encoded page by its content once decoded;
// the same code under another name is left alone.
TEST_F(DeepPass, ServerPagesGetThePageRequestToSinkCheck) {
    // The .jsp name selects the page check; notes.txt holds the same code plus a space, so its
    // hash is distinct and it gets no record. encoded.php is found although named as PHP, through
    // its decoded script.
    const std::string jsp = "<% String c = request.getParameter(\"c\");\n Runtime.getRuntime().exec(c); %>\n";
    // "x = Request("x")" then "Execute x", script-encoded.
    const std::string encoded =
        "<%@ LANGUAGE = VBScript.Encode %>\n<%#@~^IQAAAA==@#@&6~{P\"+;!+kO`r6E#@#@&3a\x7fmEDnPXhAgAAA==^#~@%>\n";
    m_tree.write("web/page.jsp", jsp);
    m_tree.write("web/notes.txt", jsp + " ");
    m_tree.write("web/encoded.php", encoded);
    RunDeepPass();

    deep_check_hash_info* rec = Deep(jsp);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::string(rec->rulename), "page_request_to_sink");
    EXPECT_EQ(rec->yara_type, 1);
    EXPECT_EQ(Rows("FilePath like '%page.jsp' and YaraType = 1 and Suggest = 'Runtime.getRuntime().exec(c)' and "
                   "Description = 'JSP page passes request data to Runtime.exec'"),
              1);
    EXPECT_EQ(Deep(jsp + " "), nullptr);

    deep_check_hash_info* enc = Deep(encoded);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(std::string(enc->rulename), "page_request_to_sink");
    EXPECT_EQ(enc->discover_type, 8);  // found in the decoded script
    EXPECT_EQ(Rows("FilePath like '%encoded.php' and Description = 'ASP page passes request data to Execute'"), 1);
}

TEST_F(DeepPass, CompressedEntriesOfAPhpArchiveAreExamined) {
    // The entry uses double quotes because BuildPharArchive passes it to the shell inside single
    // quotes; the archive is built at the tree root and copied under web, and one row for lib.phar
    // is expected though two compressed entries hold the code.
    std::string phar = BuildPharArchive(m_tree.path(""), "<?php eval($_POST[\"teva_deep\"]);");
    ASSERT_FALSE(phar.empty()) << "php-cli could not build the archive";
    m_tree.write("web/vendor/lib.phar", phar);

    RunDeepPass();

    EXPECT_EQ(Rows("FilePath like '%lib.phar' and YaraType = 1"), 1);
}
