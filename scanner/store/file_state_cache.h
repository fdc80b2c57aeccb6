// The file-state cache "filestate.s3" beside log.s3: for each regular file a complete run
// judged, its identity and time stamps (device, inode, size, modification and change times in
// nanoseconds), its content hash, the versions that judged it and the findings it gave. A later
// run that sees the same stat under the same versions takes the verdict from here instead of
// reading the file. The change time cannot be set by anyone but root, so an unchanged stat is an
// unchanged content for everyone else.
//
// Rows change only when a complete run commits: what a run judges goes into a staging table
// first, so a run that is killed leaves the rows of the last complete run, whose stats no longer
// match anything that changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/sqlite_db.h"

// What a file was when it was judged.
struct FileIdentity {
    int64_t dev = 0;
    int64_t ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;

    static FileIdentity Of(const struct stat& st);
    bool operator==(const FileIdentity&) const = default;
};

// Everything a verdict depends on besides the content.
struct JudgeVersions {
    std::string rules;      // the compiled rule file
    std::string hashLists;  // the hash lists
    std::string program;    // the scanner itself
    std::string deep;       // the deep pass's settings and helpers ("" without a deep pass)
};

// One finding as the run recorded it, enough to record it again exactly.
struct CachedFinding {
    std::string path;
    int backdoorType = 0;
    std::string hash;
    int yaraType = 0;
    std::string suggest;
    std::string description;
    std::string ruleName;
};

struct CachedFile {
    FileIdentity id;
    std::string md5;
    int64_t judgeId = 0;
    std::vector<CachedFinding> findings;
};

// What the end of a complete run writes.
struct CacheCommit {
    int64_t judgeId = 0;
    bool fullRun = false;      // every file was judged: the time of this run is the last full scan
    int64_t runTime = 0;
    std::vector<CachedFinding> findings;  // every finding of the run
    std::vector<std::string> unsettledMd5;  // contents without a final verdict: not kept
    std::vector<std::string> unsettledPaths;  // files not judged to the end: not kept
    // Rows the run did not see under one of its roots are removed files.
    std::function<bool(const std::string& path)> removed;
};

class CFileStateCache {
public:
    CFileStateCache() = default;
    CFileStateCache(const CFileStateCache&) = delete;
    CFileStateCache& operator=(const CFileStateCache&) = delete;

    // "filestate.s3" in the program directory.
    static std::string DefaultPath();

    // Opens (or creates, mode 0600) the cache. A file that is no cache of this program, or is
    // corrupt, is renamed aside with one line on stderr and a new one is made; NewlyMade() then
    // says every file is to be read. False when no cache can be used at all (said on stderr).
    bool Open(const std::string& path);
    bool NewlyMade() const { return m_newlyMade; }
    const std::string& Path() const { return m_path; }

    // The id of the set of versions, added when new.
    int64_t JudgeIdOf(const JudgeVersions& v);
    JudgeVersions VersionsOf(int64_t judgeId);
    // Seconds since the epoch of the last complete full run, 0 when none.
    int64_t LastFullRun();

    // One read transaction over a run's lookups: a lookup outside one takes and drops the file's
    // locks and checks its pages again each time, which costs more than the lookup itself.
    void BeginLookups();
    void EndLookups();
    // The row of the path; false when there is none. Throws CppSQLite3Exception when the file
    // turns out to be damaged.
    bool Lookup(const std::string& path, CachedFile& out);

    // Starts a run's staging table (one a killed run left is dropped).
    void BeginRun();
    // A file this run read and judged; kept in batches, safe from any thread.
    void Stage(const std::string& path, const FileIdentity& id, const std::string& md5);
    // Makes the run's verdicts the cache's rows in one transaction.
    void Commit(const CacheCommit& commit);

    // Renames the file aside (after a failure during a run) and says so on stderr.
    void SetAside(const char* reason);

private:
    struct Staged {
        std::string path;
        FileIdentity id;
        std::string md5;
    };

    bool OpenAndCheck(std::string& problem);
    void CreateSchema();
    void WriteStaged(std::vector<Staged>& batch);
    void RemoveGone(const CacheCommit& commit);
    std::string MoveAside();

    std::string m_path;
    bool m_newlyMade = false;
    // Lookups run on the walking thread, staging on the workers: one connection each, so a
    // batch transaction never waits on a lookup's statement.
    std::unique_ptr<CppSQLite3DB> m_read;
    std::unique_ptr<CppSQLite3DB> m_write;
    SqlStmt m_lookup;
    SqlStmt m_lookupFindings;
    std::mutex m_stageLock;   // m_staged
    std::mutex m_writeLock;   // m_write
    std::vector<Staged> m_staged;
};
