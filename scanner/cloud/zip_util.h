// CZipUtil: writes an upload archive with libzip. The archive is written only by an explicit
// Close (which reports whether the write worked); destroying an open archive discards it.
#pragma once

#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CZipUtil {
public:
    CZipUtil() = default;
    CZipUtil(const CZipUtil&) = delete;
    CZipUtil& operator=(const CZipUtil&) = delete;
    virtual ~CZipUtil();

    // Creates the archive, replacing an existing file of that name. TRUE when it is open.
    BOOL Open(const char* pszFile);
    // Adds the whole file pszFilePath under pszVirtualName (replacing a member of that name).
    // The file itself is read when the archive is written.
    BOOL AddFile(const char* pszVirtualName, const char* pszFilePath);
    // Adds the file's bytes under pszVirtualName only when they are the content the scan hashed:
    // the file is opened once without following a link and without blocking, must be a regular
    // file under 1 MiB, and the bytes read through that descriptor must have the MD5 contentHash.
    // Those very bytes are packed; the path is never opened again.
    BOOL AddCheckedFile(const char* pszVirtualName, const char* pszFilePath, const CXString& contentHash);
    // Writes the archive; TRUE when it was written (an archive without members writes no file).
    BOOL Close();
    // Drops the archive without writing it.
    void Discard();

private:
    zip_t* m_hZip = nullptr;
    // The checked bytes, alive until the archive is written or dropped.
    std::vector<std::unique_ptr<std::string>> m_buffers;
};
