// Checking the alert destinations before anything is sent to them: an address must not pass for
// an option of sendmail, and the webhook is plain http or https.
#include "alert/alert_settings.h"

#include <cctype>
#include <mutex>

namespace {

std::mutex s_lock;
AlertSettings s_current;

// Accepts ASCII letters and digits plus the six marks "._%+-=", and nothing else.
bool AddressChar(unsigned char c) { return std::isalnum(c) || std::string_view("._%+-=").find(char(c)) != std::string_view::npos; }

bool DomainChar(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }

// A local user ("root") or user@domain, in the characters addresses of this kind are made of.
bool UsableAddress(std::string_view a) {
    // A leading '-' is refused so that sendmail, which takes the recipients as arguments, cannot
    // read an address as one of its options; "-oQ/tmp" is left out, "root" and "a@b" pass.
    if (a.empty() || a.size() > 254 || a[0] == '-' || a[0] == '.') return false;
    size_t at = a.find('@');
    // Without an '@', find gives npos and substr keeps the whole text, so the whole value is
    // checked as a local user name.
    std::string_view local = a.substr(0, at);
    if (local.empty()) return false;
    for (unsigned char c : local)
        if (!AddressChar(c)) return false;
    if (at == std::string_view::npos) return true;
    std::string_view domain = a.substr(at + 1);
    // "root@" fails here on the empty domain. "a@b@c" fails in the loop below, because the second
    // '@' falls in the domain "b@c".
    if (domain.empty() || domain[0] == '-' || domain[0] == '.') return false;
    for (unsigned char c : domain)
        if (!DomainChar(c)) return false;
    return true;
}

bool UsableUrl(std::string_view url) {
    bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!scheme || url.size() > 2048) return false;
    size_t host = url.find("//") + 2;
    if (host >= url.size() || url[host] == '/') return false;
    // Any blank, control byte, DEL or byte above 0x7e refuses the whole URL rather than cutting
    // it.
    for (unsigned char c : url)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

}  // namespace

AlertSettings ParseAlertSettings(std::string_view mail, std::string_view webhook, std::vector<std::string>& problems) {
    AlertSettings out;
    const char* separators = ",; \t";
    size_t from = 0;
    // Runs of separators count as one, so "a@x, ;b@y" gives two addresses and no empty ones. At
    // the last address end is npos, and from = npos makes the next find return npos, which ends
    // the loop.
    while ((from = mail.find_first_not_of(separators, from)) != std::string_view::npos) {
        size_t end = mail.find_first_of(separators, from);
        std::string_view address = mail.substr(from, end == std::string_view::npos ? mail.size() - from : end - from);
        if (UsableAddress(address))
            out.mailTo.emplace_back(address);
        else
            problems.push_back("AlertMail: \"" + std::string(address) + "\" is no mail address; left out");
        from = end;
    }
    while (!webhook.empty() && (webhook.back() == ' ' || webhook.back() == '\t')) webhook.remove_suffix(1);
    while (!webhook.empty() && (webhook.front() == ' ' || webhook.front() == '\t')) webhook.remove_prefix(1);
    // Only blanks and tabs are trimmed. An empty value is not a problem and leaves webhookUrl
    // empty; an unusable one is reported and also leaves it empty.
    if (UsableUrl(webhook))
        out.webhookUrl = webhook;
    else if (!webhook.empty())
        problems.push_back("AlertWebhook: not an http or https URL; no webhook alert is sent");
    return out;
}

void SetAlertSettings(const AlertSettings& settings) {
    std::lock_guard<std::mutex> lock(s_lock);
    // The whole struct is copied under s_lock, as in CurrentAlertSettings, so a reader gets the
    // settings of one SetAlertSettings call and never a mix of two.
    s_current = settings;
}

AlertSettings CurrentAlertSettings() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_current;
}
