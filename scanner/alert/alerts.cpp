// The alert to each destination in turn; failures are said and counted, never thrown.
#include "alert/alerts.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "alert/mail_alert.h"
#include "alert/webhook_alert.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"

namespace {

// Atomic, so calls of SayFailed from several threads count every failure.
std::atomic<uint64_t> s_failed{0};

void SayFailed(const char* how, const std::string& why) {
    ++s_failed;
    // The reason is escaped once, and the same text goes to stderr and to the log.
    std::string reason = EscapeControls(why);
    fprintf(stderr, "tevascan: the alert %s failed: %s\n", how, reason.c_str());
    fflush(stderr);
    Log(CXString("alert ") + how + " failed: " + reason.c_str());
}

}  // namespace

int SendAlert(const AlertSettings& settings, const AlertContent& alert) {
    int failed = 0;
    std::string why;
    if (!settings.mailTo.empty()) {
        std::string body = alert.text + "\n" + alert.json;
        // The mail carries the readable text and then the JSON; the webhook gets the JSON alone.
        // Mail is tried first, and a failed mail does not stop the webhook attempt, so the result
        // is 0, 1 or 2.
        if (!SendMail(settings.mailTo, MailMessage(settings.mailTo, alert.subject, body), why)) {
            SayFailed("by mail", why);
            ++failed;
        }
    }
    if (!settings.webhookUrl.empty() && !PostJson(settings.webhookUrl, alert.json, why)) {
        SayFailed("to the webhook", why);
        ++failed;
    }
    return failed;
}

uint64_t FailedAlerts() { return s_failed.load(); }

std::string AlertHostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so the name stays terminated
    // even if gethostname cuts it off.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "this machine";
    return EscapeControls(name);
}
