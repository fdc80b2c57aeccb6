// Unpacking of the hash-list package: one plain file per member, inside the target directory.
#include "cloud/unzip_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "kolt/cfree.h"

namespace {

using ZipFile = std::unique_ptr<zip_file_t, CFree<zip_fclose>>;

// A member name is written only when it names a file directly inside the target directory.
bool IsPlainName(const char* pszName) {
    // Only a non-empty name without '/' or '\\' that is not "." or ".." is accepted. For example,
    // "hash.txt" passes, while "dir/hash.txt" and ".." fail, and so does a null name from
    // zip_stat.
    return pszName && *pszName && strchr(pszName, '/') == nullptr && strchr(pszName, '\\') == nullptr &&
           strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0;
}

// Closes the descriptor whenever ExtractMember returns, on every path; -1 marks that nothing was
// opened.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

CUnZipUtil::~CUnZipUtil() { Close(); }

BOOL CUnZipUtil::Open(const char* pszFile) {
    if (!pszFile || m_hZip) return FALSE;
    int err = 0;
    m_hZip = zip_open(pszFile, ZIP_CHECKCONS, &err);
    return m_hZip ? TRUE : FALSE;
}

void CUnZipUtil::Close() {
    if (m_hZip) zip_close(m_hZip);
    m_hZip = nullptr;
}

BOOL CUnZipUtil::ExtractMember(zip_uint64_t index, const char* pszTargetDir, BOOL& bReadFailed) {
    zip_stat_t st;
    zip_stat_init(&st);
    ZipFile member(zip_fopen_index(m_hZip, index, 0));
    // The member is opened before its stat is read, and either failure stops the whole extraction
    // with FALSE.
    if (!member || zip_stat_index(m_hZip, index, 0, &st) != 0) {
        printf("fopen index failed\n");
        return FALSE;
    }
    char path[512];
    // If snprintf fails or the path would need 512 bytes or more (n >= 512), out.fd stays -1. The
    // member then counts as not creatable instead of being written under a cut-off name.
    int n = snprintf(path, sizeof(path), "%s/%s", pszTargetDir, st.name ? st.name : "");
    // O_NOFOLLOW: a planted link in the target directory cannot redirect the write either.
    Fd out{(!IsPlainName(st.name) || n < 0 || n >= static_cast<int>(sizeof(path)))
               ? -1
               : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        printf("create local file failed\n");
        return FALSE;
    }
    char buf[1024];
    zip_uint64_t done = 0;
    // The loop reads until the stat size has been written. A short or failed read, or a partial
    // write, sets bReadFailed and breaks, but the member still returns TRUE so the next member is
    // tried.
    while (done < st.size) {
        zip_int64_t got = zip_fread(member.get(), buf, sizeof(buf));
        if (got <= 0 || write(out.fd, buf, static_cast<size_t>(got)) != got) {
            printf("read file failed\n");
            bReadFailed = TRUE;
            break;
        }
        done += static_cast<zip_uint64_t>(got);
    }
    return TRUE;
}

BOOL CUnZipUtil::ExtraToDir(const char* pszTargetDir) {
    if (!m_hZip || !pszTargetDir) return FALSE;
    zip_int64_t count = zip_get_num_entries(m_hZip, 0);
    if (count < 0) return FALSE;
    BOOL bReadFailed = FALSE;
    for (zip_int64_t i = 0; i < count; ++i) {
        // The first member that cannot be opened or created ends the loop with FALSE, and the
        // members written before it stay on disk.
        if (!ExtractMember(static_cast<zip_uint64_t>(i), pszTargetDir, bReadFailed)) return FALSE;
    }
    // bReadFailed gathers read errors over all members, so a single one makes the result FALSE.
    return bReadFailed ? FALSE : TRUE;
}
