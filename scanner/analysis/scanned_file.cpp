// CScannedFile: a non-blocking, link-refusing open of a regular file and reads through its
// descriptor.
#include "analysis/scanned_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a path of PATH_MAX bytes or more: its longest prefix that the kernel accepts is opened
// as given, then each further directory relative to the one before without following a link.
int OpenLongPath(const char* path, int dirFd) {
    std::string text(path);
    size_t cut = text.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos || cut == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::openat(dirFd, text.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t from = cut + 1;
    while (fd >= 0) {
        size_t slash = text.find('/', from);
        std::string part = text.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.empty() && slash != std::string::npos) {  // "//" inside the path
            from = slash + 1;
            continue;
        }
        int next = ::openat(fd, part.c_str(), slash == std::string::npos ? kFileFlags : kDirFlags);
        int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return fd;
}

std::vector<std::string> s_roots;

// The part of path below root ("" for the root itself); false when path is not below it.
bool BelowRoot(const std::string& root, const std::string& path, std::string& rest) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r == "/") {
        rest = path.substr(1);
        return true;
    }
    if (path.compare(0, r.size(), r) != 0 || (path.size() > r.size() && path[r.size()] != '/')) return false;
    rest = path.size() > r.size() ? path.substr(r.size() + 1) : std::string();
    return true;
}

// Opens path from the longest root it lies below, component by component, no link followed
// below the root; a path below no root is opened as it is. The root itself is opened as named: the operator chose it.
int OpenBelowRoots(const char* name) {
    const std::string path(name);
    const std::string* root = nullptr;
    std::string rest;
    for (const std::string& r : s_roots) {
        std::string below;
        if (BelowRoot(r, path, below) && (!root || r.size() > root->size())) {
            root = &r;
            rest = below;
        }
    }
    // Not an event's path (the program's own files, the quarantine): opened as before.
    if (!root) return strlen(name) < PATH_MAX ? ::openat(AT_FDCWD, name, kFileFlags) : OpenLongPath(name, AT_FDCWD);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty()) return ::openat(AT_FDCWD, name, kFileFlags);  // a root that is a file
    int fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t from = 0;
    while (fd >= 0) {
        size_t slash = rest.find('/', from);
        bool last = slash == std::string::npos;
        std::string part = rest.substr(from, last ? std::string::npos : slash - from);
        from = last ? rest.size() : slash + 1;
        if ((part.empty() || part == ".") && !last) continue;
        int next = -1;
        if (part.empty() || part == "." || part == "..") {
            errno = EACCES;  // events never name these; a path that does is not the walk's
        } else {
            next = ::openat(fd, part.c_str(), last ? kFileFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
        if (last) break;
    }
    return fd;
}

}  // namespace

void CScannedFile::ConfineToRoots(std::vector<std::string> roots) { s_roots = std::move(roots); }

CScannedFile::~CScannedFile() { Close(); }

CScannedFile::CScannedFile(CScannedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)) {}

CScannedFile& CScannedFile::operator=(CScannedFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool CScannedFile::Open(const char* name, int dirFd) {
    Close();
    if (!name) {
        errno = EINVAL;
        return false;
    }
    // O_NONBLOCK: a FIFO or device opened here returns at once and is refused below; on a
    // regular file the flag changes nothing.
    int fd = !s_roots.empty() && dirFd == AT_FDCWD && name[0] == '/' ? OpenBelowRoots(name)
             : strlen(name) < PATH_MAX                                ? ::openat(dirFd, name, kFileFlags)
                                                                      : OpenLongPath(name, dirFd);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    m_fd = fd;
    m_size = st.st_size;
    return true;
}

void CScannedFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

long CScannedFile::Read(char* buf, size_t cap, off_t offset) const {
    if (m_fd < 0) return -1;
    size_t done = 0;
    while (done < cap) {
        ssize_t n = ::pread(m_fd, buf + done, cap - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

bool CScannedFile::ReadAll(std::string& out, size_t cap) const {
    out.clear();
    if (m_fd < 0 || m_size < 0 || static_cast<unsigned long long>(m_size) >= cap) return false;
    // One byte more than announced shows a file that grew since it was opened.
    out.resize(static_cast<size_t>(m_size) + 1);
    long n = Read(out.data(), out.size());
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

FilePtr CScannedFile::Stream() const {
    if (m_fd < 0) return nullptr;
    int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FilePtr stream(fdopen(fd, "rb"));
    if (!stream) ::close(fd);
    return stream;
}
