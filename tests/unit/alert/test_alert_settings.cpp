// The alert destinations of pmx.conf: addresses a sendmail could take for options and URLs of
// other schemes are left out and named; the rest is kept in order.
#include <gtest/gtest.h>

#include "alert/alert_settings.h"
#include "alert/mail_alert.h"

TEST(AlertSettings, KeepsUsableDestinationsAndNamesTheOthers) {
    struct {
        std::string mail, webhook;
        std::vector<std::string> to;
        std::string url;
        size_t problems;
    } cases[] = {
        {"root, ops@example.org;sec@mail.example.org  web", "", {"root", "ops@example.org", "sec@mail.example.org", "web"}, "", 0},
        {"-oQ/tmp/q, root", " https://hooks.example.org/t?k=1 ", {"root"}, "https://hooks.example.org/t?k=1", 1},
        {"a@-b.org a b@c d@e f<g>@h", "http://127.0.0.1:8080/x", {"a", "b@c", "d@e"}, "http://127.0.0.1:8080/x", 2},
        {"", "ftp://example.org/", {}, "", 1},
        {"", "https:///path", {}, "", 1},
        {"", "http://host/with space", {}, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        AlertSettings s = ParseAlertSettings(c.mail, c.webhook, problems);
        EXPECT_EQ(s.mailTo, c.to) << c.mail;
        EXPECT_EQ(s.webhookUrl, c.url) << c.webhook;
        EXPECT_EQ(problems.size(), c.problems) << c.mail << " " << c.webhook;
    }
}

// A line break in a subject would start a header of its own.
TEST(MailMessage, HeadersStayOneLineEach) {
    std::string m = MailMessage({"root"}, "3 findings\r\nBcc: someone@example.org", "body");
    EXPECT_EQ(m.find("\nBcc:"), std::string::npos) << m;
    EXPECT_EQ(m.rfind("To: root\nSubject: 3 findings  Bcc: someone@example.org\n", 0), 0u) << m;
}
