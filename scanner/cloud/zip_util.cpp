// The upload archive writer over libzip.
#include "cloud/zip_util.h"

#include <cassert>

#include "analysis/md5.h"
#include "analysis/scanned_file.h"

namespace {

// Files of 1 MiB and more are never scanned, so never uploaded.
constexpr off_t kMaxPackedBytes = 1 << 20;

// The whole content of a regular file smaller than kMaxPackedBytes, read through one descriptor
// opened without following a link or blocking on a FIFO.
bool ReadRegularFile(const char* pszPath, std::string& out) {
    CScannedFile file;
    return file.Open(pszPath) && file.ReadAll(out, static_cast<size_t>(kMaxPackedBytes));
}

}  // namespace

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

BOOL CZipUtil::AddCheckedFile(const char* pszVirtualName, const char* pszFilePath, const CXString& contentHash) {
    if (!pszVirtualName || !pszFilePath || !m_hZip) return FALSE;
    auto bytes = std::make_unique<std::string>();
    if (!ReadRegularFile(pszFilePath, *bytes) || bytes->empty() || md5(*bytes) != std::string(contentHash))
        return FALSE;
    zip_source_t* src = zip_source_buffer(m_hZip, bytes->data(), bytes->size(), 0);
    if (!src) return FALSE;
    if (zip_file_add(m_hZip, pszVirtualName, src, ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(src);
        return FALSE;
    }
    m_buffers.push_back(std::move(bytes));
    return TRUE;
}

BOOL CZipUtil::Close() {
    if (!m_hZip) return FALSE;
    zip_t* z = m_hZip;
    m_hZip = nullptr;
    bool written = zip_close(z) == 0;
    if (!written) zip_discard(z);
    m_buffers.clear();
    return written ? TRUE : FALSE;
}

void CZipUtil::Discard() {
    if (m_hZip) zip_discard(m_hZip);
    m_hZip = nullptr;
    m_buffers.clear();
}
