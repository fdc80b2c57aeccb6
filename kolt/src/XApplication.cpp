// CSingletonAppliaion: one holder at a time, through a locked pid file in a directory only its
// owner can write.
#include "kolt/xapplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kolt/xprocess.h"

namespace {

// Only a regular file of our own may be truncated and written: a planted symlink (refused by
// O_NOFOLLOW), fifo, device or another user's file is left alone.
bool SafeToWrite(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// A directory that nobody but its owner (this user or root) can add names to.
const char* UnsafeDirReason(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "cannot be examined";
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (st.st_uid != geteuid() && st.st_uid != 0) return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by other users";
    return nullptr;
}

}  // namespace

CXString CSingletonAppliaionObj::PidFilePath(const CXString& appName, const CXString& lockDir) {
    return lockDir + "/" + appName + ".pid";
}

void CSingletonAppliaionObj::Fail(const char* reason, int err) {
    m_state = LOCK_FAILED;
    m_problem = reason;
    if (err) m_problem += CXString(": ") + strerror(err);
}

int CSingletonAppliaionObj::OpenLockDir(const CXString& lockDir) {
    // Created for this use only; an existing directory is checked, never loosened or reused
    // when someone else could write to it.
    if (mkdir(lockDir.c_str(), 0700) != 0 && errno != EEXIST) {
        Fail("the lock directory cannot be created", errno);
        return -1;
    }
    int dirFd = open(lockDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        Fail(errno == ELOOP || errno == ENOTDIR ? "the lock directory is not a directory" : "the lock directory cannot be opened",
             errno == ELOOP || errno == ENOTDIR ? 0 : errno);
        return -1;
    }
    if (const char* reason = UnsafeDirReason(dirFd)) {
        Fail((CXString("the lock directory ") + reason).c_str());
        close(dirFd);
        return -1;
    }
    return dirFd;
}

CSingletonAppliaionObj::CSingletonAppliaionObj(const CXString& appName, const CXString& lockDir)
    : m_path(PidFilePath(appName, lockDir)) {
    int dirFd = OpenLockDir(lockDir);
    if (dirFd < 0) return;
    CXString name = appName + ".pid";
    // O_NONBLOCK: opening a planted fifo must not hang; it has no effect on a regular file.
    m_handle = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    int openErr = errno;
    close(dirFd);
    if (m_handle < 0) {
        Fail("the lock file cannot be opened", openErr);
        return;
    }
    if (!SafeToWrite(m_handle)) {
        Fail("the lock file is not a regular file of this user");
        return;
    }

    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(m_handle, F_SETLK, &fl) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            Fail("the lock file cannot be locked", errno);
            return;
        }
        m_state = LOCK_BUSY;
        struct flock probe{};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(m_handle, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) m_holder = probe.l_pid;
        return;
    }

    // The holder's pid in decimal and one zero byte, nothing else.
    char text[32];
    int n = snprintf(text, sizeof text, "%lld", static_cast<long long>(getpid()));
    if (ftruncate(m_handle, 0) == 0) {
        ssize_t written = pwrite(m_handle, text, static_cast<size_t>(n) + 1, 0);
        (void)written;
    }
    m_state = LOCK_HELD;
    m_bOk = TRUE;
}

CSingletonAppliaionObj::~CSingletonAppliaionObj() {
    if (m_handle >= 0) close(m_handle);
}

CSingletonAppliaion::CSingletonAppliaion(const char* pszAppKey, const CXString& lockDir)
    : m_strKey(pszAppKey ? CXString(pszAppKey) : CXProcess::GetCurrentExcuteName()),
      m_Obj(std::make_unique<CSingletonAppliaionObj>(m_strKey, lockDir)) {}

CSingletonAppliaion::~CSingletonAppliaion() = default;

BOOL CSingletonAppliaion::Verify() const { return m_Obj && m_Obj->m_bOk; }
CSingletonAppliaionObj::State CSingletonAppliaion::State() const { return m_Obj->m_state; }
const CXString& CSingletonAppliaion::Path() const { return m_Obj->m_path; }
pid_t CSingletonAppliaion::Holder() const { return m_Obj->m_holder; }
const CXString& CSingletonAppliaion::Problem() const { return m_Obj->m_problem; }
