// New findings reach the operator in one batch per interval: a webhook receiver on a loopback
// port and a mailbox behind the sendmail interface each get one notification for a burst.
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

// A webhook receiver: records every body posted to /hook.
class WebhookReceiver {
public:
    WebhookReceiver() {
        m_server.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_bodies.push_back(req.body);
            res.status = 204;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~WebhookReceiver() {
        m_server.stop();
        m_thread.join();
    }
    int Port() const { return m_port; }
    std::vector<std::string> Bodies() {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_bodies;
    int m_port = 0;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(CloudServiceTest, BurstOfFindingsGivesOneWebhookCallAndOneMail) {
    WebhookReceiver receiver;
    // The local sendmail interface: the message on standard input, delivered to a mailbox file.
    std::string mailbox = Scratch() + "/mailbox", sendmail = Scratch() + "/sendmail";
    WriteFile(sendmail, "#!/bin/sh\n[ \"$1\" = -t ] || exit 64\n{ echo 'From tevacloud'; cat; echo; } >> '" + mailbox +
                            "'\n");
    chmod(sendmail.c_str(), 0700);
    CommandResult set = RunTevacloud({"set-notify", "--data", Data(), "--webhook",
                                      "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/hook", "--mail",
                                      "ops@example.org", "--sendmail", sendmail, "--every", "1"});
    ASSERT_EQ(set.status, 0) << set.out;
    EXPECT_NE(RunTevacloud({"set-notify", "--data", Data(), "--mail", "ops@example.org\nBcc: x@y"}).status, 0);
    StopServer();
    StartServer();

    const std::string mid = "linux-" + Md5Hex("notified machine"), path = "/backdoor/upload/newupload";
    auto report = [&](int i) {
        std::string body = "hash=" + Md5Hex("shell " + std::to_string(i)) + "&filename=/var/www/shell" +
                           std::to_string(i) + ".php&discover_type=1&count=1&yara_type=3&rulename=test_evil_payload&run=77"
                           "&mid=" + mid;
        auto res = Client().Post(path, Proven(m_token, path, body), "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
    };
    for (int i = 0; i < 5; ++i) report(i);
    for (int i = 0; i < 100 && receiver.Bodies().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two more intervals, in which nothing new arrives and nothing more may be sent; a report
    // of a file already found in the same run is no new finding.
    report(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    std::vector<std::string> bodies = receiver.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("{\"count\":5,", 0), 0u) << bodies[0];
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(bodies[0].find("/var/www/shell" + std::to_string(i) + ".php"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("found by rule test_evil_payload (test payload)"), std::string::npos) << bodies[0];

    std::string mail = ReadFile(mailbox);
    EXPECT_EQ(Count(mail, "From tevacloud\n"), 1u) << mail;
    EXPECT_NE(mail.find("To: ops@example.org\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Subject: tevacloud: 5 new findings\n"), std::string::npos) << mail;
    EXPECT_EQ(Count(mail, "/var/www/shell"), 5u) << mail;
}

}  // namespace
}  // namespace cloudtest
