// PinnedFile and the directory walk it starts from.
#include "remedy/pinned_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "analysis/md5.h"
#include "kolt/xfile.h"

namespace {

// More links on one path than the kernel itself would follow means a loop.
constexpr int kMaxLinks = 40;
// Findings are files a scan could read whole; anything far larger is not what was recorded.
constexpr off_t kMaxContent = 256L * 1024 * 1024;

// Splits a path into its non-empty components, so doubled and trailing slashes vanish:
// "/var//www/" gives "var" and "www". The loop runs while from <= size so that a last component
// with no slash after it is still taken.
std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        if (slash > from) parts.emplace_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// Only root could have created or replaced an entry of this directory.
bool OnlyRootWrites(int dirFd) {
    struct stat st;
    // A failed fstat counts as not root-only, so the link in that directory is refused.
    return fstat(dirFd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Each walk, and each absolute link target, starts again from a descriptor of "/"; O_PATH makes it
// usable only for lookups.
int OpenRoot() { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::string ReadLinkAt(int dirFd, const std::string& name) {
    char target[4096];
    ssize_t n = readlinkat(dirFd, name.c_str(), target, sizeof target);
    // An empty result stands for every failure: a readlinkat error, an empty target, or a target
    // that fills the whole buffer and may be cut short.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
    return std::string(target, static_cast<size_t>(n));
}

// Reads with pread from offset 0, so the descriptor's file position is neither used nor moved;
// once more than kMaxContent bytes are read it fails with errno EFBIG, which FailErrno then
// reports.
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk, static_cast<size_t>(n));
        at += n;
        if (at > kMaxContent) {
            errno = EFBIG;
            return false;
        }
    }
}

}  // namespace

int OpenDirectoryWithoutForeignLinks(const std::string& path, std::string* why) {
    if (path.empty() || path[0] != '/') {
        *why = "not an absolute path";
        return -1;
    }
    CXFileFd cur;
    cur.Attach(OpenRoot());
    std::deque<std::string> parts = Components(path);
    int links = 0;
    // parts works as a queue: a followed link's components are pushed to its front, so the target
    // is walked before the rest of the path. For "/a/l/b" with l pointing to "x/y", the walk goes
    // on from a with x, y, b.
    while (!parts.empty()) {
        std::string name = parts.front();
        parts.pop_front();
        if (name == ".") continue;
        // O_NOFOLLOW makes a link component fail rather than be followed; the failure is examined
        // below to tell a link from any other error.
        int next = openat(cur.GetHandle(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            cur.Close();
            cur.Attach(next);
            continue;
        }
        // errno is saved here because fstatat below overwrites it.
        int err = errno;
        struct stat st;
        bool isLink = fstatat(cur.GetHandle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (!isLink) {
            *why = std::string("directory ") + name + ": " + strerror(err);
            return -1;
        }
        if (!OnlyRootWrites(cur.GetHandle())) {
            *why = "directory " + name + " on the path is a symbolic link";
            return -1;
        }
        std::string target = ReadLinkAt(cur.GetHandle(), name);
        // links counts every link followed on the whole walk, so a loop of links ends after
        // kMaxLinks steps.
        if (target.empty() || ++links > kMaxLinks) {
            *why = "directory " + name + " on the path is a link that cannot be followed";
            return -1;
        }
        std::deque<std::string> more = Components(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        // A relative target is resolved from the directory that holds the link, which cur still
        // is; an absolute one from the root again.
        if (target[0] == '/') {
            cur.Close();
            cur.Attach(OpenRoot());
        }
    }
    // Detach hands the descriptor to the caller, who must close it.
    return cur.Detach();
}

bool PinnedFile::Fail(const std::string& why) {
    m_error = why;
    return false;
}

bool PinnedFile::FailErrno(const char* what) { return Fail(std::string(what) + ": " + strerror(errno)); }

bool PinnedFile::Open(const CXString& path) {
    std::string p(path.c_str());
    size_t slash = p.rfind('/');
    // A path without a slash, or ending in one, names no file. For "/x" the slash is at 0, so the
    // parent is "/".
    if (slash == std::string::npos || slash + 1 == p.size()) return Fail("not a file path");
    m_name = p.substr(slash + 1);
    std::string why;
    int dir = OpenDirectoryWithoutForeignLinks(slash == 0 ? "/" : p.substr(0, slash), &why);
    if (dir < 0) return Fail(why);
    m_dir.Attach(dir);
    // O_NOFOLLOW makes a link fail with ELOOP; O_NONBLOCK keeps a FIFO from blocking the open
    // before S_ISREG rejects it.
    int fd = openat(dir, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? Fail("the file is a symbolic link") : FailErrno("cannot open");
    m_file.Attach(fd);
    // m_stat keeps the device and inode for StillTheSameEntry and the mode and owner for Rewrite.
    if (fstat(fd, &m_stat) != 0) return FailErrno("cannot stat");
    if (!S_ISREG(m_stat.st_mode)) return Fail("not a regular file");
    return true;
}

bool PinnedFile::MatchesRecordedHash(const CXString& recordedHash) {
    if (!ReadAll(m_file.GetHandle(), m_content)) return FailErrno("cannot read");
    if (recordedHash.empty()) return Fail("no content hash was recorded for it");
    CXString now = md5(m_content.data(), m_content.size());
    // Compared without regard to case, so a hex digest recorded in upper case still matches.
    if (now.CompareNoCase(recordedHash.c_str()) != 0) return Fail("its content changed since the scan");
    return true;
}

bool PinnedFile::StillTheSameEntry() {
    struct stat st;
    // The name is looked up again without following a link; a name that now leads to another inode
    // fails.
    if (fstatat(m_dir.GetHandle(), m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno("cannot stat");
    if (st.st_dev != m_stat.st_dev || st.st_ino != m_stat.st_ino) return Fail("the file was replaced meanwhile");
    return true;
}

bool PinnedFile::Delete() {
    if (!StillTheSameEntry()) return false;
    if (unlinkat(m_dir.GetHandle(), m_name.c_str(), 0) != 0) return FailErrno("cannot delete");
    return true;
}

bool PinnedFile::Rewrite(const std::string& content) {
    if (!StillTheSameEntry()) return false;
    // The temporary name is made here: mkostemp needs a path, and the directory is only known
    // by its descriptor.
    std::string tmp;
    int fd = -1;
    // O_EXCL makes a taken name fail with EEXIST, which moves on to the next attempt number; any
    // other error stops at once, and after 100 taken names the rewrite fails.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = ".teva-clean-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = openat(m_dir.GetHandle(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return FailErrno("cannot write beside it");
    // The file is created 0600 and only then given the original's permission bits.
    bool ok = XWriteAll(fd, content.data(), content.size()) && fchmod(fd, m_stat.st_mode & 07777) == 0;
    if (ok && fchown(fd, m_stat.st_uid, m_stat.st_gid) != 0) {
        // Not permitted for a non-root user; the content and mode are what matter.
    }
    // fsync comes before the rename so the new content is on disk before the name points to it.
    ok = ok && fsync(fd) == 0;
    // saved keeps the errno of the first failure across close and the cleanup unlinkat.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // renameat swaps the name in one step, so a reader of the path sees either the old or the new
    // content.
    if (ok && renameat(m_dir.GetHandle(), tmp.c_str(), m_dir.GetHandle(), m_name.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // On any failure the temporary file is removed and errno restored, so the message names
        // the original error.
        unlinkat(m_dir.GetHandle(), tmp.c_str(), 0);
        errno = saved;
        return FailErrno("cannot rewrite");
    }
    return true;
}
