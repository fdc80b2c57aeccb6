// The single-instance lock: an exclusive record lock on "<dir>/<key>.pid", held through an open
// descriptor for as long as the object lives, so it ends with the process however it ends.
//
// The lock directory must be a place only its owner can write: it is opened without following
// a link and must be a directory owned by the effective user (or root) that neither group nor
// others may write; when missing it is created with mode 0700. The pid file is opened without
// following a link and is written only when it is a regular file owned by the effective user.
// It is private (mode 0600): a file others could open is replaced by a fresh private one before
// it is locked, so a lock another user took on it is never mistaken for a running scan.
// Anything else is refused with a reason, never mistaken for another holder.
#pragma once

#include <sys/types.h>

#include <memory>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CSingletonAppliaionObj {
public:
    enum State {
        LOCK_HELD,    // this object holds the lock
        LOCK_BUSY,    // another process holds it
        LOCK_FAILED,  // the lock could not be taken safely (Problem says why)
    };

    CSingletonAppliaionObj(const CXString& appName, const CXString& lockDir);
    ~CSingletonAppliaionObj();
    CSingletonAppliaionObj(const CSingletonAppliaionObj&) = delete;
    CSingletonAppliaionObj& operator=(const CSingletonAppliaionObj&) = delete;

    static CXString PidFilePath(const CXString& appName, const CXString& lockDir);

    int m_handle = -1;  // the pid file's descriptor, -1 when none
    BOOL m_bOk = FALSE;
    State m_state = LOCK_FAILED;
    pid_t m_holder = 0;  // the holding process when busy and the system could tell
    CXString m_path;
    CXString m_problem;

private:
    enum Round { kDone, kTryAgain };
    int OpenLockDir(const CXString& lockDir);
    Round LockOnce(int dirFd, const CXString& name);
    bool ReplaceWithPrivateFile(int dirFd, const CXString& name);
    void Fail(const char* reason, int err = 0);
};

class CSingletonAppliaion {
public:
    // With a null key the key is the executable's name.
    CSingletonAppliaion(const char* pszAppKey, const CXString& lockDir);
    virtual ~CSingletonAppliaion();
    CSingletonAppliaion(const CSingletonAppliaion&) = delete;
    CSingletonAppliaion& operator=(const CSingletonAppliaion&) = delete;

    // TRUE when this object holds the lock.
    BOOL Verify() const;
    CSingletonAppliaionObj::State State() const;
    // The pid file's path, the holder's pid when busy (0 unknown), the reason of a failure.
    const CXString& Path() const;
    pid_t Holder() const;
    const CXString& Problem() const;

private:
    CXString m_strKey;
    std::unique_ptr<CSingletonAppliaionObj> m_Obj;
};
