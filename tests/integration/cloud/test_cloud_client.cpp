// The built scanner against the real tevacloud on a loopback port: the feature-library update,
// the online profile, the reports the service stores, lookups, uploads and verdicts, one-shot
// handling, and what a stopped or silent service costs a scan.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "analysis/hash_key.h"
#include "cloud/cloud_settings.h"
#include "cloud/socket_http.h"
#include "cloud/task_access.h"
#include "integration/scan/scan_program.h"
#include "support/scan_lock.h"
#include "support/silent_service.h"
#include "tevacloud_process.h"

namespace {

// The scanner's rules: a confirming rule, a one-shot rule and a suspicious rule.
const char kScannerRules[] = R"(
rule cc_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule cc_oneshot { meta: scan = 5 description = "planted assert" strings: $a = "@assert($_REQUEST['k']);" condition: $a }
rule cc_suspicious { meta: scan = 0 description = "decoded blob" strings: $a = "base64_decode(" condition: $a }
)";
// What the service publishes: it also confirms one marker the scanner only finds suspicious.
const char kServiceRules[] = R"(
rule svc_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule svc_marker { meta: scan = 3 description = "cloud marker" strings: $a = "cloud_confirms_this" condition: $a }
)";

const char kOneShotPage[] = "<html><?php @assert($_REQUEST['k']); ?> welcome</html>\n";

std::string Slurp(const std::string& path) { return ReadFile(path); }

class CloudClient : public ::testing::Test {
protected:
    void SetUp() override {
        data = MakeTempDir("cloud");
        service = std::make_unique<Tevacloud>(data + "/data");
        ASSERT_FALSE(service->Token().empty());
        ASSERT_FALSE(service->UpdateKey().empty());
    }
    void TearDown() override {
        service.reset();
        std::error_code ec;
        fs::remove_all(data, ec);
    }

    void PublishRules(const char* source) {
        CompileRules(source, data + "/rules.dat");
        ASSERT_EQ(service->Command({"publish-rules", data + "/rules.dat"}).status, 0);
    }
    void Profile(const std::string& text) {
        WriteFile(data + "/profile.conf", text);
        ASSERT_EQ(service->Command({"set-profile", data + "/profile.conf"}).status, 0);
    }
    // pmx.conf of the program, pointed at host; extra lines are appended to the section. Verdict
    // polls leave the service's analysis (which may run PHP in its sandbox) ten seconds.
    static void Conf(ScanProgram& p, const std::string& host, const std::string& token, const std::string& key,
                     const std::string& extra = "") {
        WriteFile(p.file("pmx.conf"), "[CloudScanner]\nCloudHost=" + host + "\nAccessToken=" + token +
                                          "\nUpdateKey=" + key + "\nPollIntervalMs=500\nConnectTimeout=2\n"
                                          "RequestTimeout=3\n" + extra);
    }
    std::vector<std::string> Reports(const std::string& kind) {
        return service->Rows("select fields from reports where kind='" + kind + "' order by id");
    }
    // Sends one-shot reports of a content from as many other machines.
    void SeedOneShotReports(const std::string& contentHash, int times) {
        CLOUD_SETTINGS s;
        s.strCloudHost = service->Host();
        s.strAccessToken = service->Token();
        SetCloudSettings(s);
        ResetCloudHostFailures();
        for (int i = 0; i < times; ++i) {
            std::string n = std::to_string(i);
            CXString body = ProvenReport("/vesklog/uploaddelinfo", "hash=" + contentHash + "&filename=%2Fsite" + n +
                                                                      "%2Fa.php&yaratype=5&yarastr=x&mid=linux-seed" + n);
            PostInternetData(s.strCloudHost.c_str(), "/vesklog/uploaddelinfo", body.c_str());
        }
    }

    std::string data;
    std::unique_ptr<Tevacloud> service;
};

}  // namespace

TEST_F(CloudClient, StaleFilesAreReplacedAndAnUpToDatePairIsNotFetchedAgain) {
    PublishRules(kServiceRules);
    ASSERT_EQ(service->Command({"mark", ContentHash("known bad"), "malicious"}).status, 0);
    ASSERT_EQ(service->Command({"publish-hashlist"}).status, 0);
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    WriteFile(p.file("vul.dat"), "stale");
    Conf(p, service->Host(), service->Token(), service->UpdateKey());
    p.Put("index.php", "<?php echo 'hello'; ?>\n");

    RunOutput first = p.Run("a -b " + p.web());
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_TRUE(first.Has("\tupdate back door feature library...\tdone \n"));
    EXPECT_EQ(Slurp(p.file("static.dat")), Slurp(service->DistFile("static.dat")));
    EXPECT_EQ(Slurp(p.file("vul.dat")), Slurp(service->DistFile("vul.dat")));
    EXPECT_TRUE(Reports("install").empty());

    struct stat before[2], after[2];
    ASSERT_EQ(stat(p.file("temp/static.dat").c_str(), &before[0]), 0);
    ASSERT_EQ(stat(p.file("temp/vul.zip").c_str(), &before[1]), 0);
    RunOutput second = p.Run("a -b " + p.web());
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(stat(p.file("temp/static.dat").c_str(), &after[0]), 0);
    ASSERT_EQ(stat(p.file("temp/vul.zip").c_str(), &after[1]), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(before[i].st_ino, after[i].st_ino) << i;  // not downloaded again
        EXPECT_EQ(before[i].st_mtim.tv_nsec, after[i].st_mtim.tv_nsec) << i;
    }
    EXPECT_TRUE(Reports("install").empty());
}

TEST_F(CloudClient, TamperedDownloadsAreRefusedAndReported) {
    PublishRules(kServiceRules);
    ASSERT_EQ(service->Command({"publish-hashlist"}).status, 0);
    // The served rules change after signing; the hash list keeps its bytes but loses its signature.
    WriteFile(service->DistFile("static.dat"), Slurp(service->DistFile("static.dat")) + "tampered");
    std::string sig = Slurp(service->DistFile("static.dat.sig"));
    ASSERT_FALSE(sig.empty());
    WriteFile(service->DistFile("vul.zip.sig"), sig);
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    std::string ownRules = Slurp(p.file("static.dat"));
    WriteHashList(p.file("vul.dat"), {}, {});
    std::string ownList = Slurp(p.file("vul.dat"));
    Conf(p, service->Host(), service->Token(), service->UpdateKey());
    p.Put("index.php", "<?php echo 'hello'; ?>\n");
    RunOutput r = p.Run("a -b " + p.web());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Slurp(p.file("static.dat")), ownRules);
    EXPECT_EQ(Slurp(p.file("vul.dat")), ownList);
    auto install = Reports("install");
    ASSERT_EQ(install.size(), 1u);
    EXPECT_NE(install[0].find("type=fileupdfailed"), std::string::npos) << install[0];
    EXPECT_NE(install[0].find("err=771"), std::string::npos) << install[0];  // 3 + 256 * 3
    EXPECT_NE(install[0].find("errno=0"), std::string::npos) << install[0];
}

// A man in the middle replays signed files: the hash-list package as the rule file, or an older
// rule file. Both are refused; the installed rules stay and still find what they found.
TEST_F(CloudClient, SignedFilesOfAnotherKindOrAnOlderVersionAreRefused) {
    PublishRules(kServiceRules);
    ASSERT_EQ(service->Command({"publish-hashlist"}).status, 0);
    std::string oldRules = Slurp(service->DistFile("static.dat")), oldSig = Slurp(service->DistFile("static.dat.sig"));
    PublishRules((std::string(kServiceRules) + "rule svc_newer { condition: false }\n").c_str());
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    Conf(p, service->Host(), service->Token(), service->UpdateKey());
    p.Put("shell.php", "<?php eval($_POST['x']); ?>\n");
    RunOutput first = p.Run("a -b " + p.web());
    ASSERT_LE(first.status, 1) << first.out;  // scanned; the shell is a finding
    std::string newRules = Slurp(service->DistFile("static.dat"));
    ASSERT_EQ(Slurp(p.file("static.dat")), newRules);

    struct Case {
        const char* name;
        std::string rules, sig;
    } cases[] = {
        {"older rules", oldRules, oldSig},
        {"hash list as rules", Slurp(service->DistFile("vul.zip")), Slurp(service->DistFile("vul.zip.sig"))},
    };
    for (const Case& c : cases) {
        WriteFile(service->DistFile("static.dat"), c.rules);
        WriteFile(service->DistFile("static.dat.sig"), c.sig);
        RunOutput r = p.Run("a -b " + p.web());
        ASSERT_LE(r.status, 1) << c.name << r.out;
        EXPECT_EQ(Slurp(p.file("static.dat")), newRules) << c.name;
        EXPECT_EQ(p.Findings().size(), 1u) << c.name;
    }
    auto install = Reports("install");
    ASSERT_EQ(install.size(), 2u);
    for (const auto& report : install) EXPECT_NE(report.find("err=3&"), std::string::npos) << report;
}

// With an UpdateKey the online profile must carry the service's statement: a profile changed on
// the way (or served without one) is refused and the deep scan stays on.
TEST_F(CloudClient, OnlineProfileIsAppliedOnlyWhenSigned) {
    Profile("[phpdecode]\ndeepscan=0\n");
    std::string signedProfile = Slurp(service->DistFile("quorvel_online.conf"));
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    Conf(p, service->Host(), service->Token(), service->UpdateKey());
    p.Put("index.php", "<?php echo 'hello'; ?>\n");
    RunOutput applied = p.Run("a -b " + p.web());
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_FALSE(applied.Has("Start deep scanning")) << "the signed profile switches the deep scan off";

    WriteFile(p.file("quorvel_online.conf"), "[phpdecode]\ndeepscan=1\n");
    WriteFile(service->DistFile("quorvel_online.conf"), signedProfile + "\n[cpu]\nlimit=1\n");
    RunOutput mismatched = p.Run("a -b " + p.web());
    ASSERT_EQ(mismatched.status, 0) << mismatched.out;
    EXPECT_TRUE(mismatched.Has("Start deep scanning"));
    EXPECT_EQ(Slurp(p.file("quorvel_online.conf")), "[phpdecode]\ndeepscan=1\n");

    WriteFile(service->DistFile("quorvel_online.conf"), signedProfile);
    std::remove(service->DistFile("quorvel_online.conf.sig").c_str());
    RunOutput unsigned_ = p.Run("a -b " + p.web());
    ASSERT_EQ(unsigned_.status, 0) << unsigned_.out;
    EXPECT_TRUE(unsigned_.Has("Start deep scanning"));
}

TEST_F(CloudClient, ProfileSwitchesAndOneShotFragmentsAboveTheThreshold) {
    Profile("[oneshort]\nscanner_oneshort_threshold=2\nnormal_oneshort_threshold=2\n[phpdecode]\ndeepscan=0\n");
    ASSERT_TRUE(service->Start());
    SeedOneShotReports(ContentHash(kOneShotPage), 3);
    for (int removal : {1, 0}) {
        ScanProgram p;
        p.Rules(kScannerRules);
        p.WithSandbox();
        Conf(p, service->Host(), service->Token(), "", "RemoveMaliciousCode=" + std::to_string(removal) + "\n");
        std::string infected = p.Put("page.php", kOneShotPage);
        // One confirmed content in three files: more than the profile's ordinary threshold of 2.
        for (int i = 0; i < 3; ++i) p.Put("shell" + std::to_string(i) + ".php", "<?php eval($_POST['x']); ?>\n");
        RunOutput r = p.Run("a -b " + p.web());
        // Files the scan removed on its own were found all the same: status 1, and the summary
        // counts them.
        ASSERT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.Has("4 files were cleaned or deleted automatically"), removal == 1) << r.out;
        EXPECT_TRUE(r.Has("<6> Start showing scanning results")) << "deep scan switched off by the profile";
        EXPECT_FALSE(r.Has("Start deep scanning"));
        std::string hash = ContentHash(kOneShotPage);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(p.file("log.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        int listed = 0;
        if (sqlite3_prepare_v2(db, "select count(*) from OneShortFile", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            listed = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        if (removal) {
            EXPECT_EQ(Slurp(infected).find("@assert"), std::string::npos) << "the fragment is cut out";
            EXPECT_EQ(Slurp(p.file("Quarantine/" + hash)), kOneShotPage);
            EXPECT_EQ(listed, 0);
        } else {
            EXPECT_EQ(Slurp(infected), kOneShotPage);
            EXPECT_EQ(listed, 1);
            int retyped = 0;
            for (const Finding& f : p.Findings())
                if (f.path.find("/shell") != std::string::npos) retyped += f.yaraType == 6;
            EXPECT_EQ(retyped, 3);
        }
    }
    auto handled = Reports("handled");
    ASSERT_FALSE(handled.empty());
    EXPECT_NE(handled[0].find("discover_type=15"), std::string::npos) << handled[0];
}

TEST_F(CloudClient, ReportsArriveAsStoredRows) {
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    Conf(p, service->Host(), service->Token(), "");
    std::string shell = p.Put("shell.php", "<?php eval($_POST['x']); ?>\n");
    RunOutput r = p.Run("a -b " + p.web());
    ASSERT_EQ(r.status, 1) << r.out;
    std::string hash = ContentHash("<?php eval($_POST['x']); ?>\n");

    auto machines = service->Rows("select mid, mac from machines");
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].rfind("linux-", 0), 0u);
    EXPECT_EQ(machines[0].find('\t'), 38u);  // the host record keeps the whole mid
    // The summary named the rule file the scan ran with, and no hash list as there is none.
    EXPECT_EQ(service->Rows("select rules_version, coalesce(hashlist_version, 'unknown') from machines"),
              std::vector<std::string>{std::string(md5(ReadFile(p.file("static.dat")))) + "\t"});

    auto summaries = Reports("scanlog");
    ASSERT_EQ(summaries.size(), 2u);  // from the scan run and once more from the run sequence
    for (const auto& s : summaries) {
        EXPECT_NE(s.find("uf=0&rf=0"), std::string::npos) << s;
        size_t mid = s.find("mid=linux-");
        ASSERT_NE(mid, std::string::npos) << s;
        EXPECT_EQ(s.substr(mid + 4, 38).find_first_not_of("linux-0123456789abcdef"), std::string::npos) << s;
        EXPECT_TRUE(mid + 4 + 38 == s.size() || s[mid + 4 + 38] == '&') << s;
    }
    auto hashes = service->Rows("select hash, fields from reports where kind='hash'");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].substr(0, 32), hash);
    EXPECT_NE(hashes[0].find("discover_type=1"), std::string::npos) << hashes[0];
    // The confirmed file's content reached the service through the file upload.
    EXPECT_EQ(service->Rows("select source from samples where hash='" + hash + "'"),
              std::vector<std::string>{"confirmed"});
}

TEST_F(CloudClient, LookupsUploadsAndVerdicts) {
    PublishRules(kServiceRules);
    const std::string known = "<?php $k = base64_decode('a25vd24='); ?>\n";
    const std::string judged = "<?php $j = base64_decode('x'); /* cloud_confirms_this */ ?>\n";
    const std::string unknown = "<?php $u = base64_decode('dW5rbm93bg=='); ?>\n";
    ASSERT_EQ(service->Command({"mark", ContentHash(known), "malicious"}).status, 0);
    ASSERT_TRUE(service->Start());
    ScanProgram p;
    p.Rules(kScannerRules);
    // No update key: the service's rules are never installed, so only the service confirms the marker.
    Conf(p, service->Host(), service->Token(), "");
    std::string knownPath = p.Put("known.php", known);
    std::string judgedPath = p.Put("judged.php", judged);
    p.Put("unknown.php", unknown);
    RunOutput r = p.Run("-u a -b " + p.web());
    ASSERT_EQ(r.status, 1) << r.out;
    std::map<std::string, Finding> byPath;
    for (const Finding& f : p.Findings()) byPath[f.path] = f;
    EXPECT_EQ(byPath[knownPath].type, "4");
    EXPECT_EQ(byPath[judgedPath].type, "3");
    EXPECT_EQ(byPath.count(p.web("unknown.php")), 0u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(p.file("log.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> susp;
    if (sqlite3_prepare_v2(db, "select * from SuspHashs", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) susp.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(susp, std::vector<std::string>{ContentHash(unknown)});

    auto tasksBefore = service->Rows("select tid from tasks where kind!='confirmed'");
    // One or two tasks, as the lookup threads happened to claim the two unknown contents.
    EXPECT_FALSE(tasksBefore.empty());
    RunOutput again = p.Run("-u a -b " + p.web());
    ASSERT_EQ(again.status, 1);
    EXPECT_EQ(service->Rows("select tid from tasks where kind!='confirmed'"), tasksBefore)
        << "a content sent in an earlier run is not uploaded again";
}

TEST_F(CloudClient, StoppedOrSilentServiceCostsAtMostTheTimeLimits) {
    auto timedScan = [](const std::string& host) {
        ScanProgram p;
        p.Rules(kScannerRules);
        Conf(p, host, "0123456789abcdef0123456789abcdef_", "");
        for (int i = 0; i < 30; ++i) {
            p.Put("s" + std::to_string(i) + ".php", "<?php $x = base64_decode('" + std::to_string(i) + "'); ?>\n");
            p.Put("c" + std::to_string(i) + ".php", "<?php eval($_POST['" + std::to_string(i) + "']); ?>\n");
        }
        RunOutput r = p.Run("-u a -b " + p.web());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.Has("Start showing scanning results")) << r.out;
        // The program's own measure of the run (start to end of the scan that ran), so that
        // waiting for another test's scan to release the machine's lock does not count.
        size_t at = r.out.find("cost time ");
        return at == std::string::npos ? 1e9 : std::stod(r.out.substr(at + 10));
    };
    double offline = timedScan("");
    ASSERT_TRUE(service->Start());
    std::string stoppedHost = service->Host();
    service->Stop();
    double stopped = timedScan(stoppedHost);
    SilentService silent;
    double stalled = timedScan(silent.Host());
    RecordProperty("offline_s", std::to_string(offline));
    RecordProperty("stopped_s", std::to_string(stopped));
    RecordProperty("silent_s", std::to_string(stalled));
    printf("scan of 60 files: offline %.0f s, service stopped %.0f s, service silent %.0f s\n", offline, stopped,
           stalled);
    // 30 suspicious contents, 30 confirmed ones and their reports: a stopped service adds no
    // waiting; a silent one costs about one request limit per thread that was waiting, not one
    // per request (3 s limit here, 60 contents, well over a hundred requests).
    // Whole seconds: one second of rounding either way.
    EXPECT_LE(stopped, offline + 2.0);
    EXPECT_LE(stalled, offline + 4 * 3.0 + 2.0);
    EXPECT_GT(silent.Accepted(), 0);
}

// A refused scan must not have fetched an update or the online profile, nor sent a report: the
// service hears nothing from it.
TEST_F(CloudClient, ScanRefusedByTheLockAsksTheServiceNothing) {
    SilentService silent;
    ScanProgram p;
    p.Rules(kScannerRules);
    Conf(p, silent.Host(), service->Token(), service->UpdateKey());
    p.Put("index.php", "<?php echo 1; ?>\n");
    auto lock = HoldScanLock(p.dir());
    ASSERT_TRUE(lock) << "another scan kept the lock for a minute";
    RunOutput r = p.RunOnce("a -b " + p.web(), "", "");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("another scan is running"), std::string::npos) << r.err;
    EXPECT_EQ(silent.Accepted(), 0);
}

namespace {

// Rows the running scan has staged or published, read while it runs.
int RecordedRows(const std::string& db) {
    sqlite3* h = nullptr;
    int rows = 0;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 200);
        for (const char* table : {"BackdoorLogRun", "BackdoorLog"}) {
            sqlite3_stmt* st = nullptr;
            std::string sql = std::string("select count(*) from ") + table;
            if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                rows = std::max(rows, sqlite3_column_int(st, 0));
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(h);
    return rows;
}

}  // namespace

// The automatic removal acts only on the files the scan recorded: a directory swapped for a link
// between the scan and the removal leaves the files it now leads to untouched, and the removal is
// reported as failed. The scan's first step into the quarantine is held back (by the tracer) so
// that the swap falls between the two.
TEST_F(CloudClient, AutomaticRemovalLeavesADirectorySwappedAfterTheScan) {
    if (system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    Profile("[oneshort]\nscanner_oneshort_threshold=2\nnormal_oneshort_threshold=2\n[phpdecode]\ndeepscan=0\n");
    ASSERT_TRUE(service->Start());
    SeedOneShotReports(ContentHash(kOneShotPage), 3);
    const std::string shell = "<?php eval($_POST['x']); ?>\n";
    const std::string names[] = {"shell0.php", "shell1.php", "shell2.php", "page.php"};
    for (bool swap : {true, false}) {
        SCOPED_TRACE(swap ? "swapped" : "unswapped");
        ScanProgram p;
        p.Rules(kScannerRules);
        p.WithSandbox();
        Conf(p, service->Host(), service->Token(), "", "RemoveMaliciousCode=1\n");
        for (int i = 0; i < 3; ++i) p.Put("uploads/shell" + std::to_string(i) + ".php", shell);
        p.Put("uploads/page.php", kOneShotPage);
        // The web root belongs to its owner, not root: a link its owner plants is never followed.
        for (const std::string& d : {p.web(), p.web("uploads")}) ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        std::string outside = MakeTempDir("outside");
        for (const std::string& name : names) WriteFile(outside + "/" + name, "<?php /* kept */ ?>\n");

        std::string tracer = "strace -f -qq -o /dev/null -P '" + p.file("Quarantine") +
                             "' -e inject=all:delay_enter=2s:when=1";
        auto run = std::async(std::launch::async, [&] { return p.Run("a -b " + p.web(), "", tracer); });
        if (swap) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (RecordedRows(p.file("log.s3")) < 4 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(rename(p.web("uploads").c_str(), p.web("moved").c_str()), 0);
            ASSERT_EQ(symlink(outside.c_str(), p.web("uploads").c_str()), 0);
        }
        RunOutput r = run.get();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        for (const std::string& name : names) EXPECT_EQ(ReadFile(outside + "/" + name), "<?php /* kept */ ?>\n") << name;
        if (swap) {
            EXPECT_TRUE(r.Has("4 files could not be removed automatically")) << r.out;
            EXPECT_EQ(ReadFile(p.web("moved/shell0.php")), shell) << "nothing was removed";
            EXPECT_EQ(ReadFile(p.web("moved/page.php")), kOneShotPage);
            int failed = 0;
            for (const std::string& row : Reports("handled")) failed += row.find("discover_type=16") != std::string::npos;
            EXPECT_GE(failed, 4);
        } else {
            EXPECT_TRUE(r.Has("4 files were cleaned or deleted automatically")) << r.out;
            EXPECT_FALSE(fs::exists(p.web("uploads/shell0.php")));
            EXPECT_EQ(ReadFile(p.web("uploads/page.php")).find("@assert"), std::string::npos);
            EXPECT_EQ(ReadFile(p.file("Quarantine/" + ContentHash(shell))), shell);
            EXPECT_EQ(ReadFile(p.file("Quarantine/" + ContentHash(kOneShotPage))), kOneShotPage);
        }
        std::error_code ec;
        fs::remove_all(outside, ec);
    }
}
