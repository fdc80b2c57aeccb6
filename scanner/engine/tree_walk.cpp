// CTreeWalk: a depth-first walk over descriptors. The first kKeepAll levels stay open (web
// trees are rarely deeper, and reopening a chain of ancestors for every subdirectory would cost
// more than the listing); below them only the directory being read and every kKeepEvery-th
// ancestor do, so a tree thousands of levels deep costs a bounded number of descriptors. An
// ancestor that was closed is opened again from the nearest open one, name by name, and must
// still be the directory it was. Link targets are walked after the roots,
// each from its real path, with the path it is served by kept beside the real one.
#include "engine/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "engine/exclusions.h"
#include "engine/link_target.h"
#include "kolt/cfree.h"

namespace {

using DirHandle = std::unique_ptr<DIR, CFree<closedir>>;
using FileId = std::pair<dev_t, ino_t>;

constexpr size_t kKeepAll = 48;
constexpr size_t kKeepEvery = 32;
constexpr int kSubdirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

struct Frame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;          // relative to the parent frame (the root's own path for a root)
    size_t pathLen = 0;        // length of this directory's path in the walk's path text
    size_t servedLen = 0;      // the same in the served path text (walks of link targets)
    std::vector<std::string> subdirs;
    size_t next = 0;
};

// A link target waiting for its walk (directories) or its visit (files).
struct PendingTarget {
    LinkTarget target;
    std::string served;
};

// The real path of a directory root; empty when it cannot be opened.
std::string RealPathOfRoot(const std::string& root) {
    UniqueFd fd(::open(root.c_str(), kRootFlags));
    if (!fd) return {};
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
    std::vector<char> buf(1 << 16);
    ssize_t n = readlink(proc, buf.data(), buf.size());
    return n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : std::string();
}

class Walker {
public:
    Walker(const CTreeWalk::FileVisitor& onFile, const TreeWalkObserver& observer, TreeWalkCounts& counts)
        : m_onFile(onFile), m_observer(observer), m_counts(counts) {}
    ~Walker() {
        for (Frame& f : m_stack) CloseFd(f);
    }

    // Links leading into a root are not followed, so every root's real path is known first.
    void KnowRoots(const std::list<std::string>& roots) {
        for (const std::string& root : roots) {
            std::string real = RealPathOfRoot(root);
            if (!real.empty()) m_walkedReal.push_back(std::move(real));
        }
        m_rootsKnown = m_walkedReal.size();
    }

    void WalkRoot(const std::string& root) {
        int fd = ::open(root.c_str(), kRootFlags);
        if (fd < 0 && errno == ENOTDIR) {
            m_fileRoots.push_back(root);  // after the directories, unless one of them holds it
            return;
        }
        if (fd < 0) return;  // missing: reported when the roots are checked
        m_dirRoots.push_back(root);
        if (g_exclusions.ExcludesDir(root)) {
            ::close(fd);
            ++m_counts.excludedDirs;
            return;
        }
        m_path = root;
        m_served.clear();
        m_inTarget = false;
        if (!Enter(fd, root)) return;
        while (!m_stack.empty()) Step();
    }

    void WalkFileRoots() {
        for (const std::string& file : m_fileRoots) {
            bool inside = false;
            for (const std::string& dir : m_dirRoots) inside = inside || (file != dir && PathIsBelow(dir, file));
            if (!inside) VisitFileRoot(file);
        }
    }

    // The directories links lead to (more may be found in them), then the files.
    void WalkLinkTargets() {
        while (!m_pendingDirs.empty()) {
            PendingTarget next = std::move(m_pendingDirs.front());
            m_pendingDirs.pop_front();
            WalkTargetDirectory(next);
        }
        for (const PendingTarget& file : m_pendingFiles) VisitTargetFile(file);
    }

private:
    // A regular file named as a root: handed on from its own directory.
    void VisitFileRoot(const std::string& root) {
        size_t slash = root.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
        std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
        UniqueFd dirFd(::open(dir.c_str(), kRootFlags));
        if (!dirFd || TypeOf(dirFd.get(), name.c_str()) != DT_REG) return;
        if (g_exclusions.ExcludesFile(root)) {
            ++m_counts.excludedFiles;
            return;
        }
        ++m_counts.files;
        m_onFile(dirFd.get(), name.c_str(), root);
    }

    void WalkTargetDirectory(const PendingTarget& pending) {
        const LinkTarget& target = pending.target;
        if (m_seen.count({target.dev, target.ino})) return;  // reached meanwhile through another target
        UniqueFd fd = OpenWithoutLinks(target.realPath, kRootFlags);
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0 || st.st_dev != target.dev || st.st_ino != target.ino) {
            // Gone, or a link on its real path now: what the link served cannot be reached safely.
            Skipped(target.realPath, NotScannedReason::Unreadable);
            ++m_counts.unreadable;
            return;
        }
        Followed(target.realPath, pending.served);
        m_walkedReal.push_back(target.realPath);
        m_path = target.realPath;
        m_served = pending.served;
        m_inTarget = true;
        if (!Enter(fd.release(), target.realPath)) return;
        ++m_counts.dirs;
        while (!m_stack.empty()) Step();
    }

    void VisitTargetFile(const PendingTarget& pending) {
        const LinkTarget& target = pending.target;
        for (const std::string& walked : m_walkedReal)
            if (PathIsBelow(walked, target.realPath)) return;  // handed on by that walk
        size_t slash = target.realPath.rfind('/');
        std::string name = target.realPath.substr(slash + 1);
        UniqueFd dirFd = OpenWithoutLinks(slash == 0 ? "/" : target.realPath.substr(0, slash), kRootFlags);
        struct stat st;
        if (!dirFd || fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != target.dev || st.st_ino != target.ino) {
            Skipped(target.realPath, NotScannedReason::Unreadable);
            return;
        }
        Followed(target.realPath, pending.served);
        ++m_counts.files;
        m_onFile(dirFd.get(), name.c_str(), target.realPath);
    }

    // Besides the top frame: the shallow ones, then every kKeepEvery-th.
    static bool KeepsDescriptor(size_t depth) { return depth < kKeepAll || depth % kKeepEvery == 0; }

    static void CloseFd(Frame& f) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }

    void Skipped(const std::string& path, NotScannedReason reason) {
        if (m_observer.onSkipped) m_observer.onSkipped(path, reason);
    }

    void Followed(const std::string& real, const std::string& served) {
        ++m_counts.linksFollowed;
        if (m_observer.onLinkFollowed) m_observer.onLinkFollowed(real, served);
    }

    // The operator's globs see both names of what lies behind a link.
    bool ExcludedDir() const {
        return g_exclusions.ExcludesDir(m_path) || (m_inTarget && g_exclusions.ExcludesDir(m_served));
    }
    bool ExcludedFile() const {
        return g_exclusions.ExcludesFile(m_path) || (m_inTarget && g_exclusions.ExcludesFile(m_served));
    }

    // Takes over fd as the new top frame and lists it; false when it was seen before.
    bool Enter(int fd, const std::string& name) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !m_seen.emplace(st.st_dev, st.st_ino).second) {
            ::close(fd);
            return false;
        }
        if (!m_stack.empty() && !KeepsDescriptor(m_stack.size() - 1)) CloseFd(m_stack.back());
        Frame frame;
        frame.fd = fd;
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
        frame.name = name;
        frame.pathLen = m_path.size();
        frame.servedLen = m_served.size();
        m_stack.push_back(std::move(frame));
        List(m_stack.back());
        return true;
    }

    void SetEntryPaths(const Frame& frame, const char* name) {
        m_path.resize(frame.pathLen);
        m_path += '/';
        m_path += name;
        if (!m_inTarget) return;
        m_served.resize(frame.servedLen);
        m_served += '/';
        m_served += name;
    }

    void List(Frame& frame) {
        int listFd = fcntl(frame.fd, F_DUPFD_CLOEXEC, 0);
        DirHandle dir(listFd >= 0 ? fdopendir(listFd) : nullptr);
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            ++m_counts.unreadable;
            Skipped(m_path, NotScannedReason::Unreadable);
            return;
        }
        while (struct dirent* entry = readdir(dir.get())) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) type = TypeOf(frame.fd, name);
            if (type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
            SetEntryPaths(frame, name);
            if (type == DT_DIR) {
                if (ExcludedDir())
                    ++m_counts.excludedDirs;
                else
                    frame.subdirs.emplace_back(name);
            } else if (type == DT_REG) {
                if (ExcludedFile()) {
                    ++m_counts.excludedFiles;
                    continue;
                }
                ++m_counts.files;
                m_onFile(frame.fd, name, m_path);
            } else {
                MeetLink(frame, name);
            }
        }
        m_path.resize(frame.pathLen);
        m_served.resize(frame.servedLen);
    }

    bool InStack(const LinkTarget& target) const {
        for (const Frame& f : m_stack)
            if (f.dev == target.dev && f.ino == target.ino) return true;
        return false;
    }

    bool InsideARoot(const std::string& real) const {
        for (size_t i = 0; i < m_rootsKnown; ++i)
            if (PathIsBelow(m_walkedReal[i], real)) return true;
        return false;
    }

    // A link met in a listing (m_path and m_served name it): its target is queued for a walk
    // of its own, or the reason it is not is counted and, when something served may be
    // missed, named.
    void MeetLink(const Frame& frame, const char* name) {
        const std::string served = m_inTarget ? m_served : m_path;
        LinkTarget target;
        if (!ResolveLinkTarget(frame.fd, name, target)) {
            ++m_counts.linksSkipped;  // dangling: nothing is served there
            if (errno == ELOOP) Skipped(served, NotScannedReason::LinkLoop);
            return;
        }
        if (InSystemTree(target.realPath)) {
            ++m_counts.linksSkipped;
            Skipped(served, NotScannedReason::LinkToSystem);
            return;
        }
        if (target.directory && InStack(target)) {
            ++m_counts.linksSkipped;
            Skipped(served, NotScannedReason::LinkLoop);
            return;
        }
        if ((!target.directory && !target.regular) || InsideARoot(target.realPath)) {
            ++m_counts.linksSkipped;  // reached through its root, or nothing a server runs
            return;
        }
        bool excluded = target.directory
                            ? g_exclusions.ExcludesDir(served) || g_exclusions.ExcludesDir(target.realPath)
                            : g_exclusions.ExcludesFile(served) || g_exclusions.ExcludesFile(target.realPath);
        if (excluded) {
            ++(target.directory ? m_counts.excludedDirs : m_counts.excludedFiles);
            return;
        }
        if (!m_queued.emplace(target.dev, target.ino).second) return;  // another link leads there
        if (target.directory)
            m_pendingDirs.push_back({std::move(target), served});
        else
            m_pendingFiles.push_back({std::move(target), served});
    }

    static unsigned char TypeOf(int dirFd, const char* name) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
        if (S_ISDIR(st.st_mode)) return DT_DIR;
        if (S_ISREG(st.st_mode)) return DT_REG;
        if (S_ISLNK(st.st_mode)) return DT_LNK;
        return DT_UNKNOWN;
    }

    // Goes into the top frame's next subdirectory, or leaves the frame when none is left.
    void Step() {
        Frame& top = m_stack.back();
        if (top.next >= top.subdirs.size()) {
            CloseFd(top);
            m_stack.pop_back();
            if (!m_stack.empty()) {
                m_path.resize(m_stack.back().pathLen);
                m_served.resize(m_stack.back().servedLen);
            }
            return;
        }
        const std::string name = std::move(top.subdirs[top.next++]);
        if (!Reopen(m_stack.size() - 1)) {
            ++m_counts.unreadable;
            Skipped(m_path.substr(0, top.pathLen), NotScannedReason::Unreadable);
            top.subdirs.clear();  // the directory is gone or was swapped: none of it is walked
            return;
        }
        SetEntryPaths(top, name.c_str());
        int fd = ::openat(top.fd, name.c_str(), kSubdirFlags);
        if (fd < 0) {
            // A directory replaced by a link since it was listed is a link: not followed.
            if (errno == ELOOP || errno == ENOTDIR) {
                ++m_counts.linksSkipped;
            } else {
                ++m_counts.unreadable;
                if (errno != ENOENT) Skipped(m_path, NotScannedReason::Unreadable);
            }
            m_path.resize(top.pathLen);
            m_served.resize(top.servedLen);
            return;
        }
        if (Enter(fd, name)) {
            ++m_counts.dirs;
        } else {
            m_path.resize(m_stack.back().pathLen);
            m_served.resize(m_stack.back().servedLen);
        }
    }

    // Makes sure frame i holds its descriptor, opening it from the nearest open ancestor.
    bool Reopen(size_t i) {
        if (m_stack[i].fd >= 0) return true;
        size_t open = i;
        while (m_stack[open].fd < 0) --open;  // the root frame always holds its descriptor
        int fd = -1;
        for (size_t k = open + 1; k <= i; ++k) {
            int parent = fd >= 0 ? fd : m_stack[open].fd;
            int next = ::openat(parent, m_stack[k].name.c_str(), kSubdirFlags);
            if (fd >= 0) ::close(fd);
            fd = next;
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != m_stack[k].dev || st.st_ino != m_stack[k].ino) {
                if (fd >= 0) ::close(fd);
                return false;
            }
        }
        m_stack[i].fd = fd;
        return true;
    }

    const CTreeWalk::FileVisitor& m_onFile;
    const TreeWalkObserver& m_observer;
    TreeWalkCounts& m_counts;
    std::vector<Frame> m_stack;
    std::set<FileId> m_seen;
    std::string m_path;
    std::string m_served;
    bool m_inTarget = false;
    std::vector<std::string> m_dirRoots;
    std::vector<std::string> m_fileRoots;
    // Real paths of the roots (the first m_rootsKnown) and of the link targets walked since.
    std::vector<std::string> m_walkedReal;
    size_t m_rootsKnown = 0;
    std::set<FileId> m_queued;
    std::deque<PendingTarget> m_pendingDirs;
    std::vector<PendingTarget> m_pendingFiles;
};

}  // namespace

TreeWalkCounts CTreeWalk::Walk(const std::list<std::string>& roots, const FileVisitor& onFile,
                               const TreeWalkObserver& observer) {
    TreeWalkCounts counts;
    Walker walker(onFile, observer, counts);
    walker.KnowRoots(roots);
    for (const std::string& root : roots) walker.WalkRoot(root);
    walker.WalkFileRoots();
    walker.WalkLinkTargets();
    return counts;
}
