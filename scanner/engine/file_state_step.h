// The file-state cache in a scan: the walk's lookup step (a file whose stat and judging
// versions are unchanged is not queued; its previous findings are recorded again), the note of
// every file the fast workers read and judged, the deep pass's choice of files, and the commit
// at the end of a complete run. Without a cache (the monitor, a cache that cannot be opened)
// every step lets every file through as before.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/scan_config.h"
#include "store/file_state_cache.h"

// The run's cache step while yara_main runs (null otherwise: the monitor reads every file).
class CFileStateRun;
extern std::atomic<CFileStateRun*> sg_pFileState;
// Files whose bytes the fast pass read this run, with the cache or without.
extern std::atomic<uint64_t> g_filesRead;
// Files the cache settled this run, without reading them.
extern std::atomic<uint64_t> g_filesFromCache;
// Files the deep pass's workers took from its queue (each is hashed, so read) this run.
extern std::atomic<uint64_t> g_deepFilesRead;

class CFileStateRun {
public:
    // Opens the cache and settles how this run uses it: not at all with --full, when the last
    // full run is older than FullScanEvery days, or when the cache is new or was set aside.
    // Never fails the run: without a usable cache every file is read.
    void Begin(const BDSCAN_CFG& cfg, const std::list<std::string>& roots, const JudgeVersions& versions);

    // The counting walk, for one regular file (before the rules and the findings are ready): a
    // file unchanged since a judgement by these very versions that left no finding is settled
    // at once; every other file goes on a list the scan passes take in place of walking the
    // tree again. A list grown past kVisitListCap is dropped, and the passes walk as before.
    void PreSettle(int dirFd, const char* name, const std::string& path);
    // Ends the counting walk: the files it settled count only when its list is kept.
    void EndCounting();
    // Whether the scan passes take the counting walk's list instead of walking.
    bool ListKept() const { return m_listKept; }
    const std::vector<std::string>& VisitList() const { return m_visit; }

    // The fast pass's walk, for one regular file: true when the cache settled it (its findings
    // are recorded again and it is not queued).
    bool SettledFromCache(int dirFd, const char* name, const std::string& path);
    // The deep pass's walk: false for a file the fast pass took from the cache.
    bool NeedsDeepPass(const std::string& path) const;
    // Whether the fast pass left anything for the deep pass to look at.
    bool AnyRead() const { return !m_readAll ? !m_read.empty() : true; }
    // Ends the fast pass's walk (the deep pass looks its files up afterwards).
    void EndFastWalk();

    // A fast worker judged the open file fd at path, whose bytes hash to md5 ("" for a file
    // too large to be read).
    void NoteRead(const std::string& path, int fd, const std::string& md5);
    // A file whose judgement did not reach its end this run (a failed rule scan, a PHP file not
    // run): it keeps no row.
    void NoteUnsettled(const std::string& path);
    // Contents still waiting for a verdict at the end of the run: their files keep no row.
    void NoteUnsettledContents(std::vector<std::string> md5s);

    // The run is complete and its findings are stored: they become the cache's verdicts.
    void Commit(std::vector<CachedFinding> findings, time_t runTime);

    bool Active() const { return m_cache != nullptr && m_broken.empty(); }
    // A cache that failed during the run is renamed aside, once the workers are done with it.
    void SetAsideIfBroken();
    uint64_t FromCache() const { return g_filesFromCache.load(); }

private:
    enum class Outcome { Miss, Hit };
    Outcome Decide(const std::string& path, const struct stat& st);
    // Reads path's row into m_row: true when it exists and the stat is the one it was judged with.
    bool LookUpUnchanged(const std::string& path, const struct stat& st);
    bool SameJudgeApartFromLists(int64_t judgeId);
    void RecordAgain(const CachedFile& row);
    void RecordNewlyBlackListed(const std::string& path, const CachedFile& row);
    void Disable(const char* reason);
    void DropVisitList();
    bool UnderARoot(const std::string& path) const;

    std::unique_ptr<CFileStateCache> m_cache;
    JudgeVersions m_versions;
    int64_t m_judgeId = 0;
    bool m_lookups = false;   // false: every file is read (the rows are still written)
    std::string m_broken;     // why the cache failed during the run: set aside at the end
    bool m_fullRun = false;
    bool m_readAll = true;    // the deep pass looks at every file
    std::list<std::string> m_roots;
    std::map<int64_t, bool> m_judgeMatches;
    CachedFile m_row;  // the walk's lookup buffer, kept so its texts keep their storage
    // 64-bit keys of the paths the walk saw and of those it queued for reading: the walk
    // appends, the end of the fast walk sorts them for the deep pass and the commit.
    std::vector<uint64_t> m_seen;
    std::vector<uint64_t> m_read;
    // The counting walk's list of files the fast pass looks at (paths as the walk gives them).
    static constexpr size_t kVisitListCap = 1 << 16;
    bool m_listing = false;
    bool m_listKept = false;
    uint64_t m_preSettled = 0;
    std::vector<std::string> m_visit;
    std::mutex m_unsettledLock;
    std::vector<std::string> m_unsettledPaths;
    std::vector<std::string> m_unsettledMd5;
};

// The versions this program judges with: the rule file, the hash list and the executable by
// content, and the deep pass's switches and helpers.
JudgeVersions CurrentJudgeVersions(const BDSCAN_CFG& cfg, const std::string& rulePath, const std::string& listPath);
