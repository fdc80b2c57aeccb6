// Coalescing of file events: a path is handed out once it has been quiet for the settle delay
// (or has waited the longest delay while still being written), so a burst of writes to one
// file is judged once. Only paths with pending events are kept.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class SettleQueue {
public:
    // Times are milliseconds on any steady clock; maxWaitMs bounds how long a file that keeps
    // changing is held back.
    SettleQueue(int64_t settleMs, int64_t maxWaitMs) : m_settleMs(settleMs), m_maxWaitMs(maxWaitMs) {}

    void Touch(const std::string& path, int64_t nowMs);
    // The paths due at nowMs, in no particular order; they leave the queue.
    std::vector<std::string> TakeReady(int64_t nowMs);
    // The earliest due time, or -1 when nothing is pending.
    int64_t NextDue() const;
    size_t Pending() const { return m_entries.size(); }

private:
    struct Entry {
        int64_t first;
        int64_t due;
    };
    int64_t m_settleMs;
    int64_t m_maxWaitMs;
    std::unordered_map<std::string, Entry> m_entries;
};
