// The content hash and the file utilities of CFileName. Hashing runs on every file of a
// scan from several threads at once, so each thread reads into its own reusable 1 MiB
// buffer and no lock is taken: one open, one fstat, one read, one digest per file.
#include "analysis/file_name.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/md5.h"
#include "analysis/scanned_file.h"
#include "kolt/cfree.h"

const char* const php_beg_flag = "<?php";

CFileName fileoperator;

const char* FindPhpOpenTag(const char* data, size_t len) {
    const char* end = data + len;
    for (const char* p = data; end - p >= 5; ++p) {
        p = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p) - 4));
        if (!p) return nullptr;
        if (p[1] == '?' && (p[2] | 0x20) == 'p' && (p[3] | 0x20) == 'h' && (p[4] | 0x20) == 'p') return p;
    }
    return nullptr;
}

namespace {

using Pcre2Code = std::unique_ptr<pcre2_code, CFree<pcre2_code_free>>;
using Pcre2MatchData = std::unique_ptr<pcre2_match_data, CFree<pcre2_match_data_free>>;

// The declarations with which ASP pages announce script-encoded code: the page directive,
// where the language may stand among other attributes ("<%@ LANGUAGE=VBScript.Encode
// CODEPAGE=936 %>"), or a server script block. The '.' before "Encode" is a wildcard, as in
// the pages this has to recognise.
const char kEncodedAspPattern[] =
    "(<%@[^%]{0,200}?|<script[^>]{0,200}?)\\bLANGUAGE\\s*=\\s*[\"']?\\s*(VB|J)Script.Encode\\b";

// This thread's hash buffer, allocated on its first file and reused for every later one.
char* ThreadHashBuffer() {
    thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf.reset(new char[kMaxScanFileSize]);
    return buf.get();
}

// This thread's match block for the shared compiled pattern.
pcre2_match_data* ThreadMatchData(const pcre2_code* code) {
    thread_local Pcre2MatchData md;
    if (!md) md.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    return md.get();
}

}  // namespace

struct CFileName::CompiledPattern {
    Pcre2Code code;
    bool jit = false;
};

CFileName::CFileName()
    : buffer(new char[kMaxScanFileSize]), codebuf(new char[kCodeBufSize]), pPcre(new CompiledPattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    pPcre->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kEncodedAspPattern), PCRE2_ZERO_TERMINATED,
                                    PCRE2_CASELESS, &err, &offset, nullptr));
    if (!pPcre->code) {
        fprintf(stderr, "encoded-ASP pattern does not compile (error %d at %zu)\n", err, static_cast<size_t>(offset));
        abort();
    }
    pPcre->jit = pcre2_jit_compile(pPcre->code.get(), PCRE2_JIT_COMPLETE) == 0;
}

CFileName::~CFileName() = default;

bool CFileName::IsEncodedAspPage(const char* data, size_t len) {
    const pcre2_code* code = pPcre->code.get();
    pcre2_match_data* md = ThreadMatchData(code);
    if (!md) return false;
    auto subject = reinterpret_cast<PCRE2_SPTR>(data);
    int rc = pPcre->jit ? pcre2_jit_match(code, subject, len, 0, 0, md, nullptr)
                        : pcre2_match(code, subject, len, 0, 0, md, nullptr);
    return rc >= 0;
}

int CFileName::GetFileHash(const char* pszPath, CXString& hash, bool gettype, bool hashPlain) {
    return GetFileHash(AT_FDCWD, pszPath, hash, gettype, hashPlain);
}

int CFileName::GetFileHash(int dirFd, const char* name, CXString& hash, bool gettype, bool hashPlain) {
    hash.Empty();
    CScannedFile file;
    if (!file.Open(name, dirFd)) return FILEHASH_NONE;
    off_t size = file.Size();
    if (size <= 0 || size >= static_cast<off_t>(kMaxScanFileSize)) return FILEHASH_NONE;

    char* buf = ThreadHashBuffer();
    long got = file.Read(buf, static_cast<size_t>(size));
    // A file that shrank since its size was taken is hashed over what it still holds.
    if (got <= 0) return FILEHASH_NONE;
    size_t len = static_cast<size_t>(got);
    int kind = FILEHASH_PLAIN;
    if (gettype && FindPhpOpenTag(buf, len))
        kind = FILEHASH_PHP;
    else if (gettype && IsEncodedAspPage(buf, len))
        kind = FILEHASH_ENC_ASP;
    if (kind != FILEHASH_PLAIN || hashPlain || !gettype) hash = md5(buf, len);
    return kind;
}

int CFileName::GetBigFileHash(const char* pszPath, CXString& hash) {
    hash.Empty();
    CScannedFile file;
    if (!file.Open(pszPath) || file.Size() <= 0) return 0;
    MD5 digest;
    char chunk[65536];
    for (off_t at = 0;;) {
        long n = file.Read(chunk, sizeof chunk, at);
        if (n <= 0) break;
        digest.update(chunk, static_cast<size_t>(n));
        at += n;
    }
    hash = digest.finalize().hexdigest();
    return 1;
}

UINT CFileName::GetFileLength(const char* pszPath) {
    CScannedFile file;
    if (!file.Open(pszPath)) return 0;
    off_t size = file.Size();
    if (size <= 0) return 0;
    // Lengths past the 32-bit range read as the largest value: "too large" for every caller.
    return size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<UINT>(size);
}

int CFileName::CopyFile(const char* pszSrc, const char* pszDst, int bFailIfExists) {
    if (!pszSrc || !pszDst) return 0;
    if (FILE* existing = fopen(pszDst, "rb")) {
        fclose(existing);
        if (bFailIfExists) return 0;
    }
    FILE* src = fopen(pszSrc, "rbe");
    if (!src) return 0;
    FILE* dst = fopen(pszDst, "wbe");
    if (!dst) {
        fclose(src);
        return 0;
    }
    char chunk[65536];
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof chunk, src);
        if (n == 0) break;
        if (fwrite(chunk, 1, n, dst) < n) {
            ok = false;
            break;
        }
        if (n < sizeof chunk) break;
    }
    if (ferror(src)) ok = false;
    fclose(src);
    if (fclose(dst) != 0) ok = false;
    return ok ? 1 : 0;
}

int CFileName::DeleteFile(const char* pszPath) { return pszPath && remove(pszPath) == 0 ? 1 : 0; }

int CFileName::CreateDirectory(const char* pszPath) { return pszPath && mkdir(pszPath, 0777) == 0 ? 1 : 0; }

int CFileName::PathFileExist(const char* pszPath) { return pszPath && access(pszPath, F_OK) == 0 ? 1 : 0; }

CXString CFileName::GetFilePath(const CXString& path) {
    int slash = path.ReverseFind('/');
    return slash < 0 ? CXString() : path.Left(slash);
}

void CFileName::CheckAttrForDelete(const char* pszPath) {
    struct stat st;
    if (!pszPath || stat(pszPath, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        (void)GetFilePath(pszPath);
    } else if (S_ISREG(st.st_mode)) {
        (void)access(pszPath, W_OK);
    }
}

const char* CFileName::memstr(const char* data, long len, const char* pattern) {
    if (!data || !pattern || len <= 0 || !*pattern) return nullptr;
    size_t plen = strlen(pattern);
    if (plen > static_cast<size_t>(len)) return nullptr;
    return static_cast<const char*>(memmem(data, static_cast<size_t>(len), pattern, plen));
}
