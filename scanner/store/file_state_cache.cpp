// The file-state cache: its schema, the check that a file is one of ours, the per-file lookup,
// the staging of a run's judgements and the commit that makes them the cache's rows.
#include "store/file_state_cache.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "kolt/xfile.h"
#include "kolt/xprocess.h"
#include "kolt/xutils.h"

namespace {
// Marks the file as this program's cache ("TFSC"); another SQLite file is set aside, not used.
constexpr int kApplicationId = 0x54465343;
// Stored as user_version; a non-empty file with another value is set aside.
constexpr int kSchemaVersion = 1;
// Stage writes its rows to the database once this many have gathered, so most Stage calls touch
// only memory.
constexpr size_t kStageBatch = 1024;

// Judge gives each distinct tuple of rule, list, program and deep versions one Id, which FileState
// rows refer to. FileState's Findings counts that path's Verdict rows; Lookup checks that count.
const char* const kSchema =
    "CREATE TABLE Meta(Key TEXT PRIMARY KEY, Value TEXT) WITHOUT ROWID;"
    "CREATE TABLE Judge(Id INTEGER PRIMARY KEY, Rules TEXT NOT NULL, Lists TEXT NOT NULL,"
    " Program TEXT NOT NULL, Deep TEXT NOT NULL, UNIQUE(Rules, Lists, Program, Deep));"
    "CREATE TABLE FileState(Path TEXT PRIMARY KEY, Dev INTEGER NOT NULL, Ino INTEGER NOT NULL,"
    " Size INTEGER NOT NULL, MTimeNs INTEGER NOT NULL, CTimeNs INTEGER NOT NULL, Md5 TEXT NOT NULL,"
    " JudgeId INTEGER NOT NULL, Findings INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE Verdict(Path TEXT NOT NULL, BackdoorType INTEGER, FileHash TEXT, YaraType INTEGER,"
    " Suggest TEXT, Description TEXT, RuleName TEXT);"
    "CREATE INDEX VerdictPath ON Verdict(Path);";

// A run's identities and hashes are gathered here first and reach FileState only in Commit,
// together with their verdicts.
const char* const kStagingTable =
    "CREATE TABLE IF NOT EXISTS FileStateRun(Path TEXT PRIMARY KEY, Dev INTEGER, Ino INTEGER, Size INTEGER,"
    " MTimeNs INTEGER, CTimeNs INTEGER, Md5 TEXT) WITHOUT ROWID";

// A prepare failure becomes a CppSQLite3Exception with SQLite's message, so callers handle it like
// the wrapper's own errors.
SqlStmt Prepare(CppSQLite3DB& db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr);
    SqlStmt stmt(raw);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db.handle()));
    return stmt;
}

// One step of a statement: true for a row, false when done; a failure throws.
bool Step(CppSQLite3DB& db, sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db.handle()));
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    // SQLITE_STATIC means SQLite does not copy the text: the string must stay alive and unchanged
    // until the statement is stepped and reset.
    sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    // A NULL column gives an empty string; column_bytes is read after column_text so the length
    // matches the text form.
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt, col)))
                : std::string();
}

void AssignColumnText(sqlite3_stmt* stmt, int col, std::string& out) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    // Assigns into the caller's string, which can reuse that string's buffer across lookups.
    out.assign(text ? reinterpret_cast<const char*>(text) : "", text ? size_t(sqlite3_column_bytes(stmt, col)) : 0);
}

void Exec(CppSQLite3DB& db, const char* sql) { db.execDML(sql); }

// Rows written in a transaction are rolled back when it is left by an exception.
class Transaction {
public:
    // IMMEDIATE takes the write lock at BEGIN, so a busy database shows at once rather than at the
    // first write.
    explicit Transaction(CppSQLite3DB& db) : m_db(db) { m_db.execDML("BEGIN IMMEDIATE"); }
    ~Transaction() {
        // The rollback runs when Commit was never reached, usually while an exception unwinds; a
        // second exception thrown from the destructor would end the program, so it is swallowed.
        if (m_open) try {
                m_db.execDML("ROLLBACK");
            } catch (const CppSQLite3Exception&) {
            }
    }
    void Commit() {
        m_db.execDML("COMMIT");
        m_open = false;
    }

private:
    CppSQLite3DB& m_db;
    bool m_open = true;
};

// The cache is created private to its owner before SQLite opens it (SQLite gives its journal
// files the same mode). False when the path is no regular file this user can keep private.
bool PreparePrivateFile(const std::string& path, bool& empty, std::string& problem) {
    struct stat st;
    if (!XMakePrivateFile(path.c_str(), true) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "it is no private regular file of this user";
        return false;
    }
    // A zero-length file is a new cache, for which the caller creates the schema.
    empty = st.st_size == 0;
    return true;
}
}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
    FileIdentity id;
    id.dev = int64_t(st.st_dev);
    id.ino = int64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    // Example: 2 s and 5 ns give 2000000005 ns.
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

std::string CFileStateCache::DefaultPath() { return std::string(GetAppPath().c_str()) + "/filestate.s3"; }

bool CFileStateCache::Open(const std::string& path) {
    m_path = path;
    std::string problem;
    // A first failure moves the file aside and tries once more with a fresh one; when that fails
    // too, both connections stay null and the run works without the cache.
    if (OpenAndCheck(problem)) return true;
    SetAside(problem.c_str());
    problem.clear();
    if (OpenAndCheck(problem)) return true;
    fprintf(stderr, "tevascan: the file-state cache %s cannot be used (%s); this scan reads every file\n",
            m_path.c_str(), problem.c_str());
    fflush(stderr);
    m_read.reset();
    m_write.reset();
    return false;
}

bool CFileStateCache::OpenAndCheck(std::string& problem) {
    // Statements are released before the connections they were prepared on.
    m_lookup.reset();
    m_lookupFindings.reset();
    m_read.reset();
    m_write.reset();
    bool empty = false;
    if (!PreparePrivateFile(m_path, empty, problem)) return false;
    try {
        m_read = std::make_unique<CppSQLite3DB>();
        m_read->open(m_path.c_str());
        // Reading the header: a file that is no database fails here.
        int appId = m_read->execScalar("PRAGMA application_id");
        // An empty file gets WAL and the schema; m_newlyMade records that it was created now.
        if (empty) {
            Exec(*m_read, "PRAGMA journal_mode=WAL");
            CreateSchema();
            m_newlyMade = true;
        } else if (appId != kApplicationId || m_read->execScalar("PRAGMA user_version") != kSchemaVersion) {
            problem = "it is not a file-state cache of this program";
            m_read.reset();
            return false;
        }
        Exec(*m_read, "PRAGMA journal_mode=WAL");
        // A negative cache_size is in KiB: -16384 is 16 MiB.
        Exec(*m_read, "PRAGMA cache_size=-16384");
        m_lookup = Prepare(*m_read,
                           "SELECT Dev, Ino, Size, MTimeNs, CTimeNs, Md5, JudgeId, Findings FROM FileState WHERE Path=?");
        m_lookupFindings = Prepare(*m_read,
                                   "SELECT BackdoorType, FileHash, YaraType, Suggest, Description, RuleName "
                                   "FROM Verdict WHERE Path=? ORDER BY rowid");
        m_write = std::make_unique<CppSQLite3DB>();
        m_write->open(m_path.c_str());
        // Both connections use one file, so a write may wait up to 5000 ms for the other one's
        // lock instead of failing.
        m_write->setBusyTimeout(5000);
        Exec(*m_write, "PRAGMA synchronous=NORMAL");
        Exec(*m_write, "PRAGMA cache_size=-8192");
        // These statements are prepared and dropped: a missing table or column throws here, so a
        // cache of another layout is set aside during opening.
        Prepare(*m_write, "SELECT Path, Dev, Ino, Size, MTimeNs, CTimeNs, Md5, JudgeId, Findings FROM FileState");
        Prepare(*m_write, "SELECT Id, Rules, Lists, Program, Deep FROM Judge");
        return true;
    } catch (const CppSQLite3Exception& e) {
        problem = e.errorMessage();
        m_lookup.reset();
        m_lookupFindings.reset();
        m_read.reset();
        m_write.reset();
        return false;
    }
}

void CFileStateCache::CreateSchema() {
    // The tables, application_id and user_version are committed together, so the file is either
    // empty or a full cache.
    Exec(*m_read, "BEGIN");
    Exec(*m_read, kSchema);
    Exec(*m_read, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Exec(*m_read, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    Exec(*m_read, "COMMIT");
}

std::string CFileStateCache::MoveAside() {
    // The aside name ends in a UTC timestamp. When the rename fails the file is deleted and the
    // empty name makes SetAside report "removed".
    std::string aside = m_path + ".bad-" + CXUtils::UtcText(time(nullptr), "%Y%m%dT%H%M%SZ");
    if (::rename(m_path.c_str(), aside.c_str()) != 0) {
        ::unlink(m_path.c_str());
        aside.clear();
    }
    // Journal files of the old content must not be applied to the new file.
    ::unlink((m_path + "-wal").c_str());
    ::unlink((m_path + "-shm").c_str());
    return aside;
}

void CFileStateCache::SetAside(const char* reason) {
    // Every statement and connection is closed before the file is renamed or deleted.
    m_lookup.reset();
    m_lookupFindings.reset();
    m_read.reset();
    m_write.reset();
    std::string aside = MoveAside();
    fprintf(stderr, "tevascan: the file-state cache %s cannot be used (%s): %s%s; this scan reads every file\n",
            m_path.c_str(), reason, aside.empty() ? "removed" : "set aside as ", aside.c_str());
    fflush(stderr);
}

int64_t CFileStateCache::JudgeIdOf(const JudgeVersions& v) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    // INSERT OR IGNORE with the UNIQUE tuple keeps an existing tuple's Id; the SELECT then finds
    // it, new or old, and 0 only when neither step left a row.
    m_write->execDML("INSERT OR IGNORE INTO Judge(Rules, Lists, Program, Deep) VALUES(?, ?, ?, ?)",
                     {v.rules, v.hashLists, v.program, v.deep});
    CppSQLite3Query q = m_write->execQuery("SELECT Id FROM Judge WHERE Rules=? AND Lists=? AND Program=? AND Deep=?",
                                           {v.rules, v.hashLists, v.program, v.deep});
    return q.eof() ? 0 : q.getInt64Field(0);
}

JudgeVersions CFileStateCache::VersionsOf(int64_t judgeId) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    JudgeVersions v;
    CppSQLite3Query q = m_write->execQuery("SELECT Rules, Lists, Program, Deep FROM Judge WHERE Id=?", {judgeId});
    // An unknown Id gives default-constructed versions.
    if (q.eof()) return v;
    v.rules = q.getStringField(0);
    v.hashLists = q.getStringField(1);
    v.program = q.getStringField(2);
    v.deep = q.getStringField(3);
    return v;
}

int64_t CFileStateCache::LastFullRun() {
    std::lock_guard<std::mutex> lock(m_writeLock);
    CppSQLite3Query q = m_write->execQuery("SELECT Value FROM Meta WHERE Key='LastFullRun'");
    // 0 when no full run was recorded yet.
    return q.eof() ? 0 : atoll(q.getStringField(0));
}

// One read transaction for all lookups: under WAL they see one snapshot, and writes made meanwhile
// on m_write are not seen until EndLookups.
void CFileStateCache::BeginLookups() { Exec(*m_read, "BEGIN"); }

void CFileStateCache::EndLookups() {
    // Commits only when a transaction is open, so a call without BeginLookups, or a second call,
    // does nothing.
    if (m_read && !sqlite3_get_autocommit(m_read->handle())) Exec(*m_read, "COMMIT");
}

bool CFileStateCache::Lookup(const std::string& path, CachedFile& out) {
    sqlite3_stmt* stmt = m_lookup.get();
    sqlite3_reset(stmt);
    BindText(stmt, 1, path);
    if (!Step(*m_read, stmt)) return false;
    out.id.dev = sqlite3_column_int64(stmt, 0);
    out.id.ino = sqlite3_column_int64(stmt, 1);
    out.id.size = sqlite3_column_int64(stmt, 2);
    out.id.mtimeNs = sqlite3_column_int64(stmt, 3);
    out.id.ctimeNs = sqlite3_column_int64(stmt, 4);
    AssignColumnText(stmt, 5, out.md5);
    out.judgeId = sqlite3_column_int64(stmt, 6);
    int64_t findings = sqlite3_column_int64(stmt, 7);
    // Reset before the second query so this statement holds no read open.
    sqlite3_reset(stmt);
    out.findings.clear();
    // No findings needs no Verdict query.
    if (findings == 0) return true;
    sqlite3_stmt* fs = m_lookupFindings.get();
    sqlite3_reset(fs);
    BindText(fs, 1, path);
    while (Step(*m_read, fs)) {
        CachedFinding f;
        f.path = path;
        f.backdoorType = sqlite3_column_int(fs, 0);
        f.hash = ColumnText(fs, 1);
        f.yaraType = sqlite3_column_int(fs, 2);
        f.suggest = ColumnText(fs, 3);
        f.description = ColumnText(fs, 4);
        f.ruleName = ColumnText(fs, 5);
        out.findings.push_back(std::move(f));
    }
    sqlite3_reset(fs);
    // A row that counts findings it does not hold is damaged: never a verdict.
    if (int64_t(out.findings.size()) != findings) throw CppSQLite3Exception(SQLITE_CORRUPT, "a verdict row is missing");
    return true;
}

void CFileStateCache::BeginRun() {
    std::lock_guard<std::mutex> lock(m_writeLock);
    // Dropping and recreating discards rows left by a run that never committed.
    Exec(*m_write, "DROP TABLE IF EXISTS FileStateRun");
    Exec(*m_write, kStagingTable);
}

void CFileStateCache::Stage(const std::string& path, const FileIdentity& id, const std::string& md5) {
    std::vector<Staged> batch;
    {
        std::lock_guard<std::mutex> lock(m_stageLock);
        m_staged.push_back(Staged{path, id, md5});
        // The 1024th row swaps the batch out under m_stageLock; it is written outside that lock,
        // so other threads keep staging meanwhile.
        if (m_staged.size() < kStageBatch) return;
        batch.swap(m_staged);
    }
    WriteStaged(batch);
}

void CFileStateCache::WriteStaged(std::vector<Staged>& batch) {
    if (batch.empty()) return;
    std::lock_guard<std::mutex> lock(m_writeLock);
    // On an exception the transaction rolls back and batch is not cleared, since clear comes after
    // the commit.
    Transaction tx(*m_write);
    SqlStmt insert = Prepare(*m_write,
                             "INSERT OR REPLACE INTO FileStateRun(Path, Dev, Ino, Size, MTimeNs, CTimeNs, Md5) "
                             "VALUES(?, ?, ?, ?, ?, ?, ?)");
    for (const Staged& s : batch) {
        sqlite3_reset(insert.get());
        BindText(insert.get(), 1, s.path);
        sqlite3_bind_int64(insert.get(), 2, s.id.dev);
        sqlite3_bind_int64(insert.get(), 3, s.id.ino);
        sqlite3_bind_int64(insert.get(), 4, s.id.size);
        sqlite3_bind_int64(insert.get(), 5, s.id.mtimeNs);
        sqlite3_bind_int64(insert.get(), 6, s.id.ctimeNs);
        BindText(insert.get(), 7, s.md5);
        Step(*m_write, insert.get());
    }
    insert.reset();
    tx.Commit();
    batch.clear();
}

void CFileStateCache::RemoveGone(const CacheCommit& commit) {
    if (!commit.removed) return;
    std::vector<std::string> gone;
    {
        // Paths are gathered first and deleted afterwards, so no rows are deleted from FileState
        // while this SELECT is still stepping over it. The caller's callback decides which paths
        // are gone.
        SqlStmt all = Prepare(*m_write, "SELECT Path FROM FileState");
        while (Step(*m_write, all.get())) {
            std::string path = ColumnText(all.get(), 0);
            if (commit.removed(path)) gone.push_back(std::move(path));
        }
    }
    for (const std::string& path : gone) {
        m_write->execDML("DELETE FROM FileState WHERE Path=?", {path});
        m_write->execDML("DELETE FROM Verdict WHERE Path=?", {path});
    }
}

void CFileStateCache::Commit(const CacheCommit& commit) {
    std::vector<Staged> rest;
    {
        std::lock_guard<std::mutex> lock(m_stageLock);
        // Rows still in memory are flushed first, so FileStateRun holds the whole run before it is
        // merged.
        rest.swap(m_staged);
    }
    WriteStaged(rest);
    // Everything below is one transaction: a failure rolls it all back, though rows written to
    // FileStateRun in earlier transactions stay there.
    std::lock_guard<std::mutex> lock(m_writeLock);
    Transaction tx(*m_write);
    // The temp tables belong to the m_write connection and are emptied on every commit.
    Exec(*m_write,
         "CREATE TEMP TABLE IF NOT EXISTS RunFinding(Path TEXT, BackdoorType INTEGER, FileHash TEXT, YaraType INTEGER,"
         " Suggest TEXT, Description TEXT, RuleName TEXT);"
         "CREATE INDEX IF NOT EXISTS temp.RunFindingPath ON RunFinding(Path);"
         "CREATE TEMP TABLE IF NOT EXISTS Unsettled(Md5 TEXT PRIMARY KEY);"
         "CREATE TEMP TABLE IF NOT EXISTS UnsettledPath(Path TEXT PRIMARY KEY);"
         "DELETE FROM temp.RunFinding; DELETE FROM temp.Unsettled; DELETE FROM temp.UnsettledPath;");
    // Each execDML inserts one row, so the number of statements grows with findings and unsettled
    // entries.
    for (const CachedFinding& f : commit.findings)
        m_write->execDML("INSERT INTO temp.RunFinding VALUES(?, ?, ?, ?, ?, ?, ?)",
                         {f.path, f.backdoorType, f.hash, f.yaraType, f.suggest, f.description, f.ruleName});
    for (const std::string& md5 : commit.unsettledMd5)
        m_write->execDML("INSERT OR IGNORE INTO temp.Unsettled VALUES(?)", {md5});
    for (const std::string& path : commit.unsettledPaths)
        m_write->execDML("INSERT OR IGNORE INTO temp.UnsettledPath VALUES(?)", {path});
    // A file without a final verdict keeps no row: the next run reads it.
    Exec(*m_write,
         "INSERT OR IGNORE INTO temp.UnsettledPath SELECT Path FROM FileStateRun WHERE Md5 IN (SELECT Md5 FROM temp.Unsettled);"
         "DELETE FROM FileState WHERE Path IN (SELECT Path FROM temp.UnsettledPath);"
         "DELETE FROM Verdict WHERE Path IN (SELECT Path FROM temp.UnsettledPath);"
         "DELETE FROM FileStateRun WHERE Path IN (SELECT Path FROM temp.UnsettledPath);"
         "DELETE FROM Verdict WHERE Path IN (SELECT Path FROM FileStateRun);");
    // Findings is set to this run's finding count for each path, the number Lookup later checks
    // against the Verdict rows it reads.
    m_write->execDML(
        "INSERT OR REPLACE INTO FileState(Path, Dev, Ino, Size, MTimeNs, CTimeNs, Md5, JudgeId, Findings) "
        "SELECT r.Path, r.Dev, r.Ino, r.Size, r.MTimeNs, r.CTimeNs, r.Md5, ?, "
        "(SELECT count(*) FROM temp.RunFinding f WHERE f.Path=r.Path) FROM FileStateRun r",
        {commit.judgeId});
    // Only findings of paths still staged are kept, in the order they were given, which is the
    // rowid order Lookup reads them in. FileStateRun is then emptied.
    Exec(*m_write,
         "INSERT INTO Verdict(Path, BackdoorType, FileHash, YaraType, Suggest, Description, RuleName) "
         "SELECT Path, BackdoorType, FileHash, YaraType, Suggest, Description, RuleName FROM temp.RunFinding "
         "WHERE Path IN (SELECT Path FROM FileStateRun) ORDER BY rowid;"
         "DELETE FROM FileStateRun;");
    RemoveGone(commit);
    // Only a full run records its time and deletes Judge rows no FileState row uses.
    if (commit.fullRun) {
        m_write->execDML("INSERT OR REPLACE INTO Meta(Key, Value) VALUES('LastFullRun', ?)",
                         {std::to_string(commit.runTime)});
        Exec(*m_write, "DELETE FROM Judge WHERE Id NOT IN (SELECT DISTINCT JudgeId FROM FileState)");
    }
    tx.Commit();
}
