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

bool OthersCouldOpen(int fd) {
    struct stat st;
    return fstat(fd, &st) != 0 || (st.st_mode & 077) != 0;
}

bool StillAtName(int dirFd, const CXString& name, int fd) {
    struct stat named, held;
    return fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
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
    const CXString name = appName + ".pid";
    // A replaced file or one swapped under us is opened again; a few rounds are plenty.
    for (int round = 0; round < 4 && m_state == LOCK_FAILED && m_problem.IsEmpty(); ++round) {
        if (LockOnce(dirFd, name) == kTryAgain) {
            close(m_handle);
            m_handle = -1;
        }
    }
    if (m_state == LOCK_FAILED && m_problem.IsEmpty()) Fail("the lock file keeps being replaced");
    close(dirFd);
}

CSingletonAppliaionObj::Round CSingletonAppliaionObj::LockOnce(int dirFd, const CXString& name) {
    // O_NONBLOCK: opening a planted fifo must not hang; it has no effect on a regular file.
    m_handle = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (m_handle < 0) {
        Fail("the lock file cannot be opened", errno);
        return kDone;
    }
    if (!SafeToWrite(m_handle)) {
        Fail("the lock file is not a regular file of this user");
        return kDone;
    }
    // A file others could open (left by an older version, or made with a loose umask) may be
    // held open by another user, whose lock would then pass for a running scan: a fresh
    // private file takes its place, and nobody else can ever have opened that one.
    if (OthersCouldOpen(m_handle)) {
        if (!ReplaceWithPrivateFile(dirFd, name)) return kDone;
        return kTryAgain;
    }

    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(m_handle, F_SETLK, &fl) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            Fail("the lock file cannot be locked", errno);
            return kDone;
        }
        m_state = LOCK_BUSY;
        struct flock probe{};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(m_handle, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) m_holder = probe.l_pid;
        return kDone;
    }
    // Another run may have replaced the file between our open and our lock.
    if (!StillAtName(dirFd, name, m_handle)) return kTryAgain;

    // The holder's pid in decimal and one zero byte, nothing else.
    char text[32];
    int n = snprintf(text, sizeof text, "%lld", static_cast<long long>(getpid()));
    if (ftruncate(m_handle, 0) == 0) {
        ssize_t written = pwrite(m_handle, text, static_cast<size_t>(n) + 1, 0);
        (void)written;
    }
    m_state = LOCK_HELD;
    m_bOk = TRUE;
    return kDone;
}

bool CSingletonAppliaionObj::ReplaceWithPrivateFile(int dirFd, const CXString& name) {
    char temp[64];
    for (int attempt = 0; attempt < 16; ++attempt) {
        snprintf(temp, sizeof temp, ".lock-%lld-%d", static_cast<long long>(getpid()), attempt);
        int fd = openat(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // The umask may have taken bits away, never added any: 0600 exactly.
        bool ok = fchmod(fd, 0600) == 0;
        close(fd);
        if (ok && renameat(dirFd, temp, dirFd, name.c_str()) == 0) return true;
        unlinkat(dirFd, temp, 0);
        break;
    }
    Fail("the lock file others could open cannot be replaced", errno);
    return false;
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
