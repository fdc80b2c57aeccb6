// CXFile, CXFileFd and CXFilePath.
#include "kolt/xfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// fchmod refuses a path descriptor; its /proc link names the very file it holds.
bool ChmodThroughDescriptor(int fd, mode_t mode) {
    return chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

// The formatted text of a printf-style call, unbounded.
CXString FormatV(const char* fmt, va_list ap) {
    // The argument list is walked twice, so the sizing pass works on a copy and ap stays fresh for
    // the real write. A format error or empty output gives an empty string.
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return CXString();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, ap);
    return CXString(buf.data(), static_cast<size_t>(n));
}

}  // namespace

BOOL CXFile::Open(const char* pszName, const char* pszMode) {
    assert(pszName && pszMode && !m_fp);
    // 'e' adds close-on-exec so the stream never leaks into a child program.
    CXString mode(pszMode);
    if (mode.find('e') == std::string::npos) mode += 'e';
    m_fp = fopen(pszName, mode.c_str());
    return m_fp != nullptr;
}

BOOL CXFile::OpenWithCreateDir(const char* pszName, const char* pszMode) {
    CXFilePath::CreateFileDir(pszName);
    return Open(pszName, pszMode);
}

size_t CXFile::Read(void* pBuf, size_t n) {
    assert(m_fp);
    return fread(pBuf, 1, n, m_fp);
}

size_t CXFile::Write(const void* pBuf, size_t n) {
    assert(m_fp);
    return fwrite(pBuf, 1, n, m_fp);
}

INT64 CXFile::GetSize() {
    if (!m_fp) return -1;
    struct stat st;
    // Flushed first so that bytes still in the stdio buffer count toward the size.
    fflush(m_fp);
    if (fstat(fileno(m_fp), &st) != 0) return -1;
    return st.st_size;
}

INT64 CXFile::GetOffset() { return m_fp ? static_cast<INT64>(ftello(m_fp)) : -1; }

int CXFile::OutString(const char* pszFmt, ...) {
    assert(m_fp && pszFmt);
    va_list ap;
    va_start(ap, pszFmt);
    int n = vfprintf(m_fp, pszFmt, ap);
    va_end(ap);
    return n;
}

BOOL CXFile::Attach(FILE* fp) {
    if (m_fp || !fp) return FALSE;
    m_fp = fp;
    return TRUE;
}

FILE* CXFile::Detach() {
    FILE* fp = m_fp;
    m_fp = nullptr;
    return fp;
}

void CXFile::Close() {
    if (m_fp) fclose(m_fp);
    m_fp = nullptr;
}

BOOL CXFile::Flush() { return m_fp && fflush(m_fp) == 0; }

BOOL CXFileFd::Open(const char* pszName, int nFlags, mode_t nMode) {
    assert(pszName && m_fd < 0);
    m_fd = open(pszName, nFlags | O_CLOEXEC, nMode);
    return m_fd >= 0;
}

BOOL CXFileFd::OpenWithCreateDir(const char* pszName, int nFlags, mode_t nMode) {
    CXFilePath::CreateFileDir(pszName);
    return Open(pszName, nFlags, nMode);
}

ssize_t CXFileFd::Read(void* pBuf, size_t n) {
    assert(m_fd >= 0);
    ssize_t r;
    // Retried only when a signal interrupted it; a short read is returned as is, and 0 means end
    // of file.
    do r = read(m_fd, pBuf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t CXFileFd::Write(const void* pBuf, size_t n) {
    assert(m_fd >= 0);
    const char* p = static_cast<const char*>(pBuf);
    size_t done = 0;
    // Loops over short writes. An error after partial progress returns the bytes already written;
    // only a failure before any byte returns write's own result.
    while (done < n) {
        ssize_t w = write(m_fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done ? static_cast<ssize_t>(done) : w;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

INT64 CXFileFd::GetSize() {
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0) return -1;
    return st.st_size;
}

INT64 CXFileFd::GetOffset() { return m_fd >= 0 ? static_cast<INT64>(lseek(m_fd, 0, SEEK_CUR)) : -1; }

int CXFileFd::OutString(const char* pszFmt, ...) {
    assert(m_fd >= 0 && pszFmt);
    va_list ap;
    va_start(ap, pszFmt);
    CXString text = FormatV(pszFmt, ap);
    va_end(ap);
    // Returns Write's byte count, or its negative result when nothing could be written.
    return static_cast<int>(Write(text.data(), text.size()));
}

BOOL CXFileFd::Attach(int fd) {
    // Refuses to replace a descriptor already held, so attaching cannot drop an open one.
    if (m_fd >= 0 || fd < 0) return FALSE;
    m_fd = fd;
    return TRUE;
}

int CXFileFd::Detach() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CXFileFd::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// Flush here is fsync: it waits until the data reaches storage, not merely the kernel.
BOOL CXFileFd::Flush() { return m_fd >= 0 && fsync(m_fd) == 0; }

char* CXFilePath::GetFileDir(char* pszPath) {
    assert(pszPath);
    // A path that already names a directory is returned whole. Otherwise everything after the last
    // slash or backslash is cut, keeping the separator: "/a/b/c.txt" becomes "/a/b/", and a bare
    // name stays unchanged.
    if (IsPathDir(pszPath)) return pszPath;
    char* slash = strrchr(pszPath, '/');
    char* backslash = strrchr(pszPath, '\\');
    char* last = slash > backslash ? slash : backslash;
    if (last) last[1] = 0;
    return pszPath;
}

CXString CXFilePath::GetFileDir(const CXString& strPath) {
    std::vector<char> buf(strPath.begin(), strPath.end());
    buf.push_back(0);
    return CXString(GetFileDir(buf.data()));
}

BOOL CXFilePath::IsDirExist(const char* pszPath) {
    DIR* dir = opendir(pszPath);
    if (!dir) return FALSE;
    closedir(dir);
    return TRUE;
}

BOOL CXFilePath::IsFilePathExist(const char* pszPath) { return pszPath && access(pszPath, F_OK) == 0; }

BOOL CXFilePath::IsPathFile(const char* pszPath) {
    struct stat st;
    return pszPath && stat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

BOOL CXFilePath::IsPathDir(const char* pszPath) {
    struct stat st;
    return pszPath && stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

char* CXFilePath::Dos2Unix(char* pszPath) {
    for (char* p = pszPath; *p; ++p)
        if (*p == '\\') *p = '/';
    return pszPath;
}

char* CXFilePath::Unix2Dos(char* pszPath) {
    for (char* p = pszPath; *p; ++p)
        if (*p == '/') *p = '\\';
    return pszPath;
}

char* CXFilePath::NormalizeFileName(char* pszName) {
    for (char* p = pszName; *p; ++p)
        if (strchr("*/:<>?\\|", *p)) *p = '#';
    return pszName;
}

BOOL CXFilePath::CreateFileDir(const char* pszFile) {
    CXString dir(pszFile);
    int slash = dir.ReverseFind('/');
    // Only the last directory level is made, not its parents. For "/var/log/app/x.log" it makes
    // "/var/log/app" and fails if "/var/log" is missing; no slash, or only a leading one, returns
    // FALSE.
    if (slash <= 0) return FALSE;
    dir.resize(static_cast<size_t>(slash));
    if (IsPathDir(dir.c_str())) return TRUE;
    // The final mode is 0777 narrowed by the umask.
    return mkdir(dir.c_str(), 0777) == 0;
}

bool XReplaceFile(const char* path, const void* data, size_t len, unsigned mode) {
    if (!path || !*path) return false;
    std::string target(path);
    size_t slash = target.rfind('/');
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the target in one step: readers see the old or the new content. With no slash, both
    // names are relative to the working directory.
    std::string tmpl = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".teva-new-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp makes the file 0600. The requested mode, limited to permission, setuid, setgid and
    // sticky bits, is set before the rename, so the target appears with it at once.
    bool ok = XWriteAll(fd, data, len) && fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && rename(tmpl.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        // errno from the failed step is kept across unlink so the caller sees the real cause.
        int err = errno;
        unlink(tmpl.c_str());
        errno = err;
    }
    return ok;
}

bool XMakePrivateFile(const char* path, bool create) {
    // Closing any ordinary descriptor of a file drops every record lock this process holds on
    // it, and SQLite's connections in other threads keep theirs on the database and its WAL and
    // shared-memory files: the file is made without being opened, and looked at through a path
    // descriptor, whose closing leaves the locks alone.
    if (create && mknod(path, S_IFREG | 0600, 0) != 0 && errno != EEXIST) return false;
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // A missing file counts as success when creation was not asked for.
    if (fd < 0) return !create && errno == ENOENT;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              ((st.st_mode & 077) == 0 || ChmodThroughDescriptor(fd, st.st_mode & 0700));
    // errno is kept across close so that a failed check reports its own cause.
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool XWriteAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
