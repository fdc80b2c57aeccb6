// Telling the operator about new findings: every interval (a minute unless set otherwise) the
// findings no node has notified yet go out as one batch, to a webhook (a JSON POST) and by mail
// through the local sendmail interface. Configured with `tevacloud set-notify`, kept in the
// database's settings and reread every round, so every node of a fleet follows one setting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage.h"

namespace tevacloud {

struct NotifySettings {
    std::string webhook;  // http://host:port/path, or empty
    std::string mail;     // recipients, comma-separated, or empty
    std::string sendmail = "/usr/sbin/sendmail";
    int64_t everySeconds = 60;
};

NotifySettings ReadNotifySettings(CStorage& storage);
bool SaveNotifySettings(CStorage& storage, const NotifySettings& settings);
// Recipients of the form local@domain made of letters, digits and ".-_+", comma-separated.
bool ValidMailList(const std::string& list);
bool ValidWebhook(const std::string& url);

// The batch as the webhook's JSON body and as the mail's text.
std::string NotificationJson(const std::vector<FindingRow>& findings);
std::string NotificationMail(const std::string& to, const std::vector<FindingRow>& findings);

class CNotifier {
public:
    explicit CNotifier(CStorage& storage) : m_storage(storage) {}
    ~CNotifier() { Stop(); }
    void Start();
    void Stop();

private:
    void Loop();
    void SendBatch(const NotifySettings& settings, const std::vector<FindingRow>& findings);

    CStorage& m_storage;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace tevacloud
