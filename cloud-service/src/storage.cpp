// CStorage: the statements of the service's database, written once for both back ends.
#include "storage.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "access.h"
#include "analysis/md5.h"

namespace tevacloud {

namespace {

// PostgreSQL connections per node: enough for the request threads that touch the database at
// once without holding one per thread.
constexpr size_t kPostgresConnections = 12;

// Seconds since the epoch by this node's clock, used for the first_seen, decided, marked, received
// and similar columns.
int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// Column 0 of every row as text, in result order; a failed query gives an empty list.
std::vector<std::string> FirstColumn(const SqlResult& result) {
    std::vector<std::string> values;
    for (size_t r = 0; r < result.rows.size(); ++r) values.push_back(result.Text(r, 0));
    return values;
}

// Reads five consecutive columns from first on (malicious, origin, rule, suggest, rules_version),
// so GetVerdict uses it at column 0 and Samples at column 4.
StoredVerdict VerdictAt(const SqlResult& q, size_t row, size_t first) {
    return StoredVerdict{q.Int(row, first) != 0, q.Text(row, first + 1), q.Text(row, first + 2),
                         q.Text(row, first + 3), q.Text(row, first + 4)};
}

}  // namespace

// The connection count only matters for PostgreSQL, since the pool cuts SQLite to one; the schema
// migration runs on a leased connection that goes back to the pool when db leaves scope.
bool CStorage::Open(const std::string& target, std::string& error) {
    if (!m_pool.Open(target, kPostgresConnections, error)) return false;
    auto db = m_pool.Acquire();
    return MigrateSchema(*db, error);
}

// Leases a connection for this one statement and passes the text through ForDialect for that
// connection's dialect; every statement with {NOW} or {SKIP_LOCKED} runs through here, while
// direct db->Run calls skip ForDialect unless they call it themselves, as PutPublishedPair does.
SqlResult CStorage::Run(const std::string& sql, const std::vector<SqlValue>& params) {
    auto db = m_pool.Acquire();
    return db->Run(ForDialect(db->Dialect(), sql), params);
}

// A repeated hash keeps its original size, source and first_seen; only a missing content is filled
// in.
bool CStorage::AddSample(const std::string& hash, const std::string& content, const std::string& source) {
    // A sample stored before contents were kept gets its content now.
    return Run("INSERT INTO samples(hash,size,source,first_seen,content) VALUES(?1,?2,?3,?4,?5)"
               " ON CONFLICT(hash) DO UPDATE SET content=excluded.content WHERE samples.content IS NULL",
               {hash, static_cast<int64_t>(content.size()), source, Now(), SqlBlob{content}})
        .ok;
}

// A sample stored without content reads as absent, the same as an unknown hash.
std::optional<std::string> CStorage::SampleContent(const std::string& hash) {
    SqlResult q = Run("SELECT content FROM samples WHERE hash=?1 AND content IS NOT NULL", {hash});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

std::optional<StoredVerdict> CStorage::GetVerdict(const std::string& hash) {
    SqlResult q = Run("SELECT malicious,origin,rule,suggest,rules_version FROM verdicts WHERE hash=?1", {hash});
    if (q.empty()) return std::nullopt;
    return VerdictAt(q, 0, 0);
}

// A re-decided hash overwrites every field of its earlier verdict and the decided time, so only
// the latest analysis is kept.
bool CStorage::PutVerdict(const std::string& hash, const StoredVerdict& v) {
    return Run("INSERT INTO verdicts(hash,hash_key,malicious,origin,rule,suggest,rules_version,decided)"
               " VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(hash) DO UPDATE SET malicious=excluded.malicious,"
               " origin=excluded.origin, rule=excluded.rule, suggest=excluded.suggest,"
               " rules_version=excluded.rules_version, decided=excluded.decided",
               {hash, HashKeyOf(hash), int64_t{v.malicious}, v.origin, v.rule, v.suggest, v.rulesVersion, Now()})
        .ok;
}

// marked_by is not touched on update, so a mark written earlier by MarkFalseAlarm keeps its
// author.
bool CStorage::PutMark(const std::string& hash, bool malicious) {
    return Run("INSERT INTO marks(hash,hash_key,malicious,marked) VALUES(?1,?2,?3,?4)"
               " ON CONFLICT(hash) DO UPDATE SET malicious=excluded.malicious, marked=excluded.marked",
               {hash, HashKeyOf(hash), int64_t{malicious}, Now()})
        .ok;
}

std::optional<bool> CStorage::GetMark(const std::string& hash) {
    SqlResult q = Run("SELECT malicious FROM marks WHERE hash=?1", {hash});
    if (q.empty()) return std::nullopt;
    return q.Int(0, 0) != 0;
}

// Hashes of the clean or the malicious marks, in text order.
std::vector<std::string> CStorage::MarkedHashes(bool malicious) {
    return FirstColumn(Run("SELECT hash FROM marks WHERE malicious=?1 ORDER BY hash", {int64_t{malicious}}));
}

// One lease serves every key. A key is bad when a malicious mark has it, or when a malicious
// verdict has it and no clean mark does, so a clean mark outranks the analysis; keys come back in
// input order, duplicates included.
std::vector<std::string> CStorage::KnownBadKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> bad;
    auto db = m_pool.Acquire();
    for (const std::string& key : keys) {
        SqlResult q = db->Run(
            "SELECT 1 WHERE EXISTS(SELECT 1 FROM marks WHERE hash_key=?1 AND malicious=1)"
            " OR (EXISTS(SELECT 1 FROM verdicts WHERE hash_key=?1 AND malicious=1)"
            "     AND NOT EXISTS(SELECT 1 FROM marks WHERE hash_key=?1 AND malicious=0))",
            {key});
        if (!q.empty()) bad.push_back(key);
    }
    return bad;
}

// Task and members are written in one transaction; RETURNING yields no row when the tid already
// exists, so a duplicate tid fails and rolls back instead of adding members to the existing task,
// while a repeated member hash is skipped.
bool CStorage::CreateTask(const std::string& tid, const std::string& kind, const std::string& peer,
                          const std::vector<std::string>& members) {
    auto db = m_pool.Acquire();
    return InTransaction(*db, [&] {
        SqlResult created = db->Run("INSERT INTO tasks(tid,kind,peer,created) VALUES(?1,?2,?3,?4)"
                                    " ON CONFLICT(tid) DO NOTHING RETURNING tid",
                                    {tid, kind, peer, Now()});
        if (!created.ok || created.empty()) return false;
        for (const std::string& hash : members)
            if (!db->Run("INSERT INTO task_members(tid,hash) VALUES(?1,?2) ON CONFLICT DO NOTHING", {tid, hash}).ok)
                return false;
        return true;
    });
}

// nullopt for an unknown tid; otherwise whether the task is done.
std::optional<bool> CStorage::TaskDone(const std::string& tid) {
    SqlResult q = Run("SELECT done FROM tasks WHERE tid=?1", {tid});
    if (q.empty()) return std::nullopt;
    return q.Int(0, 0) != 0;
}

// Sorted by hash, so the list comes back in the same order on every call.
std::vector<std::string> CStorage::TaskMembers(const std::string& tid) {
    return FirstColumn(Run("SELECT hash FROM task_members WHERE tid=?1 ORDER BY hash", {tid}));
}

bool CStorage::SetTaskDone(const std::string& tid) {
    return Run("UPDATE tasks SET done=1 WHERE tid=?1", {tid}).ok;
}

// Takes the oldest unfinished task (ties broken by tid) whose lease_until lies in the past in one
// UPDATE, stamping this node and a lease of leaseSeconds from now; nullopt when every unfinished
// task is still leased or none is left.
std::optional<std::string> CStorage::ClaimTask(const std::string& node, int64_t leaseSeconds) {
    SqlResult q = Run("UPDATE tasks SET claimed_by=?1, lease_until={NOW}+?2 WHERE tid=(SELECT tid FROM tasks"
                      " WHERE done=0 AND lease_until<{NOW} ORDER BY created, tid LIMIT 1{SKIP_LOCKED}) RETURNING tid",
                      {node, leaseSeconds});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

// True only while the task is unfinished and claimed_by still names this node; false when it is
// done or another node has claimed it.
bool CStorage::RenewLease(const std::string& tid, const std::string& node, int64_t leaseSeconds) {
    return !Run("UPDATE tasks SET lease_until={NOW}+?3 WHERE tid=?1 AND claimed_by=?2 AND done=0 RETURNING tid",
                {tid, node, leaseSeconds})
                .empty();
}

// Sets the leases of this node's unfinished tasks to 0, so the next ClaimTask on any node can take
// them at once.
void CStorage::ReleaseTasks(const std::string& node) {
    Run("UPDATE tasks SET lease_until=0 WHERE claimed_by=?1 AND done=0", {node});
}

// Every report is appended as a new row; nothing here merges repeats.
bool CStorage::AddReport(const ReportRecord& r) {
    return Run("INSERT INTO reports(kind,mid,peer,hash,fields,received) VALUES(?1,?2,?3,?4,?5,?6)",
               {r.kind, r.mid, r.peer, r.hash, r.fields, Now()})
        .ok;
}

// A row that conflicts with an existing one is skipped and the call still succeeds; the filename
// is stored as a blob since it is sent by the client.
bool CStorage::AddOneShotReport(const std::string& hashKey, const std::string& mid, const std::string& filename) {
    return Run("INSERT INTO oneshot_machines(hash_key,mid,filename,received) VALUES(?1,?2,?3,?4)"
               " ON CONFLICT DO NOTHING",
               {hashKey, mid, SqlBlob{filename}, Now()})
        .ok;
}

int64_t CStorage::OneShotReportCount(const std::string& hashKey) {
    return Run("SELECT COUNT(*) FROM oneshot_machines WHERE hash_key=?1", {hashKey}).Scalar();
}

// first_seen and updated both take ?5 on insert; a later save replaces mac, hostlist, peer and
// updated but keeps first_seen.
bool CStorage::SaveMachine(const std::string& mid, const std::string& mac, const std::string& hostList,
                           const std::string& peer) {
    return Run("INSERT INTO machines(mid,mac,hostlist,peer,first_seen,updated) VALUES(?1,?2,?3,?4,?5,?5)"
               " ON CONFLICT(mid) DO UPDATE SET mac=excluded.mac, hostlist=excluded.hostlist, peer=excluded.peer,"
               " updated=excluded.updated",
               {mid, SqlBlob{mac}, SqlBlob{hostList}, peer, Now()})
        .ok;
}

namespace {

// Three characters short of the whole form; a cut mid is the prefix of the whole mid it belongs
// to.
constexpr size_t kCutMidLength = 35;
constexpr size_t kWholeMidLength = 38;  // "linux-" and 32 hex digits

}  // namespace

// A 35-character mid returns the first stored 38-character mid that begins with it, or itself; a
// 38-character mid whose cut prefix is stored renames that row and its reports to the whole mid;
// any other length returns unchanged.
std::string CStorage::CanonicalMid(const std::string& mid) {
    if (mid.size() == kCutMidLength) {
        SqlResult whole = Run("SELECT mid FROM machines WHERE length(mid)=38 AND substr(mid,1,35)=?1 LIMIT 1", {mid});
        return whole.empty() ? mid : whole.Text(0, 0);
    }
    if (mid.size() != kWholeMidLength) return mid;
    std::string cut = mid.substr(0, kCutMidLength);
    // The cheap probe runs first, so the transaction below is only opened when a cut row exists.
    if (Run("SELECT 1 FROM machines WHERE mid=?1", {cut}).empty()) return mid;
    auto db = m_pool.Acquire();
    // The whole mid is returned whether or not this transaction commits.
    InTransaction(*db, [&] {
        // The cut row is deleted first when a whole row already exists, so the rename below never
        // meets a row with the same mid.
        return db->Run("DELETE FROM machines WHERE mid=?1 AND EXISTS(SELECT 1 FROM machines WHERE mid=?2)", {cut, mid})
                   .ok &&
               db->Run("UPDATE machines SET mid=?2 WHERE mid=?1", {cut, mid}).ok &&
               db->Run("UPDATE reports SET mid=?2 WHERE mid=?1", {cut, mid}).ok;
    });
    return mid;
}

// A new mid gets a bare row with empty mac and hostlist blobs; for a known mid only peer and
// updated change.
bool CStorage::TouchMachine(const std::string& mid, const std::string& peer) {
    return Run("INSERT INTO machines(mid,mac,hostlist,peer,first_seen,updated) VALUES(?1,?2,?2,?3,?4,?4)"
               " ON CONFLICT(mid) DO UPDATE SET peer=excluded.peer, updated=excluded.updated",
               {mid, SqlBlob{}, peer, Now()})
        .ok;
}

// A missing version binds NULL and COALESCE keeps the stored column, so each version is replaced
// only when given; an unknown mid updates nothing and still returns true.
bool CStorage::SaveMachineVersions(const std::string& mid, const MachineVersions& versions) {
    auto bound = [](const std::optional<std::string>& v) { return v ? SqlValue{*v} : SqlValue{nullptr}; };
    return Run("UPDATE machines SET rules_version=COALESCE(?2,rules_version),"
               " hashlist_version=COALESCE(?3,hashlist_version) WHERE mid=?1",
               {mid, bound(versions.rules), bound(versions.hashList)})
        .ok;
}

// The signature row is written before the file, in one transaction, so the new bytes never commit
// without their name.sig; each row's version is the MD5 of its own content.
bool CStorage::PutPublishedPair(const std::string& name, const std::string& bytes, const std::string& signature) {
    auto db = m_pool.Acquire();
    auto put = [&](const std::string& file, const std::string& content) {
        return db->Run(ForDialect(db->Dialect(),
                                  "INSERT INTO published(name,bytes,version,updated) VALUES(?1,?2,?3,?4)"
                                  " ON CONFLICT(name) DO UPDATE SET bytes=excluded.bytes, version=excluded.version,"
                                  " updated=excluded.updated"),
                       {file, SqlBlob{content}, md5(content), Now()})
            .ok;
    };
    return InTransaction(*db, [&] { return put(name + ".sig", signature) && put(name, bytes); });
}

std::optional<std::string> CStorage::GetPublished(const std::string& name) {
    SqlResult q = Run("SELECT bytes FROM published WHERE name=?1", {name});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

std::optional<std::string> CStorage::PublishedVersion(const std::string& name) {
    SqlResult q = Run("SELECT version FROM published WHERE name=?1", {name});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

std::optional<std::string> CStorage::GetSetting(const std::string& name) {
    SqlResult q = Run("SELECT value FROM settings WHERE name=?1", {name});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

bool CStorage::PutSetting(const std::string& name, const std::string& value) {
    return Run("INSERT INTO settings(name,value) VALUES(?1,?2) ON CONFLICT(name) DO UPDATE SET value=excluded.value",
               {name, value})
        .ok;
}

// The new value and the deletion of every console session commit together, so all sessions end
// when the value takes effect.
bool CStorage::PutSettingEndingSessions(const std::string& name, const std::string& value) {
    auto db = m_pool.Acquire();
    return InTransaction(*db, [&] {
        return db->Run("INSERT INTO settings(name,value) VALUES(?1,?2)"
                       " ON CONFLICT(name) DO UPDATE SET value=excluded.value",
                       {name, value})
                   .ok &&
               db->Run("DELETE FROM console_sessions").ok;
    });
}

// Each call first deletes the sessions whose expires lies in the past, then stores the new one.
bool CStorage::CreateSession(const std::string& idHash, const std::string& csrf, int64_t expires) {
    Run("DELETE FROM console_sessions WHERE expires<?1", {Now()});
    return Run("INSERT INTO console_sessions(id,csrf,expires) VALUES(?1,?2,?3)", {idHash, csrf, expires}).ok;
}

std::optional<std::string> CStorage::SessionCsrf(const std::string& idHash) {
    // A session stays valid through the second of its expires value (>=), matching the purge,
    // which only deletes expires below now.
    SqlResult q = Run("SELECT csrf FROM console_sessions WHERE id=?1 AND expires>=?2", {idHash, Now()});
    if (q.empty()) return std::nullopt;
    return q.Text(0, 0);
}

void CStorage::DeleteSession(const std::string& idHash) { Run("DELETE FROM console_sessions WHERE id=?1", {idHash}); }

// Each figure is its own statement on its own lease, so they are not one snapshot. machines counts
// mids from the machines table or from any report with a non-empty mid, and verdicts counts hashes
// with a verdict, a mark, or both.
ServiceStats CStorage::Stats() {
    ServiceStats s;
    s.machines = Run("SELECT COUNT(DISTINCT mid) FROM"
                     " (SELECT mid FROM machines UNION ALL SELECT mid FROM reports WHERE mid<>'') AS m")
                     .Scalar();
    s.scans = Run("SELECT COUNT(*) FROM reports WHERE kind='scanlog'").Scalar();
    s.findings = Run("SELECT COUNT(*) FROM reports WHERE kind IN ('oneshot','handled','hash')").Scalar();
    s.samples = Run("SELECT COUNT(*) FROM samples").Scalar();
    // An operator's mark is a verdict, and it outranks the analysis of the same content.
    s.verdicts = Run("SELECT COUNT(*) FROM (SELECT hash FROM verdicts UNION SELECT hash FROM marks) AS h").Scalar();
    // A hash with any mark is judged by that mark alone, so a clean mark hides a malicious
    // verdict; UNION drops hashes counted by both halves.
    s.malicious = Run("SELECT COUNT(*) FROM (SELECT hash FROM marks WHERE malicious=1 UNION"
                      " SELECT hash FROM verdicts v WHERE malicious=1"
                      " AND NOT EXISTS(SELECT 1 FROM marks m WHERE m.hash=v.hash)) AS h")
                      .Scalar();
    s.pendingTasks = Run("SELECT COUNT(*) FROM tasks WHERE done=0").Scalar();
    return s;
}

namespace {

// MachinesOf reads these columns by index, so their order and its reads change together.
const char* const kMachineColumns =
    "SELECT m.mid, m.mac, m.hostlist, m.peer, m.first_seen, m.updated, m.last_scan_fields, m.last_scan,"
    " m.rules_version, m.hashlist_version, m.hostname, m.os, m.program"
    " FROM machines m";

// Keeps NULL apart from empty text, which Text alone cannot.
std::optional<std::string> NullableText(const SqlResult& q, size_t row, size_t column) {
    if (q.IsNull(row, column)) return std::nullopt;
    return q.Text(row, column);
}

// The two version columns stay nullopt when never reported; every other text column reads NULL as
// empty.
std::vector<MachineRow> MachinesOf(const SqlResult& q) {
    std::vector<MachineRow> rows;
    for (size_t r = 0; r < q.rows.size(); ++r)
        rows.push_back(MachineRow{q.Text(r, 0), q.Text(r, 1), q.Text(r, 2), q.Text(r, 3), q.Int(r, 4), q.Int(r, 5),
                                  q.Text(r, 6), q.Int(r, 7),
                                  MachineVersions{NullableText(q, r, 8), NullableText(q, r, 9)},
                                  MachineIdentity{q.Text(r, 10), q.Text(r, 11), q.Text(r, 12)}});
    return rows;
}

// LastContact, and any value not listed, falls to the default of the most recently updated first.
const char* OrderOf(MachineOrder order) {
    switch (order) {
        case MachineOrder::HostName: return " ORDER BY m.hostname, m.mid";
        case MachineOrder::LastScan: return " ORDER BY m.last_scan, m.mid";
        case MachineOrder::Program: return " ORDER BY m.program, m.hostname, m.mid";
        case MachineOrder::LastContact: break;
    }
    return " ORDER BY m.updated DESC, m.mid";
}

// LIKE's own characters in a filter match themselves.
std::string LikePattern(const std::string& text) {
    // Wraps the text in % for a substring match and escapes %, _ and the backslash to match the
    // ESCAPE '\' clause in Machines; "a_b" becomes "%a\_b%" and an empty filter "%%".
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// The clean-mark join only applies to rows in the false_alarm state, so markedBy and markedAt are
// empty and 0 for every other finding; FindingsOf reads these columns by index.
const char* const kFindingColumns =
    "SELECT f.id, f.mid, f.run, f.path, f.hash, f.discover_type, f.yara_type, f.rule, f.description, f.matched,"
    " f.received, f.state, COALESCE(m.hostname,''), COALESCE(k.marked_by,''), COALESCE(k.marked,0)"
    " FROM findings f LEFT JOIN machines m ON m.mid=f.mid"
    " LEFT JOIN marks k ON k.hash=f.hash AND k.malicious=0 AND f.state='false_alarm'";

std::vector<FindingRow> FindingsOf(const SqlResult& q) {
    std::vector<FindingRow> rows;
    for (size_t r = 0; r < q.rows.size(); ++r) {
        FindingRow row;
        row.id = q.Int(r, 0);
        row.record = FindingRecord{q.Text(r, 1), q.Int(r, 2), q.Text(r, 3), q.Text(r, 4), q.Int(r, 5),
                                   q.Int(r, 6), q.Text(r, 7), q.Text(r, 8), q.Text(r, 9)};
        row.received = q.Int(r, 10);
        row.state = q.Text(r, 11);
        row.hostname = q.Text(r, 12);
        row.markedBy = q.Text(r, 13);
        row.markedAt = q.Int(r, 14);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// An empty filter gives "%%", which ?1='%%' lets through without any LIKE; an overdueBefore of 0
// or less becomes INT64_MAX, so the last_scan test only narrows the list when a positive cut-off
// is given.
std::vector<MachineRow> CStorage::Machines(const MachineQuery& query) {
    // 1,000 machines are read whole; the filter need not use an index.
    std::string sql = std::string(kMachineColumns) +
                      " WHERE m.last_scan<?2 AND (?1='%%' OR m.hostname LIKE ?1 ESCAPE '\\' OR m.mid LIKE ?1 ESCAPE '\\'"
                      " OR m.os LIKE ?1 ESCAPE '\\' OR m.program LIKE ?1 ESCAPE '\\' OR m.peer LIKE ?1 ESCAPE '\\')" +
                      OrderOf(query.order) + " LIMIT ?3";
    int64_t before = query.overdueBefore > 0 ? query.overdueBefore : INT64_MAX;
    return MachinesOf(Run(sql, {LikePattern(query.filter), before, static_cast<int64_t>(query.limit)}));
}

std::optional<MachineRow> CStorage::Machine(const std::string& mid) {
    std::vector<MachineRow> rows = MachinesOf(Run(std::string(kMachineColumns) + " WHERE m.mid=?1", {mid}));
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Empty identity fields keep what is stored, so a report without a hostname does not blank it;
// scans rises by one and the last scan time and fields are replaced, and an unknown mid updates
// nothing.
bool CStorage::SaveMachineScan(const std::string& mid, const MachineIdentity& identity, const std::string& fields) {
    return Run("UPDATE machines SET hostname=CASE WHEN ?2='' THEN hostname ELSE ?2 END,"
               " os=CASE WHEN ?3='' THEN os ELSE ?3 END, program=CASE WHEN ?4='' THEN program ELSE ?4 END,"
               " scans=scans+1, last_scan=?5, last_scan_fields=?6 WHERE mid=?1",
               {mid, identity.hostname, identity.os, identity.program, Now(), fields})
        .ok;
}

// 0 for an unknown mid, through Scalar.
int64_t CStorage::MachineScanCount(const std::string& mid) {
    return Run("SELECT scans FROM machines WHERE mid=?1", {mid}).Scalar();
}

// One row per mid, run and path; a new one starts as false_alarm when its hash already has a clean
// mark, else new. On a repeat, the two type columns change together only when the new
// discover_type is non-zero, the other fields only when the new value is non-empty, and state and
// received stay.
bool CStorage::AddFinding(const FindingRecord& f) {
    // A later report knows more: a confirmed kind over a suspicious one, a rule over none.
    return Run(
        "INSERT INTO findings(mid,run,path,hash,discover_type,yara_type,rule,description,matched,received,state)"
        " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,CASE WHEN EXISTS(SELECT 1 FROM marks WHERE hash=?4 AND malicious=0)"
        " THEN 'false_alarm' ELSE 'new' END)"
        " ON CONFLICT(mid,run,path) DO UPDATE SET"
        " discover_type=CASE WHEN excluded.discover_type<>0 THEN excluded.discover_type ELSE findings.discover_type END,"
        " yara_type=CASE WHEN excluded.discover_type<>0 THEN excluded.yara_type ELSE findings.yara_type END,"
        " hash=CASE WHEN excluded.hash<>'' THEN excluded.hash ELSE findings.hash END,"
        " rule=CASE WHEN excluded.rule<>'' THEN excluded.rule ELSE findings.rule END,"
        " description=CASE WHEN length(excluded.description)>0 THEN excluded.description ELSE findings.description END,"
        " matched=CASE WHEN length(excluded.matched)>0 THEN excluded.matched ELSE findings.matched END",
        {f.mid, f.run, SqlBlob{f.path}, f.hash, f.discoverType, f.yaraType, f.rule, SqlBlob{f.description},
         SqlBlob{f.matched}, Now()})
        .ok;
}

// Every finding of that hash on that machine gets handled=1, which UndoFalseAlarm reads back
// later; the state becomes handled unless it is false_alarm.
bool CStorage::MarkFindingsHandled(const std::string& mid, const std::string& hash) {
    return Run("UPDATE findings SET handled=1, state=CASE WHEN state='false_alarm' THEN state ELSE 'handled' END"
               " WHERE mid=?1 AND hash=?2",
               {mid, hash})
        .ok;
}

// Only findings in new or reviewed change; RETURNING yields no row for an unknown id or any other
// state, which makes the result false.
bool CStorage::SetFindingState(int64_t id, const std::string& state) {
    return !Run("UPDATE findings SET state=?2 WHERE id=?1 AND state IN ('new','reviewed') RETURNING id", {id, state})
                .empty();
}

std::optional<FindingRow> CStorage::Finding(int64_t id) {
    std::vector<FindingRow> rows = FindingsOf(Run(std::string(kFindingColumns) + " WHERE f.id=?1", {id}));
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Parameters are numbered in the order they are pushed, so mid and state set give "f.mid=?1 AND
// f.state=?2 ORDER BY f.id DESC LIMIT ?3"; rows come newest first, and passing the last id seen as
// beforeId reads the next page.
std::vector<FindingRow> CStorage::Findings(const FindingQuery& query) {
    std::string sql = std::string(kFindingColumns) + " WHERE 1=1";
    std::vector<SqlValue> params;
    auto condition = [&](const char* column, SqlValue value) {
        params.push_back(std::move(value));
        sql += std::string(" AND ") + column + "?" + std::to_string(params.size());
    };
    if (!query.mid.empty()) condition("f.mid=", query.mid);
    if (!query.rule.empty()) condition("f.rule=", query.rule);
    if (!query.state.empty()) condition("f.state=", query.state);
    if (query.beforeId > 0) condition("f.id<", query.beforeId);
    params.push_back(static_cast<int64_t>(query.limit));
    sql += " ORDER BY f.id DESC LIMIT ?" + std::to_string(params.size());
    return FindingsOf(Run(sql, params));
}

// The clean mark and the move of every finding with that hash, on any machine and in any state, to
// false_alarm commit together; an existing malicious mark becomes clean.
bool CStorage::MarkFalseAlarm(const std::string& hash, const std::string& who) {
    auto db = m_pool.Acquire();
    return InTransaction(*db, [&] {
        return db->Run("INSERT INTO marks(hash,hash_key,malicious,marked,marked_by) VALUES(?1,?2,0,?3,?4)"
                       " ON CONFLICT(hash) DO UPDATE SET malicious=0, marked=excluded.marked,"
                       " marked_by=excluded.marked_by",
                       {hash, HashKeyOf(hash), Now(), who})
                   .ok &&
               db->Run("UPDATE findings SET state='false_alarm' WHERE hash=?1", {hash}).ok;
    });
}

// Only a clean mark is removed; its findings go back to handled when handled was set, otherwise to
// new.
bool CStorage::UndoFalseAlarm(const std::string& hash) {
    auto db = m_pool.Acquire();
    return InTransaction(*db, [&] {
        return db->Run("DELETE FROM marks WHERE hash=?1 AND malicious=0", {hash}).ok &&
               db->Run("UPDATE findings SET state=CASE WHEN handled=1 THEN 'handled' ELSE 'new' END"
                       " WHERE hash=?1 AND state='false_alarm'",
                       {hash})
                   .ok;
    });
}

// The UPDATE flags up to limit findings before any are read, so a later call does not return them
// again; false alarms are flagged but left out, and the sort restores id order because RETURNING
// gives none.
std::vector<FindingRow> CStorage::TakeUnnotifiedFindings(size_t limit) {
    SqlResult taken = Run("UPDATE findings SET notified=1 WHERE id IN (SELECT id FROM findings WHERE notified=0"
                          " ORDER BY id LIMIT ?1{SKIP_LOCKED}) RETURNING id",
                          {static_cast<int64_t>(limit)});
    std::vector<FindingRow> rows;
    for (size_t r = 0; r < taken.rows.size(); ++r)
        if (std::optional<FindingRow> row = Finding(taken.Int(r, 0)); row && row->state != "false_alarm")
            rows.push_back(std::move(*row));
    std::sort(rows.begin(), rows.end(), [](const FindingRow& a, const FindingRow& b) { return a.id < b.id; });
    return rows;
}

// Verdict and mark are left joins, so their absence shows as NULL in columns 4 and 9 and leaves
// the optional fields empty; newest samples first.
std::vector<SampleRow> CStorage::Samples(size_t limit) {
    SqlResult q = Run("SELECT s.hash, s.source, s.size, s.first_seen, v.malicious, v.origin, v.rule, v.suggest,"
                      " v.rules_version, m.malicious FROM samples s LEFT JOIN verdicts v ON v.hash=s.hash"
                      " LEFT JOIN marks m ON m.hash=s.hash ORDER BY s.first_seen DESC, s.hash LIMIT ?1",
                      {static_cast<int64_t>(limit)});
    std::vector<SampleRow> rows;
    for (size_t r = 0; r < q.rows.size(); ++r) {
        SampleRow row{q.Text(r, 0), q.Text(r, 1), q.Int(r, 2), q.Int(r, 3), std::nullopt, std::nullopt};
        if (!q.IsNull(r, 4)) row.verdict = VerdictAt(q, r, 4);
        if (!q.IsNull(r, 9)) row.mark = q.Int(r, 9) != 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Unfinished tasks sort before finished ones, each group newest first; the member count is a
// subquery per row.
std::vector<TaskRow> CStorage::Tasks(size_t limit) {
    SqlResult q = Run("SELECT t.tid, t.kind, t.peer, t.claimed_by, t.created, t.lease_until,"
                      " (SELECT COUNT(*) FROM task_members m WHERE m.tid=t.tid), t.done FROM tasks t"
                      " ORDER BY t.done, t.created DESC, t.tid LIMIT ?1",
                      {static_cast<int64_t>(limit)});
    std::vector<TaskRow> rows;
    for (size_t r = 0; r < q.rows.size(); ++r)
        rows.push_back(TaskRow{q.Text(r, 0), q.Text(r, 1), q.Text(r, 2), q.Text(r, 3), q.Int(r, 4), q.Int(r, 5),
                               q.Int(r, 6), q.Int(r, 7) != 0});
    return rows;
}

}  // namespace tevacloud
