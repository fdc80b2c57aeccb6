// InotifySource: the watch table and the translation of inotify events into file paths.
#include "monitor/inotify_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include "engine/tree_walk.h"

namespace {
constexpr uint32_t kDirMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

std::string Join(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}
}  // namespace

InotifySource::InotifySource() { m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

InotifySource::~InotifySource() {
    if (m_fd >= 0) close(m_fd);
}

bool InotifySource::WatchRoots(const std::vector<std::string>& roots) {
    if (m_fd < 0) return false;
    m_roots = roots;
    for (const std::string& root : roots) WatchTree(root, nullptr);
    return !m_dirs.empty();
}

std::string InotifySource::Describe() const {
    return std::to_string(m_dirs.size()) + (m_dirs.size() == 1 ? " directory" : " directories") + " through inotify";
}

std::string InotifySource::Caveat() const {
    if (!m_unwatched) return {};
    return std::to_string(m_unwatched) + " directories could not be watched (raise fs.inotify.max_user_watches)";
}

// Adds a watch on dir and everything below it, depth first with an explicit stack so a deep
// tree cannot exhaust the thread's stack. With a sink, the files found are reported too (a
// directory that appeared may already hold files written before its watch existed). A directory
// the kernel has no watch left for is kept, with its subtree, for the periodic cover.
void InotifySource::WatchTree(const std::string& top, const FileSink* sink, time_t sinceSec) {
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        int wd = inotify_add_watch(m_fd, dir.c_str(), kDirMask | IN_DONT_FOLLOW);
        if (wd < 0) {
            ++m_unwatched;
            if (errno == ENOSPC) {
                m_exhausted.insert(dir);
                if (sink) ReportFilesBelow(dir, *sink, sinceSec);
            }
            continue;
        }
        m_dirs[wd] = dir;
        std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
        if (!d) continue;
        int dfd = dirfd(d.get());
        while (struct dirent* e = readdir(d.get())) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            struct stat st;
            if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(Join(dir, e->d_name));
            else if (S_ISREG(st.st_mode) && sink && st.st_ctim.tv_sec >= sinceSec)
                (*sink)(Join(dir, e->d_name));
        }
    }
}

// The walk of a scan (no link followed, exclusions apply) over an unwatched subtree.
void InotifySource::ReportFilesBelow(const std::string& dir, const FileSink& sink, time_t sinceSec) const {
    CTreeWalk walk;
    walk.Walk(std::list<std::string>{dir}, [&](int dirFd, const char* name, const std::string& path) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ctim.tv_sec >= sinceSec) sink(path);
    });
}

// A change time cannot be set back by the file's owner, so a file changed since the last cover
// is found without remembering anything about the others.
void InotifySource::CoverUnwatched(const FileSink& sink, time_t sinceSec) {
    std::set<std::string> dirs;
    dirs.swap(m_exhausted);
    for (const std::string& dir : dirs) WatchTree(dir, &sink, sinceSec);
}

// Events were lost: every directory is watched again (a watch that exists is kept) and every
// file is reported.
void InotifySource::Rescan(const FileSink& sink) {
    ++m_overflows;
    for (const std::string& root : m_roots) WatchTree(root, &sink);
}

void InotifySource::ReadEvents(const FileSink& sink) {
    alignas(struct inotify_event) char buf[64 * 1024];
    while (true) {
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0) return;  // EAGAIN: all read
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                Rescan(sink);
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                m_dirs.erase(ev->wd);
                continue;
            }
            auto it = m_dirs.find(ev->wd);
            if (it == m_dirs.end() || ev->len == 0) continue;
            std::string path = Join(it->second, ev->name);
            if (ev->mask & IN_ISDIR) {
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) WatchTree(path, &sink);
            } else if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) {
                // A created name may be a hard link to a file written elsewhere: judged too.
                sink(path);
            }
        }
    }
}
