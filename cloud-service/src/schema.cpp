// The schema of the service's database and its migrations. Each step runs once, in order, in
// the same transaction as the version it records; PostgreSQL nodes that start together wait
// for each other on an advisory lock, SQLite on its write lock.
#include <cstdint>

#include "storage.h"

namespace tevacloud {

namespace {

// Step 1 is the first schema: databases made before versions were recorded already have it,
// and its statements leave them as they are.
const char* const kSteps[] = {
    R"SQL(
CREATE TABLE IF NOT EXISTS samples(hash TEXT PRIMARY KEY, size {INT} NOT NULL, source TEXT NOT NULL,
  first_seen {INT} NOT NULL);
CREATE TABLE IF NOT EXISTS verdicts(hash TEXT PRIMARY KEY, hash_key TEXT NOT NULL, malicious {INT} NOT NULL,
  origin TEXT NOT NULL, rule TEXT NOT NULL, suggest TEXT NOT NULL, rules_version TEXT NOT NULL,
  decided {INT} NOT NULL);
CREATE INDEX IF NOT EXISTS verdicts_key ON verdicts(hash_key);
CREATE TABLE IF NOT EXISTS marks(hash TEXT PRIMARY KEY, hash_key TEXT NOT NULL, malicious {INT} NOT NULL,
  marked {INT} NOT NULL);
CREATE INDEX IF NOT EXISTS marks_key ON marks(hash_key);
CREATE TABLE IF NOT EXISTS tasks(tid TEXT PRIMARY KEY, kind TEXT NOT NULL, peer TEXT NOT NULL,
  created {INT} NOT NULL, done {INT} NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS task_members(tid TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY(tid, hash));
CREATE TABLE IF NOT EXISTS reports(id {ID}, kind TEXT NOT NULL, mid TEXT NOT NULL,
  peer TEXT NOT NULL, hash TEXT NOT NULL, fields TEXT NOT NULL, received {INT} NOT NULL);
CREATE INDEX IF NOT EXISTS reports_mid ON reports(mid);
CREATE TABLE IF NOT EXISTS oneshot_machines(hash_key TEXT NOT NULL, mid TEXT NOT NULL, filename {BLOB} NOT NULL,
  received {INT} NOT NULL, PRIMARY KEY(hash_key, mid));
CREATE TABLE IF NOT EXISTS machines(mid TEXT PRIMARY KEY, mac {BLOB} NOT NULL, hostlist {BLOB} NOT NULL,
  peer TEXT NOT NULL, updated {INT} NOT NULL);
)SQL",
    // Contents in the database, task leases, first sighting of a machine, published files and
    // the console.
    R"SQL(
ALTER TABLE samples ADD COLUMN content {BLOB};
ALTER TABLE tasks ADD COLUMN claimed_by TEXT NOT NULL DEFAULT '';
ALTER TABLE tasks ADD COLUMN lease_until {INT} NOT NULL DEFAULT 0;
CREATE INDEX tasks_open ON tasks(done, created);
ALTER TABLE machines ADD COLUMN first_seen {INT} NOT NULL DEFAULT 0;
UPDATE machines SET first_seen=updated;
CREATE INDEX reports_kind ON reports(kind, mid);
CREATE TABLE published(name TEXT PRIMARY KEY, bytes {BLOB} NOT NULL, version TEXT NOT NULL, updated {INT} NOT NULL);
CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE console_sessions(id TEXT PRIMARY KEY, csrf TEXT NOT NULL, expires {INT} NOT NULL);
)SQL",
    // The rule file and hash list each machine last scanned with: NULL while no scan summary
    // has named them (older scanners never do), empty when the machine had none.
    R"SQL(
ALTER TABLE machines ADD COLUMN rules_version TEXT;
ALTER TABLE machines ADD COLUMN hashlist_version TEXT;
)SQL",
    // What the fleet's console shows at a glance: each machine's identity and last scan, one
    // finding per file and run with its state (new, reviewed, false_alarm, handled) and whether
    // it was notified, and who marked a content a false alarm.
    R"SQL(
ALTER TABLE machines ADD COLUMN hostname TEXT NOT NULL DEFAULT '';
ALTER TABLE machines ADD COLUMN os TEXT NOT NULL DEFAULT '';
ALTER TABLE machines ADD COLUMN program TEXT NOT NULL DEFAULT '';
ALTER TABLE machines ADD COLUMN scans {INT} NOT NULL DEFAULT 0;
ALTER TABLE machines ADD COLUMN last_scan {INT} NOT NULL DEFAULT 0;
ALTER TABLE machines ADD COLUMN last_scan_fields TEXT NOT NULL DEFAULT '';
UPDATE machines SET last_scan=COALESCE((SELECT MAX(r.received) FROM reports r
  WHERE r.kind='scanlog' AND r.mid=machines.mid),0);
UPDATE machines SET last_scan_fields=COALESCE((SELECT r.fields FROM reports r
  WHERE r.kind='scanlog' AND r.mid=machines.mid ORDER BY r.id DESC LIMIT 1),'');
CREATE TABLE findings(id {ID}, mid TEXT NOT NULL, run {INT} NOT NULL, path {BLOB} NOT NULL, hash TEXT NOT NULL,
  discover_type {INT} NOT NULL, yara_type {INT} NOT NULL, rule TEXT NOT NULL, description {BLOB} NOT NULL,
  matched {BLOB} NOT NULL, received {INT} NOT NULL, state TEXT NOT NULL, handled {INT} NOT NULL DEFAULT 0,
  notified {INT} NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX findings_once ON findings(mid, run, path);
CREATE INDEX findings_machine ON findings(mid, id);
CREATE INDEX findings_rule ON findings(rule, id);
CREATE INDEX findings_state ON findings(state, id);
CREATE INDEX findings_hash ON findings(hash);
CREATE INDEX findings_unnotified ON findings(notified, id);
ALTER TABLE marks ADD COLUMN marked_by TEXT NOT NULL DEFAULT '';
)SQL",
    // A rule or a machine filtered together with a state reads only the rows it shows, even
    // when few of that rule's or machine's findings are in the state.
    R"SQL(
CREATE INDEX findings_rule_state ON findings(rule, state, id);
CREATE INDEX findings_machine_state ON findings(mid, state, id);
)SQL",
};

constexpr int64_t kStepCount = static_cast<int64_t>(sizeof kSteps / sizeof kSteps[0]);

// Any fixed number: the lock only has to be the same for every node.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7302114501)";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string ForDialect(SqlDialect dialect, std::string sql) {
    bool pg = dialect == SqlDialect::Postgres;
    ReplaceAll(sql, "{INT}", pg ? "BIGINT" : "INTEGER");
    ReplaceAll(sql, "{BLOB}", pg ? "BYTEA" : "BLOB");
    ReplaceAll(sql, "{ID}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
    ReplaceAll(sql, "{NOW}",
               pg ? "CAST(EXTRACT(EPOCH FROM now()) AS BIGINT)" : "CAST(strftime('%s','now') AS INTEGER)");
    ReplaceAll(sql, "{SKIP_LOCKED}", pg ? " FOR UPDATE SKIP LOCKED" : "");
    return sql;
}

bool MigrateSchema(CSqlConnection& db, std::string& error) {
    SqlDialect dialect = db.Dialect();
    bool ok = InTransaction(db, [&] {
        if (dialect == SqlDialect::Postgres && !db.Run(kMigrationLock).ok) return false;
        if (!db.Exec(ForDialect(dialect, "CREATE TABLE IF NOT EXISTS schema_version(version {INT} NOT NULL)")))
            return false;
        SqlResult current = db.Run("SELECT COALESCE(MAX(version),0) FROM schema_version");
        if (!current.ok) return false;
        int64_t version = current.Scalar();
        if (version > kStepCount) {
            error = "the database was made by a newer tevacloud (schema version " + std::to_string(version) + ")";
            return false;
        }
        for (int64_t step = version; step < kStepCount; ++step) {
            if (!db.Exec(ForDialect(dialect, kSteps[step])) ||
                !db.Run("INSERT INTO schema_version(version) VALUES(?1)", {step + 1}).ok)
                return false;
        }
        return true;
    });
    if (!ok && error.empty()) error = "cannot create or update the schema: " + db.LastError();
    return ok;
}

}  // namespace tevacloud
