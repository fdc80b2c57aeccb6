// CXDir: one open directory and the path text it was opened with; lists its entries (not
// descending) through a callback.
#pragma once

#include <memory>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

// Called per entry with the full path ("<dir>/<name>") and the bare name; FALSE stops the listing.
typedef BOOL (*XDIR_ENUM_CALLBACK)(void* param, const char* fullPath, const char* name);
// Same, with the entry type the directory listing reported (a DT_* value, DT_UNKNOWN when the
// file system does not say), so callers can skip a stat for plain files.
typedef BOOL (*XDIR_ENUM_CALLBACK_EX)(void* param, const char* fullPath, const char* name,
                                      unsigned char entryType);

class CXDirPrivate;

class CXDir {
public:
    CXDir();
    CXDir(const CXDir&) = delete;
    CXDir& operator=(const CXDir&) = delete;
    virtual ~CXDir();

    BOOL Open(const char* dir);
    void Close();
    // Calls back for every entry but "." and "..", in file-system order; returns how many
    // callbacks answered TRUE.
    int Enum(XDIR_ENUM_CALLBACK callback, void* param);
    int EnumEx(XDIR_ENUM_CALLBACK_EX callback, void* param);
    // The open directory's descriptor (for fstatat), -1 when closed.
    int GetFd() const;
    const CXString& GetPath() const { return m_path; }

private:
    std::unique_ptr<CXDirPrivate> m_pPrivate;
    CXString m_path;
};
