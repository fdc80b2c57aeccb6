// Restores from the quarantine. The original directory is reached one component at a time as
// handling reached it (no link followed unless only root could have made it), the content is checked against the journal's hash while it is
// copied, and the file is renamed into place only when nothing is there.
#include "remedy/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/md5.h"
#include "kolt/cfree.h"
#include "kolt/xescape.h"
#include "kolt/xfile.h"
#include "remedy/pinned_file.h"
#include "remedy/quarantine.h"

namespace {

struct OpenedDir {
    UniqueFd fd;
    std::string name;  // the last component of the path, to be created in fd
};

// Opens the directory holding path as handling resolved it when the file was taken away: one
// component at a time, following only a link in a directory only root writes (a root named
// through such a link), refusing any other.
bool OpenParentAsHandled(const std::string& path, OpenedDir& out) {
    if (path.empty() || path[0] != '/') return false;
    size_t slash = path.rfind('/');
    out.name = path.substr(slash + 1);
    if (out.name.empty() || out.name == "." || out.name == "..") return false;
    std::string why;
    out.fd = UniqueFd(OpenDirectoryWithoutForeignLinks(slash == 0 ? "/" : path.substr(0, slash), &why));
    return static_cast<bool>(out.fd);
}

// The content hash of a regular file read from an open descriptor.
CXString HashOfFd(int fd) {
    MD5 md5;
    char chunk[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CXString();
        if (n == 0) break;
        md5.update(chunk, size_t(n));
        at += n;
    }
    return md5.finalize().hexdigest();
}

// Copies the quarantine copy into dst and checks on the way that it holds the expected content.
bool CopyVerified(int src, int dst, const CXString& expected) {
    MD5 md5;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(src, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        md5.update(chunk, size_t(n));
        if (!XWriteAll(dst, chunk, size_t(n))) return false;
    }
    return md5.finalize().hexdigest() == expected && fsync(dst) == 0;
}

// Owner before mode (a change of owner clears the set-id bits), times last.
bool ApplyAttrs(int fd, const QuarantinedAttrs& attrs, std::string& detail) {
    if (!attrs.known) return true;
    if (fchown(fd, attrs.uid, attrs.gid) != 0 && geteuid() == 0) {
        detail = std::string("owner: ") + strerror(errno);
        return false;
    }
    if (fchmod(fd, attrs.mode) != 0) {
        detail = std::string("mode: ") + strerror(errno);
        return false;
    }
    const timespec times[2] = {attrs.atime, attrs.mtime};
    if (futimens(fd, times) != 0) {
        detail = std::string("times: ") + strerror(errno);
        return false;
    }
    return true;
}

// What is at the path now: nothing, the same content, or something else.
RestoreOutcome ExistingAt(const OpenedDir& dir, const CXString& hash) {
    struct stat st;
    if (fstatat(dir.fd.get(), dir.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? RestoreOutcome::Restored : RestoreOutcome::Conflict;
    if (!S_ISREG(st.st_mode)) return RestoreOutcome::Conflict;
    UniqueFd fd(openat(dir.fd.get(), dir.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return RestoreOutcome::Conflict;
    return HashOfFd(fd.get()) == hash ? RestoreOutcome::AlreadyThere : RestoreOutcome::Conflict;
}

// Moves the finished temporary file to the name unless something appeared there meanwhile.
bool MoveIntoPlace(const OpenedDir& dir, const std::string& tmp) {
    if (renameat2(dir.fd.get(), tmp.c_str(), dir.fd.get(), dir.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the no-replace rename: a hard link fails the same way on an existing name.
    if (linkat(dir.fd.get(), tmp.c_str(), dir.fd.get(), dir.name.c_str(), 0) != 0) return false;
    unlinkat(dir.fd.get(), tmp.c_str(), 0);
    return true;
}

RestoreOutcome WriteRestored(const OpenedDir& dir, int copy, const QuarantineEntry& entry, std::string& detail) {
    std::string tmp = ".tevascan-restore-" + std::to_string(getpid()) + "-" + std::to_string(entry.id);
    UniqueFd out(openat(dir.fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        detail = strerror(errno);
        return RestoreOutcome::WriteFailed;
    }
    bool ok = CopyVerified(copy, out.get(), entry.attrs.copyHash);
    if (!ok) detail = "the quarantine copy changed while it was read";
    ok = ok && ApplyAttrs(out.get(), entry.attrs, detail);
    if (ok && !MoveIntoPlace(dir, tmp)) {
        ok = false;
        detail = errno == EEXIST ? "a file appeared at the path" : strerror(errno);
        if (errno == EEXIST) {
            unlinkat(dir.fd.get(), tmp.c_str(), 0);
            return RestoreOutcome::Conflict;
        }
    }
    if (!ok) unlinkat(dir.fd.get(), tmp.c_str(), 0);
    return ok ? RestoreOutcome::Restored : RestoreOutcome::WriteFailed;
}

void PrintList(const std::vector<QuarantineEntry>& entries) {
    printf("id\ttime\tcontent hash\tpath\treason\n");
    for (const QuarantineEntry& e : entries) {
        printf("%d\t%s\t%s\t%s\t%s%s\n", e.id, e.addTime.c_str(), e.attrs.copyHash.c_str(),
               EscapeControls(e.file).c_str(), EscapeControls(e.reason).c_str(),
               e.restoreTime.empty() ? "" : ("\t(restored " + e.restoreTime + ")").c_str());
    }
}

// Restores one entry and says what became of it; true when the file is in place.
bool RestoreAndReport(const QuarantineEntry& e, const std::string& dir) {
    std::string detail;
    RestoreOutcome outcome = RestoreEntry(e, dir, detail);
    std::string path = EscapeControls(e.file);
    switch (outcome) {
        case RestoreOutcome::Restored:
            logdb.MarkRestored(e.id);
            printf("restored %d: %s\n", e.id, path.c_str());
            return true;
        case RestoreOutcome::AlreadyThere:
            logdb.MarkRestored(e.id);
            printf("already in place %d: %s\n", e.id, path.c_str());
            return true;
        case RestoreOutcome::Conflict:
            fprintf(stderr, "not restored %d: %s exists and differs from the quarantined file; move it away first\n",
                    e.id, path.c_str());
            return false;
        case RestoreOutcome::NoDirectory:
            fprintf(stderr, "not restored %d: the directory of %s is gone or is a link\n", e.id, path.c_str());
            return false;
        case RestoreOutcome::BadCopy:
            fprintf(stderr, "not restored %d: the quarantine copy of %s is missing or damaged\n", e.id, path.c_str());
            return false;
        case RestoreOutcome::WriteFailed:
            fprintf(stderr, "not restored %d: %s: %s\n", e.id, path.c_str(), detail.c_str());
            return false;
    }
    return false;
}

bool ParseId(const std::string& text, int& id) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    id = atoi(text.c_str());
    return true;
}

}  // namespace

RestoreOutcome RestoreEntry(const QuarantineEntry& entry, const std::string& quarantineDir, std::string& detail) {
    std::string copyPath = quarantineDir + "/" + std::string(entry.attrs.copyHash);
    UniqueFd copy(open(copyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!copy || HashOfFd(copy.get()) != entry.attrs.copyHash) return RestoreOutcome::BadCopy;
    OpenedDir dir;
    if (!OpenParentAsHandled(entry.file, dir)) return RestoreOutcome::NoDirectory;
    RestoreOutcome existing = ExistingAt(dir, entry.attrs.copyHash);
    if (existing != RestoreOutcome::Restored) return existing;
    return WriteRestored(dir, copy.get(), entry, detail);
}

int RunRestoreCommand(const std::string& what) {
    std::vector<QuarantineEntry> entries;
    try {
        entries = logdb.GetQuarantineEntries();
        if (what == "list") {
            PrintList(entries);
            return 0;
        }
        std::string dir = GetQuarantineDir();
        if (what == "all") {
            bool allOk = true;
            for (const QuarantineEntry& e : entries)
                if (e.restoreTime.empty()) allOk = RestoreAndReport(e, dir) && allOk;
            return allOk ? 0 : 2;
        }
        int id = 0;
        if (!ParseId(what, id)) {
            fprintf(stderr, "-r takes list, all or the id of a quarantined file, not %s\n", what.c_str());
            return 2;
        }
        for (const QuarantineEntry& e : entries)
            if (e.id == id) return RestoreAndReport(e, dir) ? 0 : 2;
        fprintf(stderr, "no quarantined file has the id %d (see -r list)\n", id);
        return 2;
    } catch (const CppSQLite3Exception& e) {
        fprintf(stderr, "the quarantine journal could not be read: %s\n", e.errorMessage());
        return 2;
    }
}
