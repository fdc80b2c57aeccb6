// ConsoleClient: the console's login, pages and forms over HTTP.
#include "console_client.h"

#include "cloud_fixture.h"

namespace cloudtest {

namespace {

// Looks through every Set-Cookie header for one starting with "name=" and returns the value up to
// the first ';'. For example, "tevalogin=abc; Path=/" gives "abc". The result is empty when no
// header matches.
std::string CookieFrom(const httplib::Response& res, const std::string& name) {
    for (size_t i = 0; i < res.get_header_value_count("Set-Cookie"); ++i) {
        std::string cookie = res.get_header_value("Set-Cookie", i);
        if (cookie.rfind(name + "=", 0) != 0) continue;
        size_t end = cookie.find(';');
        return cookie.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
    }
    return {};
}

ConsoleAnswer AnswerOf(const httplib::Result& res) {
    // With no response at all, the answer has status 0 and empty fields.
    if (!res) return {};
    return ConsoleAnswer{res->status, res->body, res->get_header_value("Location"), res->get_header_value("Retry-After")};
}

}  // namespace

ConsoleClient::ConsoleClient(int port, std::string forwardedFor) : m_port(port), m_forwardedFor(std::move(forwardedFor)) {}

httplib::Headers ConsoleClient::Headers(const std::string& cookie) const {
    httplib::Headers headers;
    // An empty cookie and an empty forwarded address are left out of the headers.
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    if (!m_forwardedFor.empty()) headers.emplace("X-Forwarded-For", m_forwardedFor);
    return headers;
}

// Makes two requests. The login form's tevalogin cookie is sent back both as the cookie and as the
// csrf field. The session is replaced only on a 303 reply.
ConsoleAnswer ConsoleClient::Login(const std::string& password) {
    httplib::Client client("127.0.0.1", m_port);
    auto form = client.Get("/console/login", Headers(""));
    if (!form) return {};
    std::string token = CookieFrom(*form, "tevalogin");
    auto res = client.Post("/console/login", Headers("tevalogin=" + token),
                           "csrf=" + token + "&password=" + password, "application/x-www-form-urlencoded");
    if (res && res->status == 303) m_session = CookieFrom(*res, "tevaconsole");
    return AnswerOf(res);
}

ConsoleAnswer ConsoleClient::Get(const std::string& path) {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(10);
    return AnswerOf(client.Get(path, Headers("tevaconsole=" + m_session)));
}

ConsoleAnswer ConsoleClient::Post(const std::string& path, const std::string& fields, const std::string& csrfPage) {
    // The CSRF token is read from the hidden input of a fresh GET of csrfPage using the session.
    // If that input is missing, an empty token is posted.
    std::string csrf = HiddenValue(Get(csrfPage).body, "csrf");
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(10);
    return AnswerOf(client.Post(path, Headers("tevaconsole=" + m_session),
                                "csrf=" + csrf + (fields.empty() ? "" : "&" + fields),
                                "application/x-www-form-urlencoded"));
}

std::string HiddenValue(const std::string& page, const std::string& name) {
    // Matches only inputs written with name before value. Without a closing quote, the rest of the
    // page is returned.
    std::string marker = "name=\"" + name + "\" value=\"";
    size_t at = page.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    return page.substr(at, page.find('"', at) - at);
}

}  // namespace cloudtest
