// Link targets of the walk: resolution through the kernel and reopening without links.
#include "engine/link_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {
constexpr size_t kMaxRealPath = 1 << 16;

// The path the kernel keeps for an open descriptor; empty when it cannot be had or the object
// has no path any more (" (deleted)").
std::string RealPathOfFd(int fd) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink(proc, buf.data(), buf.size());
        if (n < 0) return {};
        if (size_t(n) < buf.size()) {
            std::string path(buf.data(), size_t(n));
            if (path.empty() || path[0] != '/') return {};
            struct stat byPath, byFd;
            // A name ending in " (deleted)", or one that has been renamed since: not this object.
            if (lstat(path.c_str(), &byPath) != 0 || fstat(fd, &byFd) != 0 || byPath.st_dev != byFd.st_dev ||
                byPath.st_ino != byFd.st_ino)
                return {};
            return path;
        }
        if (buf.size() >= kMaxRealPath) return {};
        buf.resize(buf.size() * 2);
    }
}
}  // namespace

bool ResolveLinkTarget(int dirFd, const char* name, LinkTarget& target) {
    UniqueFd fd(openat(dirFd, name, O_PATH | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    target.realPath = RealPathOfFd(fd.get());
    if (target.realPath.empty()) {
        errno = ENOENT;
        return false;
    }
    target.dev = st.st_dev;
    target.ino = st.st_ino;
    target.directory = S_ISDIR(st.st_mode);
    target.regular = S_ISREG(st.st_mode);
    return true;
}

bool PathIsBelow(const std::string& outer, const std::string& inner) {
    if (outer == "/") return !inner.empty() && inner[0] == '/';
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

bool InSystemTree(const std::string& realPath) {
    return realPath == "/" || PathIsBelow("/proc", realPath) || PathIsBelow("/sys", realPath) ||
           PathIsBelow("/dev", realPath);
}

UniqueFd OpenWithoutLinks(const std::string& path, int lastFlags) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 1;
    while (dir) {
        size_t end = path.find('/', start);
        bool last = end == std::string::npos;
        std::string part = path.substr(start, last ? std::string::npos : end - start);
        if (part == "..") {
            errno = EINVAL;  // a real path has none; one that does was not made by the kernel
            return UniqueFd();
        }
        if (part.empty() || part == ".") {
            if (last) return UniqueFd(::openat(dir.get(), ".", lastFlags));
            start = end + 1;
            continue;
        }
        int flags = last ? lastFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(dir.get(), part.c_str(), flags));
        if (last) return next;
        dir = std::move(next);
        start = end + 1;
    }
    return UniqueFd();
}
