// The service's database: samples and their content, verdicts, operator marks, analysis tasks
// with their leases, reports from the scanners, the machines they come from, published files
// and the console's password and sessions. One set of statements over either back end: an
// SQLite file for a single node, or PostgreSQL shared by several.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql_connection.h"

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

// The versions (MD5) of the rule file and the hash-list package a machine scanned with: nullopt
// when unknown, empty when it had none.
struct MachineVersions {
    std::optional<std::string> rules, hashList;
};

// Who a machine is, from its scan summaries.
struct MachineIdentity {
    std::string hostname, os, program;
};

struct MachineRow {
    std::string mid, mac, hostList, peer;
    int64_t firstSeen = 0, lastSeen = 0;
    std::string lastScanFields;  // the form body of the latest scan summary, or empty
    int64_t lastScanAt = 0;
    MachineVersions versions;
    MachineIdentity identity;
};

enum class MachineOrder { LastContact, HostName, LastScan, Program };

struct MachineQuery {
    MachineOrder order = MachineOrder::LastContact;
    std::string filter;         // part of the host name, identifier, system, program or address
    int64_t overdueBefore = 0;  // when set, only machines with no scan since then
    size_t limit = 1000;
};

// One finding as a scanner reported it: a file of a run on a machine.
struct FindingRecord {
    std::string mid;
    int64_t run = 0;  // the run's start time; scanners that do not send it get the scan count
    std::string path, hash;
    int64_t discoverType = 0, yaraType = 0;
    std::string rule, description, matched;
};

struct FindingRow {
    int64_t id = 0;
    FindingRecord record;
    std::string hostname;
    int64_t received = 0;
    std::string state;  // "new", "reviewed", "false_alarm" or "handled"
    std::string markedBy;
    int64_t markedAt = 0;
};

struct FindingQuery {
    std::string mid, rule, state;  // empty: any
    int64_t beforeId = 0;          // keyset pagination: only findings older than this one
    size_t limit = 50;
};

struct SampleRow {
    std::string hash, source;
    int64_t size = 0, firstSeen = 0;
    std::optional<StoredVerdict> verdict;
    std::optional<bool> mark;
};

struct TaskRow {
    std::string tid, kind, peer, claimedBy;
    int64_t created = 0, leaseUntil = 0, members = 0;
    bool done = false;
};

class CStorage {
public:
    // target: the SQLite file, or a "postgresql://" URI. Creates or migrates the schema.
    bool Open(const std::string& target, std::string& error);
    SqlDialect Dialect() const { return m_pool.Dialect(); }

    bool AddSample(const std::string& hash, const std::string& content, const std::string& source);
    // nullopt for an unknown sample or one stored before contents were kept in the database.
    std::optional<std::string> SampleContent(const std::string& hash);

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
    // Takes the oldest unfinished task whose lease has run out (or that was never taken) for
    // `node` for leaseSeconds; nodes sharing the database never take the same task at once.
    std::optional<std::string> ClaimTask(const std::string& node, int64_t leaseSeconds);
    // Extends the lease; false when the task is no longer this node's.
    bool RenewLease(const std::string& tid, const std::string& node, int64_t leaseSeconds);
    // Gives the node's unfinished tasks back at once (a clean stop).
    void ReleaseTasks(const std::string& node);

    bool AddReport(const ReportRecord& report);
    // One-shot fragments are counted once per machine (the first file it named is kept); an
    // earlier database's per-address table is left unread, as its counts were never proven.
    bool AddOneShotReport(const std::string& hashKey, const std::string& mid, const std::string& filename);
    // The number of machines that reported the fragment.
    int64_t OneShotReportCount(const std::string& hashKey);
    // From the host report: the machine's MAC address and host list.
    bool SaveMachine(const std::string& mid, const std::string& mac, const std::string& hostList,
                     const std::string& peer);
    // The identifier a machine is kept under. Older scanners cut the identifier to its first
    // 35 characters in the host report only: a cut one is the machine whose whole identifier
    // starts with it, and the first whole identifier seen takes over the rows of its cut form.
    std::string CanonicalMid(const std::string& mid);
    // Any other report naming the machine: it was seen now.
    bool TouchMachine(const std::string& mid, const std::string& peer);
    // From a scan summary: the versions it names replace the stored ones, the others stay.
    bool SaveMachineVersions(const std::string& mid, const MachineVersions& versions);
    // From a scan summary: who the machine is (names it leaves empty keep their stored value)
    // and its latest complete scan.
    bool SaveMachineScan(const std::string& mid, const MachineIdentity& identity, const std::string& fields);
    // The scans a machine has reported: the run of findings from scanners that name none.
    int64_t MachineScanCount(const std::string& mid);

    // One row per file and run: a later report of the same file in the same run fills in what
    // the earlier left unknown. A content already marked a false alarm starts in that state.
    bool AddFinding(const FindingRecord& finding);
    // A handled-file report: the machine's findings of that content are handled.
    bool MarkFindingsHandled(const std::string& mid, const std::string& hash);
    // "new" or "reviewed" on one finding; false when it is a false alarm or handled already.
    bool SetFindingState(int64_t id, const std::string& state);
    std::optional<FindingRow> Finding(int64_t id);
    // Newest first, at most query.limit rows.
    std::vector<FindingRow> Findings(const FindingQuery& query);
    // Marks the content clean (for the published allow list) on behalf of `who`; every finding
    // of it is a false alarm.
    bool MarkFalseAlarm(const std::string& hash, const std::string& who);
    // Takes the clean mark back; its findings are new (or handled) again.
    bool UndoFalseAlarm(const std::string& hash);
    // Findings not yet notified, oldest first, now counted as notified (each node takes
    // different ones). False alarms are passed over.
    std::vector<FindingRow> TakeUnnotifiedFindings(size_t limit);

    // Published files by name ("static.dat", "static.dat.sig", ...): the file and its signature
    // replace the old pair together.
    bool PutPublishedPair(const std::string& name, const std::string& bytes, const std::string& signature);
    std::optional<std::string> GetPublished(const std::string& name);
    // MD5 of the published file, without reading it.
    std::optional<std::string> PublishedVersion(const std::string& name);

    std::optional<std::string> GetSetting(const std::string& name);
    bool PutSetting(const std::string& name, const std::string& value);
    // Stores the setting and ends every console session, in one transaction.
    bool PutSettingEndingSessions(const std::string& name, const std::string& value);

    // Console sessions by the hash of their cookie value.
    bool CreateSession(const std::string& idHash, const std::string& csrf, int64_t expires);
    // The session's CSRF token while it has not expired.
    std::optional<std::string> SessionCsrf(const std::string& idHash);
    void DeleteSession(const std::string& idHash);

    ServiceStats Stats();
    std::vector<MachineRow> Machines(const MachineQuery& query);
    std::optional<MachineRow> Machine(const std::string& mid);
    std::vector<SampleRow> Samples(size_t limit);
    std::vector<TaskRow> Tasks(size_t limit);

private:
    SqlResult Run(const std::string& sql, const std::vector<SqlValue>& params = {});

    CConnectionPool m_pool;
};

// A statement in the storage's portable form, made ready for the dialect: "{INT}", "{BLOB}",
// "{ID}" (an auto-numbered key), "{NOW}" (the database's clock in seconds) and "{SKIP_LOCKED}"
// (row locks that other transactions pass over).
std::string ForDialect(SqlDialect dialect, std::string sql);

// Creates the schema or brings it up to date; several nodes may start at once.
bool MigrateSchema(CSqlConnection& db, std::string& error);

}  // namespace tevacloud
