// The scan's use of the file-state cache: one lookup per walked file, the notes the workers
// leave, and the commit of a complete run.
#include "engine/file_state_step.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "kolt/cfree.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"

std::atomic<CFileStateRun*> sg_pFileState{nullptr};
std::atomic<uint64_t> g_filesRead{0};
std::atomic<uint64_t> g_filesFromCache{0};
std::atomic<uint64_t> g_deepFilesRead{0};

namespace {
constexpr int64_t kSecondsPerDay = 86400;
// A file changed this close to its reading may change again within the same tick of the
// file system's clock, leaving its stat as it was: it is read again next time.
constexpr int64_t kRacyNs = 2LL * 1000000000;
constexpr uint64_t kRefreshEvery = 256;

// FNV-1a: a path's key in the walk's sorted lists. Two paths sharing a key only cost a file
// looked at by the deep pass, or a removed file's row kept one run longer.
uint64_t PathKey(const std::string& path) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

bool Contains(const std::vector<uint64_t>& sorted, uint64_t key) {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

void SortUnique(std::vector<uint64_t>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.shrink_to_fit();
}

// The MD5 of a whole file ("" when it cannot be read): the versions of what judges. These are
// the program's own files (the executable through its /proc link), so the link is followed.
std::string FileDigest(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    MD5 digest;
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t got = ::read(fd.get(), buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "";
        if (got == 0) break;
        digest.update(buf.data(), size_t(got));
    }
    return std::string(digest.finalize().hexdigest().c_str());
}

// The build id the linker wrote into the executable: it differs whenever the code does, and is
// read from memory instead of hashing the whole program on every run.
int ReadBuildId(struct dl_phdr_info* info, size_t, void* data) {
    auto* out = static_cast<std::string*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
                static const char kHex[] = "0123456789abcdef";
                for (unsigned k = 0; k < note->n_descsz; ++k) {
                    out->push_back(kHex[uint8_t(desc[k]) >> 4]);
                    out->push_back(kHex[uint8_t(desc[k]) & 15]);
                }
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;  // only the executable, the first object listed
}

std::string ProgramVersion() {
    std::string id;
    dl_iterate_phdr(ReadBuildId, &id);
    return id.empty() ? FileDigest("/proc/self/exe") : "build-id " + id;
}

int64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The counter a recorded finding of this kind adds to, as when it was first found.
void CountAgain(int backdoorType) {
    switch (backdoorType) {
        case BDTYPE_HASHLIST:
        case BDTYPE_CLOUDHASH: ++g_md5confirmed; break;
        case BDTYPE_CLOUDFILE: ++g_cloudconfirmed; break;
        case BDTYPE_REVIEW: break;
        default: ++g_yaraconfirmed; break;
    }
}

bool HasType(const CachedFile& row, int type) {
    for (const CachedFinding& f : row.findings)
        if (f.backdoorType == type) return true;
    return false;
}
}  // namespace

JudgeVersions CurrentJudgeVersions(const BDSCAN_CFG& cfg, const std::string& rulePath, const std::string& listPath) {
    JudgeVersions v;
    v.rules = FileDigest(rulePath);
    v.hashLists = FileDigest(listPath);
    v.program = ProgramVersion();
    if (cfg.bEnableDeepScan) {
        std::string dir = GetAppPath().c_str();
        char switches[64];
        snprintf(switches, sizeof switches, "deep decode=%d exec=%d;", g_PhpDecodeOn, g_PhpExeOn);
        v.deep = switches;
        // Running PHP depends on the sandbox launcher and its settings too.
        if (g_PhpExeOn) v.deep += FileDigest(dir + "/php") + ";" + FileDigest(dir + "/php.ini");
    }
    return v;
}

void CFileStateRun::Begin(const BDSCAN_CFG& cfg, const std::list<std::string>& roots, const JudgeVersions& versions) {
    m_roots = roots;
    m_versions = versions;
    g_filesFromCache = 0;
    auto cache = std::make_unique<CFileStateCache>();
    if (!cache->Open(CFileStateCache::DefaultPath())) return;
    try {
        m_judgeId = cache->JudgeIdOf(versions);
        int64_t lastFull = cache->NewlyMade() ? 0 : cache->LastFullRun();
        bool due = cfg.nFullScanEveryDays > 0 &&
                   int64_t(cfg.tStartTime) - lastFull >= int64_t(cfg.nFullScanEveryDays) * kSecondsPerDay;
        m_fullRun = cfg.bFullScan || lastFull == 0 || due;
        m_lookups = !m_fullRun;
        m_readAll = !m_lookups;
        cache->BeginRun();
        if (m_lookups) cache->BeginLookups();
        m_listing = m_lookups;
    } catch (const CppSQLite3Exception& e) {
        cache->SetAside(e.errorMessage());
        return;
    }
    m_cache = std::move(cache);
}

// The workers may still be staging: the file is set aside once they are done.
void CFileStateRun::Disable(const char* reason) {
    m_broken = reason;
    m_lookups = false;
}

bool CFileStateRun::SameJudgeApartFromLists(int64_t judgeId) {
    if (judgeId == m_judgeId) return true;
    auto known = m_judgeMatches.find(judgeId);
    if (known != m_judgeMatches.end()) return known->second;
    JudgeVersions v = m_cache->VersionsOf(judgeId);
    bool same = v.rules == m_versions.rules && v.program == m_versions.program && v.deep == m_versions.deep;
    m_judgeMatches.emplace(judgeId, same);
    return same;
}

void CFileStateRun::RecordAgain(const CachedFile& row) {
    for (const CachedFinding& f : row.findings) {
        CountAgain(f.backdoorType);
        write_scanner_result(f.path.c_str(), f.backdoorType, f.hash.c_str(), f.yaraType, f.suggest.c_str(),
                             f.description.c_str(), f.ruleName.empty() ? nullptr : f.ruleName.c_str());
    }
}

// As when a listed content is read: the list's finding takes the place of the rules' findings
// (the deep pass's stand), and the row is written again with the new verdict.
void CFileStateRun::RecordNewlyBlackListed(const std::string& path, const CachedFile& row) {
    ++g_md5confirmed;
    write_scanner_result(path.c_str(), BDTYPE_HASHLIST, row.md5.c_str(), -1, nullptr, nullptr);
    CachedFile deepOnly = row;
    std::erase_if(deepOnly.findings, [](const CachedFinding& f) {
        return f.backdoorType < BDTYPE_DEEP_PHP || f.backdoorType > BDTYPE_DEEP_SCRDEC;
    });
    RecordAgain(deepOnly);
    m_cache->Stage(path, row.id, row.md5);
}

bool CFileStateRun::LookUpUnchanged(const std::string& path, const struct stat& st) {
    return m_cache->Lookup(path, m_row) && m_row.id == FileIdentity::Of(st);
}

CFileStateRun::Outcome CFileStateRun::Decide(const std::string& path, const struct stat& st) {
    const CachedFile& row = m_row;
    if (!LookUpUnchanged(path, st) || !SameJudgeApartFromLists(row.judgeId)) return Outcome::Miss;
    // The hash lists are checked every time (they also hold the operator's white list): a
    // white-listed content is dropped; a content that came onto the black list or left it is
    // judged again, as the list's finding replaces the rules' description of it.
    bool listed = !row.md5.empty() && !(g_sWhiteList.empty() && g_vulSet.empty());
    CXString key(listed ? MakeHashKey(row.md5) : std::string());
    if (listed && g_sWhiteList.count(key)) return Outcome::Hit;
    bool black = listed && g_vulSet.count(key);
    bool wasBlack = HasType(row, BDTYPE_HASHLIST);
    if (wasBlack && !black) return Outcome::Miss;  // what the rules say of it was not kept
    if (black && !wasBlack) {
        RecordNewlyBlackListed(path, row);
        return Outcome::Hit;
    }
    RecordAgain(row);
    return Outcome::Hit;
}

void CFileStateRun::PreSettle(int dirFd, const char* name, const std::string& path) {
    if (!m_listing) return;
    struct stat st;
    try {
        // Only the plainest case: the same judge in every version, hash lists included, and
        // nothing to record again. Whatever else the fast pass decides as it always has.
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && LookUpUnchanged(path, st) &&
            m_row.judgeId == m_judgeId && m_row.findings.empty()) {
            m_seen.push_back(PathKey(path));
            ++m_preSettled;
            return;
        }
    } catch (const CppSQLite3Exception&) {
        DropVisitList();  // the fast pass meets the fault again and handles it
        return;
    }
    if (m_visit.size() >= kVisitListCap) {
        DropVisitList();
        return;
    }
    m_visit.push_back(path);
}

void CFileStateRun::DropVisitList() {
    m_listing = false;
    m_preSettled = 0;
    m_seen.clear();
    m_seen.shrink_to_fit();
    m_visit.clear();
    m_visit.shrink_to_fit();
}

void CFileStateRun::EndCounting() {
    m_listKept = m_listing;
    m_listing = false;
    if (!m_listKept) return;
    g_filesFromCache += m_preSettled;
    queue_passed += static_cast<int>(m_preSettled);
}

bool CFileStateRun::SettledFromCache(int dirFd, const char* name, const std::string& path) {
    if (!m_cache) return false;
    uint64_t key = PathKey(path);
    m_seen.push_back(key);
    if (m_lookups) {
        struct stat st;
        try {
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                Decide(path, st) == Outcome::Hit) {
                uint64_t n = ++g_filesFromCache;
                ++queue_passed;
                if (n % kRefreshEvery == 0) write_scanner_result(path.c_str(), BDTYPE_NONE, "", 0, "", "");
                return true;
            }
        } catch (const CppSQLite3Exception& e) {
            // What was taken from the cache so far came from rows that read back whole; the
            // rest of the run reads every file, and the deep pass looks at every file.
            Disable(e.errorMessage());
            m_readAll = true;
            return false;
        }
    }
    if (!m_readAll) m_read.push_back(key);
    return false;
}

void CFileStateRun::EndFastWalk() {
    if (m_cache) try {
            m_cache->EndLookups();
        } catch (const CppSQLite3Exception& e) {
            Disable(e.errorMessage());
        }
    SortUnique(m_seen);
    SortUnique(m_read);
}

bool CFileStateRun::NeedsDeepPass(const std::string& path) const {
    return m_readAll || Contains(m_read, PathKey(path));
}

void CFileStateRun::SetAsideIfBroken() {
    if (!m_cache || m_broken.empty()) return;
    m_cache->SetAside(m_broken.c_str());
    m_cache.reset();
}

void CFileStateRun::NoteRead(const std::string& path, int fd, const std::string& md5) {
    if (!m_cache) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    FileIdentity id = FileIdentity::Of(st);
    int64_t now = NowNs();
    if (now - id.ctimeNs < kRacyNs || now - id.mtimeNs < kRacyNs) return;
    try {
        m_cache->Stage(path, id, md5);
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "file-state cache: %s: %s", EscapeControls(path).c_str(), e.errorMessage());
        NoteUnsettled(path);
    }
}

void CFileStateRun::NoteUnsettled(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_unsettledLock);
    m_unsettledPaths.push_back(path);
}

void CFileStateRun::NoteUnsettledContents(std::vector<std::string> md5s) {
    std::lock_guard<std::mutex> lock(m_unsettledLock);
    m_unsettledMd5 = std::move(md5s);
}

bool CFileStateRun::UnderARoot(const std::string& path) const {
    for (const std::string& root : m_roots) {
        if (path == root) return true;
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
            (path[root.size()] == '/' || root == "/"))
            return true;
    }
    return false;
}

void CFileStateRun::Commit(std::vector<CachedFinding> findings, time_t runTime) {
    if (!Active()) return;
    CacheCommit commit;
    commit.judgeId = m_judgeId;
    commit.fullRun = m_fullRun;
    commit.runTime = int64_t(runTime);
    commit.findings = std::move(findings);
    {
        std::lock_guard<std::mutex> lock(m_unsettledLock);
        commit.unsettledMd5 = m_unsettledMd5;
        commit.unsettledPaths = m_unsettledPaths;
    }
    commit.removed = [this](const std::string& path) { return UnderARoot(path) && !Contains(m_seen, PathKey(path)); };
    try {
        m_cache->Commit(commit);
    } catch (const CppSQLite3Exception& e) {
        fprintf(stderr, "tevascan: the file-state cache could not be updated: %s\n", e.errorMessage());
        fflush(stderr);
    }
}
