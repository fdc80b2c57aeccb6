// FanotifySource: the filesystem marks and the translation of directory handle + name events
// into paths below the roots.
#include "monitor/fanotify_source.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>

#include "engine/tree_walk.h"

namespace {
// Files closed after writing, entries moved in and names created (a hard link to a file
// written elsewhere is a created name); FAN_ONDIR so a directory moved in is seen too (the
// files it brings were written before they were below a root).
constexpr uint64_t kMask = FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_CREATE | FAN_ONDIR;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool ReadFsid(int fd, unsigned char (&fsid)[8]) {
    struct statfs st;
    if (fstatfs(fd, &st) != 0) return false;
    static_assert(sizeof st.f_fsid == sizeof fsid);
    memcpy(fsid, &st.f_fsid, sizeof fsid);
    return true;
}

// What follows the root's canonical path in path ("" for the root itself); nothing when path
// is not below it.
std::optional<std::string> Below(const std::string& real, const std::string& path) {
    if (real == "/") return path.substr(1).empty() ? std::string() : path;
    if (path.compare(0, real.size(), real) != 0) return std::nullopt;
    if (path.size() == real.size()) return std::string();
    if (path[real.size()] != '/') return std::nullopt;
    return path.substr(real.size());
}

std::string JoinPath(const std::string& given, const std::string& rest, const char* name) {
    std::string path = given;
    while (!path.empty() && path.back() == '/') path.pop_back();  // the root "/" leaves nothing
    path += rest;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

// The path of a descriptor, as the kernel names it; empty for a directory that is gone.
std::string DescriptorPath(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/') return {};
    std::string path(buf, size_t(n));
    static const std::string kGone = " (deleted)";
    if (path.size() > kGone.size() && path.compare(path.size() - kGone.size(), kGone.size(), kGone) == 0) return {};
    return path;
}
}  // namespace

FanotifySource::FanotifySource() {
    m_fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                         O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (m_fd < 0) m_error = ErrnoText("fanotify_init");
}

FanotifySource::~FanotifySource() {
    for (Root& r : m_roots)
        if (r.fd >= 0) close(r.fd);
    if (m_fd >= 0) close(m_fd);
}

bool FanotifySource::WatchRoots(const std::vector<std::string>& roots) {
    if (m_fd < 0) return false;
    for (const std::string& given : roots) {
        Root root;
        root.given = given;
        char* real = realpath(given.c_str(), nullptr);
        if (!real) {
            m_error = ErrnoText(given.c_str());
            continue;  // a root that is gone cannot be watched by either interface
        }
        root.real = real;
        free(real);
        root.fd = open(root.real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root.fd < 0 || !ReadFsid(root.fd, root.fsid)) {
            m_error = ErrnoText(given.c_str());
            if (root.fd >= 0) close(root.fd);
            continue;
        }
        bool known = false;
        for (const Root& r : m_roots) known = known || memcmp(r.fsid, root.fsid, sizeof root.fsid) == 0;
        if (!known && !MarkFilesystemOf(root)) {
            close(root.fd);
            return false;
        }
        m_filesystems += known ? 0 : 1;
        m_roots.push_back(std::move(root));
    }
    return !m_roots.empty();
}

bool FanotifySource::MarkFilesystemOf(const Root& root) {
    if (fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, AT_FDCWD, root.real.c_str()) == 0) return true;
    m_error = ErrnoText(("marking the filesystem of " + root.given).c_str());
    return false;
}

std::string FanotifySource::Describe() const {
    return std::to_string(m_filesystems) + (m_filesystems == 1 ? " filesystem" : " filesystems") + " through fanotify";
}

std::string FanotifySource::ResolveBelowRoots(const unsigned char* fsid, const void* handle, const char* name) const {
    // The handle is copied out of the event buffer, where it need not be aligned.
    const auto* raw = static_cast<const struct file_handle*>(handle);
    unsigned int bytes;
    memcpy(&bytes, &raw->handle_bytes, sizeof bytes);
    if (bytes > MAX_HANDLE_SZ) return {};
    alignas(struct file_handle) unsigned char copy[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    memcpy(copy, handle, sizeof(struct file_handle) + bytes);
    for (const Root& root : m_roots) {
        if (memcmp(root.fsid, fsid, sizeof root.fsid) != 0) continue;
        // Opened on the root's mount, the directory is named as seen through that mount.
        int dir = open_by_handle_at(root.fd, reinterpret_cast<struct file_handle*>(copy), O_PATH | O_CLOEXEC);
        if (dir < 0) continue;
        std::string dirPath = DescriptorPath(dir);
        close(dir);
        if (std::optional<std::string> rest = Below(root.real, dirPath)) return JoinPath(root.given, *rest, name);
    }
    return {};
}

void FanotifySource::Walk(const std::string& top, const FileSink& sink) const {
    CTreeWalk walk;
    walk.Walk(std::list<std::string>{top}, [&](int, const char*, const std::string& path) { sink(path); });
}

void FanotifySource::HandleName(const unsigned char* fsid, const void* handle, const char* name, bool isDir,
                                const FileSink& sink) {
    if (name[0] == '\0' || strcmp(name, ".") == 0) return;
    std::string path = ResolveBelowRoots(fsid, handle, name);
    if (path.empty()) return;
    if (isDir)
        Walk(path, sink);
    else
        sink(path);
}

void FanotifySource::ReadEvents(const FileSink& sink) {
    alignas(struct fanotify_event_metadata) char buf[64 * 1024];
    bool lost = false;
    while (true) {
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN: all read
        auto* md = reinterpret_cast<struct fanotify_event_metadata*>(buf);
        for (; FAN_EVENT_OK(md, n); md = FAN_EVENT_NEXT(md, n)) {
            if (md->fd >= 0) close(md->fd);  // not given with handle reporting, closed if ever
            if (md->mask & FAN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            const char* p = reinterpret_cast<const char*>(md) + md->metadata_len;
            const char* end = reinterpret_cast<const char*>(md) + md->event_len;
            while (p + sizeof(struct fanotify_event_info_header) <= end) {
                struct fanotify_event_info_header hdr;
                memcpy(&hdr, p, sizeof hdr);
                if (hdr.len < sizeof hdr || p + hdr.len > end) break;
                if (hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                    const auto* info = reinterpret_cast<const struct fanotify_event_info_fid*>(p);
                    const auto* handle = reinterpret_cast<const struct file_handle*>(info->handle);
                    unsigned int bytes;
                    memcpy(&bytes, &handle->handle_bytes, sizeof bytes);
                    const char* name = reinterpret_cast<const char*>(handle->f_handle) + bytes;
                    if (name < p + hdr.len)
                        HandleName(reinterpret_cast<const unsigned char*>(&info->fsid), handle, name,
                                   (md->mask & FAN_ONDIR) != 0, sink);
                }
                p += hdr.len;
            }
        }
    }
    if (!lost) return;
    // Events were lost: every file below the roots is reported.
    ++m_overflows;
    for (const Root& root : m_roots) Walk(root.given, sink);
}
