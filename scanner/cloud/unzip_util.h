// CUnZipUtil: reads the hash-list package with libzip and unpacks it into one directory. No
// member is ever written outside that directory.
#pragma once

#include <zip.h>

#include "kolt/types.h"

class CUnZipUtil {
public:
    CUnZipUtil() = default;
    CUnZipUtil(const CUnZipUtil&) = delete;
    CUnZipUtil& operator=(const CUnZipUtil&) = delete;
    virtual ~CUnZipUtil();

    // Opens with the consistency check; TRUE when the archive could be read.
    BOOL Open(const char* pszFile);
    // Writes every member as pszTargetDir/<name>, replacing existing files. Stops with FALSE at
    // a member that cannot be opened or created, and refuses a name that is not one plain file
    // name (a '/', "." or ".."); a read error makes the result FALSE and moves on.
    BOOL ExtraToDir(const char* pszTargetDir);
    void Close();

private:
    BOOL ExtractMember(zip_uint64_t index, const char* pszTargetDir, BOOL& bReadFailed);

    zip_t* m_hZip = nullptr;
};
