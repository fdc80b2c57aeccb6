// The scan log database: table creation, the carry-over at the start of a run and the
// finding, quarantine and host operations.
#include "store/log_sqlite.h"

#include <unistd.h>

#include <cstring>

#include "analysis/hash_key.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"

// The live findings table. RunTableCreateText builds the staging table from this same text, so
// both tables have identical columns and PublishRun can copy rows with "select *". The text must
// keep "[BackdoorLog]" exactly as written, because that is the piece RunTableCreateText replaces.
const char* const kCreateBackdoorLog =
    "CREATE TABLE [BackdoorLog] ([id] INTEGER  PRIMARY KEY NOT NULL,[FilePath] VARCHAR(255)  NULL,"
    "[BackdoorType] VARCHAR(50)  NULL,[AddTime]  TIMESTAMP DEFAULT (datetime('now','localtime')),"
    "[ScanNo] INTEGER  NULL,[Operation] INTEGER DEFAULT '0' NULL, [Suggest]  VARCHAR(255)  NULL, "
    "[FileHash] VARCHAR(50)  NULL, [YaraType] INTEGER, [Description]  VARCHAR(255)  NULL, [RuleName] VARCHAR(128) NULL)";
// The staging table that takes a run's findings. m_table names it from InitBackDoorTable until
// PublishRun succeeds.
const char* const kRunTable = "BackdoorLogRun";
const char* const kCreateSuspHashs = "CREATE TABLE [SuspHashs] ([FileHash] VARCHAR(255) NOT NULL)";
const char* const kCreateOneShortFile =
    "CREATE TABLE [OneShortFile] ([FileName] VARCHAR(500) NOT NULL PRIMARY KEY,[FileHash] VARCHAR(50)  NULL,"
    "[AddTime] TIMESTAMP DEFAULT (datetime('now','localtime')) NULL,[BackdoorDesc] VARCHAR(6144)  NULL )";
const char* const kCreateQuarantine =
    "CREATE TABLE [Quarantine] ([id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,[FileName] VARCHAR(500)  NULL,"
    "[FileHash] VARCHAR(50)  NULL,[AddTime] TIMESTAMP DEFAULT (datetime('now','localtime')) NULL,"
    "[BackdoorDesc] VARCHAR(500)  NULL , [Reason] VARCHAR(500) NULL, [Uid] INTEGER NULL, [Gid] INTEGER NULL,"
    " [Mode] INTEGER NULL, [ATimeNs] INTEGER NULL, [MTimeNs] INTEGER NULL, [CopyHash] VARCHAR(50) NULL,"
    " [RestoreTime] TIMESTAMP NULL)";
const char* const kCreateHostList =
    "CREATE TABLE [HostList] ([id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,[host] VARCHAR(200)  NULL,"
    "[jscount] INTEGER DEFAULT '0' NULL,[csscount] INTEGER DEFAULT '0' NULL,[imgcount] INTEGER DEFAULT '0' NULL,"
    "[allcount] INTEGER DEFAULT '0' NULL)";

namespace {

// The longest description the quarantine journal keeps.
constexpr size_t kQuarantineDescMax = 499;

// The columns a journal of an older version gets added, as ALTER TABLE writes them.
const char* const kQuarantineAddedColumns[] = {
    "[Reason] VARCHAR(500) NULL", "[Uid] INTEGER NULL", "[Gid] INTEGER NULL", "[Mode] INTEGER NULL",
    "[ATimeNs] INTEGER NULL", "[MTimeNs] INTEGER NULL", "[CopyHash] VARCHAR(50) NULL", "[RestoreTime] TIMESTAMP NULL"};

// Converts a timespec to nanoseconds. For example, {1 s, 500000000 ns} gives 1500000000.
int64_t TimeNs(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Inverse of TimeNs. C++ division truncates toward zero, so a negative count leaves a negative
// remainder, which the branch folds back. For example, -1500000000 first gives -1 s and -500000000
// ns, which becomes -2 s and 500000000 ns.
timespec FromNs(int64_t ns) {
    timespec t;
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
}

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void CopyField(char (&dst)[N], const char* src, size_t maxKeep = N - 1) {
    // Zeroing the whole buffer first means any shorter copy ends with a terminator. Capping the
    // strncpy count at N-1 keeps the last byte zero even for a long source or a large maxKeep.
    memset(dst, 0, N);
    if (src) strncpy(dst, src, maxKeep < N - 1 ? maxKeep : N - 1);
}

}  // namespace

// Opens log.s3 beside the executable.
CLogSQLite::CLogSQLite() { OpenLogged(GetDbPath().c_str()); }

CLogSQLite::CLogSQLite(const char* dbFile) { OpenLogged(dbFile); }

// close() may throw while flushing queued findings. The exception is swallowed because a throwing
// destructor would end the process, so those findings are then not written.
CLogSQLite::~CLogSQLite() {
    try {
        close();
    } catch (const CppSQLite3Exception&) {
    }
}

// A database that cannot be opened leaves the object closed: every later operation then
// throws "Database not open" to its caller instead of the process ending before main.
void CLogSQLite::OpenLogged(const char* dbFile) {
    // The name is kept even when the open below fails.
    db_file_name = dbFile;
    try {
        open(dbFile);
        // Readers and the writer do not block each other, and a batch commits with one sync.
        execDML("PRAGMA journal_mode=WAL");
    } catch (const CppSQLite3Exception& e) {
        XLOG_PRINT(CXLog::LOG_Error, "open database %s failed: %s", dbFile, e.errorMessage());
    }
}

void CLogSQLite::open(const char* szFile) {
    // Queued findings belong to the database already open, so they are written there before the
    // switch.
    if (isOpen()) FlushFindings();
    CppSQLite3DB::open(szFile);
}

void CLogSQLite::close() {
    if (isOpen()) FlushFindings();
    CppSQLite3DB::close();
}

CXString CLogSQLite::GetDbPath() { return GetAppPath() + "/log.s3"; }

void CLogSQLite::CarryOverTypeThree(std::vector<_backdoor_info>& vBD) {
    // Only rows with BackdoorType 3 pass from the previous log into vBD. The type column is text
    // and is converted with atoi.
    if (!filedExists("BackdoorLog", "YaraType")) return;  // an older layout: nothing carried over
    CppSQLite3Query q = execQuery(
        "select [FilePath], [BackdoorType],[Suggest],[Filehash],[YaraType] from [BackdoorLog] where BackdoorType=3");
    for (; !q.eof(); q.nextRow()) {
        _backdoor_info bd;
        CopyField(bd.file, q.getStringField(0, ""));
        bd.bdtype = atoi(q.getStringField(1, ""));
        CopyField(bd.suggest, q.getStringField(2, ""));
        // Keeps at most 33 characters of the stored hash.
        CopyField(bd.hash, q.getStringField(3, ""), 33);
        bd.yaratype = q.getIntField(4, 0);
        vBD.push_back(bd);
    }
}

// Order matters here. Queued findings go to the previous table first. Then the old type-3 rows and
// suspicious hashes are read, and the fresh staging table is created and made the target. Errors
// surface as exceptions; the return value is always true.
bool CLogSQLite::InitBackDoorTable(std::vector<_backdoor_info>& vBD, std::set<CXString>& sLastSusp) {
    FlushFindings();
    if (!tableExists("BackdoorLog")) {
        execDML(kCreateBackdoorLog);
    } else {
        CarryOverTypeThree(vBD);
    }
    // Every hash recorded by the last run's SaveSuspFile calls is loaded into sLastSusp.
    if (tableExists("SuspHashs")) {
        CppSQLite3Query q = execQuery("select [FileHash] from [SuspHashs]");
        for (; !q.eof(); q.nextRow()) sLastSusp.insert(CXString(q.getStringField(0, "")));
    } else {
        execDML(kCreateSuspHashs);
    }
    if (tableExists("SuspFiles")) execDML("DROP TABLE [SuspFiles]");
    // A staging table left by a run that never ended is that run's partial findings.
    execDML(("DROP TABLE IF EXISTS [" + std::string(kRunTable) + "]").c_str());
    execDML(RunTableCreateText().c_str());
    m_table = kRunTable;
    return true;
}

void CLogSQLite::PublishRun() {
    // This does nothing unless a run is staging, so a second call, or a call without
    // InitBackDoorTable, changes nothing.
    if (m_table != kRunTable) return;
    FlushFindings();
    // The drop, create, copy and drop below happen as one unit. On any failure the savepoint
    // undoes them all, BackdoorLog keeps the last published findings, and m_table stays on the
    // staging table.
    execDML("SAVEPOINT publish_run");
    try {
        // Rebuilt from the current layout, so an older file's table is replaced here, not before.
        execDML("DROP TABLE IF EXISTS [BackdoorLog]");
        execDML(kCreateBackdoorLog);
        execDML(("insert into [BackdoorLog] select * from [" + std::string(kRunTable) + "]").c_str());
        execDML(("DROP TABLE [" + std::string(kRunTable) + "]").c_str());
        // Fragments of findings that are gone are of no more use to a later order.
        if (tableExists("OneShortFile"))
            execDML("delete from OneShortFile where FileHash is null or FileHash not in "
                    "(select FileHash from BackdoorLog where FileHash is not null)");
        execDML("RELEASE publish_run");
    } catch (const CppSQLite3Exception&) {
        execDML("ROLLBACK TO publish_run");
        execDML("RELEASE publish_run");
        throw;
    }
    // Only reached after the savepoint is released, so later reads and updates go to the published
    // table.
    m_table = "BackdoorLog";
}

std::string CLogSQLite::RunTableCreateText() {
    std::string text = kCreateBackdoorLog;
    const std::string live = "[BackdoorLog]";
    // Swaps the first "[BackdoorLog]" for "[BackdoorLogRun]".
    text.replace(text.find(live), live.size(), "[" + std::string(kRunTable) + "]");
    return text;
}

void CLogSQLite::GetBackdoorManualWhiteList(std::set<CXString>& sWhiteList) {
    if (!tableExists("BackdoorWhiteList")) return;
    CppSQLite3Query q = execQuery("select distinct FileHash from BackdoorWhiteList");
    // Entries are stored in MakeHashKey form, so callers must compare keys made the same way.
    for (; !q.eof(); q.nextRow()) sWhiteList.insert(CXString(MakeHashKey(q.getStringField("FileHash", ""))));
}

void CLogSQLite::SaveBackDoorLog(int Scanno, const char* filepath, const char* backdoortype, const char* suggest,
                                 const char* hash, int yaratype, const char* description, const char* rulename) {
    // A closed database fails the finding at once, as an immediate write would.
    if (!isOpen()) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    bool full;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // Findings wait in m_pending until a batch fills or a reader flushes. Each query below
        // therefore flushes first, so it sees its own findings.
        m_pending.push_back(PendingFinding{Scanno, text(filepath), text(backdoortype), text(suggest), text(hash),
                                           text(description), text(rulename), yaratype});
        full = m_pending.size() >= kFindingBatch;
    }
    // The flush runs after m_pendingLock is released, so other threads can keep queuing while the
    // batch is written.
    if (full) FlushFindings();
}

void CLogSQLite::FlushFindings() {
    // m_writeLock keeps two flushes from opening overlapping transactions on the one connection.
    // Swapping under m_pendingLock takes everything queued so far and leaves an empty queue.
    std::lock_guard<std::mutex> writing(m_writeLock);
    std::vector<PendingFinding> batch;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        batch.swap(m_pending);
    }
    if (!batch.empty()) WriteFindings(batch);
}

// The single statement by which a finding enters the findings table (the run's staging table
// during a run).
void CLogSQLite::WriteFindings(const std::vector<PendingFinding>& batch) {
    // One explicit transaction per batch, so under WAL the batch costs a single commit.
    execDML("BEGIN");
    try {
        for (const PendingFinding& f : batch)
            execDML(
                ("insert into " + m_table +
                 "(ScanNo,FilePath,BackdoorType, Suggest, FileHash, YaraType,Description,RuleName) "
                 "values(?,?,?,?,?, ?, ?, ?)").c_str(),
                {f.scanNo, f.path, f.type, f.suggest, f.hash, f.yaraType, f.description, f.rulename});
        execDML("COMMIT");
    } catch (const CppSQLite3Exception&) {
        // A failing rollback is ignored so that the insert's exception reaches the caller.
        try {
            execDML("ROLLBACK");
        } catch (const CppSQLite3Exception&) {
        }
        throw;
    }
}

void CLogSQLite::UpdateOperationType(const char* file, int type) {
    FlushFindings();
    // During a run this updates the staging table, not the published log.
    execDML(("update " + m_table + " set Operation = ? where FilePath=?").c_str(), {type, file});
}

void CLogSQLite::UpdateYaratypeByHash(const char* hash, int yaratype) {
    FlushFindings();
    execDML(("update " + m_table + " set YaraType=? where FileHash=?").c_str(), {yaratype, hash});
}

void CLogSQLite::UpdateBackDoorLogByHash(const char* hash, int yaratype, const char* suggest, const char* description,
                                         const char* rulename) {
    FlushFindings();
    // An empty or null suggest leaves the rows untouched, although queued findings were still
    // flushed.
    if (!suggest || !*suggest) return;
    // A null rulename binds NULL, and coalesce then keeps the stored RuleName.
    execDML(("update " + m_table +
             " set YaraType=?, Suggest=?,Description=?,RuleName=coalesce(?,RuleName) where FileHash=?").c_str(),
            {yaratype, suggest, description, rulename ? SqlParam(rulename) : SqlParam(nullptr), hash});
}

void CLogSQLite::SaveSuspFile(const char* filepath) {
    execDML("insert into SuspHashs(FileHash) values(?)", {filepath});
}

bool CLogSQLite::HasFileHashColumn() {
    return tableExists(m_table.c_str()) && filedExists(m_table.c_str(), "FileHash");
}

// The list holds distinct hashes while bdcount counts rows. For example, two files with one hash
// give one list entry and a count of 2. Only rows whose Operation is still the default 0 are
// included.
void CLogSQLite::GetBDFilehashs(CXStringList& strHashs, int& bdcount) {
    FlushFindings();
    if (!HasFileHashColumn()) return;
    {
        // The block ends this query before the count query starts.
        CppSQLite3Query q = execQuery(("select distinct Filehash from " + m_table + " where Operation=0").c_str());
        for (; !q.eof(); q.nextRow()) strHashs.AddTail(q.getStringField(0, ""));
    }
    CppSQLite3Query q = execQuery(("select count(*) cnt from " + m_table + " where Operation=0").c_str());
    if (!q.eof()) bdcount = q.getIntField("cnt", 0);
}

void CLogSQLite::GetFilesByHash(CXStringList& strFiles, const CXString& hash) {
    FlushFindings();
    if (!HasFileHashColumn()) return;
    CppSQLite3Query q =
        execQuery(("select FilePath from " + m_table + " where FileHash=? and Operation=0").c_str(), {hash});
    for (; !q.eof(); q.nextRow()) strFiles.AddTail(q.getStringField("FilePath", ""));
}

// Only the first matching row is read, and "select *" gives no order, so with duplicate hashes any
// one of them may be returned.
bool CLogSQLite::GetBDInfoByHash(const CXString& hash, CXString& file, int& id, int& yaratype) {
    FlushFindings();
    if (!tableExists(m_table.c_str())) return false;  // no scan has recorded anything yet
    CppSQLite3Query q = execQuery(("select * from " + m_table + " where FileHash=?").c_str(), {hash});
    if (q.eof()) return false;
    yaratype = q.getIntField("YaraType", 0);
    file = q.getStringField("FilePath", "");
    id = q.getIntField("id", 0);
    return true;
}

bool CLogSQLite::GetBDInfoByFile(const CXString& file, CXString& hash, int& id, int& yaratype) {
    FlushFindings();
    if (!tableExists(m_table.c_str())) return false;  // no scan has recorded anything yet
    CppSQLite3Query q = execQuery(("select * from " + m_table + " where FilePath=?").c_str(), {file});
    if (q.eof()) return false;
    yaratype = q.getIntField("YaraType", 0);
    hash = q.getStringField("FileHash", "");
    id = q.getIntField("id", 0);
    return true;
}

bool CLogSQLite::GetBDInfoByID(int id, CXString& file, CXString& hash, int& yaratype) {
    FlushFindings();
    if (!tableExists(m_table.c_str())) return false;  // no scan has recorded anything yet
    CppSQLite3Query q = execQuery(("select * from " + m_table + " where id=?").c_str(), {id});
    if (q.eof()) return false;
    yaratype = q.getIntField("YaraType", 0);
    file = q.getStringField("FilePath", "");
    hash = q.getStringField("FileHash", "");
    return true;
}

// True while at least one row for the path still has Operation 0.
bool CLogSQLite::HasUnhandledFinding(const CXString& file) {
    FlushFindings();
    return execScalar(("select count(*) from " + m_table + " where FilePath=? and Operation=0").c_str(), {file}) > 0;
}

void CLogSQLite::InitOneShortFileTable() {
    if (!tableExists("OneShortFile")) execDML(kCreateOneShortFile);
}

void CLogSQLite::SaveOneShortFile(const char* file, const char* filehash, const char* code) {
    execDML("insert or replace into OneShortFile(FileName, FileHash, BackdoorDesc) values(?, ?, ?)",
            {file, filehash, code});
}

void CLogSQLite::GetOneShortCodeByHash(const CXString& hash, CXString& code) {
    if (!tableExists("OneShortFile")) return;
    CppSQLite3Query q = execQuery("select * from OneShortFile where FileHash=?", {hash});
    if (!q.eof()) code = q.getStringField("BackdoorDesc", "");
}

// Journals written before restores existed lack the attribute columns: they are added, and
// their old entries list with unknown attributes.
void CLogSQLite::EnsureQuarantineTable() {
    // Once checked, the journal is not re-examined for the rest of this object's life.
    if (m_bQuarantineCreated) return;
    if (!tableExists("Quarantine")) {
        execDML(kCreateQuarantine);
    } else {
        for (const char* column : kQuarantineAddedColumns) {
            // The column name is the bracketed first word, for example "[Reason]" from "[Reason]
            // VARCHAR(500) NULL".
            std::string name = std::string(column).substr(0, std::string(column).find(' '));
            if (!filedExists("Quarantine", name.c_str()))
                execDML((std::string("ALTER TABLE [Quarantine] ADD COLUMN ") + column).c_str());
        }
    }
    m_bQuarantineCreated = true;
}

// Builds the rule name, followed by the description in parentheses. For example, rule "R" and
// description "D" give "R (D)". With no rule name the result is just "D", and with no row or an
// older layout it is empty.
CXString CLogSQLite::FindingReason(const char* file) {
    CXString reason;
    if (!tableExists(m_table.c_str()) || !filedExists(m_table.c_str(), "RuleName")) return reason;
    CppSQLite3Query q =
        execQuery(("select RuleName, Description from " + m_table + " where FilePath=? limit 1").c_str(), {file});
    if (q.eof()) return reason;
    reason = q.getStringField(0, "");
    CXString desc = q.getStringField(1, "");
    if (!desc.empty()) reason += reason.empty() ? desc : " (" + desc + ")";
    return reason;
}

void CLogSQLite::SaveQuarantineFile(const char* file, const char* filehash, const char* code, int type,
                                    const QuarantinedAttrs* attrs) {
    // The flush puts a finding still in the queue into the table where FindingReason looks for it.
    FlushFindings();  // the finding's reason is read back
    EnsureQuarantineTable();
    std::string desc = code ? code : "";
    // Both the stored description and the reason are capped at 499 characters.
    if (desc.size() > kQuarantineDescMax) desc.resize(kQuarantineDescMax);
    std::string reason = FindingReason(file);
    if (reason.empty()) reason = desc;
    if (reason.size() > kQuarantineDescMax) reason.resize(kQuarantineDescMax);
    // When the attributes are unknown, every attribute column is bound NULL. GetQuarantineEntries
    // treats a NULL Mode as unknown.
    bool known = attrs && attrs->known;
    auto attr = [known](int64_t v) { return known ? SqlParam(v) : SqlParam(nullptr); };
    execDML("insert into Quarantine(FileName, FileHash, BackdoorDesc, Reason, Uid, Gid, Mode, ATimeNs, MTimeNs, "
            "CopyHash) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {file, filehash, desc, reason, attr(known ? attrs->uid : 0), attr(known ? attrs->gid : 0),
             attr(known ? attrs->mode : 0), attr(known ? TimeNs(attrs->atime) : 0),
             attr(known ? TimeNs(attrs->mtime) : 0),
             attrs && !attrs->copyHash.empty() ? SqlParam(attrs->copyHash) : SqlParam(filehash)});
    // After journaling, the file's finding rows get the caller's operation type, which takes them
    // out of the Operation=0 queries.
    UpdateOperationType(file, type);
}

std::vector<QuarantineEntry> CLogSQLite::GetQuarantineEntries() {
    std::vector<QuarantineEntry> entries;
    // A missing journal yields an empty list without creating the table. An existing older journal
    // gets its columns added first, so the select below does not fail.
    if (!tableExists("Quarantine")) return entries;
    EnsureQuarantineTable();
    CppSQLite3Query q = execQuery(
        "select id, FileName, FileHash, AddTime, Reason, RestoreTime, Uid, Gid, Mode, ATimeNs, MTimeNs, CopyHash "
        "from Quarantine order by id");
    for (; !q.eof(); q.nextRow()) {
        QuarantineEntry e;
        e.id = q.getIntField(0, 0);
        e.file = q.getStringField(1, "");
        e.hash = q.getStringField(2, "");
        e.addTime = q.getStringField(3, "");
        e.reason = q.getStringField(4, "");
        e.restoreTime = q.getStringField(5, "");
        // Whether attributes are known is decided by the Mode column alone. This matches
        // SaveQuarantineFile, which fills all of them or none.
        e.attrs.known = q.fieldDataType(8) != SQLITE_NULL;
        if (e.attrs.known) {
            e.attrs.uid = uid_t(q.getInt64Field(6, 0));
            e.attrs.gid = gid_t(q.getInt64Field(7, 0));
            e.attrs.mode = mode_t(q.getInt64Field(8, 0));
            e.attrs.atime = FromNs(q.getInt64Field(9, 0));
            e.attrs.mtime = FromNs(q.getInt64Field(10, 0));
        }
        e.attrs.copyHash = q.getStringField(11, "");
        // Rows from older journals have no CopyHash, so the file hash stands in.
        if (e.attrs.copyHash.empty()) e.attrs.copyHash = e.hash;
        entries.push_back(e);
    }
    return entries;
}

void CLogSQLite::MarkRestored(int id) {
    EnsureQuarantineTable();
    // The entry stays in the journal; only its restore time is set.
    execDML("update Quarantine set RestoreTime=datetime('now','localtime') where id=?", {id});
}

void CLogSQLite::SaveHostInfo(const CXStringList& hostList) {
    try {
        if (!tableExists("HostList")) execDML(kCreateHostList);
        // Every listed host ends with all counts at 0. It is inserted if absent, or its counts are
        // reset if present.
        for (const CXString& host : hostList) {
            bool present;
            {
                CppSQLite3Query q = execQuery(
                    "select jscount,csscount,imgcount,allcount from HostList where host=? limit 1", {host});
                present = !q.eof();
            }
            if (!present) {
                execDML("insert into HostList(host,jscount,csscount,imgcount,allcount) values(?,?,?,?,?);",
                        {host, 0, 0, 0, 0});
            } else {
                execDML("update HostList set jscount=?,csscount=?,imgcount=?,allcount=? where host=?;",
                        {0, 0, 0, 0, host});
            }
        }
    } catch (const CppSQLite3Exception&) {
        // Host names are informational; a failure ends the operation without a message.
    }
}

CXString CLogSQLite::GetHostInfoString() {
    CXString result;
    if (!tableExists("HostList")) return result;
    // Hosts come out ordered by allcount, highest first, and are joined with "|". For example,
    // "A.com" and "b.org" give "a.com|b.org". Only ASCII capitals are lowered.
    CppSQLite3Query q = execQuery("select  host from hostlist order by allcount desc");
    for (bool first = true; !q.eof(); q.nextRow(), first = false) {
        CXString host(q.getStringField(0, ""));
        for (char& c : host) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (!first) result += "|";
        result += host;
    }
    return result;
}
