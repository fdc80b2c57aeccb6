// A thin object layer over the SQLite C interface: one connection object, one forward-only
// query object and one exception type that carries SQLite's result code. Every value that
// comes from outside the program is passed as a bound parameter (SqlParam), never spliced
// into the statement text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "kolt/cfree.h"
#include "kolt/stdcstring.h"

using SqlStmt = std::unique_ptr<sqlite3_stmt, CFree<sqlite3_finalize>>;

// The layer's own failures carry this code instead of an SQLite result code.
inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    // The message becomes "<code name>[<code>]: <message>". When bDeleteMsg is set the given
    // message was allocated by SQLite and is released here.
    CppSQLite3Exception(int nErrCode, const char* szErrMess, bool bDeleteMsg = false);
    CppSQLite3Exception(const CppSQLite3Exception& e);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& e);
    virtual ~CppSQLite3Exception();

    int errorCode() const { return mnErrCode; }
    const char* errorMessage() const { return mpszErrMess ? mpszErrMess : ""; }

    static const char* errorCodeAsString(int nErrCode);

private:
    int mnErrCode;
    char* mpszErrMess;
};

// One value bound to a '?' of a statement, in order.
class SqlParam {
public:
    enum Kind { Null, Int, Text };
    SqlParam(std::nullptr_t) : m_kind(Null) {}
    SqlParam(int v) : m_kind(Int), m_int(v) {}
    SqlParam(int64_t v) : m_kind(Int), m_int(v) {}
    // A null pointer binds the empty text.
    SqlParam(const char* s) : m_kind(Text), m_text(s ? s : "") {}
    SqlParam(const std::string& s) : m_kind(Text), m_text(s) {}

    int bind(sqlite3_stmt* stmt, int index) const;

private:
    Kind m_kind;
    int64_t m_int = 0;
    std::string m_text;
};
using SqlParams = std::initializer_list<SqlParam>;

class CppSQLite3Query {
public:
    CppSQLite3Query();
    // Takes the statement, positioned on its first row unless bEof.
    CppSQLite3Query(sqlite3* pDB, SqlStmt pVM, bool bEof);
    // Copying moves the statement: the source is left without one.
    CppSQLite3Query(const CppSQLite3Query& rQuery);
    CppSQLite3Query& operator=(const CppSQLite3Query& rQuery);
    virtual ~CppSQLite3Query();

    int numFields() const;
    int fieldIndex(const char* szField) const;
    int fieldDataType(int nCol) const;

    const char* fieldValue(const char* szField) const;
    const char* fieldValue(int nField) const;
    const char* getStringField(const char* szField, const char* szNullValue = "") const;
    const char* getStringField(int nField, const char* szNullValue = "") const;
    int getIntField(const char* szField, int nNullValue = 0) const;
    int getIntField(int nField, int nNullValue = 0) const;
    int64_t getInt64Field(int nField, int64_t nNullValue = 0) const;
    bool fieldIsNull(const char* szField) const;

    bool eof() const;
    void nextRow();
    void finalize();

private:
    void checkVM() const;
    void checkIndex(int nCol) const;

    sqlite3* mpDB;
    mutable SqlStmt mpVM;  // mutable: a copy moves it out of its source
    bool mbEof;
    int mnCols;
};

class CppSQLite3DB {
public:
    CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    void open(const char* szFile);
    void close();
    bool isOpen() const { return mpDB != nullptr; }
    void setBusyTimeout(int nMillisecs);

    // Runs every statement of the text; the number of rows the last one changed.
    int execDML(const char* szSQL);
    // Runs one statement with its '?' placeholders bound to params, in order.
    int execDML(const char* szSQL, SqlParams params);
    CppSQLite3Query execQuery(const char* szSQL);
    CppSQLite3Query execQuery(const char* szSQL, SqlParams params);
    int execScalar(const char* szSQL, int nNullValue = 0);
    int execScalar(const char* szSQL, SqlParams params, int nNullValue = 0);

    bool tableExists(const char* szTable);
    // Whether the CREATE text of any object of the table mentions the field (ASCII case folded).
    bool filedExists(const char* szTable, const char* szField);

    sqlite3* handle() const { return mpDB.get(); }

private:
    void checkDB() const;
    SqlStmt compile(const char* szSQL, SqlParams params);

    // sqlite3_close_v2 in the deleter: a handle whose close() failed is still released at the end.
    std::unique_ptr<sqlite3, CFree<sqlite3_close_v2>> mpDB;
    int mnBusyTimeoutMs;
};
