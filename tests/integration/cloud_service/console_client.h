// The console as a plain HTTP client sees it: logging in through the login form and its
// cookie, pages fetched with the session cookie, and forms posted with the page's CSRF token.
#pragma once

#include <httplib.h>

#include <string>

namespace cloudtest {

struct ConsoleAnswer {
    int status = 0;
    std::string body, location, retryAfter;
};

class ConsoleClient {
public:
    explicit ConsoleClient(int port, std::string forwardedFor = "");

    // Logs in with the password; on success the session cookie is kept for later requests.
    ConsoleAnswer Login(const std::string& password);
    ConsoleAnswer Get(const std::string& path);
    // Posts the form fields (already encoded) with the CSRF token of the page at csrfPage.
    ConsoleAnswer Post(const std::string& path, const std::string& fields, const std::string& csrfPage = "/console/");
    const std::string& Session() const { return m_session; }
    void SetSession(std::string session) { m_session = std::move(session); }

private:
    httplib::Headers Headers(const std::string& cookie) const;

    int m_port;
    std::string m_forwardedFor, m_session;
};

// The value of the first hidden input named `name` on a page, or empty.
std::string HiddenValue(const std::string& page, const std::string& name);

}  // namespace cloudtest
