// The reporter and the scan reports against a loopback listener: the request each record and
// report becomes, byte for byte, and the confirmed-file lookup before an upload.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "app/scan_config.h"
#include "cloud/async_upload_ex.h"
#include "cloud/cloud_settings.h"
#include "cloud/scan_reports.h"
#include "cloud/task_access.h"
#include "engine/registries.h"
#include "engine/scan_progress.h"
#include "kolt/xlog.h"
#include "loopback_server.h"
#include "store/log_sqlite.h"
#include "support/test_tempdir.h"

namespace {

// A 32-character hex content hash shared by the report tests.
const char kHash[] = "0123456789abcdef0123456789abcdef";

// Both the cloud host and the file host point at one listener. An empty token is the default.
void UseServer(const LoopbackServer& server, const std::string& token = "") {
    CLOUD_SETTINGS s;
    s.strCloudHost = server.host();
    s.strFileHost = server.host();
    s.strAccessToken = token;
    s.nRequestTimeoutMs = s.nUploadTimeoutMs = 3000;
    SetCloudSettings(s);
    ResetCloudHostFailures();
}

std::string BodyOf(const std::string& request) {
    size_t pos = request.find("\r\n\r\n");
    // The body is whatever follows the first blank line, or empty when the request has no header
    // end.
    return pos == std::string::npos ? "" : request.substr(pos + 4);
}
std::string LineOf(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// A report's text as the service must receive it: followed by the code of the configured token.
std::string Proven(const std::string& path, const std::string& text) {
    // The expected text is the report followed by "&vkey=" and the code ReportCode derives from
    // the configured token, the request path and the text itself.
    return text + "&vkey=" + ReportCode(GetCloudSettings()->strAccessToken, path, text);
}

std::string Unbase64(const std::string& text) {
    // Decoding base64 never yields more bytes than its input, so an input-sized buffer is enough
    // before trimming it to len.
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

std::string Percent(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Each "%XX" becomes one byte parsed as hexadecimal, so "%41" decodes to 'A'. A '%'
        // without two following characters is kept as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TEST(ScanReports, PerFileAndPerHashBodies) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok(""); });
    UseServer(server, "0123456789abcdef0123456789abcdef_");
    g_strMid = "linux-0123456789abcdef0123456789abcdef";
    UploadBackDoorInfo("/var/www/it''s & more.php", kHash, BdHandle_AutoRemoved);
    // Yara type −1 is expected on the wire as 4294967295, its unsigned 32-bit form.
    UploadBackDoorInfos("/var/www/a.php", kHash, 2, 3, -1, "rule&x=1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(LineOf(requests[0]), "POST /backdoor/upload HTTP/1.1");
    // Two quotes are sent as four; every value is percent-encoded on its own.
    EXPECT_EQ(BodyOf(requests[0]),
              Proven("/backdoor/upload", std::string("hash=") + kHash +
                                             "&filename=%2Fvar%2Fwww%2Fit%27%27%27%27s%20%26%20more.php"
                                             "&discover_type=15&mid=linux-0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(LineOf(requests[1]), "POST /backdoor/upload/newupload HTTP/1.1");
    EXPECT_EQ(BodyOf(requests[1]),
              Proven("/backdoor/upload/newupload",
                     std::string("hash=") + kHash +
                         "&filename=%2Fvar%2Fwww%2Fa.php&discover_type=2&count=3&yara_type=4294967295"
                         "&rulename=rule%26x%3D1&run=" + std::to_string(g_runStartTime) +
                         "&mid=linux-0123456789abcdef0123456789abcdef"));
}

TEST(ScanReports, SummaryOfAFullyAnsweredRun) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok(""); });
    UseServer(server);
    // A program directory with a rule file and no hash-list package yet.
    TempDir dir;
    SetCloudProgramDir(dir.path().c_str());
    // The summary's rulever is the MD5 of this file's content, as the expected body shows.
    std::ofstream(dir.path() + "/static.dat") << "compiled rules";
    BDSCAN_CFG cfg{};
    cfg.bUpLoadFile = 1;
    g_filenum = 42;
    // These counters map into the body as a=42, s=3, yf/mf/cf=1 and sad=4. yfs=7 is 2 + 5, the two
    // one-shot counters added together.
    g_backdoorcount = 3;
    g_uploadfailcount = 0;
    g_responsefailedcount = 0;
    g_yaraconfirmed = 1;
    g_md5confirmed = 1;
    g_cloudconfirmed = 1;
    g_numOneshortDBWhole = 2;
    g_numOneshortBDInject = 5;
    g_numAutoDeledOneshortBD = 4;
    g_strMid = "linux-0123456789abcdef0123456789abcdef";
    {
        CXCriticalSection lock(sg_semSuspFile);
        g_responsefailedtasks.clear();
    }
    // The run began five seconds ago; the duration is measured from there.
    cfg.tStartTime = time(nullptr) - 5;
    // A zero begin time leaves the duration to come from cfg.tStartTime.
    get_scaninfo_mapping()->begintime = 0;
    EXPECT_EQ(write_scanner_finish(&cfg), 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(LineOf(requests[0]), "POST /vesklog/scanlog HTTP/1.1");
    std::string body = BodyOf(requests[0]);
    ASSERT_NE(body.rfind("&vkey="), std::string::npos);
    // The code has to cover the whole summary up to "&vkey=".
    EXPECT_EQ(body, Proven("/vesklog/scanlog", body.substr(0, body.rfind("&vkey="))));
    body.resize(body.rfind("&vkey="));
    std::string tm = body.substr(body.find("&tm=") + 4, body.find("&a=") - body.find("&tm=") - 4);
    EXPECT_GE(std::stoi(tm), 5);
    // Five seconds, plus up to two more for a slow run.
    EXPECT_LE(std::stoi(tm), 7);
    // The machine's identity closes the summary: the run, the host name, the system and the program.
    size_t identity = body.find("&run=");
    ASSERT_NE(identity, std::string::npos) << body;
    char host[256] = {0};
    // The buffer keeps one byte back so the host name always ends in a zero byte.
    gethostname(host, sizeof host - 1);
    EXPECT_NE(body.find("&host=" + std::string(host) + "&os="), std::string::npos) << body;
    EXPECT_NE(body.find("&prog=" TEVA_APP_VERSION), std::string::npos) << body;
    // listver stays empty because the program directory has no hash-list package.
    EXPECT_EQ(body.substr(0, identity), "t=1&f=1&tm=" + tm + "&a=42&s=3&uf=0&rf=0&yf=1&mf=1&cf=1&md=0&et=&yfs=7&sad=4"
                    "&mid=linux-0123456789abcdef0123456789abcdef&rulever=" +
                        std::string(md5("compiled rules")) + "&listver=");
    SetCloudProgramDir("");
    const TQuorvelInfo* info = get_scaninfo_mapping();
    EXPECT_EQ(info->finished, 1);
    EXPECT_EQ(info->done_write.load(), 1u);
    // The mapping is expected to take AutoDelBackdoor from g_numOneshortDBWhole (2) and
    // AutoClearBackdoor from g_numOneshortBDInject (5).
    EXPECT_EQ(info->AutoDelBackdoor, 2);
    EXPECT_EQ(info->AutoClearBackdoor, 5);
}

TEST(Reporter, RecordsBecomeTheirRequests) {
    TempDir dir;
    SetCloudProgramDir(dir.path().c_str());
    {
        CLogSQLite db(dir.file("log.s3").c_str());
        CXStringList hosts;
        hosts.AddTail("Example.COM");
        // The host is saved as Example.COM, and the record below expects it lowercased.
        db.SaveHostInfo(hosts);
    }
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("ok"); });
    UseServer(server);
    {
        CASyncUploadEx reporter;
        ASSERT_TRUE(reporter.Create(16, 2));
        EXPECT_TRUE(reporter.UploadHostInfo("00:11:22:33:44:55", "linux-0123456789abcdef0123456789abcdef", nullptr));
        EXPECT_TRUE(reporter.UploadOneShortBd("/www/it's.php", kHash, 5, "eval($_POST[x]);"));
        // Queued before the quit mark: still sent.
        EXPECT_TRUE(reporter.NotifyQuit(XSEM_WAIT_FOREVER));
        // The reporter's scope ends only after both queued records are sent.
        reporter.WaitForQuit();
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string host, oneshot;
    // Two senders may finish in either order, so the requests are told apart by their request
    // line.
    for (const auto& r : requests) (LineOf(r).find("uploadhostinfo") != std::string::npos ? host : oneshot) = r;
    EXPECT_EQ(LineOf(host), "POST /log/uploadhostinfo HTTP/1.1");
    std::string hostBody = BodyOf(host);
    ASSERT_EQ(hostBody.rfind("info=", 0), 0u);
    ASSERT_NE(hostBody.rfind("&vkey="), std::string::npos);
    hostBody.resize(hostBody.rfind("&vkey="));
    EXPECT_EQ(BodyOf(host), Proven("/log/uploadhostinfo", hostBody));
    // The record keeps the whole mid.
    EXPECT_EQ(Unbase64(Percent(hostBody.substr(5))),
              "hostlist=example.com&mid=linux-0123456789abcdef0123456789abcdef&username=&homepage=&mac=00:11:22:33:44:55");
    EXPECT_EQ(LineOf(oneshot), "POST /vesklog/uploaddelinfo HTTP/1.1");
    EXPECT_EQ(BodyOf(oneshot), Proven("/vesklog/uploaddelinfo",
                                      std::string("hash=") + kHash +
                                          "&filename=%2Fwww%2Fit%27%27s.php&yaratype=5&yarastr=eval%28%24_POST%5Bx%5D%29%3B"
                                          "&mid=" + std::string(g_strMid)));
    SetCloudProgramDir("");
}

TEST(Reporter, ConfirmedFilesAreLookedUpThenUploadedOnce) {
    TempDir dir;
    SetCloudProgramDir(dir.path().c_str());
    mkdir(dir.file("temp").c_str(), 0700);
    const std::string known = std::string(md5("<?php known"));
    const std::string unknown = std::string(md5("<?php eval($_POST[1]);"));
    // Confirmed with other content: the file changed after the scan.
    const std::string earlier = std::string(md5("<?php eval($_POST[2]);"));
    const std::string knownKey = MakeHashKey(known), unknownKey = MakeHashKey(unknown);
    std::ofstream(dir.file("shell.php")) << "<?php eval($_POST[1]);";
    LoopbackServer server([&](const std::string& r) {
        // The service knows one content: its key occurs somewhere in the answer.
        if (r.find("getblack") != std::string::npos)
            return LoopbackServer::Ok(r.find(knownKey) != std::string::npos ? "[\"" + knownKey + "\"]" : "[]");
        return LoopbackServer::Ok("{\"state\":1}");
    });
    const std::string token = "0123456789abcdef0123456789abcdef_";
    UseServer(server, token);
    int level = CXLog::m_snDefaultDbgLevel;
    // The debug level is raised only for the reporter's lifetime and restored afterwards.
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Debug;
    {
        CASyncUploadEx reporter;
        ASSERT_TRUE(reporter.Create(16, 1));
        // Five calls should yield five requests. The known hash is looked up only. The unknown
        // hash is looked up and uploaded. Its repeat sends nothing. The outdated hash and the
        // slash-less path are looked up only.
        reporter.UploadConfirmedFile(dir.file("shell.php").c_str(), known.c_str());
        reporter.UploadConfirmedFile(dir.file("shell.php").c_str(), unknown.c_str());
        reporter.UploadConfirmedFile(dir.file("shell.php").c_str(), unknown.c_str());  // no request at all
        reporter.UploadConfirmedFile(dir.file("shell.php").c_str(), earlier.c_str());  // looked up, never sent
        reporter.UploadConfirmedFile("noslash.php", "33333333333333333333333333333333");
        reporter.NotifyQuit(XSEM_WAIT_FOREVER);
        reporter.WaitForQuit();
    }
    CXLog::m_snDefaultDbgLevel = level;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(BodyOf(requests[0]), "list=" + knownKey);
    EXPECT_EQ(BodyOf(requests[1]), "list=" + unknownKey);
    // The task id is the content key, and vkey is the MD5 of the token followed by that key, so
    // the token itself never appears.
    EXPECT_EQ(LineOf(requests[2]), "POST /index/uploadfile/tid/" + unknownKey + "/vkey/" +
                                       std::string(md5(token + unknownKey)) + " HTTP/1.1");
    EXPECT_NE(requests[2].find("Content-Type: application/zip"), std::string::npos);
    EXPECT_NE(requests[2].find("/shell.php"), std::string::npos);  // the member name inside the archive
    EXPECT_EQ(requests[2].find(token), std::string::npos);
    EXPECT_EQ(BodyOf(requests[3]), "list=" + MakeHashKey(earlier));
    EXPECT_EQ(BodyOf(requests[4]), "list=" + MakeHashKey("33333333333333333333333333333333"));
    // A sent archive is removed from temp.
    EXPECT_FALSE(std::ifstream(dir.file("temp/" + unknownKey + ".zip")).good());
    SetCloudProgramDir("");
}

TEST(Reporter, OfflineSendsNothing) {
    // No CloudHost: even with the other hosts pointing at a listener, nothing reaches it.
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("ok"); });
    CLOUD_SETTINGS s;
    s.strFileHost = server.host();
    s.strServerHost = "127.0.0.1";
    s.nServerPort = server.port();
    SetCloudSettings(s);
    CASyncUploadEx reporter;
    // Many records are queued below, so the reporter has to drop them without sending, not block.
    ASSERT_TRUE(reporter.Create(8, 4));
    for (int i = 0; i < 20; ++i) {
        reporter.UploadOneShortBd("/a", kHash, 5, "x");
        reporter.UploadConfirmedFile("/a", kHash);
    }
    reporter.UploadHostInfo("m", "mid", nullptr);
    reporter.NotifyQuit(XSEM_WAIT_FOREVER);
    reporter.WaitForQuit();
    // The direct report calls and the run summary are also expected to send nothing offline.
    UploadBackDoorInfo("/a", kHash, 15);
    UploadBackDoorInfos("/a", kHash, 1, 1, 1, "r");
    BDSCAN_CFG cfg{};
    write_scanner_finish(&cfg);
    EXPECT_EQ(server.connections(), 0);
}
