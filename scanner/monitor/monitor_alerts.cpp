// Batches of the monitor's findings, sent by mail and webhook as the profile says.
#include "monitor/monitor_alerts.h"

#include <ctime>

#include "alert/alerts.h"
#include "app/findings_alert.h"
#include "kolt/xutils.h"

namespace {

// Null fields become empty strings, and addtime is the moment the finding was gathered, in UTC.
BACKDOOR_T Record(const FoundFile& found) {
    BACKDOOR_T bd;
    bd.filepath = found.filename ? found.filename : "";
    bd.FileHash = found.hash ? found.hash : "";
    bd.BackdoorType = found.backdoortype;
    bd.YaraType = found.yaratype;
    bd.RuleName = found.rulename ? found.rulename : "";
    bd.Suggest = found.suggest ? found.suggest : "";
    bd.addtime = CXUtils::UtcText(time(nullptr), "%Y-%m-%d %H:%M:%S");
    return bd;
}

}  // namespace

// m_thread is declared last, so the mutex, condition and queue it uses are constructed before Loop
// starts.
MonitorAlerts::MonitorAlerts(const BDSCAN_CFG& cfg) : m_cfg(cfg) {
    m_thread = std::thread([this] { Loop(); });
}

MonitorAlerts::~MonitorAlerts() {
    {
        // Setting m_quit under the lock keeps Loop from missing it between checking its predicate
        // and waiting.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void MonitorAlerts::Add(const FoundFile& found) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The gathering delay counts from the first finding of a batch. Past kMaxPending, findings are
    // only counted.
    if (m_pending.empty()) m_firstPending = Clock::now();
    if (m_pending.size() < kMaxPending)
        m_pending.push_back(Record(found));
    else
        ++m_left;
    m_cv.notify_all();
}

void MonitorAlerts::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_quit || !m_pending.empty(); });
        if (m_pending.empty()) return;  // quit with nothing gathered
        // For example, first pending at 100 s and last sent at 70 s gives 102 versus 130, so the
        // batch waits until 130.
        Clock::time_point due = m_firstPending + kGather;
        if (m_sentBefore && m_lastSent + kMinInterval > due) due = m_lastSent + kMinInterval;
        // Stopping sends what was gathered at once, so no finding goes unannounced.
        m_cv.wait_until(lock, due, [this] { return m_quit; });
        BACKDOORList batch;
        batch.swap(m_pending);
        size_t left = m_left;
        m_left = 0;
        m_lastSent = Clock::now();
        m_sentBefore = true;
        // The lock is released while sending, so Add never waits for the network.
        lock.unlock();
        Send(std::move(batch), left);
        lock.lock();
    }
}

void MonitorAlerts::Send(BACKDOORList batch, size_t left) {
    AlertSettings settings = CurrentAlertSettings();
    // With no mail or webhook configured, the batch is dropped.
    if (!settings.Any()) return;
    AlertContent alert = FindingsAlert(m_cfg, SCAN_RESULT{}, batch);
    if (left > 0) alert.text += std::to_string(left) + " more findings of this minute are not listed here.\n";
    SendAlert(settings, alert);
}
