// The report thread of the monitor.
#include "monitor/monitor_reports.h"

#include <chrono>

#include "cloud/scan_reports.h"
#include "kolt/stdcstring.h"

namespace {
// Findings arriving within this time of the first one go out in the same round.
constexpr auto kGatherTime = std::chrono::milliseconds(500);
// Contents waiting for their report at most; past it the service is too slow or away, and
// further findings are recorded without a report.
constexpr size_t kMaxPending = 10000;
}  // namespace

bool MonitorReports::Start() {
    m_quit = false;
    m_started = create_thread(&m_thread, Loop, this) == 0;
    return m_started;
}

void MonitorReports::Add(const FoundFile& found) {
    if (found.backdoortype == BDTYPE_NONE || found.backdoortype == BDTYPE_REVIEW) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Key key{found.hash ? found.hash : "", found.backdoortype};
        auto it = m_pending.find(key);
        if (it == m_pending.end()) {
            if (m_pending.size() >= kMaxPending) {
                ++m_dropped;
                return;
            }
            it = m_pending.emplace(key, Pending{found.filename ? found.filename : "", found.rulename ? found.rulename : "",
                                               found.yaratype, 0}).first;
        }
        ++it->second.count;
    }
    m_cv.notify_one();
}

void MonitorReports::Stop() {
    if (!m_started) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_one();
    thread_join(&m_thread);
    m_started = false;
}

MonitorReports::Round MonitorReports::TakeRound() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_quit || !m_pending.empty(); });
    if (!m_quit) m_cv.wait_for(lock, kGatherTime, [&] { return m_quit; });
    Round round;
    round.swap(m_pending);
    return round;
}

void* MonitorReports::Loop(void* self) {
    auto* reports = static_cast<MonitorReports*>(self);
    for (;;) {
        Round round = reports->TakeRound();
        for (const auto& [key, p] : round)
            UploadBackDoorInfos(CXString(p.filename), CXString(key.first), key.second, p.count, p.yaratype,
                                p.rulename.c_str());
        std::lock_guard<std::mutex> lock(reports->m_mutex);
        if (reports->m_quit && reports->m_pending.empty()) break;
    }
    return nullptr;
}
