// The service's SQLite database: samples, verdicts, operator marks, analysis tasks, reports
// from the scanners and the machines they come from. One connection, serialised by a mutex;
// every value is a bound parameter.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sql.h"

namespace tevacloud {

struct StoredVerdict {
    bool malicious = false;
    std::string origin;        // "mark", "hash", "rule", "decoded", "analysis"
    std::string rule;          // the confirming rule, or empty
    std::string suggest;       // short text for the verdict answer
    std::string rulesVersion;  // MD5 of the rule file the verdict was made with
};

struct ServiceStats {
    int64_t machines = 0, scans = 0, findings = 0, samples = 0, verdicts = 0, malicious = 0, pendingTasks = 0;
};

// One report received from a scanner, its fields decoded.
struct ReportRecord {
    std::string kind;    // "oneshot", "hostinfo", "handled", "hash", "scanlog", "install", "confirmed"
    std::string mid;     // machine identifier when the request carries one
    std::string peer;    // remote address
    std::string hash;    // content hash when the request carries one
    std::string fields;  // the decoded fields, re-encoded as a canonical form body
};

class CStorage {
public:
    bool Open(const std::string& path);

    bool AddSample(const std::string& hash, int64_t size, const std::string& source);

    std::optional<StoredVerdict> GetVerdict(const std::string& hash);
    bool PutVerdict(const std::string& hash, const StoredVerdict& verdict);

    bool PutMark(const std::string& hash, bool malicious);
    std::optional<bool> GetMark(const std::string& hash);
    std::vector<std::string> MarkedHashes(bool malicious);

    // The keys among those given whose content is known bad: marked malicious, or judged
    // malicious and not marked clean.
    std::vector<std::string> KnownBadKeys(const std::vector<std::string>& keys);

    // false when the task exists already.
    bool CreateTask(const std::string& tid, const std::string& kind, const std::string& peer,
                    const std::vector<std::string>& members);
    // nullopt for an unknown task, else whether it is finished.
    std::optional<bool> TaskDone(const std::string& tid);
    std::vector<std::string> TaskMembers(const std::string& tid);
    bool SetTaskDone(const std::string& tid);
    std::vector<std::string> PendingTasks();

    bool AddReport(const ReportRecord& report);
    // One-shot fragments are counted once per machine (the first file it named is kept); an
    // earlier database's per-address table is left unread, as its counts were never proven.
    bool AddOneShotReport(const std::string& hashKey, const std::string& mid, const std::string& filename);
    // The number of machines that reported the fragment.
    int64_t OneShotReportCount(const std::string& hashKey);
    bool SaveMachine(const std::string& mid, const std::string& mac, const std::string& hostList,
                     const std::string& peer);

    ServiceStats Stats();

private:
    bool CreateSchema();
    int64_t CountOf(const char* sql);

    std::mutex m_mutex;
    SqliteDb m_db;
};

}  // namespace tevacloud
