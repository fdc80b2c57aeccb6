// The scan log database log.s3: the findings of the latest complete run, content hashes already
// sent for analysis, confirmed one-shot fragments, the quarantine journal and the site host
// names. One operation per use, each a fixed statement with its values bound as parameters.
//
// A run records its findings in a staging table of the same layout and publishes them in one
// step at its end; until then BackdoorLog keeps the previous complete run's findings, so a run
// that fails or is killed never leaves the operator without them.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "store/sqlite_db.h"

// What a quarantined file was before it was handled, so a restore can put it back as it was.
struct QuarantinedAttrs {
    bool known = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    timespec atime{};
    timespec mtime{};
    CXString copyHash;  // the name of the copy: the content hash when it was copied
};

// One journal entry of the quarantine, for listing and restoring.
struct QuarantineEntry {
    int id = 0;
    CXString file;
    CXString hash;
    CXString addTime;
    CXString reason;       // the rule and description of the finding, else the cut code
    CXString restoreTime;  // empty while not restored
    QuarantinedAttrs attrs;
};

// One finding carried over from the previous run (findings of type 3).
struct _backdoor_info {
    char file[260];
    int bdtype;
    char suggest[256];
    char hash[36];
    int yaratype;
};
typedef _backdoor_info backdoor_info;

// The CREATE statements, exactly as stored in the database (column tests search this text).
extern const char* const kCreateBackdoorLog;
extern const char* const kCreateSuspHashs;
extern const char* const kCreateOneShortFile;
extern const char* const kCreateQuarantine;
extern const char* const kCreateHostList;
// The staging table of the run in progress.
extern const char* const kRunTable;

class CLogSQLite : public CppSQLite3DB {
public:
    // Opens GetDbPath(), creating the file when missing.
    CLogSQLite();
    // Opens the given file, creating it when missing.
    explicit CLogSQLite(const char* dbFile);
    ~CLogSQLite() override;

    // The program directory followed by "/log.s3".
    static CXString GetDbPath();

    // Starts a new run: an empty staging table receives its findings from now on (the finding
    // operations below act on it), the previous run's type-3 findings are carried over into vBD
    // and the already-sent hashes into sLastSusp. Always true.
    bool InitBackDoorTable(std::vector<_backdoor_info>& vBD, std::set<CXString>& sLastSusp);
    // Ends the run: its findings replace BackdoorLog in one step. Nothing happens outside a run.
    void PublishRun();
    // Adds the hash keys of the manual white list (when that table exists).
    void GetBackdoorManualWhiteList(std::set<CXString>& sWhiteList);

    // Findings are kept and written kFindingBatch at a time, one transaction per batch; every
    // other operation on the findings writes what is kept first, so no reader misses one.
    void SaveBackDoorLog(int Scanno, const char* filepath, const char* backdoortype, const char* suggest,
                         const char* hash, int yaratype, const char* description, const char* rulename = nullptr);
    // Writes the kept findings now (the end of a pass, the end of the run).
    void FlushFindings();
    // Kept findings belong to the database they were saved for: written before it is left.
    void open(const char* szFile);
    void close();
    static constexpr size_t kFindingBatch = 512;
    void UpdateOperationType(const char* file, int type);
    void UpdateYaratypeByHash(const char* hash, int yaratype);
    // Nothing happens when suggest is null or empty.
    // A null rulename keeps the stored one.
    void UpdateBackDoorLogByHash(const char* hash, int yaratype, const char* suggest, const char* description,
                                 const char* rulename = nullptr);
    // The parameter holds a content hash.
    void SaveSuspFile(const char* filepath);

    // Distinct hashes of unhandled findings and their number; untouched without the table.
    void GetBDFilehashs(CXStringList& strHashs, int& bdcount);
    void GetFilesByHash(CXStringList& strFiles, const CXString& hash);
    // The first finding of the hash, file or record number; false when there is none (or no
    // findings table yet).
    bool GetBDInfoByHash(const CXString& hash, CXString& file, int& id, int& yaratype);
    bool GetBDInfoByFile(const CXString& file, CXString& hash, int& id, int& yaratype);
    bool GetBDInfoByID(int id, CXString& file, CXString& hash, int& yaratype);
    // Whether the file has a finding that was not handled yet (Operation 0).
    bool HasUnhandledFinding(const CXString& file);

    // Creates the table when missing; the fragments of findings that are gone leave it when a
    // run is published.
    void InitOneShortFileTable();
    // One fragment per file; a later one replaces it.
    void SaveOneShortFile(const char* file, const char* filehash, const char* code);
    // Leaves code unchanged when there is no row.
    void GetOneShortCodeByHash(const CXString& hash, CXString& code);

    // Journals a handled file (the code cut to 499 characters) with the reason of its finding and
    // the attributes it had, and marks its findings with type.
    void SaveQuarantineFile(const char* file, const char* filehash, const char* code, int type,
                            const QuarantinedAttrs* attrs = nullptr);
    // The journal in id order; empty without the table.
    std::vector<QuarantineEntry> GetQuarantineEntries();
    // Records that the entry was put back.
    void MarkRestored(int id);

    // Stores each host once; a database failure silently ends the operation.
    void SaveHostInfo(const CXStringList& hostList);
    // The lower-cased host names joined by "|", most counted first.
    CXString GetHostInfoString();

private:
    struct PendingFinding {
        int scanNo;
        std::string path, type, suggest, hash, description, rulename;
        int yaraType;
    };

    void OpenLogged(const char* dbFile);
    void WriteFindings(const std::vector<PendingFinding>& batch);
    bool HasFileHashColumn();
    void CarryOverTypeThree(std::vector<_backdoor_info>& vBD);
    static std::string RunTableCreateText();
    void EnsureQuarantineTable();
    // "rule (description)" of the file's finding in this run; empty when unknown.
    CXString FindingReason(const char* file);

    // The findings table the operations act on: BackdoorLog, or the staging table during a run.
    std::string m_table = "BackdoorLog";
    CXString db_file_name;
    bool m_bQuarantineCreated = false;
    std::mutex m_pendingLock;  // m_pending
    std::mutex m_writeLock;    // one batch transaction at a time
    std::vector<PendingFinding> m_pending;
};

// The process-wide database of the scan, opened before main runs.
extern CLogSQLite logdb;
