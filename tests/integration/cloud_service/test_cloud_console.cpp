// The console's login under attack and the console's pages over HTTP: failed logins delay the
// account whatever address they come from, a proxy's header is believed only from the named
// proxy, and a new password ends every session.
#include <chrono>
#include <string>
#include <thread>

#include "cloud_fixture.h"
#include "console_client.h"

namespace cloudtest {
namespace {

const char kPassword[] = "console-test-password";

void SleepSeconds(const std::string& retryAfter) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(retryAfter) * 1000 + 100));
}

class ConsoleTest : public CloudServiceTest {
protected:
    void SetUp() override {
        CloudServiceTest::SetUp();
        ASSERT_EQ(RunTevacloud({"set-password", "--data", Data()}, std::string(kPassword) + "\n").status, 0);
    }
};

// One colleague mistyping five times behind the company's proxy must not shut everybody out,
// and an attacker switching addresses must not escape the delay: it belongs to the account.
TEST_F(ConsoleTest, FailedLoginsDelayTheAccountForEveryAddressAndNeverLockItOut) {
    StopServer();
    StartServer({"--trusted-proxy", "127.0.0.1"});
    int address = 1;
    auto from = [&] { return ConsoleClient(m_port, "198.51.100." + std::to_string(address++)); };
    for (int i = 1; i <= 5; ++i) {
        ConsoleAnswer wrong = from().Login("wrong-password-" + std::to_string(i));
        ASSERT_EQ(wrong.status, 403) << i;
        EXPECT_EQ(wrong.retryAfter, i < 5 ? "" : "1") << i;
        if (i == 5) SleepSeconds(wrong.retryAfter);
    }
    ConsoleAnswer sixth = from().Login("wrong-password-6");
    EXPECT_EQ(sixth.status, 403);
    EXPECT_EQ(sixth.retryAfter, "2");  // the delay grows with each failure
    // While the delay runs even the right password is not checked, from any address.
    ConsoleAnswer early = from().Login(kPassword);
    EXPECT_EQ(early.status, 429);
    ASSERT_FALSE(early.retryAfter.empty());
    SleepSeconds(early.retryAfter);
    ConsoleClient colleague = from();
    EXPECT_EQ(colleague.Login(kPassword).status, 303);
    EXPECT_EQ(colleague.Get("/console/").status, 200);
    // A good login starts the count again.
    EXPECT_EQ(from().Login("wrong-password-7").retryAfter, "");
}

// The client address kept for a machine: the remote address unless the named proxy forwarded it.
TEST_F(ConsoleTest, ForwardedAddressIsBelievedOnlyFromTheTrustedProxy) {
    struct Case {
        std::vector<std::string> serveArgs;
        std::string header, expected;
    } cases[] = {
        {{}, "203.0.113.9", "127.0.0.1"},
        {{"--trusted-proxy", "192.0.2.1"}, "203.0.113.9", "127.0.0.1"},
        {{"--trusted-proxy", "127.0.0.1"}, "10.9.9.9, 203.0.113.9", "203.0.113.9"},
        {{"--trusted-proxy", "127.0.0.1"}, "not-an-address", "127.0.0.1"},
    };
    const std::string mid = "linux-" + Md5Hex("forwarded machine");
    for (const Case& c : cases) {
        StopServer();
        StartServer(c.serveArgs);
        std::string path = "/vesklog/scanlog";
        httplib::Headers headers{{"X-Forwarded-For", c.header}};
        auto res = Client().Post(path, headers, Proven(m_token, path, "a=1&s=0&tm=1&mid=" + mid),
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(DatabaseRows("SELECT peer FROM machines"), std::vector<std::string>{c.expected}) << c.header;
    }
    EXPECT_NE(RunTevacloud({"serve", "--data", Data(), "--trusted-proxy", "proxy.example"}).status, 0);
}

TEST_F(ConsoleTest, NewPasswordEndsEverySession) {
    ConsoleClient first(m_port), second(m_port);
    ASSERT_EQ(first.Login(kPassword).status, 303);
    ASSERT_EQ(second.Login(kPassword).status, 303);
    ASSERT_EQ(first.Get("/console/").status, 200);
    ASSERT_EQ(RunTevacloud({"set-password", "--data", Data()}, "another-console-password\n").status, 0);
    for (ConsoleClient* client : {&first, &second}) {
        ConsoleAnswer page = client->Get("/console/");
        EXPECT_EQ(page.status, 303);
        EXPECT_EQ(page.location, "/console/login");
    }
    EXPECT_EQ(first.Login(kPassword).status, 403);
    EXPECT_EQ(first.Login("another-console-password").status, 303);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FleetConsoleTest : public ConsoleTest {
protected:
    void Report(const std::string& path, const std::string& body) {
        auto res = Client().Post(path, Proven(m_token, path, body), "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << body;
    }
    void Finding(const std::string& mid, const std::string& file, int discover, int yara, const std::string& rule) {
        Report("/backdoor/upload/newupload", "hash=" + Md5Hex(file) + "&filename=" + file + "&discover_type=" +
                                                 std::to_string(discover) + "&count=1&yara_type=" +
                                                 std::to_string(yara) + "&rulename=" + rule + "&run=1000&mid=" + mid);
    }
    const std::string web = "linux-" + Md5Hex("web machine"), mail = "linux-" + Md5Hex("mail machine");
};

TEST_F(FleetConsoleTest, MachinesShowWhoTheyAreAndWhichAreOverdue) {
    Report("/vesklog/scanlog", "a=120&s=2&tm=30&mid=" + web + "&host=web-01&os=Debian%20GNU%2FLinux%2013&prog=0.5.5");
    Finding(mail, "/srv/mail/x.php", 1, 3, "test_evil_payload");  // seen, never scanned
    ConsoleClient console(m_port);
    ASSERT_EQ(console.Login(kPassword).status, 303);
    std::string page = console.Get("/console/?sort=host").body;
    EXPECT_NE(page.find("web-01"), std::string::npos);
    EXPECT_NE(page.find("Debian GNU/Linux 13"), std::string::npos);
    EXPECT_NE(page.find("120 files, 2 found, 30 s"), std::string::npos);
    EXPECT_EQ(Count(page, "overdue</span>"), 1u) << page;  // the mail machine has never scanned
    EXPECT_LT(page.find("(not yet named)"), page.find("web-01"));  // sorted by host name
    std::string overdue = console.Get("/console/?overdue=1").body;
    EXPECT_EQ(overdue.find("web-01"), std::string::npos);
    EXPECT_NE(overdue.find(mail), std::string::npos);
    std::string filtered = console.Get("/console/?q=web-0").body;
    EXPECT_NE(filtered.find("web-01"), std::string::npos);
    EXPECT_EQ(filtered.find(mail), std::string::npos);
}

TEST_F(FleetConsoleTest, FleetFindingsFilterPageAndTurnIntoFalseAlarms) {
    for (int i = 0; i < 60; ++i) Finding(web, "/var/www/f" + std::to_string(i) + ".php", 1, 3, "test_evil_payload");
    // One file, one run, two reports (suspicious first, then confirmed): one row, the confirmed one.
    Finding(mail, "/srv/mail/x.php", 0, 0, "");
    Finding(mail, "/srv/mail/x.php", 6, 6, "test_evil_payload__php_decode2");
    ConsoleClient console(m_port);
    ASSERT_EQ(console.Login(kPassword).status, 303);
    const std::string row = "Mark as false alarm</button>";

    std::string first = console.Get("/console/findings").body;
    EXPECT_EQ(Count(first, row), 50u);
    EXPECT_NE(first.find("packed, found after deobfuscation"), std::string::npos);
    EXPECT_NE(first.find("found by deep pass, deobfuscated PHP test_evil_payload__php_decode2 (test payload)"),
              std::string::npos);
    size_t older = first.find("Older findings");
    ASSERT_NE(older, std::string::npos);
    std::string link = first.substr(first.rfind("href=\"", older) + 6);
    link = link.substr(0, link.find('"'));
    for (size_t at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;")) link.replace(at, 5, "&");
    std::string second = console.Get(link).body;
    EXPECT_EQ(Count(second, row), 11u);
    EXPECT_EQ(second.find("Older findings"), std::string::npos);
    EXPECT_EQ(Count(first + second, "/var/www/f"), 60u);  // no finding twice, none left out

    EXPECT_EQ(Count(console.Get("/console/findings?mid=" + mail).body, row), 1u);
    EXPECT_EQ(Count(console.Get("/console/findings?rule=test_evil_payload").body, row), 50u);

    // A false alarm: the content goes onto the published allow list, with who and when.
    std::string id = HiddenValue(console.Get("/console/findings?mid=" + mail).body, "id");
    ConsoleAnswer marked = console.Post("/console/finding/false-alarm", "id=" + id + "&back=%2Fconsole%2Ffindings%3F");
    ASSERT_EQ(marked.status, 303);
    std::string alarms = console.Get(marked.location + "&state=false_alarm").body;
    EXPECT_NE(alarms.find("false alarm (marked by operator at 127.0.0.1"), std::string::npos) << alarms;
    EXPECT_NE(alarms.find("every scanner skips it"), std::string::npos);
    EXPECT_EQ(DatabaseRows("SELECT malicious FROM marks WHERE hash='" + Md5Hex("/srv/mail/x.php") + "'"),
              std::vector<std::string>{"0"});
    auto published = Client().Get("/protectclient/info/?t=v&f=6");
    ASSERT_TRUE(published);
    EXPECT_EQ(published->status, 200);
    EXPECT_EQ(published->body.size(), 32u);
    EXPECT_EQ(Count(console.Get("/console/findings?state=false_alarm").body, "Undo false alarm"), 1u);
    // Someone else's page cannot be the way back.
    EXPECT_EQ(console.Post("/console/finding/undo-false-alarm", "id=" + id + "&back=https%3A%2F%2Fevil.example%2F")
                  .location,
              "/console/findings?&done=undo-false-alarm");
    EXPECT_TRUE(DatabaseRows("SELECT malicious FROM marks").empty());
    EXPECT_EQ(Count(console.Get("/console/findings?state=new").body, row), 50u);
}

}  // namespace
}  // namespace cloudtest
