// The upload archive writer over libzip.
#include "cloud/zip_util.h"

#include <cassert>

CZipUtil::~CZipUtil() { Discard(); }

BOOL CZipUtil::Open(const char* pszFile) {
    if (!pszFile || m_hZip) return FALSE;
    int err = 0;
    m_hZip = zip_open(pszFile, ZIP_CREATE | ZIP_TRUNCATE, &err);
    return m_hZip ? TRUE : FALSE;
}

BOOL CZipUtil::AddFile(const char* pszVirtualName, const char* pszFilePath) {
    if (!pszVirtualName || !pszFilePath) return FALSE;
    assert(m_hZip && "AddFile needs an open archive");
    if (!m_hZip) return FALSE;
    zip_source_t* src = zip_source_file(m_hZip, pszFilePath, 0, -1);
    if (!src) return FALSE;
    if (zip_file_add(m_hZip, pszVirtualName, src, ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(src);
        return FALSE;
    }
    return TRUE;
}

BOOL CZipUtil::Close() {
    if (!m_hZip) return FALSE;
    zip_t* z = m_hZip;
    m_hZip = nullptr;
    if (zip_close(z) == 0) return TRUE;
    zip_discard(z);
    return FALSE;
}

void CZipUtil::Discard() {
    if (m_hZip) zip_discard(m_hZip);
    m_hZip = nullptr;
}
