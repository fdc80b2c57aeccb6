// CNotifier: batches of new findings to a webhook and to sendmail.
#include "notifier.h"

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "finding_words.h"
#include "html.h"

namespace tevacloud {

namespace {

// Runs a background thread that wakes every everySeconds and takes up to kMostPerBatch unnotified
// findings. It posts them as JSON to a webhook and pipes them as a plain-text mail to a sendmail
// program. The settings are stored under four keys and read again on each cycle, so changes apply
// without a restart. Start must come before Stop. Text from findings goes through Printable before
// it reaches JSON or mail.
constexpr size_t kMostPerBatch = 1000;
constexpr const char* kWebhookSetting = "notify_webhook";
constexpr const char* kMailSetting = "notify_mail";
constexpr const char* kSendmailSetting = "notify_sendmail";
constexpr const char* kEverySetting = "notify_every";

// Text that is valid UTF-8 stays; otherwise every byte past ASCII becomes "?". Control
// characters become "?" in both.
std::string Printable(const std::string& text) {
    bool valid = true;
    for (size_t i = 0; i < text.size() && valid;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
        // and a stray continuation byte or 0xF8 and above is 0, which is invalid. For C3 A9, C3 >>
        // 5 is 6, so the length is 2, and A9 >> 6 is 2, which confirms the continuation.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) valid = false;
        for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        i += len ? len : 1;
    }
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        // The choice covers the whole text. One bad sequence turns every byte from 0x80 upward
        // into "?", so no partial multi-byte character is left in the output.
        if (u < 0x20 || u == 0x7f || (!valid && u >= 0x80)) c = '?';
    }
    return out;
}

// Only the quote and the backslash need escaping here, because Printable has already turned every
// control character into "?".
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : Printable(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool SendWebhook(const std::string& url, const std::string& body) {
    size_t slash = url.find('/', url.find("://") + 3);
    std::string origin = url.substr(0, slash), path = slash == std::string::npos ? "/" : url.substr(slash);
    httplib::Client client(origin);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    client.set_write_timeout(10);
    auto res = client.Post(path, body, "application/json");
    return res && res->status >= 200 && res->status < 300;
}

// Hands the message to the sendmail program ("-t": the recipients are in its header).
bool SendMail(const std::string& sendmail, const std::string& message) {
    int input[2];
    if (pipe(input) != 0) return false;
    pid_t pid = fork();
    // In the child, the pipe's read end becomes standard input. "-oi" keeps a line holding a
    // single dot from ending the message. If exec fails, the child exits with 127, which the
    // parent sees as a failure.
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        close(input[1]);
        execl(sendmail.c_str(), sendmail.c_str(), "-t", "-oi", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    // A failed fork skips the writes. The loop resumes after partial writes and stops at the first
    // write that returns 0 or less.
    bool written = pid > 0;
    for (size_t done = 0; written && done < message.size();) {
        ssize_t n = write(input[1], message.data() + done, message.size() - done);
        written = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Closing the write end gives sendmail end-of-file. Without it the child would keep waiting
    // for input and waitpid would never return.
    close(input[1]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

NotifySettings ReadNotifySettings(CStorage& storage) {
    NotifySettings s;
    s.webhook = storage.GetSetting(kWebhookSetting).value_or("");
    s.mail = storage.GetSetting(kMailSetting).value_or("");
    // A missing webhook or mail setting means empty, so that way is off, while a missing sendmail
    // keeps the default from NotifySettings.
    s.sendmail = storage.GetSetting(kSendmailSetting).value_or(s.sendmail);
    std::string every = storage.GetSetting(kEverySetting).value_or("");
    // The interval is used only when it is all digits and at most six of them, so at most 999999.
    // "0" becomes 1, and anything else keeps the default.
    if (!every.empty() && every.find_first_not_of("0123456789") == std::string::npos && every.size() < 7)
        s.everySeconds = std::max(1, atoi(every.c_str()));
    return s;
}

// The writes stop at the first failure, and keys already written stay written.
bool SaveNotifySettings(CStorage& storage, const NotifySettings& s) {
    return storage.PutSetting(kWebhookSetting, s.webhook) && storage.PutSetting(kMailSetting, s.mail) &&
           storage.PutSetting(kSendmailSetting, s.sendmail) &&
           storage.PutSetting(kEverySetting, std::to_string(s.everySeconds));
}

// The list is split on commas. Each address needs exactly one "@", with something before and after
// it, and only the allowed characters. An empty list or a trailing comma gives an empty address
// and fails. Blanks are not allowed, so "a@b, c@d" is refused.
bool ValidMailList(const std::string& list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string address = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = address.find('@');
        if (at == 0 || at == std::string::npos || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos ||
            address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_+@") !=
                std::string::npos)
            return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool ValidWebhook(const std::string& url) {
    // Accepts only http or https URLs under 2048 characters with something after "://", and no
    // whitespace, quote or angle bracket.
    bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    return scheme && url.size() < 2048 && url.find_first_of(" \t\r\n\"<>") == std::string::npos &&
           url.find("://") + 3 < url.size();
}

std::string NotificationJson(const std::vector<FindingRow>& findings) {
    std::string body = "{\"count\":" + std::to_string(findings.size()) + ",\"findings\":[";
    for (size_t i = 0; i < findings.size(); ++i) {
        const FindingRow& f = findings[i];
        // Text fields go through JsonString, and received is written as a bare number.
        body += std::string(i ? "," : "") + "{\"machine\":" + JsonString(f.record.mid) +
                ",\"host\":" + JsonString(f.hostname) + ",\"path\":" + JsonString(f.record.path) +
                ",\"hash\":" + JsonString(f.record.hash) +
                ",\"kind\":" + JsonString(FindingKindText(f.record.discoverType, f.record.yaraType)) +
                ",\"reason\":" + JsonString(FindingReasonText(f.record)) +
                ",\"suggestion\":" + JsonString(FindingSuggestionText(f.record.yaraType)) +
                ",\"received\":" + std::to_string(f.received) + "}";
    }
    return body + "]}\n";
}

std::string NotificationMail(const std::string& to, const std::vector<FindingRow>& findings) {
    // The subject counts the findings, for example "1 new finding" or "3 new findings".
    std::string message = "To: " + to + "\nSubject: tevacloud: " + std::to_string(findings.size()) +
                          (findings.size() == 1 ? " new finding" : " new findings") +
                          "\nContent-Type: text/plain; charset=utf-8\nAuto-Submitted: auto-generated\n\n";
    for (const FindingRow& f : findings)
        message += Printable(f.hostname.empty() ? f.record.mid : f.hostname) + ": " + Printable(f.record.path) +
                   "\n  " + FindingKindText(f.record.discoverType, f.record.yaraType) + "; " +
                   Printable(FindingReasonText(f.record)) + "; " + FindingSuggestionText(f.record.yaraType) + "\n";
    return message;
}

void CNotifier::Start() {
    // m_stop is reset before the thread exists, so there is no thread yet to race with.
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
}

void CNotifier::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the mutex, so the waiting thread cannot check the predicate and
        // then miss the notification.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CNotifier::Loop() {
    for (;;) {
        NotifySettings settings = ReadNotifySettings(m_storage);
        {
            std::unique_lock lock(m_mutex);
            // wait_for returns true only when m_stop is set, which ends the thread. A timeout
            // returns false and leads to a send. The interval was read before the wait, so a new
            // interval takes effect from the next wait.
            if (m_wake.wait_for(lock, std::chrono::seconds(settings.everySeconds), [this] { return m_stop; })) return;
        }
        // Reading the settings again after the wait means a destination changed during the wait is
        // used for this batch.
        settings = ReadNotifySettings(m_storage);
        // Without a destination the findings are still taken, so one set later does not
        // receive the whole history.
        std::vector<FindingRow> batch = m_storage.TakeUnnotifiedFindings(kMostPerBatch);
        if (!batch.empty()) SendBatch(settings, batch);
    }
}

// A failed delivery is only printed. The batch has already been taken from storage and is not
// handed back.
void CNotifier::SendBatch(const NotifySettings& settings, const std::vector<FindingRow>& findings) {
    if (!settings.webhook.empty() && !SendWebhook(settings.webhook, NotificationJson(findings)))
        fprintf(stderr, "tevacloud: the webhook did not take %zu new findings\n", findings.size());
    if (!settings.mail.empty() && !SendMail(settings.sendmail, NotificationMail(settings.mail, findings)))
        fprintf(stderr, "tevacloud: %s did not take the mail of %zu new findings\n", settings.sendmail.c_str(),
                findings.size());
}

}  // namespace tevacloud
