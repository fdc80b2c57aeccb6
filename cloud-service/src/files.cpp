// File helpers for the data directory (see files.h).
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kolt/xfile.h"

namespace tevacloud {

namespace {

// Owns a file descriptor.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() {
        if (m_fd >= 0) close(m_fd);
    }
    int get() const { return m_fd; }
    // Ownership is dropped before closing so the destructor cannot close again. Returns true when
    // nothing was open.
    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view data) { return XWriteAll(fd, data.data(), data.size()); }

// Requires exactly 32 characters, each a digit or in one case's a-f range. Mixed case fails both
// checks.
bool IsHex32Of(std::string_view text, char lowA, char lowF) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= lowA && c <= lowF))) return false;
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
    // O_NOFOLLOW makes a symlink as the last component fail to open.
    CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    struct stat st {};
    // The size is checked before reading and again while reading, since the file can grow in
    // between.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes)
        return false;
    out.clear();
    char block[65536];
    for (;;) {
        ssize_t n = read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) return false;
        out.append(block, static_cast<size_t>(n));
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // The temporary file sits in the same directory, so the rename stays within one filesystem.
    // mkostemp replaces the X's with a unique name.
    std::string temp = path + ".XXXXXX";
    CFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    // fsync runs before the rename so the new content is on disk before it replaces the old file.
    bool written = fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), data) && fsync(fd.get()) == 0;
    // close is checked because it can report a failed write. On any failure the temporary file is
    // unlinked and path keeps its old content.
    if (!fd.Close() || !written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool WriteNewSecretFile(const std::string& path, std::string_view data) {
    // O_EXCL with O_NOFOLLOW fails when path exists in any form, a symlink included. fchmod then
    // sets exactly 0600 whatever the umask removed.
    CFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    bool written = fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), data) && fsync(fd.get()) == 0;
    if (!fd.Close() || !written) {
        // The file unlinked here is the one this call created, because O_EXCL refused any existing
        // file.
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool EnsureDirectory(const std::string& path, mode_t mode) {
    // mkdir's mode is narrowed by the umask. lstat accepts only a real directory, not a symlink to
    // one.
    if (mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    // lstat makes a symlink count as not regular.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLowerHex32(std::string_view text) { return IsHex32Of(text, 'a', 'f'); }
bool IsUpperHex32(std::string_view text) { return IsHex32Of(text, 'A', 'F'); }

}  // namespace tevacloud
