// The single-instance lock: an exclusive record lock on "/tmp/<key>.pid", held through an open
// descriptor for as long as the object lives, so it ends with the process however it ends.
//
// The pid file is opened without following a symbolic link and is written only when it is a
// regular file owned by the effective user; anything else at that path counts as a held lock.
#pragma once

#include <memory>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CSingletonAppliaionObj {
public:
    explicit CSingletonAppliaionObj(const CXString& appName);
    ~CSingletonAppliaionObj();
    CSingletonAppliaionObj(const CSingletonAppliaionObj&) = delete;
    CSingletonAppliaionObj& operator=(const CSingletonAppliaionObj&) = delete;

    static CXString PidFilePath(const CXString& appName);

    int m_handle = -1;  // the pid file's descriptor, -1 when none
    BOOL m_bOk = FALSE;
};

class CSingletonAppliaion {
public:
    // With a null key the key is the executable's name.
    explicit CSingletonAppliaion(const char* pszAppKey);
    virtual ~CSingletonAppliaion();
    CSingletonAppliaion(const CSingletonAppliaion&) = delete;
    CSingletonAppliaion& operator=(const CSingletonAppliaion&) = delete;

    // TRUE when this object holds the lock.
    BOOL Verify() const;

private:
    CXString m_strKey;
    std::unique_ptr<CSingletonAppliaionObj> m_Obj;
};
