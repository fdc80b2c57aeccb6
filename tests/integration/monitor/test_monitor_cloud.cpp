// tevascan -m with the real tevacloud on a loopback port, configured by a reload: the service's
// lookups settle the suspicious files as they land, a content they clear goes on to the deep pass,
// and every finding reaches the service as a per-content report while the monitor keeps running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "integration/cloud/tevacloud_process.h"
#include "integration/monitor/monitor_process.h"

namespace {
using namespace monitor_test;

const char* const kRules =
    "rule teva_monitor_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n"
    "rule teva_monitor_susp { meta: scan = 0 description = \"decoded blob\" strings: $a = \"base64_decode(\" condition: $a }\n";

struct Case {
    const char* name;
    std::string content;
    const char* type;  // the discovery type recorded
};

std::string Fixture(const std::string& rel) { return ReadFile(std::string(TEVA_FIXTURES_DIR) + "/" + rel); }

bool WaitForRows(const Tevacloud& service, const std::string& sql, size_t count) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (service.Rows(sql).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(MonitorWithService, SettlesSuspiciousFilesAndReportsEveryFinding) {
    std::string data = MakeTempDir("monitor-cloud");
    Tevacloud service(data + "/data");
    const std::vector<Case> cases = {
        {"shell.php", "<?php eval($_POST['x']); ?>\n", "1"},  // the fast pass's rule
        // Only suspicious here; the service knows the content.
        {"known.php", "<?php $k = base64_decode('a25vd24='); ?>\n", "4"},
        // Only suspicious as stored; the lookup round's decoded rescan confirms it.
        {"packed.php", "<?php $x = base64_decode('ZXZhbCgkX1BPU1RbJ3gnXSk='); eval($x); ?>\n", "5"},
        // Suspicious and unknown to the service, cleared by the lookup round; the deep pass then
        // follows the request data into a call.
        {"relay.php", Fixture("malicious/php/relay_request_variables.php") + "$unused = base64_decode('aGk=');\n", "6"},
    };
    ASSERT_EQ(service.Command({"mark", ContentHash(cases[1].content), "malicious"}).status, 0);
    ASSERT_TRUE(service.Start());

    ScanProgram p;
    p.Rules(kRules);
    const std::string monitorKeys = "ScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n";
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\n" + monitorKeys);
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    // Found while no service is configured: recorded, never reported.
    std::string offline = p.Put("offline.php", "<?php eval($_POST['before']); ?>\n");
    ASSERT_TRUE(WaitRecorded(p, offline)) << m.Output();
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nCloudHost=" + service.Host() + "\nAccessToken=" + service.Token() +
                                      "\nPollIntervalMs=500\nConnectTimeout=2\nRequestTimeout=3\n" + monitorKeys);
    kill(m.pid(), SIGHUP);
    ASSERT_TRUE(m.WaitForOutput("tevascan: rules and settings reloaded")) << m.Output();
    std::string ordinary = p.Put("about.php", "<html><?php echo date('Y'); ?></html>\n");
    for (const Case& c : cases) p.Put(c.name, c.content);

    for (const Case& c : cases) {
        ASSERT_TRUE(WaitRecorded(p, p.web(c.name))) << c.name << "\n" << m.Output();
        std::vector<Finding> rows = FindingsOf(p, p.web(c.name));
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].type, c.type) << c.name;
    }
    EXPECT_TRUE(FindingsOf(p, ordinary).empty());

    // Each finding is reported with its content hash and discovery type, before the monitor stops.
    ASSERT_TRUE(WaitForRows(service, "select hash from reports where kind='hash'", cases.size())) << m.Output();
    std::map<std::string, std::string> reported;
    for (const std::string& row : service.Rows("select hash, fields from reports where kind='hash'"))
        reported[row.substr(0, 32)] = row.substr(33);
    for (const Case& c : cases) {
        std::string hash = ContentHash(c.content);
        ASSERT_EQ(reported.count(hash), 1u) << c.name;
        EXPECT_NE(reported[hash].find(std::string("discover_type=") + c.type + "&"), std::string::npos)
            << c.name << ": " << reported[hash];
    }
    EXPECT_EQ(service.Rows("select mid from machines").size(), 1u) << "the host report after the reload";
    EXPECT_EQ(m.Stop(), 0) << m.Output();
    EXPECT_EQ(service.Rows("select hash from reports where kind='hash'").size(), cases.size())
        << "nothing is reported a second time when the monitor stops, nor what was found offline";
    service.Stop();
    std::error_code ec;
    fs::remove_all(data, ec);
}
// A loopback port nothing listens on: the service is away.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// With the service away, the lookup and the upload of a suspicious file get no answer; the deep
// pass still examines it, and finds what the file does.
TEST(MonitorWithService, AServiceThatIsAwayLeavesSuspiciousFilesToTheDeepPass) {
    int port = ClosedPort();
    ASSERT_GT(port, 0);
    ScanProgram p;
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nCloudHost=127.0.0.1:" + std::to_string(port) +
                                      "\nAccessToken=x\nPollIntervalMs=100\nConnectTimeout=1\nRequestTimeout=1\n"
                                      "ScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    std::string relay = p.Put("relay.php", Fixture("malicious/php/relay_request_variables.php") + "$unused = base64_decode('aGk=');\n");
    ASSERT_TRUE(WaitRecorded(p, relay)) << m.Output();
    std::vector<Finding> rows = FindingsOf(p, relay);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "6");
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}
}  // namespace
