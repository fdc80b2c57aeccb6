// Alerts of the built program: a scan with findings sends one alert at its end, by mail through
// the machine's postfix (local delivery, read back from the mailbox) and as a JSON POST to a
// receiver on a loopback port; a scan without findings sends none; a failed alert is said and
// counted and leaves the scan's status alone; the monitor sends one alert per batch of findings.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "integration/monitor/monitor_process.h"

namespace {
using namespace monitor_test;
using nlohmann::json;

const char* const kRules =
    "rule teva_alert_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";
const char kMailbox[] = "/var/mail/root";

// A webhook receiver answering every POST with the given status.
class HookReceiver {
public:
    explicit HookReceiver(int status = 200) {
        m_server.Post("/hook", [this, status](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bodies.push_back(req.body);
            m_types.push_back(req.get_header_value("Content-Type"));
            res.status = status;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HookReceiver() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/hook"; }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bodies;
    }
    std::string Type(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_types.size() ? m_types[i] : "";
    }
    bool WaitBodies(size_t n) {
        auto end = std::chrono::steady_clock::now() + kPatience;
        while (Bodies().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Bodies().size() >= n;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_bodies, m_types;
};

// Postfix delivering to local mailboxes, started when it is not running; why it cannot be used.
std::string PostfixUnavailable() {
    if (geteuid() != 0) return "reading root's mailbox needs root";
    if (access("/usr/sbin/postfix", X_OK) != 0) return "postfix is not installed (scripts/install-deps)";
    if (system("postfix status >/dev/null 2>&1") != 0 && system("postfix start >/dev/null 2>&1") != 0)
        return "postfix does not start";
    return "";
}

bool MailboxHas(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(kMailbox).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::vector<std::string> PathsIn(const std::string& body) {
    std::vector<std::string> paths;
    json doc = json::parse(body);
    for (const json& f : doc.at("findings")) paths.push_back(f.at("path"));
    return paths;
}

class Alerts : public ::testing::Test {
protected:
    void SetUp() override { p.Rules(kRules); }
    void Profile(const std::string& keys) {
        WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=1\nMonitorSettleMs=100\nMonitorEvents=inotify\n" + keys);
    }
    ScanProgram p;
};

}  // namespace

TEST_F(Alerts, AScanWithFindingsSendsOneAlertByMailAndWebhook) {
    if (std::string why = PostfixUnavailable(); !why.empty()) GTEST_SKIP() << why;
    HookReceiver hook;
    Profile("AlertMail=root\nAlertWebhook=" + hook.Url() + "\n");
    p.Put("clean/index.php", "<?php echo 'hello'; ?>\n");
    ASSERT_EQ(p.Run("-b " + p.web("clean") + " a").status, 0);
    EXPECT_TRUE(hook.Bodies().empty());

    std::string shell = p.Put("site/up.php", kShell);
    RunOutput r = p.Run("-b " + p.web("site") + " a");
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(hook.WaitBodies(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(hook.Bodies().size(), 1u);
    EXPECT_EQ(hook.Type(0), "application/json");
    EXPECT_EQ(PathsIn(hook.Bodies()[0]), std::vector<std::string>{shell});
    EXPECT_EQ(json::parse(hook.Bodies()[0]).at("mode"), "dirs");
    // The mail names the finding and carries the same report.
    EXPECT_TRUE(MailboxHas("\"path\": \"" + shell + "\"")) << "not delivered to " << kMailbox;
    EXPECT_NE(ReadFile(kMailbox).find("Manual clean\t" + shell), std::string::npos);
}

TEST_F(Alerts, AFailedAlertIsSaidAndCountedAndTheScanGoesOn) {
    HookReceiver refusing(500);
    Profile("AlertWebhook=" + refusing.Url() + "\nAlertMail=-oQ/tmp/x\n");
    std::string shell = p.Put("site/up.php", kShell);
    std::string report = p.file("report.json");
    RunOutput r = p.Run("-b " + p.web("site") + " a -j " + report);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the alert to the webhook failed: the receiver answered HTTP 500"), std::string::npos)
        << r.err;
    // An address that would pass for an option of sendmail is never handed to it.
    EXPECT_NE(r.err.find("AlertMail: \"-oQ/tmp/x\" is no mail address"), std::string::npos) << r.err;
    json doc = json::parse(ReadFile(report));
    EXPECT_EQ(doc.at("counts").at("alerts_failed"), 1);
    EXPECT_EQ(PathsIn(doc.dump()), std::vector<std::string>{shell});
}

TEST_F(Alerts, TheMonitorSendsOneAlertPerBatch) {
    if (std::string why = PostfixUnavailable(); !why.empty()) GTEST_SKIP() << why;
    HookReceiver hook;
    Profile("AlertMail=root\nAlertWebhook=" + hook.Url() + "\n");
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    std::string first = p.Put("a/first.php", kShell);
    ASSERT_TRUE(hook.WaitBodies(1)) << m.Output();
    EXPECT_EQ(PathsIn(hook.Bodies()[0]), std::vector<std::string>{first});
    EXPECT_EQ(json::parse(hook.Bodies()[0]).at("mode"), "monitor");
    EXPECT_TRUE(MailboxHas("\"path\": \"" + first + "\""));

    // Within the minute a finding waits for the next batch; stopping sends it.
    std::string second = p.Put("b/second.php", kShell);
    std::string third = p.Put("b/third.php", kShell);
    ASSERT_TRUE(WaitRecorded(p, second) && WaitRecorded(p, third)) << m.Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(hook.Bodies().size(), 1u);
    EXPECT_EQ(m.Stop(), 0) << m.Output();
    ASSERT_EQ(hook.Bodies().size(), 2u);
    std::vector<std::string> batch = PathsIn(hook.Bodies()[1]);
    std::sort(batch.begin(), batch.end());
    EXPECT_EQ(batch, (std::vector<std::string>{second, third}));
}
