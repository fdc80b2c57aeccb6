// CTreeWalk: a depth-first walk over descriptors. Only the directory being read and every
// kKeepEvery-th ancestor stay open, so a tree thousands of levels deep costs a bounded number
// of descriptors; an ancestor that was closed is opened again from the nearest open one, name
// by name, and must still be the directory it was.
#include "engine/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <set>
#include <utility>
#include <vector>

#include "engine/exclusions.h"
#include "kolt/cfree.h"

namespace {

using DirHandle = std::unique_ptr<DIR, CFree<closedir>>;

constexpr size_t kKeepEvery = 32;
constexpr int kSubdirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct Frame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;          // relative to the parent frame (the root's own path for a root)
    size_t pathLen = 0;        // length of this directory's path in the walk's path text
    std::vector<std::string> subdirs;
    size_t next = 0;
};

class Walker {
public:
    Walker(const CTreeWalk::FileVisitor& onFile, TreeWalkCounts& counts) : m_onFile(onFile), m_counts(counts) {}
    ~Walker() {
        for (Frame& f : m_stack) CloseFd(f);
    }

    void WalkRoot(const std::string& root) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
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
        if (!Enter(fd, root)) return;
        while (!m_stack.empty()) Step();
    }

    void WalkFileRoots() {
        for (const std::string& file : m_fileRoots) {
            bool inside = false;
            for (const std::string& dir : m_dirRoots)
                inside = inside || (file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0 &&
                                    (file[dir.size()] == '/' || dir == "/"));
            if (!inside) VisitFileRoot(file);
        }
    }

private:
    // A regular file named as a root: handed on from its own directory.
    void VisitFileRoot(const std::string& root) {
        size_t slash = root.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
        std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
        UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (!dirFd || TypeOf(dirFd.get(), name.c_str()) != DT_REG) return;
        if (g_exclusions.ExcludesFile(root)) {
            ++m_counts.excludedFiles;
            return;
        }
        ++m_counts.files;
        m_onFile(dirFd.get(), name.c_str(), root);
    }

    static void CloseFd(Frame& f) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }

    // Takes over fd as the new top frame and lists it; false when it was seen before.
    bool Enter(int fd, const std::string& name) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !m_seen.emplace(st.st_dev, st.st_ino).second) {
            ::close(fd);
            return false;
        }
        // Only the top frame and every kKeepEvery-th one hold their descriptor.
        if (!m_stack.empty() && (m_stack.size() - 1) % kKeepEvery != 0) CloseFd(m_stack.back());
        Frame frame;
        frame.fd = fd;
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
        frame.name = name;
        frame.pathLen = m_path.size();
        m_stack.push_back(std::move(frame));
        List(m_stack.back());
        return true;
    }

    void List(Frame& frame) {
        int listFd = fcntl(frame.fd, F_DUPFD_CLOEXEC, 0);
        DirHandle dir(listFd >= 0 ? fdopendir(listFd) : nullptr);
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            ++m_counts.unreadable;
            return;
        }
        while (struct dirent* entry = readdir(dir.get())) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) type = TypeOf(frame.fd, name);
            if (type == DT_DIR || type == DT_REG) {
                m_path.resize(frame.pathLen);
                m_path += '/';
                m_path += name;
            }
            if (type == DT_DIR) {
                if (g_exclusions.ExcludesDir(m_path))
                    ++m_counts.excludedDirs;
                else
                    frame.subdirs.emplace_back(name);
            } else if (type == DT_REG) {
                if (g_exclusions.ExcludesFile(m_path)) {
                    ++m_counts.excludedFiles;
                    continue;
                }
                ++m_counts.files;
                m_onFile(frame.fd, name, m_path);
            } else if (type == DT_LNK) {
                ++m_counts.linksSkipped;
            }
        }
        m_path.resize(frame.pathLen);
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
            if (!m_stack.empty()) m_path.resize(m_stack.back().pathLen);
            return;
        }
        const std::string name = std::move(top.subdirs[top.next++]);
        if (!Reopen(m_stack.size() - 1)) {
            ++m_counts.unreadable;
            top.subdirs.clear();  // the directory is gone or was swapped: none of it is walked
            return;
        }
        int fd = ::openat(top.fd, name.c_str(), kSubdirFlags);
        if (fd < 0) {
            // A directory replaced by a link since it was listed is a link: not followed.
            ++(errno == ELOOP || errno == ENOTDIR ? m_counts.linksSkipped : m_counts.unreadable);
            return;
        }
        m_path.resize(top.pathLen);
        m_path += '/';
        m_path += name;
        if (Enter(fd, name)) ++m_counts.dirs;
        else m_path.resize(m_stack.back().pathLen);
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
    TreeWalkCounts& m_counts;
    std::vector<Frame> m_stack;
    std::set<std::pair<dev_t, ino_t>> m_seen;
    std::string m_path;
    std::vector<std::string> m_dirRoots;
    std::vector<std::string> m_fileRoots;
};

}  // namespace

TreeWalkCounts CTreeWalk::Walk(const std::list<std::string>& roots, const FileVisitor& onFile) {
    TreeWalkCounts counts;
    Walker walker(onFile, counts);
    for (const std::string& root : roots) walker.WalkRoot(root);
    walker.WalkFileRoots();
    return counts;
}
