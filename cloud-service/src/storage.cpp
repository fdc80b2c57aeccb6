// CStorage: schema and queries of the service's database.
#include "storage.h"

#include <ctime>

#include "access.h"

namespace tevacloud {

namespace {

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS samples(hash TEXT PRIMARY KEY, size INTEGER NOT NULL, source TEXT NOT NULL,
  first_seen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS verdicts(hash TEXT PRIMARY KEY, hash_key TEXT NOT NULL, malicious INTEGER NOT NULL,
  origin TEXT NOT NULL, rule TEXT NOT NULL, suggest TEXT NOT NULL, rules_version TEXT NOT NULL,
  decided INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS verdicts_key ON verdicts(hash_key);
CREATE TABLE IF NOT EXISTS marks(hash TEXT PRIMARY KEY, hash_key TEXT NOT NULL, malicious INTEGER NOT NULL,
  marked INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS marks_key ON marks(hash_key);
CREATE TABLE IF NOT EXISTS tasks(tid TEXT PRIMARY KEY, kind TEXT NOT NULL, peer TEXT NOT NULL,
  created INTEGER NOT NULL, done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS task_members(tid TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY(tid, hash));
CREATE TABLE IF NOT EXISTS reports(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, mid TEXT NOT NULL,
  peer TEXT NOT NULL, hash TEXT NOT NULL, fields TEXT NOT NULL, received INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS reports_mid ON reports(mid);
CREATE TABLE IF NOT EXISTS oneshot_machines(hash_key TEXT NOT NULL, mid TEXT NOT NULL, filename TEXT NOT NULL,
  received INTEGER NOT NULL, PRIMARY KEY(hash_key, mid));
CREATE TABLE IF NOT EXISTS machines(mid TEXT PRIMARY KEY, mac TEXT NOT NULL, hostlist TEXT NOT NULL,
  peer TEXT NOT NULL, updated INTEGER NOT NULL);
)SQL";

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

bool CStorage::Open(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) return false;
    // The operator's commands write while the server runs: wait for each other's locks.
    sqlite3_busy_timeout(raw, 10000);
    return SqlExec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") && CreateSchema();
}

bool CStorage::CreateSchema() { return SqlExec(m_db.get(), kSchema); }

bool CStorage::AddSample(const std::string& hash, int64_t size, const std::string& source) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(), "INSERT OR IGNORE INTO samples(hash,size,source,first_seen) VALUES(?,?,?,?)",
                     {hash, size, source, Now()})
        .Run();
}

std::optional<StoredVerdict> CStorage::GetVerdict(const std::string& hash) {
    std::lock_guard lock(m_mutex);
    CSqlQuery q(m_db.get(), "SELECT malicious,origin,rule,suggest,rules_version FROM verdicts WHERE hash=?", {hash});
    if (!q.Next()) return std::nullopt;
    return StoredVerdict{q.Int(0) != 0, q.Text(1), q.Text(2), q.Text(3), q.Text(4)};
}

bool CStorage::PutVerdict(const std::string& hash, const StoredVerdict& v) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(),
                     "INSERT OR REPLACE INTO verdicts(hash,hash_key,malicious,origin,rule,suggest,rules_version,decided)"
                     " VALUES(?,?,?,?,?,?,?,?)",
                     {hash, HashKeyOf(hash), int64_t{v.malicious}, v.origin, v.rule, v.suggest, v.rulesVersion, Now()})
        .Run();
}

bool CStorage::PutMark(const std::string& hash, bool malicious) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(), "INSERT OR REPLACE INTO marks(hash,hash_key,malicious,marked) VALUES(?,?,?,?)",
                     {hash, HashKeyOf(hash), int64_t{malicious}, Now()})
        .Run();
}

std::optional<bool> CStorage::GetMark(const std::string& hash) {
    std::lock_guard lock(m_mutex);
    CSqlQuery q(m_db.get(), "SELECT malicious FROM marks WHERE hash=?", {hash});
    if (!q.Next()) return std::nullopt;
    return q.Int(0) != 0;
}

std::vector<std::string> CStorage::MarkedHashes(bool malicious) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> hashes;
    CSqlQuery q(m_db.get(), "SELECT hash FROM marks WHERE malicious=? ORDER BY hash", {int64_t{malicious}});
    while (q.Next()) hashes.push_back(q.Text(0));
    return hashes;
}

std::vector<std::string> CStorage::KnownBadKeys(const std::vector<std::string>& keys) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> bad;
    SqlExec(m_db.get(), "BEGIN");
    for (const std::string& key : keys) {
        CSqlQuery q(m_db.get(),
                    "SELECT 1 WHERE EXISTS(SELECT 1 FROM marks WHERE hash_key=?1 AND malicious=1)"
                    " OR (EXISTS(SELECT 1 FROM verdicts WHERE hash_key=?1 AND malicious=1)"
                    "     AND NOT EXISTS(SELECT 1 FROM marks WHERE hash_key=?1 AND malicious=0))",
                    {key});
        if (q.Next()) bad.push_back(key);
    }
    SqlExec(m_db.get(), "COMMIT");
    return bad;
}

bool CStorage::CreateTask(const std::string& tid, const std::string& kind, const std::string& peer,
                          const std::vector<std::string>& members) {
    std::lock_guard lock(m_mutex);
    if (!SqlExec(m_db.get(), "BEGIN IMMEDIATE")) return false;
    bool ok = CSqlQuery(m_db.get(), "INSERT INTO tasks(tid,kind,peer,created) VALUES(?,?,?,?)", {tid, kind, peer, Now()})
                  .Run();
    for (size_t i = 0; ok && i < members.size(); ++i)
        ok = CSqlQuery(m_db.get(), "INSERT OR IGNORE INTO task_members(tid,hash) VALUES(?,?)", {tid, members[i]}).Run();
    SqlExec(m_db.get(), ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

std::optional<bool> CStorage::TaskDone(const std::string& tid) {
    std::lock_guard lock(m_mutex);
    CSqlQuery q(m_db.get(), "SELECT done FROM tasks WHERE tid=?", {tid});
    if (!q.Next()) return std::nullopt;
    return q.Int(0) != 0;
}

std::vector<std::string> CStorage::TaskMembers(const std::string& tid) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> members;
    CSqlQuery q(m_db.get(), "SELECT hash FROM task_members WHERE tid=? ORDER BY hash", {tid});
    while (q.Next()) members.push_back(q.Text(0));
    return members;
}

bool CStorage::SetTaskDone(const std::string& tid) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(), "UPDATE tasks SET done=1 WHERE tid=?", {tid}).Run();
}

std::vector<std::string> CStorage::PendingTasks() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> tids;
    CSqlQuery q(m_db.get(), "SELECT tid FROM tasks WHERE done=0 ORDER BY created, tid");
    while (q.Next()) tids.push_back(q.Text(0));
    return tids;
}

bool CStorage::AddReport(const ReportRecord& r) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(), "INSERT INTO reports(kind,mid,peer,hash,fields,received) VALUES(?,?,?,?,?,?)",
                     {r.kind, r.mid, r.peer, r.hash, r.fields, Now()})
        .Run();
}

bool CStorage::AddOneShotReport(const std::string& hashKey, const std::string& mid, const std::string& filename) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(),
                     "INSERT OR IGNORE INTO oneshot_machines(hash_key,mid,filename,received) VALUES(?,?,?,?)",
                     {hashKey, mid, filename, Now()})
        .Run();
}

int64_t CStorage::OneShotReportCount(const std::string& hashKey) {
    std::lock_guard lock(m_mutex);
    CSqlQuery q(m_db.get(), "SELECT COUNT(*) FROM oneshot_machines WHERE hash_key=?", {hashKey});
    return q.Next() ? q.Int(0) : 0;
}

bool CStorage::SaveMachine(const std::string& mid, const std::string& mac, const std::string& hostList,
                           const std::string& peer) {
    std::lock_guard lock(m_mutex);
    return CSqlQuery(m_db.get(), "INSERT OR REPLACE INTO machines(mid,mac,hostlist,peer,updated) VALUES(?,?,?,?,?)",
                     {mid, mac, hostList, peer, Now()})
        .Run();
}

int64_t CStorage::CountOf(const char* sql) {
    CSqlQuery q(m_db.get(), sql);
    return q.Next() ? q.Int(0) : 0;
}

ServiceStats CStorage::Stats() {
    std::lock_guard lock(m_mutex);
    ServiceStats s;
    // The host report carries the identifier cut to its first 35 characters, the scan summary
    // the whole of it: machines are told apart by that common prefix.
    s.machines = CountOf(
        "SELECT COUNT(DISTINCT substr(mid,1,35)) FROM"
        " (SELECT mid FROM machines UNION ALL SELECT mid FROM reports WHERE mid<>'')");
    s.scans = CountOf("SELECT COUNT(*) FROM reports WHERE kind='scanlog'");
    s.findings = CountOf("SELECT COUNT(*) FROM reports WHERE kind IN ('oneshot','handled','hash')");
    s.samples = CountOf("SELECT COUNT(*) FROM samples");
    s.verdicts = CountOf("SELECT COUNT(*) FROM verdicts");
    s.malicious = CountOf("SELECT COUNT(*) FROM verdicts WHERE malicious=1");
    s.pendingTasks = CountOf("SELECT COUNT(*) FROM tasks WHERE done=0");
    return s;
}

}  // namespace tevacloud
