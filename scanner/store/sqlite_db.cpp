// The SQLite connection, query and exception objects. One connection is shared by many
// threads; SQLite serialises it, and the connection's own mutex is held around each step
// and the error text read after it, so a message always belongs to its own failure.
#include "store/sqlite_db.h"

#include "kolt/xfile.h"

#include <cstring>
#include <string>

namespace {

const char* const kNotOpen = "Database not open";
const char* const kNullVM = "Null Virtual Machine pointer";

// Holds the connection's mutex (a no-op when SQLite runs without one).
class DbLock {
public:
    // A null connection gives a null mutex, and SQLite's enter and leave calls accept a null mutex
    // and do nothing, so the lock can be taken before checking whether a connection exists.
    explicit DbLock(sqlite3* db) : m_mutex(db ? sqlite3_db_mutex(db) : nullptr) { sqlite3_mutex_enter(m_mutex); }
    ~DbLock() { sqlite3_mutex_leave(m_mutex); }
    DbLock(const DbLock&) = delete;
    DbLock& operator=(const DbLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

// The program's databases hold findings, paths and excerpts: the file is created private, and
// SQLite gives its journal, WAL and shared-memory files the database's mode. Files an older
// version left readable lose that too. What cannot be made private is left to SQLite's own
// open, which then says why.
void MakeDatabasePrivate(const char* path) {
    // Null, empty and in-memory names have no file on disk to make private, so nothing is touched
    // for them.
    if (!path || !*path || strcmp(path, ":memory:") == 0) return;
    XMakePrivateFile(path, true);
    // Each companion name is the database path plus a suffix, so "log.s3" also covers
    // "log.s3-journal", "log.s3-wal" and "log.s3-shm".
    for (const char* suffix : {"-journal", "-wal", "-shm"}) XMakePrivateFile((std::string(path) + suffix).c_str(), false);
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int nErrCode, const char* szErrMess, bool bDeleteMsg)
    : mnErrCode(nErrCode) {
    // For example, code 5 with "database is locked" becomes "SQLITE_BUSY[5]: database is locked";
    // a null message is formatted as empty text.
    mpszErrMess = sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(nErrCode), nErrCode, szErrMess ? szErrMess : "");
    // The message is released only after sqlite3_mprintf has copied it into the new text.
    if (bDeleteMsg && szErrMess) sqlite3_free(const_cast<char*>(szErrMess));
}

// Each copy gets its own copy of the text, so every object frees only its own.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& e)
    : mnErrCode(e.mnErrCode), mpszErrMess(e.mpszErrMess ? sqlite3_mprintf("%s", e.mpszErrMess) : nullptr) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& e) {
    if (this != &e) {
        // The self-assignment check above keeps this free from releasing the text that is about to
        // be copied.
        sqlite3_free(mpszErrMess);
        mnErrCode = e.mnErrCode;
        mpszErrMess = e.mpszErrMess ? sqlite3_mprintf("%s", e.mpszErrMess) : nullptr;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(mpszErrMess); }

const char* CppSQLite3Exception::errorCodeAsString(int nErrCode) {
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
        "SQLITE_RANGE",
    };
    // Codes 0 to 25 index the table directly; the step results 100 and 101 and the layer's own
    // 1000 are named one by one, and any other value falls through.
    if (nErrCode >= 0 && nErrCode <= 25) return kNames[nErrCode];
    if (nErrCode == SQLITE_ROW) return "SQLITE_ROW";
    if (nErrCode == SQLITE_DONE) return "SQLITE_DONE";
    if (nErrCode == CPPSQLITE_ERROR) return "CPPSQLITE_ERROR";
    return "UNKNOWN_ERROR";
}

// ---- SqlParam ----

int SqlParam::bind(sqlite3_stmt* stmt, int index) const {
    switch (m_kind) {
        case Int: return sqlite3_bind_int64(stmt, index, m_int);
        // SQLITE_TRANSIENT makes SQLite copy the text, because the statement outlives the
        // parameter list it came from. The explicit length keeps embedded NUL bytes.
        case Text: return sqlite3_bind_text(stmt, index, m_text.data(), static_cast<int>(m_text.size()), SQLITE_TRANSIENT);
        default: return sqlite3_bind_null(stmt, index);
    }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query() : mpDB(nullptr), mbEof(true), mnCols(0) {}

// The column count is read once here; a null statement gives 0 columns.
CppSQLite3Query::CppSQLite3Query(sqlite3* pDB, SqlStmt pVM, bool bEof)
    : mpDB(pDB), mpVM(std::move(pVM)), mbEof(bEof), mnCols(mpVM ? sqlite3_column_count(mpVM.get()) : 0) {}

// The statement is moved, so only one query ever finalizes it.
CppSQLite3Query::CppSQLite3Query(const CppSQLite3Query& rQuery)
    : mpDB(rQuery.mpDB), mpVM(std::move(rQuery.mpVM)), mbEof(rQuery.mbEof), mnCols(rQuery.mnCols) {}

CppSQLite3Query& CppSQLite3Query::operator=(const CppSQLite3Query& rQuery) {
    if (this == &rQuery) return *this;
    // A failure while finalizing the old statement is ignored so that the assignment still
    // completes.
    try {
        finalize();
    } catch (const CppSQLite3Exception&) {
        // The target's own statement is dropped either way.
    }
    mpDB = rQuery.mpDB;
    mpVM = std::move(rQuery.mpVM);
    mbEof = rQuery.mbEof;
    mnCols = rQuery.mnCols;
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
    try {
        finalize();
    } catch (const CppSQLite3Exception&) {
    }
}

void CppSQLite3Query::checkVM() const {
    // A query that was copied from, or has been finalized, has no statement and throws here.
    if (!mpVM) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
}

void CppSQLite3Query::checkIndex(int nCol) const {
    checkVM();
    // Valid indexes run from 0 to mnCols - 1; for example, 3 columns accept 0, 1 and 2.
    if (nCol < 0 || nCol > mnCols - 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

int CppSQLite3Query::numFields() const {
    checkVM();
    return mnCols;
}

int CppSQLite3Query::fieldIndex(const char* szField) const {
    checkVM();
    if (szField) {
        for (int i = 0; i < mnCols; ++i) {
            const char* name = sqlite3_column_name(mpVM.get(), i);
            // The comparison is case-sensitive and returns the first column with that name; a null
            // or unmatched name throws below.
            if (name && strcmp(name, szField) == 0) return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

int CppSQLite3Query::fieldDataType(int nCol) const {
    checkIndex(nCol);
    return sqlite3_column_type(mpVM.get(), nCol);
}

const char* CppSQLite3Query::fieldValue(int nField) const {
    checkIndex(nField);
    // The text stays valid only until the next step or finalize of this statement.
    return reinterpret_cast<const char*>(sqlite3_column_text(mpVM.get(), nField));
}

const char* CppSQLite3Query::fieldValue(const char* szField) const { return fieldValue(fieldIndex(szField)); }

const char* CppSQLite3Query::getStringField(int nField, const char* szNullValue) const {
    // A NULL column returns szNullValue, never the null pointer that sqlite3_column_text would
    // give.
    if (fieldDataType(nField) == SQLITE_NULL) return szNullValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(mpVM.get(), nField));
}

const char* CppSQLite3Query::getStringField(const char* szField, const char* szNullValue) const {
    return getStringField(fieldIndex(szField), szNullValue);
}

int CppSQLite3Query::getIntField(int nField, int nNullValue) const {
    if (fieldDataType(nField) == SQLITE_NULL) return nNullValue;
    // sqlite3_column_int keeps only the low 32 bits of a wider value; use getInt64Field for those.
    return sqlite3_column_int(mpVM.get(), nField);
}

int64_t CppSQLite3Query::getInt64Field(int nField, int64_t nNullValue) const {
    if (fieldDataType(nField) == SQLITE_NULL) return nNullValue;
    return sqlite3_column_int64(mpVM.get(), nField);
}

int CppSQLite3Query::getIntField(const char* szField, int nNullValue) const {
    return getIntField(fieldIndex(szField), nNullValue);
}

bool CppSQLite3Query::fieldIsNull(const char* szField) const { return fieldDataType(fieldIndex(szField)) == SQLITE_NULL; }

bool CppSQLite3Query::eof() const {
    checkVM();
    return mbEof;
}

void CppSQLite3Query::nextRow() {
    checkVM();
    // The lock covers both the step and the error text read after it, so a message always belongs
    // to its own failure.
    DbLock lock(mpDB);
    int rc = sqlite3_step(mpVM.get());
    if (rc == SQLITE_DONE) {
        mbEof = true;
    } else if (rc != SQLITE_ROW) {
        // On a failed step, finalize returns that step's error code, and the exception carries it;
        // the query is then left without a statement.
        rc = sqlite3_finalize(mpVM.release());
        throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB));
    }
}

void CppSQLite3Query::finalize() {
    // Finalizing is repeatable: a second call finds no statement and returns.
    if (!mpVM) return;
    // No connection lock here: finalizing the last statement of a connection closed with
    // statements outstanding frees the connection, its mutex included.
    int rc = sqlite3_finalize(mpVM.release());
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB));
}

// ---- CppSQLite3DB ----

CppSQLite3DB::CppSQLite3DB() : mnBusyTimeoutMs(60000) {}

CppSQLite3DB::~CppSQLite3DB() {
    try {
        close();
    } catch (const CppSQLite3Exception&) {
    }
}

void CppSQLite3DB::open(const char* szFile) {
    // Any earlier connection is closed first, and that close can throw before anything is opened.
    close();
    // The permissions are set before sqlite3_open, so a new file is created private.
    MakeDatabasePrivate(szFile);
    sqlite3* db = nullptr;
    int rc = sqlite3_open(szFile, &db);
    // sqlite3_open can return a handle even when it fails, and the guard releases it when the
    // throw below leaves.
    decltype(mpDB) guard(db);
    // A null handle comes back only when SQLite could not allocate one.
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, db ? sqlite3_errmsg(db) : "out of memory");
    mpDB = std::move(guard);
    // The stored timeout, 60000 ms by default, is applied again to every new connection.
    setBusyTimeout(mnBusyTimeoutMs);
}

void CppSQLite3DB::close() {
    if (!mpDB) return;
    // sqlite3_close fails while statements remain; the handle then stays in mpDB, and the
    // deleter's sqlite3_close_v2 releases it later.
    if (sqlite3_close(mpDB.get()) != SQLITE_OK) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database");
    (void)mpDB.release();
}

void CppSQLite3DB::setBusyTimeout(int nMillisecs) {
    // The value is stored even while closed, so the next open applies it.
    mnBusyTimeoutMs = nMillisecs;
    if (mpDB) sqlite3_busy_timeout(mpDB.get(), mnBusyTimeoutMs);
}

void CppSQLite3DB::checkDB() const {
    if (!mpDB) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNotOpen);
}

int CppSQLite3DB::execDML(const char* szSQL) {
    checkDB();
    DbLock lock(mpDB.get());
    char* szError = nullptr;
    int rc = sqlite3_exec(mpDB.get(), szSQL, nullptr, nullptr, &szError);
    // The error text from sqlite3_exec is allocated by SQLite, hence bDeleteMsg is true.
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, szError, true);
    return sqlite3_changes(mpDB.get());
}

// Compiles one statement and binds its parameters; the caller holds the connection's lock.
SqlStmt CppSQLite3DB::compile(const char* szSQL, SqlParams params) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement of the text is compiled; any text after it is ignored.
    int rc = sqlite3_prepare_v2(mpDB.get(), szSQL, -1, &raw, nullptr);
    SqlStmt stmt(raw);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB.get()));
    // Text holding only whitespace or comments compiles to a null statement with SQLITE_OK.
    if (!stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, "empty statement");
    int index = 1;
    for (const SqlParam& p : params) {
        // Placeholders are numbered from 1; more parameters than placeholders fail here with
        // SQLITE_RANGE.
        rc = p.bind(stmt.get(), index++);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB.get()));
    }
    return stmt;
}

int CppSQLite3DB::execDML(const char* szSQL, SqlParams params) {
    checkDB();
    DbLock lock(mpDB.get());
    SqlStmt stmt = compile(szSQL, params);
    int rc;
    // Any rows produced are stepped past and discarded.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        rc = sqlite3_finalize(stmt.release());
        throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB.get()));
    }
    // This is read under the lock, so the count belongs to this statement and not to another
    // thread's.
    return sqlite3_changes(mpDB.get());
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* szSQL) { return execQuery(szSQL, {}); }

CppSQLite3Query CppSQLite3DB::execQuery(const char* szSQL, SqlParams params) {
    checkDB();
    DbLock lock(mpDB.get());
    SqlStmt stmt = compile(szSQL, params);
    int rc = sqlite3_step(stmt.get());
    // The lock ends on return while the query keeps the statement; later steps lock again in
    // nextRow.
    if (rc == SQLITE_DONE) return CppSQLite3Query(mpDB.get(), std::move(stmt), true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(mpDB.get(), std::move(stmt), false);
    rc = sqlite3_finalize(stmt.release());
    throw CppSQLite3Exception(rc, sqlite3_errmsg(mpDB.get()));
}

int CppSQLite3DB::execScalar(const char* szSQL, int nNullValue) { return execScalar(szSQL, {}, nNullValue); }

int CppSQLite3DB::execScalar(const char* szSQL, SqlParams params, int nNullValue) {
    CppSQLite3Query q = execQuery(szSQL, params);
    // An empty result throws instead of returning nNullValue, which applies only to a NULL first
    // column.
    if (q.eof() || q.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    return q.getIntField(0, nNullValue);
}

bool CppSQLite3DB::tableExists(const char* szTable) {
    // count(*) always yields one row, so execScalar does not throw for a missing table.
    return execScalar("select count(*) from sqlite_master where type='table' and name=?", {szTable}) > 0;
}

bool CppSQLite3DB::filedExists(const char* szTable, const char* szField) {
    try {
        // The field name is wrapped as "%name%", so "hash" also matches a table whose text
        // mentions only "filehash".
        std::string pattern = std::string("%") + (szField ? szField : "") + "%";
        CppSQLite3Query q = execQuery("select * from sqlite_master  where tbl_name=? and sql like ?;", {szTable, pattern});
        return !q.eof();
    } catch (const CppSQLite3Exception&) {
        // Any database error is reported as the field being absent.
        return false;
    }
}
