// SettleQueue: one entry per path with events still to settle.
#include "monitor/settle_queue.h"

#include <algorithm>

void SettleQueue::Touch(const std::string& path, int64_t nowMs) {
    auto [it, added] = m_entries.try_emplace(path, Entry{nowMs, nowMs + m_settleMs});
    if (added) return;
    // A repeated event pushes the due time to nowMs plus the settle delay, capped at the first
    // event plus the longest wait: with settle 500 and maxWait 2000, a path first touched at 0 and
    // again at 1800 is due at min(2300, 2000) = 2000.
    it->second.due = std::min(nowMs + m_settleMs, it->second.first + m_maxWaitMs);
}

std::vector<std::string> SettleQueue::TakeReady(int64_t nowMs) {
    std::vector<std::string> ready;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.due <= nowMs) {
            ready.push_back(it->first);
            // erase hands back the next entry, so removing while walking the map skips nothing.
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return ready;
}

int64_t SettleQueue::NextDue() const {
    // -1 doubles as "no entry seen yet", so an empty queue returns it unchanged.
    int64_t next = -1;
    for (const auto& [path, entry] : m_entries)
        if (next < 0 || entry.due < next) next = entry.due;
    return next;
}
