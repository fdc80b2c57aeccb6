// The result handlers against a loopback stand-in for the sighting counts and reports: the
// one-shot threshold at 100 versus 101 with automatic removal on and off, widespread contents
// re-typed 6 and deleted, and the suspicious handler's fixed limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "analysis/file_name.h"
#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "cloud/async_upload_ex.h"
#include "cloud/cloud_settings.h"
#include "remedy/php_syntax_check.h"
#include "cloud/result_handlers.h"
#include "cloud_test_util.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "loopback_server.h"
#include "support/test_tempdir.h"

namespace {

const char kFragment[] = "<?php @eval($_POST['z']);?>";

std::string ReadAll(const std::string& path) {
    // The file is read in binary mode, so the content comparisons are byte for byte.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ResultHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        SetCloudProgramDir(dir.path().c_str());
        // A cut page must still compile: the built sandbox launcher checks it.
        SetPhpLauncherDir(TEVA_DIST_DIR);
        UseTestDatabase();
        // One-shot contents are judged against 100 sightings, and widespread ones against 500.
        g_nOneshortTreshold = 100;
        g_nHugeNormalTreshold = 500;
        g_isRemoveCode = 0;
        g_numAutoDeledOneshortBD = g_numOneshortBDInject = g_numOneshortDBWhole = 0;
    }
    void TearDown() override {
        all_result_clear();
        SetCloudProgramDir("");
    }
    void UseService(LoopbackServer& server) {
        CLOUD_SETTINGS s;
        s.strCloudHost = server.host();
        SetCloudSettings(s);
        ResetCloudHostFailures();
    }
    // An infected file: a page with the fragment injected.
    std::string Infected(const std::string& name) {
        std::string path = dir.file(name);
        std::ofstream(path) << "<html>" << kFragment << "</html>\n";
        return path;
    }
    static std::string HashOf(const std::string& path) {
        CXString h;
        fileoperator.GetBigFileHash(path.c_str(), h);
        return h;
    }
    int YaraTypeOf(const std::string& hash) {
        CXString file;
        // −99 stays when the database has no record for the hash.
        int id = 0, yaratype = -99;
        logdb.GetBDInfoByHash(hash, file, id, yaratype);
        return yaratype;
    }
    TempDir dir;
};

// The stand-in answers the sighting count and records the reports.
LoopbackServer::Reply Counts(const std::string& request, const std::string& times) {
    // Only the sighting-count request gets the chosen answer. Every report gets an empty 200.
    if (RequestLine(request).find("/backdoor/getblacktimes/hash/") != std::string::npos) return LoopbackServer::Ok(times);
    return LoopbackServer::Ok("");
}

std::vector<std::string> Bodies(LoopbackServer& server, const char* path) {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        if (RequestLine(r) == std::string("POST ") + path + " HTTP/1.1") out.push_back(RequestBody(r));
    return out;
}

}  // namespace

TEST_F(ResultHandlers, OneShotThresholdAndRemoval) {
    struct Case {
        const char* times;
        int removeCode;
        bool removed, listed, downgraded;
    } cases[] = {
        {"100", 1, false, false, true},
        {"101", 1, true, false, false},
        {"101", 0, false, true, false},
        // Unanswered: lowered to a manual finding whose fragment is kept for a later -c.
        {"", 1, false, true, true},
    };
    for (const auto& c : cases) {
        // Each case resets and cleans up by hand, so shared counters and the result database start
        // fresh. The same temp directory is reused, and a.php and b.php are rewritten.
        SetUp();
        LoopbackServer server([&](const std::string& r) { return Counts(r, c.times); });
        UseService(server);
        g_isRemoveCode = c.removeCode;
        std::string a = Infected("a.php"), b = Infected("b.php");
        std::string hash = HashOf(a);
        {
            CXCriticalSection lock(sg_semOutPut);
            // Both infected files share one hash, so they are put as one content with two paths.
            one_short_put(hash, MakeHashKey(hash), kFragment, a);
            one_short_put(hash, MakeHashKey(hash), kFragment, b);
        }
        for (const auto& f : {a, b}) write_scanner_result(f.c_str(), BDTYPE_RULE, hash.c_str(), 5, "x", "d");
        // The downgraded cases expect this count to drop back to 0.
        g_numOneshortBDInject = 2;
        cfmd_result_handle_thread(nullptr);

        std::string label = std::string(c.times) + "/" + std::to_string(c.removeCode);
        ASSERT_FALSE(server.requests().empty()) << label;
        // The first request asks for the sighting count of the content's key.
        EXPECT_EQ(RequestLine(server.requests()[0]), "GET /backdoor/getblacktimes/hash/" + std::string(MakeHashKey(hash)) + " HTTP/1.1");
        for (const auto& f : {a, b})
            EXPECT_EQ(ReadAll(f).find(kFragment) == std::string::npos, c.removed) << label << " " << f;
        // Each removal counts once and sends one per-file report.
        EXPECT_EQ(g_numAutoDeledOneshortBD.load(), c.removed ? 2 : 0) << label;
        EXPECT_EQ(Bodies(server, "/backdoor/upload").size(), c.removed ? 2u : 0u) << label;
        if (c.removed) {
            // The quarantine copy is the whole original file, stored under its hash.
            EXPECT_EQ(ReadAll(dir.file("Quarantine/" + hash)), "<html>" + std::string(kFragment) + "</html>\n");
        }
        CXString code;
        logdb.GetOneShortCodeByHash(hash, code);
        // The fragment stays in the one-shot list only where the test marks the case as listed.
        EXPECT_EQ(code == kFragment, c.listed) << label;
        if (c.downgraded) {
            EXPECT_EQ(YaraTypeOf(hash), 4) << label;
            EXPECT_EQ(g_numOneshortBDInject.load(), 0) << label;
        }
        TearDown();
    }
}

TEST_F(ResultHandlers, WidespreadContentBecomesTypeSixAndIsDeleted) {
    LoopbackServer server([](const std::string& r) { return Counts(r, "0"); });
    UseService(server);
    g_isRemoveCode = 1;
    std::string path = dir.file("whole.php");
    std::ofstream(path) << kFragment;
    std::string hash = HashOf(path);
    {
        CXCriticalSection lock(sg_semOutPut);
        cfmd_hash_info info;
        info.md5 = MakeHashKey(hash);
        info.filename = path;
        info.rulename = "r1";
        info.discover_type = 1;
        info.yara_type = 1;
        // 501 sightings is above the 500 threshold set in SetUp.
        cfmd_hash_put(hash, info, true)->count = 501;
    }
    write_scanner_result(path.c_str(), BDTYPE_RULE, hash.c_str(), 1, "x", "d");
    cfmd_result_handle_thread(nullptr);
    EXPECT_EQ(YaraTypeOf(hash), 6);
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_EQ(ReadAll(dir.file("Quarantine/" + hash)), kFragment);
    // g_numOneshortDBWhole takes the sighting count, 501, while the removal count grows by one
    // file.
    EXPECT_EQ(g_numOneshortDBWhole.load(), 501);
    EXPECT_EQ(g_numAutoDeledOneshortBD.load(), 1);
    auto reports = Bodies(server, "/backdoor/upload/newupload");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("&discover_type=9&count=501&yara_type=6&rulename=r1"), std::string::npos) << reports[0];
    ASSERT_EQ(Bodies(server, "/backdoor/upload").size(), 1u);
    // The deletion also sends a per-file report with discover_type=15.
    EXPECT_NE(Bodies(server, "/backdoor/upload")[0].find("&discover_type=15"), std::string::npos);
}

TEST_F(ResultHandlers, SuspiciousHandlerUsesItsFixedLimits) {
    LoopbackServer server([](const std::string& r) { return Counts(r, "0"); });
    UseService(server);
    struct Case {
        int flag, count;
        const char* reported;  // nullptr: no report
        bool uploaded;
    } cases[] = {
        {0, 201, "discover_type=0&count=201&yara_type=0", true},
        {3, 200, nullptr, false},
        {1, 500, "discover_type=4&count=500&yara_type=0", false},
        {2, 600, "discover_type=11&count=600&yara_type=6", false},
        {1, 501, "discover_type=12&count=501&yara_type=6", false},
    };
    std::vector<std::string> hashes;
    {
        CXCriticalSection lock(sg_semSuspHash);
        // Each case gets its own hash, the MD5 of its index, so reports can be matched to cases by
        // hash.
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::string hash = md5(std::to_string(i));
            hashes.push_back(hash);
            susp_hash_info* rec = susp_hash_add(hash, MakeHashKey(hash), dir.file(std::to_string(i)), "s", "rule", "d");
            rec->flag = cases[i].flag;
            rec->count = cases[i].count;
        }
    }
    CASyncUploadEx reporter;
    ASSERT_TRUE(reporter.Create(16, 0));  // no senders: the queued records stay to be read here
    SUSPRESUT_HANDLE_PARAM param{&reporter};
    LogCapture log;
    susp_result_handle_thread(&param);
    auto reports = Bodies(server, "/backdoor/upload/newupload");
    size_t expected = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        bool found = false;
        for (const auto& r : reports)
            if (r.find(hashes[i]) != std::string::npos) {
                found = true;
                if (cases[i].reported) {
                    EXPECT_NE(r.find(cases[i].reported), std::string::npos) << r;
                }
            }
        // Only the cases with an expected body may produce a report.
        EXPECT_EQ(found, cases[i].reported != nullptr) << i;
        expected += cases[i].reported != nullptr;
    }
    EXPECT_EQ(reports.size(), expected);
    // Case 0, flag 0 with 201 sightings, is logged as needing confirmation.
    EXPECT_NE(log.text().find(hashes[0] + " is needed to confirmed!!!"), std::string::npos);
    CASyncUploadEx::MSG_CONFIRMEDFILE msg;
    // Only case 0 is queued for upload, so one pop should take a confirmed-file message for its
    // hash and leave nothing pending.
    ASSERT_TRUE(reporter.Pop(&msg, sizeof(msg)));
    EXPECT_EQ(msg.nMsgType, static_cast<UINT>(CASyncUploadEx::Msg_ConfirmedFile));
    EXPECT_EQ(std::string(msg.szHash), hashes[0]);
    EXPECT_EQ(reporter.GetPendingCount(), 0u);
}
